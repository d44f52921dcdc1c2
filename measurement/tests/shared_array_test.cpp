// Tests of the shared, copy-on-write sample arrays and of their storage in large blocks.
#include "measurement/shared_array.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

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

// Mapped large blocks start on a 2 MiB boundary; heap blocks never do.
bool on_huge_boundary(const void* p) {
  return (reinterpret_cast<std::uintptr_t>(p) & ((std::uintptr_t{1} << 21) - 1)) == 0;
}

TEST(SharedArray, EigenArraysUseTheLargeBlockAllocator) {
  Matrix big = Matrix::Constant(3, 200'000, 2.5);
  EXPECT_TRUE(on_huge_boundary(big.data()));
  EXPECT_EQ(big(2, 199'999), 2.5);
  // Resizing that keeps the values crosses between the heap and a mapping both ways.
  Matrix m = Matrix::Constant(2, 10, 1.5);
  m.conservativeResize(2, 300'000);
  EXPECT_TRUE(on_huge_boundary(m.data()));
  EXPECT_EQ(m(1, 9), 1.5);
  m(1, 299'999) = 4.0;
  m.conservativeResize(2, 5);
  EXPECT_FALSE(on_huge_boundary(m.data()));
  EXPECT_EQ(m(1, 4), 1.5);
  SharedMatrix shared(std::move(big));
  SharedMatrix copy = shared;
  copy.write()(0, 0) = 9.0;  // the clone is a large block of its own
  EXPECT_TRUE(on_huge_boundary(copy.read().data()));
  EXPECT_EQ(shared.read()(0, 0), 2.5);
}

}  // namespace
}  // namespace measurement
