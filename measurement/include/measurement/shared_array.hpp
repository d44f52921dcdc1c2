#pragma once
// Reference-counted arrays that are copied on write: copies share the storage, and the first
// write through a holder that is not alone clones it, so no holder ever sees another's change.
#include <Eigen/Core>
#include <memory>
#include <utility>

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
