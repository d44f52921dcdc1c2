#pragma once
// The global allocation functions of a test program, replaced (every form: plain, array,
// nothrow and aligned) by ones that can make chosen allocations fail, as an exhausted heap
// would: the N-th allocation of the counted threads, of any size, or every allocation from a
// size on. Linking failing_allocator.cpp into a test program replaces them.
#include <cstddef>
#include <thread>

namespace voluk::testing {

// Which threads' allocations are counted.
enum class Counted { OnlyThread, AllButThread };

// While it lives, the allocations of the counted threads are numbered from 1, and the one
// numbered `fail_at` fails (0: none does). One at a time.
class FailingAllocation {
 public:
  explicit FailingAllocation(std::size_t fail_at, Counted counted = Counted::OnlyThread,
                             std::thread::id thread = std::this_thread::get_id());
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // How many allocations were counted so far; the failing one is among them.
  std::size_t counted() const;
  bool failed() const { return fail_at_ != 0 && counted() >= fail_at_; }

 private:
  std::size_t fail_at_;
};

// The allocations numbered so far by the FailingAllocation that lives now.
std::size_t numbered_allocations();

// While it lives, every allocation of at least `bytes`, by any thread, fails.
class RefusingLarge {
 public:
  explicit RefusingLarge(std::size_t bytes);
  ~RefusingLarge();
  RefusingLarge(const RefusingLarge&) = delete;
  RefusingLarge& operator=(const RefusingLarge&) = delete;
};

}  // namespace voluk::testing
