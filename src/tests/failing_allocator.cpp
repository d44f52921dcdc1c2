// The replaced allocation functions: malloc and free underneath (posix_memalign for the
// aligned forms), so every pair of new and delete meets the same heap, also under the
// sanitizers.
#include "failing_allocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// While false, only the size limit in refused can fail an allocation. The FailingAllocation
// constructor sets it last, after the counter, target and thread are in place, and the destructor
// clears it.
std::atomic<bool> numbering{false};
std::atomic<bool> all_but{false};
// With all_but false, only this thread's allocations are numbered. With all_but true, every other
// thread's are.
std::atomic<std::thread::id> chosen{};
std::atomic<std::size_t> numbered{0};
std::atomic<std::size_t> failing{0};
std::atomic<std::size_t> refuse_from{0};  // 0: no size is refused

// The size limit is checked first and applies to every thread, so an allocation refused for its
// size is never numbered.
bool refused(std::size_t bytes) noexcept {
  const std::size_t limit = refuse_from.load(std::memory_order_relaxed);
  if (limit != 0 && bytes >= limit) return true;
  if (!numbering.load(std::memory_order_relaxed)) return false;
  // The equality skips the allocations that are not counted. With OnlyThread, all_but is false: on
  // the chosen thread the comparison is true == false, so the allocation is counted, and on
  // another thread it is false == false, so it is skipped. With AllButThread the two cases swap.
  if ((std::this_thread::get_id() == chosen.load(std::memory_order_relaxed)) ==
      all_but.load(std::memory_order_relaxed))
    return false;
  // fetch_add returns the old value, so the numbers start at 1. A target of 0 never matches, and
  // only the allocation with exactly the target number fails; later ones succeed again.
  const std::size_t n = numbered.fetch_add(1, std::memory_order_relaxed) + 1;
  return n == failing.load(std::memory_order_relaxed);
}

void* allocate(std::size_t bytes, std::size_t alignment) noexcept {
  if (refused(bytes)) return nullptr;
  // A zero-byte request still has to yield a distinct non-null pointer, or it would be taken for a
  // failure and throw.
  if (bytes == 0) bytes = 1;
  // The plain forms pass alignment 0, which is never above the default, so they always take
  // malloc.
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return std::malloc(bytes);
  void* p = nullptr;
  // posix_memalign reports failure by its return value, so a nonzero result becomes nullptr and p
  // is not used.
  return ::posix_memalign(&p, alignment, bytes) == 0 ? p : nullptr;
}

void* allocate_or_throw(std::size_t bytes, std::size_t alignment) {
  if (void* p = allocate(bytes, alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace voluk::testing {

// The count is reset before numbering is switched on, so each new scope numbers its allocations
// from 1 again.
FailingAllocation::FailingAllocation(std::size_t fail_at, Counted counted, std::thread::id thread)
    : fail_at_(fail_at) {
  numbered.store(0);
  failing.store(fail_at);
  chosen.store(thread);
  all_but.store(counted == Counted::AllButThread);
  numbering.store(true);
}

// numbered is left as it was, so numbered_allocations() still reports the last count until the
// next constructor resets it.
FailingAllocation::~FailingAllocation() {
  numbering.store(false);
}

std::size_t FailingAllocation::counted() const {
  return numbered.load();
}

std::size_t numbered_allocations() {
  return numbered.load();
}

RefusingLarge::RefusingLarge(std::size_t bytes) {
  refuse_from.store(bytes);
}

// 0 switches size refusal off for every thread.
RefusingLarge::~RefusingLarge() {
  refuse_from.store(0);
}

}  // namespace voluk::testing

// GCC pairs these new and delete expressions with malloc and free and warns of a mismatch
// that is intended.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t bytes) {
  // Alignment 0 selects the malloc path in allocate.
  return allocate_or_throw(bytes, 0);
}
void* operator new[](std::size_t bytes) {
  return allocate_or_throw(bytes, 0);
}
void* operator new(std::size_t bytes, std::align_val_t a) {
  return allocate_or_throw(bytes, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t bytes, std::align_val_t a) {
  return allocate_or_throw(bytes, static_cast<std::size_t>(a));
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate(bytes, 0);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate(bytes, 0);
}
void* operator new(std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(bytes, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(bytes, static_cast<std::size_t>(a));
}

// Every delete form calls free, because both malloc and posix_memalign memory are released by
// free. The size and alignment arguments are not needed.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
