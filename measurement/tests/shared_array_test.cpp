// Tests of the shared, copy-on-write sample arrays.
#include "measurement/shared_array.hpp"

#include <gtest/gtest.h>

namespace measurement {
namespace {

TEST(SharedArray, CopiesShareUntilWritten) {
  SharedMatrix a(Matrix::Constant(2, 3, 1.0));
  SharedMatrix b = a;
  EXPECT_TRUE(a.shares_with(b));
  EXPECT_EQ(&a.read(), &b.read());  // reading never copies

  b.write()(0, 0) = 5.0;  // the first write through a shared holder clones
  EXPECT_FALSE(a.shares_with(b));
  EXPECT_EQ(a.read()(0, 0), 1.0);
  EXPECT_EQ(b.read()(0, 0), 5.0);

  const double* before = b.read().data();
  b.write()(0, 1) = 6.0;  // now alone: written in place
  EXPECT_EQ(b.read().data(), before);
}

}  // namespace
}  // namespace measurement
