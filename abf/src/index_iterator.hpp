#pragma once
// A random-access iterator over f(0), f(1), ...: a vector built from a range of it allocates
// once and writes each element once. A fresh array's first touch costs more than filling it,
// so the arrays the reader returns are never zero-filled and then overwritten.
#include <compare>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <vector>

namespace abf {

template <class F>
class IndexIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::invoke_result_t<const F&, std::size_t>;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = value_type;

  // f is held by value: a copy local to the filling loop cannot alias the array it fills, so
  // the loop keeps its captures in registers.
  IndexIterator(F f, std::size_t i) : f_(f), i_(i) {}

  value_type operator*() const { return f_(i_); }
  value_type operator[](difference_type k) const { return f_(i_ + static_cast<std::size_t>(k)); }
  IndexIterator& operator++() {
    ++i_;
    return *this;
  }
  IndexIterator operator++(int) { return {f_, i_++}; }
  IndexIterator& operator--() {
    --i_;
    return *this;
  }
  IndexIterator operator--(int) { return {f_, i_--}; }
  IndexIterator& operator+=(difference_type k) {
    i_ += static_cast<std::size_t>(k);
    return *this;
  }
  IndexIterator& operator-=(difference_type k) {
    i_ -= static_cast<std::size_t>(k);
    return *this;
  }
  friend IndexIterator operator+(IndexIterator a, difference_type k) { return a += k; }
  friend IndexIterator operator+(difference_type k, IndexIterator a) { return a += k; }
  friend IndexIterator operator-(IndexIterator a, difference_type k) { return a -= k; }
  friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) {
    return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
  }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.i_ == b.i_; }
  friend auto operator<=>(const IndexIterator& a, const IndexIterator& b) { return a.i_ <=> b.i_; }

 private:
  F f_;
  std::size_t i_ = 0;
};

// The vector {f(0), ..., f(n - 1)}, written once.
template <class T, class F>
std::vector<T> generate_vector(const F& f, std::size_t n) {
  return std::vector<T>(IndexIterator<F>(f, 0), IndexIterator<F>(f, n));
}

}  // namespace abf
