#include "norvane/transformation_ast/histogram.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace norvane {
namespace {

bool stackable(const Histogram& a, const Histogram& b) {
  return a.counts->cols() == b.counts->cols() && measurement::range_eq(a.x_axis, b.x_axis);
}

}  // namespace

std::optional<Histogram> histogram_stack(Histogram a, Histogram b) {
  if (!stackable(a, b)) return std::nullopt;
  const CountMatrix& top = a.counts.read();
  const CountMatrix& bottom = b.counts.read();
  CountMatrix joined(top.rows() + bottom.rows(), top.cols());
  joined.topRows(top.rows()) = top;
  joined.bottomRows(bottom.rows()) = bottom;
  return Histogram{std::move(a.x_axis), measurement::Shared<CountMatrix>(std::move(joined))};
}

std::optional<Histogram> sweep_set_histogram(SweepSet set, const HistArgs& args) {
  const std::size_t n = set.sweeps.size();
  if (n == 0) return std::nullopt;
  std::vector<std::optional<Histogram>> parts(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        parts[i] = row_histograms(set.sweeps[i].data, args);
                      }
                    });
  if (!parts[0]) return std::nullopt;
  // The left fold of histogram_stack keeps the first axis and compares every later axis with
  // it; joining all count rows at once gives the same histogram without copying them n times.
  // The first is never compared with itself: a lone sweep with a NaN width still counts.
  Eigen::Index rows = parts[0]->counts->rows();
  for (std::size_t i = 1; i < n; ++i) {
    if (!parts[i] || !stackable(*parts[0], *parts[i])) return std::nullopt;
    rows += parts[i]->counts->rows();
  }
  CountMatrix joined(rows, parts[0]->counts->cols());
  Eigen::Index at = 0;
  for (const auto& p : parts) {
    const CountMatrix& c = p->counts.read();
    joined.middleRows(at, c.rows()) = c;
    at += c.rows();
  }
  return Histogram{std::move(parts[0]->x_axis),
                   measurement::Shared<CountMatrix>(std::move(joined))};
}

}  // namespace norvane
