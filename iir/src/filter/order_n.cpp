#include "iir/order_n.hpp"

#include <cstdio>
#include <cstdlib>

namespace iir {
namespace {

// A broken section is a programming error no input can cause: stop rather than read
// outside the coefficient list.
[[noreturn]] void out_of_bounds() {
  std::fputs("Out of bounds access\n", stderr);
  std::abort();
}

}  // namespace

OrderN order_n_new(std::span<const double> a, std::span<const double> b) {
  if (a.empty()) out_of_bounds();
  return OrderN{History(b.size()), History(a.size() - 1),
                std::make_shared<const std::vector<double>>(a.begin() + 1, a.end()),
                std::make_shared<const std::vector<double>>(b.begin(), b.end())};
}

std::vector<double> order_n_process(OrderN& section, std::span<const double> input) {
  const std::vector<double>& a = *section.a;
  const std::vector<double>& b = *section.b;
  const std::size_t n = a.size();
  if (b.size() <= n || section.x_history.size() != b.size() || section.y_history.size() != n) {
    out_of_bounds();
  }
  std::vector<double> out;
  out.reserve(input.size());
  for (const double x : input) {
    section.x_history.push_front(x);
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      s = (s + b[j] * section.x_history[j]) - a[j] * section.y_history[j];
    }
    const double y = s + b[n] * section.x_history[n];
    section.y_history.push_front(y);
    out.push_back(y);
  }
  return out;
}

OrderN order_n_reset(OrderN section, double x0) {
  section.x_history.fill(x0);
  section.y_history.fill(x0);
  return section;
}

}  // namespace iir
