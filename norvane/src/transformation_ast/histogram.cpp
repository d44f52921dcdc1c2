// Histograms of sweep sets and the stacking of histograms.
#include "norvane/transformation_ast/histogram.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "memory/memory.hpp"

namespace norvane {
namespace {

bool stackable(const Histogram& a, const Histogram& b) {
  return a.counts->cols() == b.counts->cols() && measurement::range_eq(a.x_axis, b.x_axis);
}

}  // namespace

std::optional<Histogram> histogram_stack(std::vector<Histogram> parts) {
  if (parts.empty()) return std::nullopt;
  // The first is never compared with itself: a lone part with a NaN width still stacks.
  Eigen::Index rows = parts[0].counts->rows();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!stackable(parts[0], parts[i])) return std::nullopt;
    rows += parts[i].counts->rows();
  }
  CountMatrix joined(rows, parts[0].counts->cols());
  Eigen::Index at = 0;
  for (Histogram& p : parts) {
    const CountMatrix& c = p.counts.read();
    joined.middleRows(at, c.rows()) = c;
    at += c.rows();
    p.counts = measurement::Shared<CountMatrix>();  // release each part once it is copied
  }
  return Histogram{std::move(parts[0].x_axis), measurement::Shared<CountMatrix>(std::move(joined))};
}

std::optional<Histogram> histogram_stack(Histogram a, Histogram b) {
  std::vector<Histogram> parts;
  parts.push_back(std::move(a));
  parts.push_back(std::move(b));
  return histogram_stack(std::move(parts));
}

std::optional<Histogram> stacked_sweep_histogram(
    std::size_t sweeps, std::uint64_t rows, const HistArgs& args,
    const std::function<std::optional<Histogram>(std::size_t)>& count) {
  // The bins are refused before the memory they would take is reckoned.
  if (sweeps == 0 || !histogram_bins_in_bounds(args.bins)) return std::nullopt;
  // The per-sweep counts and their joined copy exist at once.
  if (!memory::admit_array(rows * 2, args.bins * sizeof(std::uint32_t))) return std::nullopt;
  std::vector<std::optional<Histogram>> counted(sweeps);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sweeps),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) counted[i] = count(i);
                    });
  std::vector<Histogram> parts;
  parts.reserve(sweeps);
  for (auto& h : counted) {
    if (!h) return std::nullopt;
    parts.push_back(std::move(*h));
  }
  return histogram_stack(std::move(parts));
}

std::optional<Histogram> sweep_set_histogram(SweepSet set, const HistArgs& args) {
  std::uint64_t rows = 0;
  for (const Sweep& s : set.sweeps) rows += static_cast<std::uint64_t>(s.data.data->rows());
  return stacked_sweep_histogram(set.sweeps.size(), rows, args, [&](std::size_t i) {
    return row_histograms(set.sweeps[i].data, args);
  });
}

}  // namespace norvane
