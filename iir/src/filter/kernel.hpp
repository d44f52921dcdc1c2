#pragma once
// Running sections over whole signals without a copy per section.
#include <span>
#include <vector>

#include "iir/order_n.hpp"

namespace iir::detail {

// Runs the sections one after another over input, the result appended to out (which must be
// empty). Gives the same bits as running each section's recursion over the previous output.
void run_sections(std::span<OrderN> sections, std::span<const double> input,
                  std::vector<double>& out);

// The same, written to out[0, input.size()); out may be input's own storage.
void run_sections(std::span<OrderN> sections, std::span<const double> input, double* out);

}  // namespace iir::detail
