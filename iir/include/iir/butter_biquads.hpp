#pragma once
// A Butterworth filter run as a cascade of direct-form sections.
#include <cstddef>
#include <span>
#include <vector>

#include "butterworth/butterworth.hpp"
#include "iir/filter_kind.hpp"
#include "iir/order_n.hpp"

namespace iir {

struct ButterBiquads {
  std::vector<OrderN> sections;  // in processing order; empty for order 0
};

ButterBiquads butter_biquads_new(std::size_t order, double fs, double fc, FilterKind kind);

// One section per row pair, row L of a with row L of b.
std::vector<OrderN> sections_from_coefficients(std::span<const butterworth::SectionRow> a,
                                               std::span<const butterworth::SectionRow> b);

// Each section runs over the whole output of the one before it; no sections pass the input.
std::vector<double> butter_biquads_process(ButterBiquads& cascade, std::span<const double> input);

ButterBiquads butter_biquads_reset(ButterBiquads cascade, double x0);

}  // namespace iir
