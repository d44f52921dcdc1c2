#pragma once
// The readings behind memory::available(), the pure steps that turn the system's texts into
// them, and the report of available memory that a test program may give in place of the
// system's. For tests; the program asks memory.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memory {

// A limit and what is used of it, in bytes.
struct MemoryBound {
  std::uint64_t limit;
  std::uint64_t used;
};

// What the memory rule reads at one admission.
struct MemoryReadings {
  std::optional<std::uint64_t> physical{};          // the machine's memory
  std::optional<std::uint64_t> system_available{};  // MemAvailable of /proc/meminfo
  std::optional<MemoryBound> group{};               // the tightest control-group limit
  std::optional<MemoryBound> address_space{};       // RLIMIT_AS against VmSize
  std::optional<MemoryBound> data{};                // RLIMIT_DATA against VmData
  std::uint64_t unfaulted = 0;  // large blocks handed out whose pages are not resident yet
  std::uint64_t unmapped = 0;   // large blocks granted and not yet mapped
  std::uint64_t kept = 0;       // kept ranges of the large-block cache: mapped, no memory
};

// What is held back from a bound of `whole` bytes for the rest of the process.
std::uint64_t margin(std::uint64_t whole);
// What the readings leave for one more allocation (the largest count when nothing bounds it).
std::uint64_t left(const MemoryReadings& readings);

// The figure in bytes of the "key:" line of a /proc text given in kB (MemAvailable, VmSize).
std::optional<std::uint64_t> proc_kib_field(std::string_view text, std::string_view key);

// The folders, under /sys/fs/cgroup, that hold the memory files of the group named in a
// /proc/self/cgroup text and of each group above it, innermost first; whether they are v1.
struct GroupFolders {
  bool v1 = false;
  std::vector<std::string> folders;
};
std::optional<GroupFolders> group_folders(std::string_view proc_self_cgroup);
// A group's limit and usage from the texts of its files (v2 memory.max and memory.current,
// v1 memory.limit_in_bytes and memory.usage_in_bytes); none when the limit says there is none.
std::optional<MemoryBound> group_bound(std::string_view limit_text, std::string_view usage_text);

// MemAvailable of /proc/meminfo in bytes; none when it cannot be read.
std::optional<std::uint64_t> reported_available() noexcept;

// For a test program that links memory/testing/reported_available.cpp: from now on the system
// is taken to report `available` bytes available in place of what it says; nullopt returns to
// its own report.
void set_report_for_testing(std::optional<std::uint64_t> available);

}  // namespace memory
