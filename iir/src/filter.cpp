// The stateful IIR filter: construction by order and kind, and running it.
#include "iir/filter.hpp"

#include <numbers>
#include <utility>

#include "filter/kernel.hpp"
#include "support/check.hpp"
#include "support/overloaded.hpp"

namespace iir {
namespace {

// The first-order recursion into out[0, input.size()); out may be the input's storage.
void first_order_run(FirstOrder& filter, std::span<const double> input, double* out) {
  // The state is read into locals and written back after the loop. Each input sample is read
  // before out[i] is written, so out may share storage with input.
  double x_prev = filter.x_prev;
  double y_prev = filter.y_prev;
  const double* in = input.data();
  for (std::size_t i = 0, n = input.size(); i < n; ++i) {
    const double x = in[i];
    const double y = (filter.b1 * x_prev + filter.b0 * x) - filter.a1 * y_prev;
    x_prev = x;
    y_prev = y;
    out[i] = y;
  }
  filter.x_prev = x_prev;
  filter.y_prev = y_prev;
}

}  // namespace

// k = 2π·fc/fs. With fs = 1000 and fc = 100, k ≈ 0.628, b0 = b1 ≈ 0.239 and a1 ≈ −0.522, so (b0 +
// b1)/(1 + a1) = 1, the unit DC gain. Order 1 with HighPass or NotGiven goes to the cascade.
Filter filter_new(std::size_t order, double fs, double fc, FilterKind kind) {
  if (order == 1 && kind == FilterKind::LowPass) {
    const double k = 2.0 * std::numbers::pi * fc / fs;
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
  return std::visit(
      support::Overloaded{[&](FirstOrder& f) { return first_order_process(f, input); },
                          [&](OrderN& s) { return order_n_process(s, input); },
                          [&](ButterBiquads& c) { return butter_biquads_process(c, input); }},
      filter);
}

void filter_process_into(Filter& filter, std::span<const double> input, std::span<double> output) {
  VOLUK_CHECK(output.size() == input.size(), "the output must be as long as the input");
  // A lone section is passed as a span of one, so it runs through the same section loop as a
  // cascade.
  std::visit(support::Overloaded{
                 [&](FirstOrder& f) { first_order_run(f, input, output.data()); },
                 [&](OrderN& s) { detail::run_sections(std::span(&s, 1), input, output.data()); },
                 [&](ButterBiquads& c) { detail::run_sections(c.sections, input, output.data()); }},
             filter);
}

Filter filter_reset(Filter filter, double x0) {
  // The filter is taken by value and the changed copy returned, so the caller's filter is
  // untouched. x0 in both first-order slots is a fixed point, since b0·x0 + b1·x0 − a1·x0 = x0
  // when 2·b0 − a1 = 1, which these coefficients satisfy.
  return std::visit(
      support::Overloaded{
          [&](FirstOrder& f) -> Filter {
            f.x_prev = x0;
            f.y_prev = x0;
            return std::move(f);
          },
          [&](OrderN& s) -> Filter { return order_n_reset(std::move(s), x0); },
          [&](ButterBiquads& c) -> Filter { return butter_biquads_reset(std::move(c), x0); }},
      filter);
}

std::vector<double> first_order_process(FirstOrder& filter, std::span<const double> input) {
  std::vector<double> out(input.size());
  first_order_run(filter, input, out.data());
  return out;
}

}  // namespace iir
