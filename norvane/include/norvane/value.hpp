#pragma once
// The one value type of the trelk language: parsed atoms and evaluation results. The index of
// an alternative is its variant number.
#include <cstddef>
#include <string>
#include <variant>

#include "iir/filter.hpp"
#include "measurement/prefix.hpp"
#include "norvane/data/fit.hpp"
#include "norvane/data/histogram.hpp"
#include "norvane/data/recording.hpp"
#include "norvane/data/spectrum.hpp"
#include "norvane/data/xy_graph.hpp"

namespace norvane {

// A file or folder path, as written in the expression.
struct DataSource {
  std::string path;
};
struct FilterArgs {
  iir::Filter filter;
};
struct FitArg {};
// The base unit to keep.
struct Only {
  measurement::BaseUnit unit = measurement::BaseUnit::Volt;
};
// Segment length of the spectrum.
struct PsdArgs {
  std::size_t segment_length = 0;
};
// Number of bins.
struct XyArgs {
  std::size_t bins = 0;
};
// Time window in seconds, as written.
struct Roi {
  double from = 0.0;
  double to = 0.0;
};

// 0 DataSource, 1 Recording, 2 FilterArgs, 3 HistArgs, 4 Histogram, 5 Fit, 6 FitArg, 7 Only,
// 8 Spectrum, 9 PsdArgs, 10 XyGraph, 11 XyArgs, 12 Roi.
using Value = std::variant<DataSource, Recording, FilterArgs, HistArgs, Histogram, FitResult,
                           FitArg, Only, Spectrum, PsdArgs, XyGraph, XyArgs, Roi>;

// An independent copy: plain values and filter state are copied, sample arrays are shared
// and copied on write.
inline Value value_clone(const Value& v) {
  return v;
}

// Diagnostic forms written by the eval command for a fit, such as
// Linear(LinearFit { original_data: Amm(...), coeffs: [Linear { slope: ..., intercept: ... }] }).
std::string debug_string(const Linear& l);
std::string debug_string(const LinearFit& f);
std::string debug_string(const FitResult& r);

}  // namespace norvane
