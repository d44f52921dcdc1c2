#pragma once
// The one home of the memory rule: what this process can still get, the admission of large
// allocations against it, and giving freed memory back to the system after a command.
#include <cstdint>
#include <new>
#include <optional>

namespace memory {

// The machine's physical memory (pages times page size); nothing when the system does not say.
std::optional<std::uint64_t> physical_bytes() noexcept;

// Bytes this process can still take: the least of what the system reports available, what the
// address-space and data limits leave, and what the limit of its control group leaves (v2
// memory.max less memory.current, v1 memory.limit_in_bytes less memory.usage_in_bytes), less
// a margin for the rest of the process: 64 MiB, and for the two memory bounds a 32nd of the
// machine's memory or of the group's limit besides. Large blocks handed out but not yet
// written count as taken; freed ranges kept for reuse count as free address space. The
// largest count when nothing bounds it.
std::uint64_t available() noexcept;

// What admission throws when a request does not fit: what was asked and what was left.
class NotEnoughMemory : public std::bad_alloc {
 public:
  NotEnoughMemory(std::uint64_t asked, std::uint64_t left) noexcept;
  // "not enough memory: asked 1073741824 bytes, 52428800 left"
  const char* what() const noexcept override;
  std::uint64_t asked() const noexcept { return asked_; }
  std::uint64_t left() const noexcept { return left_; }

 private:
  std::uint64_t asked_;
  std::uint64_t left_;
  char text_[80];
};

// Whether `bytes` more fit into available().
bool fits(std::uint64_t bytes) noexcept;
// Throws NotEnoughMemory unless `bytes` more fit: for work about to be done whose large blocks
// are admitted (and reserved) again as they are made, or whose memory comes from the heap.
// Reserves nothing; large blocks reserve what they are granted (large_block.hpp).
void admit(std::uint64_t bytes);
// For a result of `count` elements of `element_size` bytes sized before it is made: false when
// it exceeds the machine's memory (it could never be made: the operation's own error); throws
// NotEnoughMemory when it would fit the machine but not what the process can still get now.
// Results under a large block are not worth reading the system's figures for.
bool admit_array(std::uint64_t count, std::uint64_t element_size);

// After a command: the memory its work freed goes back to the system, and the address ranges
// the allocator for large blocks kept during it are unmapped.
void give_back() noexcept;

// For a program's main, before its threads start: at most heap_arenas heap arenas, each of
// which reserves 64 MiB of address space, however many threads allocate.
inline constexpr int heap_arenas = 2;
void limit_heap_arenas() noexcept;

}  // namespace memory
