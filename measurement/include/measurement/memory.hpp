#pragma once
// The one home of the memory rule: what this process can still get, the admission of large
// allocations against it, and giving freed memory back to the system after a command.
#include <cstdint>
#include <optional>

namespace measurement {

// The machine's physical memory (pages times page size); nothing when the system does not say.
std::optional<std::uint64_t> physical_memory_bytes() noexcept;

// Bytes this process can still take: the least of what the system reports available, what the
// address-space and data limits leave, and what the limit of its control group leaves (v2
// memory.max less memory.current, v1 memory.limit_in_bytes less memory.usage_in_bytes), less
// a margin for the rest of the process: 64 MiB, and for the two memory bounds a 32nd of the
// machine's memory or of the group's limit besides. Large blocks handed out but not yet
// written count as taken; released ranges kept for reuse count as free address space. The
// largest count when nothing bounds it.
std::uint64_t memory_available() noexcept;

// Whether `bytes` more fit into memory_available().
bool memory_fits(std::uint64_t bytes) noexcept;
// Throws std::bad_alloc unless `bytes` more fit: for an allocation about to be made.
void admit_memory(std::uint64_t bytes);

// After a command: the memory its work freed goes back to the system.
void give_back_memory() noexcept;

}  // namespace measurement
