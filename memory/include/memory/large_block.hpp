#pragma once
// The allocator for large arrays: blocks of megabytes are mapped at 2 MiB boundaries and advised
// for transparent huge pages before their first touch, since faulting in 4 KiB pages costs more
// than the work done on them. Freed mappings give their pages back to the kernel and are kept,
// within a bound, as address ranges for the next blocks of about their size. Smaller blocks, and
// every block where mapping fails, come from the ordinary heap; where the kernel offers no huge
// pages the mapping behaves as plain memory.
#include <cstddef>
#include <new>

namespace memory {

// Blocks of at least this many bytes are mapped; smaller ones come from the heap.
inline constexpr std::size_t large_block_threshold = std::size_t{1} << 20;
// Blocks under this many bytes (a one-sample sweep, the mean of a sweep's rows, a point of a
// chart) are the heap's own, aligned as it aligns them: the 64-byte alignment and the header of
// the others would cost several times such a block, and a million sweeps make millions.
inline constexpr std::size_t small_block_bytes = 256;
inline constexpr std::size_t small_block_alignment = alignof(std::max_align_t);

// Uninitialised storage of `bytes` bytes aligned to 64 bytes at least (small_block_alignment
// under small_block_bytes); throws std::bad_alloc, and NotEnoughMemory (memory.hpp) when a block
// of the threshold or more does not fit what the process can still get. A mapped block is
// reserved from that in one step with the check, and counts as taken until its pages are
// written (then the system's figures hold it) or it is freed.
void* large_block_allocate(std::size_t bytes);
// Frees a block of large_block_allocate, given the same size.
void large_block_free(void* block, std::size_t bytes) noexcept;
// Whether a block of this size at this address was mapped (rather than taken from the heap).
bool large_block_is_mapped(const void* block, std::size_t bytes) noexcept;

// Gives the whole 2 MiB stretches of [begin, begin + bytes), which must lie inside one mapped
// block, back to the kernel: for an array whose front its last reader has finished with. Those
// bytes read as zero afterwards; the block stays allocated.
void large_block_discard(void* begin, std::size_t bytes) noexcept;

// Advises the whole 2 MiB stretches of memory that another allocator owns for huge pages,
// before their first touch; only a hint, for arrays whose type is fixed (std::vector<double>).
void large_block_advise(const void* begin, std::size_t bytes) noexcept;

// Unmaps the freed ranges kept for reuse: for an allocation elsewhere that found the address
// space full, and after each command (memory::give_back); the bytes unmapped.
std::size_t large_block_unmap_kept() noexcept;

// Many small arrays made together, such as the sweeps of a recording: while a run lives, the
// blocks under the threshold (and of small_block_bytes or more) that its thread allocates are cut
// one after another from mappings of the run's own, in place of heap blocks whose 4 KiB pages fault
// in one by one. Each array is freed as usual, on any thread; a mapping goes back once every array
// cut from it is freed. Other threads, and blocks of the threshold and more, are served as without
// a run.
class LargeBlockRun {
 public:
  // `bytes`: about what the run's arrays take together. A mapping of that size is admitted (and
  // reserved), made and faulted in at the first array, and one of what is left when an array
  // does not fit.
  explicit LargeBlockRun(std::size_t bytes) noexcept;
  ~LargeBlockRun();
  LargeBlockRun(const LargeBlockRun&) = delete;
  LargeBlockRun& operator=(const LargeBlockRun&) = delete;

  // The block for `bytes`, or nullptr when the run cuts none (too small or too large, or no
  // mapping); NotEnoughMemory when the mapping it needs is not admitted.
  void* cut(std::size_t bytes);

  struct Slab;  // the head of a mapping that blocks are cut from

 private:
  Slab* slab_ = nullptr;
  char* next_ = nullptr;
  std::size_t bytes_;  // still to come
  LargeBlockRun* outer_;
};

// A standard allocator over large_block_allocate. Elements are default-initialised, so a
// vector of numbers sized up front is not zero-filled before it is written.
template <class T>
struct LargeBlockAllocator {
  using value_type = T;

  LargeBlockAllocator() noexcept = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(large_block_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { large_block_free(p, n * sizeof(T)); }

  template <class U>
  void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }

  template <class U>
  friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace memory
