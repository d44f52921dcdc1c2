// Threads with a chosen stack: what the one who joins learns of how the body ended.
#include "shell/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace shell {
namespace {

TEST(Thread, TheJoinerReadsWhyTheBodyEnded) {
  struct Case {
    const char* what;
    std::function<void()> body;
    std::string failure;
  };
  const Case cases[] = {
      {"returned", [] {}, ""},
      {"a runtime error", [] { throw std::runtime_error("no context: the table is empty"); },
       "no context: the table is empty"},
      {"a logic error", [] { throw std::out_of_range("index 7 of 3"); }, "index 7 of 3"},
      {"not a std::exception", [] { throw 42; }, "an exception that is not a std::exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto thread = start_thread("thread-test", large_stack, c.body);
    ASSERT_TRUE(thread.has_value()) << thread.error();
    EXPECT_TRUE(thread->joinable());
    thread->join();
    EXPECT_FALSE(thread->joinable());
    EXPECT_EQ(exception_text(thread->failure()), c.failure);
  }
}

TEST(Thread, TheFailureMovesWithTheThread) {
  auto started = start_thread("thread-test", large_stack, [] { throw std::runtime_error("gone"); });
  ASSERT_TRUE(started.has_value()) << started.error();
  Thread thread = std::move(*started);
  thread.join();
  Thread moved;
  moved = std::move(thread);
  EXPECT_EQ(exception_text(moved.failure()), "gone");
}

TEST(Thread, TheBodyRunsOnTheLargeStack) {
  // A frame far beyond the 2 MiB some systems give a thread by default.
  std::size_t touched = 0;
  auto thread = start_thread("thread-test", large_stack, [&touched] {
    volatile char frame[6 << 20];
    for (std::size_t i = 0; i < sizeof frame; i += 4096) frame[i] = 1;
    touched = sizeof frame;
  });
  ASSERT_TRUE(thread.has_value()) << thread.error();
  thread->join();
  EXPECT_EQ(thread->failure(), nullptr);
  EXPECT_EQ(touched, std::size_t{6} << 20);
}

TEST(Thread, TheBodyRunsOnAStackOfTheSizeAsked) {
  // The system may round a size up to whole pages, never to another size class.
  for (const std::size_t asked : {small_stack, large_stack}) {
    SCOPED_TRACE(asked);
    std::size_t size = 0;
    auto thread = start_thread("thread-test", asked, [&size] {
      pthread_attr_t attr;
      if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(thread.has_value()) << thread.error();
    thread->join();
    EXPECT_GE(size, asked);
    EXPECT_LT(size, asked + (std::size_t{1} << 20));
  }
}

TEST(Thread, AStackTheSystemRefusesIsReportedWithItsSize) {
  // Smaller than PTHREAD_STACK_MIN: pthread_attr_setstacksize refuses it with EINVAL.
  const auto thread = start_thread("thread-test", 1, [] {});
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error().rfind("unable to create thread with 1 bytes stack: ", 0), 0u)
      << thread.error();
}

}  // namespace
}  // namespace shell
