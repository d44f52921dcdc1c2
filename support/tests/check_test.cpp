// A failed check names its condition and message and ends the process in every build type.
#include "support/check.hpp"

#include <gtest/gtest.h>

namespace {

int checked_index(int i, int size) {
  VOLUK_CHECK(i >= 0 && i < size, "Out of bounds access");
  return i;
}

TEST(CheckDeathTest, FailureNamesConditionAndMessage) {
  EXPECT_EQ(checked_index(2, 3), 2);
  EXPECT_DEATH(checked_index(3, 3), "check failed: i >= 0 && i < size: Out of bounds access");
}

}  // namespace
