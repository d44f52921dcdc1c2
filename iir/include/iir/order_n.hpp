#pragma once
// One direct-form I section of any order, with its delay state.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace iir {

// Fixed-length history, newest first: push_front drops the oldest value, so each sample
// costs constant time and nothing is allocated after construction.
class History {
 public:
  History() = default;
  explicit History(std::size_t length, double value = 0.0) : values_(length, value) {}

  std::size_t size() const noexcept { return values_.size(); }
  // j = 0 is the newest value; j must be below size().
  double operator[](std::size_t j) const noexcept {
    const std::size_t i = head_ + j;
    return values_[i < values_.size() ? i : i - values_.size()];
  }
  void push_front(double v) noexcept {
    if (values_.empty()) return;
    head_ = head_ == 0 ? values_.size() - 1 : head_ - 1;
    values_[head_] = v;
  }
  void fill(double v) noexcept {
    values_.assign(values_.size(), v);
    head_ = 0;
  }

 private:
  std::vector<double> values_;
  std::size_t head_ = 0;
};

// a holds the denominator without its leading 1 (a[1], a[2], …); b the numerator b[0], b[1], ….
// The coefficient lists are shared read-only between copies; copies own their histories.
struct OrderN {
  History x_history;  // last len(b) inputs, newest first
  History y_history;  // last len(a) − 1 outputs, newest first
  std::shared_ptr<const std::vector<double>> a;
  std::shared_ptr<const std::vector<double>> b;
};

// a must hold at least one element (its first is taken as 1 and dropped); zero histories.
OrderN order_n_new(std::span<const double> a, std::span<const double> b);

// Runs the section forward over input; its state advances. A section with len(b) < len(a)
// stops the program with "Out of bounds access".
std::vector<double> order_n_process(OrderN& section, std::span<const double> input);

// Both histories filled with x0: the steady state for a constant input x0 at unit DC gain.
OrderN order_n_reset(OrderN section, double x0);

}  // namespace iir
