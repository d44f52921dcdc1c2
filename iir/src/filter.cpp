#include "iir/filter.hpp"

#include <utility>

namespace iir {
namespace {

constexpr double kPi = 3.141592653589793;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 16 (the fuzz tree) does not deduce aggregate template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Filter filter_new(std::size_t order, double fs, double fc, FilterKind kind) {
  if (order == 1 && kind == FilterKind::LowPass) {
    const double k = 2.0 * kPi * fc / fs;
    FirstOrder f;
    f.a0 = 1.0;
    f.a1 = -(2.0 - k) / (k + 2.0);
    f.b0 = k / (k + 2.0);
    f.b1 = f.b0;
    return f;
  }
  return butter_biquads_new(order, fs, fc, kind);
}

std::vector<double> filter_process(Filter& filter, std::span<const double> input) {
  return std::visit(Overloaded{[&](FirstOrder& f) { return first_order_process(f, input); },
                               [&](OrderN& s) { return order_n_process(s, input); },
                               [&](ButterBiquads& c) { return butter_biquads_process(c, input); }},
                    filter);
}

Filter filter_reset(Filter filter, double x0) {
  return std::visit(Overloaded{[&](FirstOrder& f) -> Filter {
                                 f.x_prev = x0;
                                 f.y_prev = x0;
                                 return std::move(f);
                               },
                               [&](OrderN& s) -> Filter { return order_n_reset(std::move(s), x0); },
                               [&](ButterBiquads& c) -> Filter {
                                 return butter_biquads_reset(std::move(c), x0);
                               }},
                    filter);
}

std::vector<double> first_order_process(FirstOrder& filter, std::span<const double> input) {
  std::vector<double> out;
  out.reserve(input.size());
  double x_prev = filter.x_prev;
  double y_prev = filter.y_prev;
  for (const double x : input) {
    const double y = (filter.b1 * x_prev + filter.b0 * x) - filter.a1 * y_prev;
    x_prev = x;
    y_prev = y;
    out.push_back(y);
  }
  filter.x_prev = x_prev;
  filter.y_prev = y_prev;
  return out;
}

}  // namespace iir
