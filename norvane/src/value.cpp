// The debug forms of fit results, which the eval command writes for a fit.
#include "norvane/value.hpp"

namespace norvane {

std::string debug_string(const Linear& l) {
  return "Linear { slope: " + measurement::debug_string(l.slope) +
         ", intercept: " + measurement::debug_string(l.intercept) + " }";
}

std::string debug_string(const LinearFit& f) {
  std::string text = "LinearFit { original_data: " + debug_string(f.original_data) + ", coeffs: [";
  for (std::size_t i = 0; i < f.coeffs.size(); ++i) {
    if (i > 0) text += ", ";
    text += debug_string(f.coeffs[i]);
  }
  return text + "] }";
}

std::string debug_string(const FitResult& r) {
  return "Linear(" + debug_string(std::get<LinearFit>(r)) + ")";
}

}  // namespace norvane
