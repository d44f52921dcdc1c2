// The memory rule: the system's report of available memory, the process's limits and its
// control group's limit, read in one place, and the admission of large allocations against
// them.
#include "memory/memory.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <string_view>

#include "large_block_figures.hpp"
#include "memory/large_block.hpp"
#include "memory/testing/memory_report.hpp"
#include "proc_text.hpp"

namespace memory {
namespace {

constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// What is held back whatever the bound: the answer's text, the other threads' small
// allocations, unwinding a failed command.
constexpr std::uint64_t fixed_margin = 64 * mib;

// A v1 limit at or above this is the kernel's way of saying "none" (it writes the largest page
// count it keeps, about 2^63).
constexpr std::uint64_t v1_no_limit = std::uint64_t{1} << 62;

// a - b, or 0 when b is the larger.
std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

// The leading decimal number of text, after blanks.
std::optional<std::uint64_t> number_at(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return v;
}

std::optional<MemoryBound> rlimit_bound(int resource, std::optional<std::uint64_t> used) {
  rlimit limit{};
  if (!used || ::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  return MemoryBound{static_cast<std::uint64_t>(limit.rlim_cur), *used};
}

// The control groups that set a limit, found at the first admission: reading every group
// above this one on every admission would cost a dozen files, and a limit set on a running
// process later is rare. The limits and usages of those found are read afresh each time.
struct LimitedGroup {
  std::string limit_file;
  std::string usage_file;
};

const std::vector<LimitedGroup>& limited_groups() {
  static const std::vector<LimitedGroup>* groups = [] {
    auto* found = new std::vector<LimitedGroup>;
    char buf[4096];
    const auto folders = group_folders(read_small("/proc/self/cgroup", buf));
    if (!folders) return found;
    for (const std::string& f : folders->folders) {
      LimitedGroup g{f + (folders->v1 ? "/memory.limit_in_bytes" : "/memory.max"),
                     f + (folders->v1 ? "/memory.usage_in_bytes" : "/memory.current")};
      char limit[64], usage[64];
      if (group_bound(read_small(g.limit_file.c_str(), limit),
                      read_small(g.usage_file.c_str(), usage)))
        found->push_back(std::move(g));
    }
    return found;
  }();
  return *groups;
}

// The group limit that leaves the least, of those that limit this process.
std::optional<MemoryBound> tightest_group() {
  std::optional<MemoryBound> tightest;
  for (const LimitedGroup& g : limited_groups()) {
    char limit[64], usage[64];
    const auto b = group_bound(read_small(g.limit_file.c_str(), limit),
                               read_small(g.usage_file.c_str(), usage));
    if (b && (!tightest ||
              minus_or_zero(b->limit, b->used) < minus_or_zero(tightest->limit, tightest->used)))
      tightest = b;
  }
  return tightest;
}

// Admission, and every reading of what is left, one at a time: a grant is taken from what is
// left before the next request reads it, and no block turns written between the allocator's
// count of unwritten blocks and the reading of the system's figures.
std::mutex admission;

// With admission held.
MemoryReadings read_memory() {
  MemoryReadings r;
  const LargeBlockCounts blocks = large_block_counts();
  r.unmapped = blocks.unmapped;
  r.unfaulted = blocks.unfaulted;
  r.physical = physical_bytes();
  r.system_available = reported_available();
  r.group = tightest_group();
  char buf[8192];
  const std::string_view status = read_small("/proc/self/status", buf);
  r.address_space = rlimit_bound(RLIMIT_AS, bytes_of_kib(proc_kib_field(status, "VmSize")));
  r.data = rlimit_bound(RLIMIT_DATA, bytes_of_kib(proc_kib_field(status, "VmData")));
  r.kept = large_block_kept_bytes();
  return r;
}

}  // namespace

std::string_view read_small(const char* path, std::span<char> buf) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return {buf.data(), got};
}

std::optional<std::uint64_t> bytes_of_kib(std::optional<std::uint64_t> kib) {
  if (!kib || *kib > (unbounded >> 10)) return std::nullopt;
  return *kib << 10;
}

std::uint64_t margin(std::uint64_t whole) {
  return fixed_margin + whole / 32;
}

std::uint64_t left(const MemoryReadings& r) {
  std::uint64_t room = unbounded;
  // Memory: a 32nd of the whole besides the fixed part, since the rest of the system and the
  // page cache that the recordings are read through grow with the machine. Blocks granted or
  // handed out whose pages are still to come are in no figure of the system yet.
  const std::uint64_t to_come = r.unmapped + r.unfaulted;
  if (r.system_available)
    room = std::min(room, minus_or_zero(minus_or_zero(*r.system_available, to_come),
                                        margin(r.physical.value_or(0))));
  if (r.group)
    room = std::min(
        room, minus_or_zero(minus_or_zero(minus_or_zero(r.group->limit, r.group->used), to_come),
                            margin(r.group->limit)));
  // Address space: the kept ranges are mapped but hold no memory, and a mapping that fails
  // unmaps them and is tried again, so they count as free; a mapped block is in it whether
  // written or not. The rest of the process's address space (thread stacks, heap arenas) is
  // reserved when it starts and is in VmSize already: the fixed part of the margin alone is
  // held back.
  for (const auto& bound : {r.address_space, r.data}) {
    if (bound)
      room = std::min(room, minus_or_zero(minus_or_zero(bound->limit, bound->used) + r.kept,
                                          r.unmapped + fixed_margin));
  }
  return room;
}

std::optional<std::uint64_t> proc_kib_field(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':')
      return number_at(line.substr(key.size() + 1));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return std::nullopt;
}

std::optional<GroupFolders> group_folders(std::string_view text) {
  // v2: "0::/path"; v1: "N:controllers:/path" with "memory" among the controllers. Where both
  // are listed (a hybrid set-up) the memory controller is v1's.
  std::optional<std::string_view> v2_path;
  std::optional<std::string_view> v1_path;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t first = line.find(':');
    const std::size_t second = first == line.npos ? line.npos : line.find(':', first + 1);
    if (second == line.npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (path.empty() || path.front() != '/') continue;
    if (line.substr(0, first) == "0" && controllers.empty()) {
      v2_path = path;
      continue;
    }
    for (std::string_view rest = controllers; !rest.empty();) {
      const std::size_t comma = std::min(rest.find(','), rest.size());
      if (rest.substr(0, comma) == "memory") v1_path = path;
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
  }
  if (!v1_path && !v2_path) return std::nullopt;
  GroupFolders out;
  out.v1 = v1_path.has_value();
  const std::string root = out.v1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup";
  std::string_view path = out.v1 ? *v1_path : *v2_path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // The group and each one above it, up to the root of the hierarchy.
  for (;;) {
    out.folders.push_back(root + std::string(path));
    if (path.empty()) break;
    path = path.substr(0, path.rfind('/'));
  }
  return out;
}

std::optional<MemoryBound> group_bound(std::string_view limit_text, std::string_view usage_text) {
  const auto limit = number_at(limit_text);
  const auto used = number_at(usage_text);
  if (!limit || !used || *limit >= v1_no_limit) return std::nullopt;  // "max", or none
  return MemoryBound{*limit, *used};
}

std::optional<std::uint64_t> physical_bytes() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages),
                             static_cast<std::uint64_t>(page_size), &bytes))
    return std::nullopt;
  return bytes;
}

namespace {

// With admission held.
std::uint64_t left_now() noexcept {
  try {
    return left(read_memory());
  } catch (...) {
    return 0;  // the group folders could not even be listed: nothing is admitted
  }
}

// A decimal number at `out`; past its end.
char* put_number(char* out, char* end, std::uint64_t v) {
  return std::to_chars(out, end, v).ptr;
}

}  // namespace

NotEnoughMemory::NotEnoughMemory(std::uint64_t asked, std::uint64_t left) noexcept
    : asked_(asked), left_(left) {
  // Written here, without the heap: the exception may be what an exhausted heap gets.
  constexpr std::string_view head = "not enough memory: asked ";
  constexpr std::string_view middle = " bytes, ";
  constexpr std::string_view tail = " left";
  char* out = text_;
  char* const end = text_ + sizeof(text_) - 1;
  out = std::copy(head.begin(), head.end(), out);
  out = put_number(out, end, asked);
  out = std::copy(middle.begin(), middle.end(), out);
  out = put_number(out, end, left);
  out = std::copy(tail.begin(), tail.end(), out);
  *out = '\0';
}

const char* NotEnoughMemory::what() const noexcept {
  return text_;
}

std::uint64_t available() noexcept {
  std::lock_guard lock(admission);
  return left_now();
}

bool fits(std::uint64_t bytes) noexcept {
  return bytes <= available();
}

void admit(std::uint64_t bytes) {
  std::lock_guard lock(admission);
  if (const std::uint64_t l = left_now(); bytes > l) throw NotEnoughMemory(bytes, l);
}

void reserve_for_mapping(std::uint64_t bytes) {
  std::lock_guard lock(admission);
  if (const std::uint64_t l = left_now(); bytes > l) throw NotEnoughMemory(bytes, l);
  large_block_reserve(bytes);
}

bool admit_array(std::uint64_t count, std::uint64_t element_size) {
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, element_size, &bytes)) return false;
  if (bytes > physical_bytes().value_or(unbounded)) return false;
  if (bytes >= large_block_threshold) admit(bytes);
  return true;
}

void give_back() noexcept {
  large_block_unmap_kept();
  malloc_trim(0);
}

void limit_heap_arenas() noexcept {
  mallopt(M_ARENA_MAX, heap_arenas);
}

}  // namespace memory
