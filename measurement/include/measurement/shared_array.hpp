#pragma once
// Reference-counted arrays that are copied on write: copies share the storage, and the first
// write through a holder that is not alone clones it, so no holder ever sees another's change.
//
// The storage of every dynamic double array of Eigen comes from the allocator for large blocks,
// so that the recording matrices and everything computed from them are placed in huge pages.
// Eigen has no allocator parameter; its three storage functions for doubles are specialised
// here instead, and this header is the project's one way to Eigen (a build step,
// cmake/check_eigen_door.cmake, fails when any other file includes Eigen).
#include <Eigen/Core>
#include <algorithm>
#include <memory>
#include <utility>

#include "memory/large_block.hpp"

// Small arrays come from the heap with its alignment, which must be as much as Eigen assumes.
static_assert(EIGEN_MAX_ALIGN_BYTES <= memory::small_block_alignment);

namespace Eigen::internal {

template <>
inline double* conditional_aligned_new_auto<double, true>(std::size_t size) {
  if (size == 0) return nullptr;
  check_size_for_overflow<double>(size);
  return static_cast<double*>(memory::large_block_allocate(size * sizeof(double)));
}

template <>
inline void conditional_aligned_delete_auto<double, true>(double* ptr, std::size_t size) {
  memory::large_block_free(ptr, size * sizeof(double));
}

template <>
inline double* conditional_aligned_realloc_new_auto<double, true>(double* ptr, std::size_t new_size,
                                                                  std::size_t old_size) {
  double* out = conditional_aligned_new_auto<double, true>(new_size);
  if (ptr != nullptr && out != nullptr) std::copy_n(ptr, std::min(new_size, old_size), out);
  conditional_aligned_delete_auto<double, true>(ptr, old_size);
  return out;
}

}  // namespace Eigen::internal

namespace measurement {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vector = Eigen::Matrix<double, Eigen::Dynamic, 1>;

template <class T>
class Shared {
 public:
  Shared() : p_(std::make_shared<T>()) {}
  explicit Shared(T value) : p_(std::make_shared<T>(std::move(value))) {}

  // Read access never copies.
  const T& read() const noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  const T* operator->() const noexcept { return p_.get(); }

  // Write access clones the storage first when another holder shares it.
  T& write() {
    if (p_.use_count() != 1) p_ = std::make_shared<T>(*p_);
    return *p_;
  }

  // True when both holders share one storage (used by tests and by in-place conversions).
  bool shares_with(const Shared& other) const noexcept { return p_ == other.p_; }
  bool unique() const noexcept { return p_.use_count() == 1; }

 private:
  std::shared_ptr<T> p_;
};

using SharedMatrix = Shared<Matrix>;
using SharedVector = Shared<Vector>;

}  // namespace measurement
