#pragma once
// The stateful IIR filter of the analysis language: a first-order low-pass, one section, or
// a Butterworth cascade. A copyable value; copies run independently.
#include <cstddef>
#include <span>
#include <variant>
#include <vector>

#include "iir/butter_biquads.hpp"
#include "iir/filter_kind.hpp"
#include "iir/order_n.hpp"

namespace iir {

// y[n] = b0·x[n] + b1·x[n−1] − a1·y[n−1]; a0 holds 1 and is not used.
struct FirstOrder {
  double a0 = 1.0;
  double a1 = 0.0;
  double b0 = 0.0;
  double b1 = 0.0;
  double x_prev = 0.0;
  double y_prev = 0.0;
};

using Filter = std::variant<FirstOrder, OrderN, ButterBiquads>;

// Order 1 with an explicit low-pass gives the unwarped bilinear first-order low-pass (its
// −3 dB point lies a little below fc); everything else is a Butterworth cascade.
Filter filter_new(std::size_t order, double fs, double fc, FilterKind kind);

// One output sample per input sample; the filter's state advances.
std::vector<double> filter_process(Filter& filter, std::span<const double> input);

// The same, written to output, which must be as long as input and may be input itself.
void filter_process_into(Filter& filter, std::span<const double> input, std::span<double> output);

// All delay state set to x0; coefficients kept.
Filter filter_reset(Filter filter, double x0);

std::vector<double> first_order_process(FirstOrder& filter, std::span<const double> input);

}  // namespace iir
