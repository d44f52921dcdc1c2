#pragma once
// Threads with a stack of a chosen size: the commands and the application context need a
// larger stack than a thread gets by default on some systems.
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/last_failure.hpp"

namespace shell {

inline constexpr std::size_t large_stack = std::size_t{8} << 20;
// For threads whose work nests only a few calls deep (the answer producers, the data-parallel
// workers): every stack is address space taken for the process's whole life.
inline constexpr std::size_t small_stack = std::size_t{2} << 20;

// A started thread; destroying it waits for it to end. An exception that leaves the body ends
// the thread only; once joined, `failure()` holds it for the one who waited.
class Thread {
 public:
  Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();

  bool joinable() const { return handle_ != nullptr; }
  void join();
  // The exception that ended the body, after `join`; null when the body returned.
  std::exception_ptr failure() const { return failure_; }

 private:
  struct Handle;
  friend std::expected<Thread, std::string> start_thread(std::string_view, std::size_t,
                                                         std::function<void()>);
  std::unique_ptr<Handle> handle_;
  std::exception_ptr failure_;
};

using support::exception_text;  // the text of what ended a thread's body

// Runs `body` on a new thread named `name` (the system keeps 15 bytes of it) whose stack holds
// `stack_size` bytes. The error reads "unable to create thread with 8MiB stack: " and the
// system's reason (the size as asked). An exception leaving `body` ends the thread only and
// is kept for `Thread::failure`.
[[nodiscard]] std::expected<Thread, std::string> start_thread(std::string_view name,
                                                              std::size_t stack_size,
                                                              std::function<void()> body);

}  // namespace shell
