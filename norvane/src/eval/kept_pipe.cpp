// Operations over a kept recording's samples, widened a run at a time as the loader widens them.
#include "norvane/kept_pipe.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "memory/large_block.hpp"
#include "memory/memory.hpp"
#include "norvane/data/filter_rows.hpp"
#include "norvane/data/gapfree.hpp"
#include "norvane/data/histogram.hpp"
#include "norvane/data/row_source.hpp"
#include "norvane/data/row_statistics.hpp"
#include "norvane/data/spectrum.hpp"
#include "norvane/data/xy_graph.hpp"
#include "norvane/transformation_ast/histogram.hpp"
#include "support/check.hpp"

namespace norvane {
namespace {

using measurement::Matrix;
using measurement::Measurement;
using measurement::Measurement2D;
using measurement::Vector;
using Result = std::expected<Value, EvalError>;

// Samples [from, from + out.size()) of channel `row` of the group's sweep `index`, in the
// group's prefix.
void widen_run(const KeptGroup& g, std::size_t row, std::uint32_t index, std::size_t from,
               std::span<double> out) {
  VOLUK_CHECK(write_channel_row(g.channels[row], index, from, out, g.prefix),
              "a kept window lies inside its sweep");
}

// The rows of matrix `sweep` of the group, as widen_kept gives them, read a run at a time.
RowSource kept_rows(const KeptGroup& g, std::size_t sweep, std::size_t run) {
  const ColumnWindow w = g.windows.at(sweep);
  const std::uint32_t index = g.sweeps.at(sweep);
  return RowSource{g.channels.size(),
                   w.size(),
                   run,
                   false,
                   [&g, index, begin = w.begin](std::size_t row, std::size_t from,
                                                std::size_t count, double* buffer) {
                     widen_run(g, row, index, begin + from, std::span<double>(buffer, count));
                     return static_cast<const double*>(buffer);
                   },
                   g.prefix,
                   g.uom};
}

// The tables of one filtered matrix, a value per row.
struct MatrixTables {
  Vector means;
  Vector stds;
};

// Writes samples [from, from + part.size()) of row `row` of the matrix being filtered, as the
// loader widens them; called concurrently, for each run once.
using RowsWriter = std::function<void(std::size_t row, std::size_t from, std::span<double> part)>;

// Matrix `sweep` of the group, from its kept samples.
RowsWriter kept_samples(const KeptGroup& g, std::size_t sweep) {
  return [&g, index = g.sweeps.at(sweep), begin = g.windows.at(sweep).begin](
             std::size_t row, std::size_t from, std::span<double> part) {
    widen_run(g, row, index, begin + from, part);
  };
}

// A run that the file no longer gave as its header said.
struct FileNoLongerReads {};

// The window of gap-free group `group` of the layout, each run read from the file on its own:
// the samples that reading the window whole gives, widened alike.
RowsWriter file_rows(const abf::AbfReader& reader, const KeptLayout& layout, std::size_t group) {
  const KeptGroup& g = layout.recording.groups.at(group);
  return
      [&reader, &g, &members = layout.members.at(group), length = layout.sweep_length,
       begin = g.windows.at(0).begin](std::size_t row, std::size_t from, std::span<double> part) {
        const std::uint32_t channel = members.at(row);
        auto samples = reader.read_columns(std::span(&channel, 1),
                                           {1, length, begin + from, begin + from + part.size()});
        if (!samples) throw FileNoLongerReads{};
        abf::AbfChannel run = g.channels[row];
        run.data = std::move(samples->front());
        run.sweep_count = 1;
        VOLUK_CHECK(write_channel_row(run, 0, 0, part, g.prefix), "a run is what was read of it");
      };
}

// Matrix `sweep` of the group filtered into `out` (of its shape), each row widened into its
// place a run at a time and filtered there. With `tables`, each row's block sums are made on the
// pool as its runs are filtered, and its deviations about its mean once it is done: the numbers
// row_means and row_stds give of `out`, while the row is read once more, not twice.
void filter_into(Matrix& out, const KeptGroup& g, std::size_t sweep, const RowsWriter& widen,
                 const iir::Filter& filter, std::size_t run, MatrixTables* tables) {
  const std::size_t cols = g.windows.at(sweep).size();
  const std::size_t blocks = (cols + row_sum_block - 1) / row_sum_block;
  if (tables) *tables = {Vector(out.rows()), Vector(out.rows())};
  tbb::parallel_for(std::size_t{0}, g.channels.size(), [&](std::size_t c) {
    const std::span<double> row(out.row(static_cast<Eigen::Index>(c)).data(), cols);
    std::vector<double> sums(tables ? blocks : 0);
    filter_row_in_runs(
        row, filter, run, [&](std::size_t from, std::span<double> part) { widen(c, from, part); },
        tables ? row_sum_block : 0,
        [&sums](std::size_t b, std::span<const double> x) { sums[b] = block_sum(x); });
    if (!tables) return;
    const double mean = mean_of_sum(blocks_sum(sums), cols);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      sums[b] = block_square_sum(
          row.subspan(b * row_sum_block, std::min(row_sum_block, cols - b * row_sum_block)), mean);
    });
    const auto r = static_cast<Eigen::Index>(c);
    tables->means[r] = mean;
    tables->stds[r] = std_of_square_sum(blocks_sum(sums), cols);
  });
}

Matrix group_shape(const KeptGroup& g) {
  return Matrix(static_cast<Eigen::Index>(g.channels.size()),
                static_cast<Eigen::Index>(g.windows.at(0).size()));
}

Measurement2D measurement_of(Matrix m, const KeptGroup& g) {
  return Measurement2D{measurement::SharedMatrix(std::move(m)), g.prefix, g.uom};
}

measurement::Measurement1D per_row(Vector values, const KeptGroup& g) {
  return measurement::Measurement1D{g.uom, measurement::SharedVector(std::move(values)), g.prefix};
}

// The tables of a filtered set of sweeps, a pair of entries per sweep.
struct SweepsTables {
  SweepsStats means;
  SweepsStats stds;
};

// filter_sweeps of the widened set: a sweep without rows gives no matrix and is left out. With
// `tables`, those of every sweep, as filter_into makes them.
SweepSet filter_kept_sweeps(const KeptGroup& g, const Measurement& rate, const iir::Filter& filter,
                            std::size_t run, SweepsTables* tables) {
  const std::size_t count = g.sweeps.size();
  VOLUK_CHECK(g.windows.size() == count, "one window per sweep");
  if (g.channels.empty()) return collect_sweep_set({});
  std::vector<Matrix> matrices(count);
  std::size_t bytes = 0;
  for (const ColumnWindow& w : g.windows) bytes += g.channels.size() * w.size() * sizeof(double);
  {
    // As widening them would: the sweeps' arrays cut up front from a few mappings.
    memory::LargeBlockRun arrays(bytes);
    for (std::size_t i = 0; i < count; ++i)
      matrices[i].resize(static_cast<Eigen::Index>(g.channels.size()),
                         static_cast<Eigen::Index>(g.windows[i].size()));
  }
  std::vector<MatrixTables> each(tables ? count : 0);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
    filter_into(matrices[i], g, i, kept_samples(g, i), filter, run, tables ? &each[i] : nullptr);
  });
  if (tables) {
    tables->means.reserve(count);
    tables->stds.reserve(count);
    for (MatrixTables& t : each) {
      tables->means.push_back(per_row(std::move(t.means), g));
      tables->stds.push_back(per_row(std::move(t.stds), g));
    }
  }
  std::vector<Sweep> sweeps;
  sweeps.reserve(count);
  for (Matrix& m : matrices) sweeps.push_back(Sweep{measurement_of(std::move(m), g), rate});
  return collect_sweep_set(std::move(sweeps));
}

// The filtered recording, and with `tables` its tables; the rows of a gap-free group from
// `rows_of(group)`, or without it from the group's kept samples.
Result kept_filter(const KeptRecording& k, const iir::Filter& filter, std::size_t run,
                   KeptRowStatistics* tables,
                   const std::function<RowsWriter(std::size_t group)>& rows_of = {}) {
  const Measurement& rate = k.sampling_rate;
  auto rows = [&](std::size_t group) {
    return rows_of ? rows_of(group) : kept_samples(k.groups.at(group), 0);
  };
  switch (k.kind) {
    case KeptKind::GapFreeOne: {
      const KeptGroup& g = k.groups.at(0);
      if (g.channels.empty()) return std::unexpected(EvalError::FilteringError);
      Matrix m = group_shape(g);
      MatrixTables t;
      filter_into(m, g, 0, rows(0), filter, run, tables ? &t : nullptr);
      if (tables) *tables = {per_row(std::move(t.means), g), per_row(std::move(t.stds), g)};
      return Value{Recording{GapFreeOneUom{measurement_of(std::move(m), g), rate}}};
    }
    case KeptKind::GapFreeTwo: {
      const KeptGroup& a = k.groups.at(0);
      const KeptGroup& b = k.groups.at(1);
      if (a.channels.empty() || b.channels.empty())
        return std::unexpected(EvalError::FilteringError);
      Matrix first = group_shape(a);
      Matrix second = group_shape(b);
      MatrixTables ta;
      MatrixTables tb;
      const RowsWriter rows_a = rows(0);
      const RowsWriter rows_b = rows(1);
      tbb::parallel_invoke(
          [&] { filter_into(first, a, 0, rows_a, filter, run, tables ? &ta : nullptr); },
          [&] { filter_into(second, b, 0, rows_b, filter, run, tables ? &tb : nullptr); });
      auto pair = two_uom_new(measurement_of(std::move(first), a),
                              measurement_of(std::move(second), b), rate);
      if (!pair) return std::unexpected(EvalError::FilteringError);
      if (tables)
        *tables = {std::pair{per_row(std::move(ta.means), a), per_row(std::move(tb.means), b)},
                   std::pair{per_row(std::move(ta.stds), a), per_row(std::move(tb.stds), b)}};
      return Value{Recording{std::move(*pair)}};
    }
    case KeptKind::SweepsOne: {
      SweepsTables t;
      SweepSet set = filter_kept_sweeps(k.groups.at(0), rate, filter, run, tables ? &t : nullptr);
      if (tables) *tables = {std::move(t.means), std::move(t.stds)};
      return Value{Recording{SweepsOneUom{std::move(set), rate}}};
    }
    case KeptKind::SweepsTwo:
      break;
  }
  SweepsTables ta;
  SweepsTables tb;
  SweepSet first = filter_kept_sweeps(k.groups.at(0), rate, filter, run, tables ? &ta : nullptr);
  SweepSet second = filter_kept_sweeps(k.groups.at(1), rate, filter, run, tables ? &tb : nullptr);
  if (tables)
    *tables = {std::pair{std::move(ta.means), std::move(tb.means)},
               std::pair{std::move(ta.stds), std::move(tb.stds)}};
  return Value{Recording{SweepsTwoUom{std::move(first), std::move(second), rate}}};
}

// sweep_set_histogram of the widened set: the same bounds, each sweep counted from its samples.
std::optional<Histogram> kept_sweeps_histogram(const KeptGroup& g, const HistArgs& args,
                                               std::size_t run) {
  const std::uint64_t rows = static_cast<std::uint64_t>(g.sweeps.size()) * g.channels.size();
  return stacked_sweep_histogram(g.sweeps.size(), rows, args, [&](std::size_t i) {
    return row_histograms(kept_rows(g, i, run), args);
  });
}

template <class T>
Result value_or(std::optional<T> v, EvalError e) {
  if (!v) return std::unexpected(e);
  return Value{std::move(*v)};
}

}  // namespace

std::optional<Result> kept_pipe(const KeptRecording& k, const Value& step, std::size_t run) {
  run = std::max<std::size_t>(run, 1);
  if (const auto* filter = std::get_if<FilterArgs>(&step))
    return kept_filter(k, filter->filter, run, nullptr);
  if (const auto* psd = std::get_if<PsdArgs>(&step)) {
    if (k.kind != KeptKind::GapFreeOne) return std::unexpected(EvalError::PsdOnlyOneKind);
    return value_or(
        psd_rows(kept_rows(k.groups.at(0), 0, run), psd->segment_length, k.sampling_rate),
        EvalError::PsdOnlyOneKind);
  }
  if (const auto* hist = std::get_if<HistArgs>(&step)) {
    if (k.kind == KeptKind::GapFreeOne)
      return value_or(row_histograms(kept_rows(k.groups.at(0), 0, run), *hist),
                      EvalError::InvalidResult);
    if (k.kind == KeptKind::SweepsOne)
      return value_or(kept_sweeps_histogram(k.groups.at(0), *hist, run), EvalError::InvalidResult);
    return std::unexpected(EvalError::InvalidSyntax);
  }
  if (const auto* xy = std::get_if<XyArgs>(&step)) {
    if (k.kind != KeptKind::GapFreeTwo) return std::unexpected(EvalError::InvalidSyntax);
    // x is the second group, y the first.
    return value_or(build_xy_graph(kept_rows(k.groups.at(1), 0, run),
                                   kept_rows(k.groups.at(0), 0, run), xy->bins),
                    EvalError::InvalidResult);
  }
  return std::nullopt;
}

std::optional<KeptPipeStep> kept_pipe_with_tables(const KeptRecording& k, const Value& step,
                                                  std::size_t run) {
  if (const auto* filter = std::get_if<FilterArgs>(&step)) {
    KeptRowStatistics tables;
    Result value = kept_filter(k, filter->filter, std::max<std::size_t>(run, 1), &tables);
    if (!value) return KeptPipeStep{std::move(value), std::nullopt};
    return KeptPipeStep{std::move(value), std::move(tables)};
  }
  auto value = kept_pipe(k, step, run);
  if (!value) return std::nullopt;
  return KeptPipeStep{std::move(*value), std::nullopt};
}

std::optional<KeptPipeStep> kept_filter_from_file(const abf::AbfReader& reader,
                                                  const KeptLayout& layout, const Value& step,
                                                  bool with_tables, std::size_t run) {
  const auto* filter = std::get_if<FilterArgs>(&step);
  const KeptRecording& k = layout.recording;
  if (!filter || (k.kind != KeptKind::GapFreeOne && k.kind != KeptKind::GapFreeTwo))
    return std::nullopt;
  KeptRowStatistics made;
  try {
    Result value =
        kept_filter(k, filter->filter, std::max<std::size_t>(run, 1), with_tables ? &made : nullptr,
                    [&](std::size_t group) { return file_rows(reader, layout, group); });
    if (!value || !with_tables) return KeptPipeStep{std::move(value), std::nullopt};
    return KeptPipeStep{std::move(value), std::move(made)};
  } catch (const FileNoLongerReads&) {
    return KeptPipeStep{std::unexpected(EvalError::FileOpenError), std::nullopt};
  }
}

}  // namespace norvane
