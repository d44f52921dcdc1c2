// An owned descriptor is closed exactly once, by its last owner.
#include "support/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceThroughMovesResetAndClose) {
  const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    support::UniqueFd a(raw);
    support::UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_TRUE(is_open(raw));
    support::UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
  }
  EXPECT_FALSE(is_open(raw));

  support::UniqueFd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int held = d.get();
  d.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(is_open(held) && held != d.get());
  EXPECT_EQ(d.close(), 0);
  EXPECT_FALSE(d);
  EXPECT_EQ(d.close(), 0);  // nothing held: nothing closed
}

}  // namespace
