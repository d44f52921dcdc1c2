// Large blocks mapped at 2 MiB boundaries and advised for transparent huge pages.
#include "memory/large_block.hpp"

#include <sys/mman.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "large_block_figures.hpp"
#include "memory/memory.hpp"

namespace memory {
namespace {

constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
constexpr std::uintptr_t page = 4096;
constexpr std::size_t heap_alignment = 64;

std::uintptr_t round_up(std::uintptr_t v, std::uintptr_t to) {
  return (v + to - 1) & ~(to - 1);
}

// Whether a block of `bytes` is mapped rather than taken from the heap.
bool is_mapped_size(std::size_t bytes) {
  return bytes >= large_block_threshold;
}

// Freed mappings kept for the next blocks, their pages given back to the kernel first: a
// kept page would count as resident while the next evaluation allocates beside it, and the
// peak of a large recording is made of exactly such blocks. What is kept is the aligned,
// advised address range, so the next block of about that size needs no new mapping. The cache
// holds at most an eighth of the machine's memory and at most 2 GiB of such ranges; they are
// all unmapped when a mapping fails, since they may be what the address space lacks, and when a
// command's answer is made.
class Cache {
 public:
  // A kept mapping of at least `length` bytes and at most an eighth more, cut to `length`.
  void* take(std::size_t length) {
    std::lock_guard lock(mutex_);
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t l = blocks_[i].length;
      if (l >= length && l - length <= length / 8 && (best == count_ || l < blocks_[best].length))
        best = i;
    }
    if (best == count_) return nullptr;
    const Block b = blocks_[best];
    blocks_[best] = blocks_[--count_];
    kept_ -= b.length;
    if (b.length > length) ::munmap(static_cast<char*>(b.start) + length, b.length - length);
    return b.start;
  }

  // Keeps the mapping when it fits under the bound; false when the caller must unmap it.
  // Allocates nothing: a failed allocation calls the new-handler, which calls unmap_all.
  bool keep(void* start, std::size_t length) noexcept {
    std::lock_guard lock(mutex_);
    if (kept_ + length > limit() || count_ == blocks_.size()) return false;
    blocks_[count_++] = {start, length};
    kept_ += length;
    return true;
  }

  // Unmaps every kept range; the bytes unmapped.
  std::size_t unmap_all() noexcept {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i) ::munmap(blocks_[i].start, blocks_[i].length);
    count_ = 0;
    return kept_.exchange(0);
  }

  std::size_t kept() const noexcept { return kept_.load(std::memory_order_relaxed); }

 private:
  struct Block {
    void* start;
    std::size_t length;
  };
  static constexpr std::size_t max_bytes = std::size_t{2} << 30;
  static std::size_t limit() {
    static const std::size_t bound = std::min(physical_bytes().value_or(0) / 8, max_bytes);
    return bound;
  }
  std::mutex mutex_;
  // Room for every range the byte bound admits, each at least a large block.
  std::array<Block, max_bytes / large_block_threshold> blocks_{};
  std::size_t count_ = 0;
  std::atomic<std::size_t> kept_ = 0;  // written under the mutex, read without it
};

// Made in storage of its own, not on the heap: the new-handler reaches it first when the heap
// has nothing left. Never destroyed: blocks may be freed during exit.
Cache& cache() {
  alignas(Cache) static unsigned char storage[sizeof(Cache)];
  static Cache* c = new (storage) Cache;
  return *c;
}

// Admission's count of the large blocks: the bytes granted for mappings not yet made, and the
// mapped blocks handed out, each with the bytes of it that may hold memory (its length, less
// what was given back to the kernel while it lives) and those of them not yet found written.
// Both are what admission still counts as taken: a block is granted before it is mapped and
// its pages are faulted in, and the system's figures show it only once they are.
class Ledger {
 public:
  // With admission held, once `bytes` are found to fit.
  void reserve(std::uint64_t bytes) noexcept {
    std::lock_guard lock(mutex_);
    reserved_ += bytes;
  }

  // The reserved mapping was not made.
  void cancel(std::uint64_t bytes) noexcept {
    std::lock_guard lock(mutex_);
    reserved_ -= bytes;
  }

  // The reserved mapping is made: from now on it counts as a block, in the same step.
  void add(void* start, std::size_t length) {
    std::lock_guard lock(mutex_);
    blocks_.emplace(reinterpret_cast<std::uintptr_t>(start), Entry{length, length, length});
    reserved_ -= length;
    unwritten_ += length;
  }

  void remove(void* start) noexcept {
    std::lock_guard lock(mutex_);
    const auto it = blocks_.find(reinterpret_cast<std::uintptr_t>(start));
    if (it == blocks_.end()) return;
    unwritten_ -= it->second.unwritten;
    blocks_.erase(it);
  }

  // `bytes` of the block that holds `at` no longer hold memory.
  void discount(const void* at, std::size_t bytes) noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(at);
    std::lock_guard lock(mutex_);
    auto it = blocks_.upper_bound(a);
    if (it == blocks_.begin()) return;
    --it;
    Entry& e = it->second;
    if (a >= it->first + e.length) return;
    e.counted -= std::min(bytes, e.counted);
    lower(e, e.counted);
  }

  // The bytes reserved, and the unwritten bytes of every block, each block's first asked of the
  // kernel: the pages not resident, less those given back, which are not resident either.
  LargeBlockCounts counts() noexcept {
    std::lock_guard lock(mutex_);
    for (auto& [start, e] : blocks_) {
      if (e.unwritten == 0) continue;
      const std::size_t absent = absent_bytes(start, e.length);
      lower(e, absent > e.length - e.counted ? absent - (e.length - e.counted) : 0);
    }
    return {reserved_, unwritten_};
  }

 private:
  struct Entry {
    std::size_t length;
    std::size_t counted;
    std::size_t unwritten;
  };

  // Pages are only ever found written: a block's count never grows back.
  void lower(Entry& e, std::size_t to) noexcept {
    if (to >= e.unwritten) return;
    unwritten_ -= e.unwritten - to;
    e.unwritten = to;
  }

  // Bytes of the pages of [start, start + length) that are not resident. In slices, on the
  // stack: admission runs beside allocations that may be failing. A range the kernel will not
  // report on counts as absent.
  static std::size_t absent_bytes(std::uintptr_t start, std::size_t length) noexcept {
    std::array<unsigned char, 4096> in;
    std::size_t absent = 0;
    for (std::size_t done = 0; done < length;) {
      const std::size_t slice = std::min(length - done, in.size() * page);
      const std::size_t pages = (slice + page - 1) / page;
      if (::mincore(reinterpret_cast<void*>(start + done), slice, in.data()) != 0) {
        absent += slice;
      } else {
        for (std::size_t i = 0; i < pages; ++i) absent += (in[i] & 1) ? 0 : page;
      }
      done += slice;
    }
    return std::min(absent, length);
  }

  std::mutex mutex_;
  std::map<std::uintptr_t, Entry> blocks_;
  std::uint64_t reserved_ = 0;
  std::uint64_t unwritten_ = 0;
};

Ledger& ledger() {
  static Ledger* l = new Ledger;  // never destroyed, as the cache
  return *l;
}

// A fresh mapping of `span` bytes, or nullptr. One that fails unmaps the kept ranges and is
// tried again: under an address-space limit they may be all that is missing.
void* map_fresh(std::size_t span) {
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED && cache().unmap_all() > 0)
    raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return raw == MAP_FAILED ? nullptr : raw;
}

// A range of `length` bytes (whole pages) starting on a 2 MiB boundary: a larger mapping is made
// and its ends are unmapped. Every whole 2 MiB stretch of it can then be a huge page.
void* map_range(std::size_t length) {
  if (void* kept = cache().take(length)) return kept;
  const std::size_t span = length + huge_page;
  if (span < length) return nullptr;
  void* raw = map_fresh(span);
  if (raw == nullptr) return nullptr;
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

// map_range, reserved before it is made and entered in the ledger; nullptr when no mapping is
// made. Reserved first: one that does not fit what the process can still get fails here
// (NotEnoughMemory), rather than in the kernel's out-of-memory killer when it is written.
void* map_aligned(std::size_t bytes) {
  const std::size_t length = round_up(bytes, page);
  reserve_for_mapping(length);
  void* block = map_range(length);
  if (block == nullptr) {
    ledger().cancel(length);
    return nullptr;
  }
  try {
    ledger().add(block, length);
  } catch (...) {
    ::munmap(block, length);
    ledger().cancel(length);
    throw;
  }
  return block;
}

// Frees a mapped block: its pages go to the kernel and its range to the cache.
void free_mapped(void* block, std::size_t bytes) noexcept {
  const std::size_t length = round_up(bytes, page);
  ledger().remove(block);
  // Kept only once its pages are gone; a range whose pages cannot be dropped is unmapped.
  if (::madvise(block, length, MADV_DONTNEED) != 0 || !cache().keep(block, length))
    ::munmap(block, length);
}

// The run that cuts this thread's small blocks, if any.
thread_local LargeBlockRun* current_run = nullptr;

// A block cut by a run sits 64 bytes past its predecessor's end; the two words before it hold
// its slab and 0, where a heap block holds its offset, 64 or 128.
constexpr std::size_t cut_header = 64;
constexpr std::size_t cut_marker = 0;

}  // namespace

// The head of a run's mapping: who still holds it (the run while it cuts from it, and each
// block cut from it), and its length.
struct LargeBlockRun::Slab {
  std::atomic<std::size_t> holders;
  std::size_t length;
};

namespace {

// One holder of the slab (the run, or a block cut from it) is done with it; the last frees it.
void free_hold(LargeBlockRun::Slab* slab) noexcept;

}  // namespace

LargeBlockRun::LargeBlockRun(std::size_t bytes) noexcept : bytes_(bytes), outer_(current_run) {
  current_run = this;
}

namespace {

// The end of a run's mapping that no block was cut from is never written: it holds no memory.
void discount_rest(LargeBlockRun::Slab* slab, const char* next) noexcept {
  const char* end = reinterpret_cast<const char*>(slab) + slab->length;
  if (next < end) ledger().discount(next, static_cast<std::size_t>(end - next));
}

}  // namespace

LargeBlockRun::~LargeBlockRun() {
  current_run = outer_;
  if (slab_ != nullptr) {
    discount_rest(slab_, next_);
    free_hold(slab_);
  }
}

void* LargeBlockRun::cut(std::size_t bytes) {
  if (bytes < small_block_bytes || bytes >= large_block_threshold) return nullptr;
  const std::size_t need = cut_header + round_up(bytes, heap_alignment);
  if (slab_ == nullptr || next_ + need > reinterpret_cast<char*>(slab_) + slab_->length) {
    // What is still to come, with room for each block's header, but never below the
    // threshold, so that the mapping is freed as one.
    const std::size_t wanted = std::max({bytes_ + bytes_ / 32, need, large_block_threshold});
    const std::size_t length = round_up(wanted + cut_header, page);
    if (length < wanted) return nullptr;
    // The run's arrays are admitted together, by what they are expected to take.
    void* base = map_aligned(length);
    if (base == nullptr) return nullptr;
    if (slab_ != nullptr) {
      discount_rest(slab_, next_);
      free_hold(slab_);
    }
    // The blocks are written next, on many threads, but each header written here would fault
    // in its page on this one: the pages are faulted in by many threads first. Only those the
    // arrays are sure to fill (and the first, which the header is written to): the page they
    // end in and the room for headers fault in as they are written, so that no page past the
    // arrays' end is ever resident.
    const std::size_t expected = std::min(length, std::max(bytes_, need));
    try {
      // Isolated: while it waits, this thread takes no other work, whose arrays it would cut.
      tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(
            std::size_t{0}, std::max<std::size_t>(expected / huge_page, 1),
            [base](std::size_t k) { static_cast<volatile char*>(base)[k * huge_page] = 0; });
      });
    } catch (...) {
      // The pool could not take the work (out of memory): the pages fault in as they are written.
    }
    slab_ = ::new (base) Slab{{1}, length};
    next_ = static_cast<char*>(base) + cut_header;
  }
  char* block = next_ + cut_header;
  next_ += need;
  bytes_ -= std::min(bytes_, bytes);
  slab_->holders.fetch_add(1, std::memory_order_relaxed);
  reinterpret_cast<Slab**>(block)[-2] = slab_;
  reinterpret_cast<std::size_t*>(block)[-1] = cut_marker;
  return block;
}

namespace {

void free_hold(LargeBlockRun::Slab* slab) noexcept {
  if (slab->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  free_mapped(slab, slab->length);
}

}  // namespace

bool large_block_is_mapped(const void* block, std::size_t bytes) noexcept {
  // Heap blocks never start on a 2 MiB boundary (see below), so the address tells them apart.
  return is_mapped_size(bytes) && (reinterpret_cast<std::uintptr_t>(block) & (huge_page - 1)) == 0;
}

void large_block_advise(const void* begin, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  if (!is_mapped_size(bytes)) return;
  const auto b = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = round_up(b, huge_page);
  const std::uintptr_t last = (b + bytes) & ~(huge_page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)bytes;
#endif
}

void large_block_discard(void* begin, std::size_t bytes) noexcept {
  // Whole huge pages only: dropping part of one would make the kernel split it.
  const auto b = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = round_up(b, huge_page);
  const std::uintptr_t last = (b + bytes) & ~(huge_page - 1);
  if (last > first && ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0)
    ledger().discount(reinterpret_cast<void*>(first), last - first);
}

std::size_t large_block_unmap_kept() noexcept {
  return cache().unmap_all();
}

LargeBlockCounts large_block_counts() noexcept {
  return ledger().counts();
}

void large_block_reserve(std::uint64_t bytes) noexcept {
  ledger().reserve(bytes);
}

std::uint64_t large_block_kept_bytes() noexcept {
  return cache().kept();
}

void* large_block_allocate(std::size_t bytes) {
  if (bytes < small_block_bytes) {
    void* p = std::malloc(std::max<std::size_t>(bytes, 1));
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  if (current_run != nullptr) {
    if (void* p = current_run->cut(bytes)) return p;
  }
  if (is_mapped_size(bytes)) {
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
  if (bytes < small_block_bytes) {
    std::free(block);
    return;
  }
  if (large_block_is_mapped(block, bytes)) {
    free_mapped(block, bytes);
    return;
  }
  const std::size_t offset = static_cast<std::size_t*>(block)[-1];
  if (offset == cut_marker) {
    free_hold(static_cast<LargeBlockRun::Slab**>(block)[-2]);
    return;
  }
  std::free(static_cast<char*>(block) - offset);
}

}  // namespace memory
