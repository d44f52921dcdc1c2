// Large blocks mapped at 2 MiB boundaries and advised for transparent huge pages.
#include "measurement/large_block.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace measurement {
namespace {

constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
constexpr std::uintptr_t page = 4096;
constexpr std::size_t heap_alignment = 64;

std::uintptr_t round_up(std::uintptr_t v, std::uintptr_t to) {
  return (v + to - 1) & ~(to - 1);
}

bool mapped_size(std::size_t bytes) {
  return bytes >= large_block_threshold;
}

// A region of `bytes` (rounded to whole pages) starting on a 2 MiB boundary: a larger mapping
// is made and its ends are returned. Every whole 2 MiB stretch of it can then be a huge page.
void* map_aligned(std::size_t bytes) {
  const std::size_t length = round_up(bytes, page);
  const std::size_t span = length + huge_page;
  if (span < length) return nullptr;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = round_up(begin, huge_page);
  if (start > begin) ::munmap(raw, start - begin);
  const std::uintptr_t end = begin + span;
  if (end > start + length) ::munmap(reinterpret_cast<void*>(start + length), end - start - length);
#ifdef MADV_HUGEPAGE
  // Only advice: a kernel without transparent huge pages refuses it and the pages stay small.
  ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(start);
}

}  // namespace

bool large_block_is_mapped(const void* block, std::size_t bytes) noexcept {
  // Heap blocks never start on a 2 MiB boundary (see below), so the address tells them apart.
  return mapped_size(bytes) && (reinterpret_cast<std::uintptr_t>(block) & (huge_page - 1)) == 0;
}

void large_block_advise(const void* begin, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  if (!mapped_size(bytes)) return;
  const auto b = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = round_up(b, huge_page);
  const std::uintptr_t last = (b + bytes) & ~(huge_page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)bytes;
#endif
}

void* large_block_allocate(std::size_t bytes) {
  if (mapped_size(bytes)) {
    if (void* p = map_aligned(bytes)) return p;
  }
  // A heap block starts 64 or 128 bytes past an aligned allocation, whichever is not on a
  // 2 MiB boundary (so that large_block_is_mapped never mistakes it for a mapping); the offset
  // is kept in the word before it.
  const std::size_t total = bytes + 2 * heap_alignment;
  if (total < bytes) throw std::bad_alloc();
  void* raw = std::aligned_alloc(heap_alignment, round_up(total, heap_alignment));
  if (raw == nullptr) throw std::bad_alloc();
  std::size_t offset = heap_alignment;
  if (((reinterpret_cast<std::uintptr_t>(raw) + offset) & (huge_page - 1)) == 0) offset *= 2;
  char* block = static_cast<char*>(raw) + offset;
  reinterpret_cast<std::size_t*>(block)[-1] = offset;
  return block;
}

void large_block_free(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (large_block_is_mapped(block, bytes)) {
    ::munmap(block, round_up(bytes, page));
    return;
  }
  const std::size_t offset = static_cast<std::size_t*>(block)[-1];
  std::free(static_cast<char*>(block) - offset);
}

}  // namespace measurement
