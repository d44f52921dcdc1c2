// Chart builders: recordings (min-max reduced traces against time), histograms, XY graphs and
// spectra.
#include "voluk/implementations.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <utility>

#include "measurement/measurement.hpp"
#include "measurement/saturate.hpp"
#include "norvane/data/amm.hpp"
#include "norvane/data/channel_rows.hpp"
#include "norvane/data/extremes.hpp"
#include "norvane/rescaler/min_max_rescaler.hpp"
#include "support/check.hpp"

namespace voluk {
namespace {

using measurement::Matrix;
using measurement::Measurement;
using measurement::Measurement2D;
using measurement::Prefix;

// Columns [begin, end) of every row of one matrix.
using Columns = norvane::ColumnWindow;

using norvane::Extremes;

// Where the traces of one panel go: their axes and the time window they span.
struct Placement {
  std::uint64_t x_index = 0;
  std::uint64_t y_index = 0;
  double start = 0.0;
  double end = 0.0;
};

// The extremes of each row as a rows × 2 matrix [min, max]; a row without samples (only NaN,
// or none at all) gets [NaN, NaN], so that max_value and min_value of the matrix, which skip
// NaN, are those of every sample of the rows.
Matrix row_extremes_matrix(const std::vector<Extremes>& rows) {
  Matrix out(static_cast<Eigen::Index>(rows.size()), 2);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const bool some = rows[r].min <= rows[r].max;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out(static_cast<Eigen::Index>(r), 0) = some ? rows[r].min : nan;
    out(static_cast<Eigen::Index>(r), 1) = some ? rows[r].max : nan;
  }
  return out;
}

// One row of the window as it is drawn: min-max reduced when it has more samples than a chart
// shows (`reduced`, else the row itself is drawn), and the extremes of its samples. The
// extremes come from the first reduction, which keeps every chunk's minimum and maximum, so
// they equal a scan of the full-resolution samples without a second pass.
struct RowTrace {
  std::vector<double> reduced;
  Extremes extremes;
};

// The trace of a row from its first reduction.
RowTrace reduced_trace(std::vector<double> first) {
  RowTrace trace;
  trace.extremes = norvane::reduced_extremes(first);
  trace.reduced = norvane::min_max_rescale(std::move(first), chart_target_points);
  return trace;
}

// The shared x values of a window's traces.
using XValues = std::shared_ptr<const NumberValues>;

// A line series of the points (x[i], y[i]) on the placement's axes, as far as both reach: the
// y values written in their room already, or copied into `room`; the x values shared.
Serie line_serie(const XValues& x, NumberValues y, const Placement& at) {
  y.resize(std::min(x->size(), y.size()));
  return serie_new(at.x_index, at.y_index, SerieType::Line, std::nullopt,
                   Points{NumberRows{2, std::move(y), x}});
}
Serie line_serie(const XValues& x, std::span<const double> y, const Placement& at,
                 NumberValues room) {
  const std::size_t count = std::min(x->size(), y.size());
  room.resize(count);
  std::copy_n(y.data(), count, room.data());
  return line_serie(x, std::move(room), at);
}

// The number of points that a row of n samples is drawn with, after both reductions.
std::size_t drawn_points(std::size_t n) {
  return norvane::min_max_rescaled_length(norvane::min_max_rescaled_length(n, chart_target_points),
                                          chart_target_points);
}

// The x values of a window drawn with `points` points.
XValues window_x(const Placement& at, std::size_t points) {
  const std::vector<double> x = norvane::linspace(at.start, at.end, points);
  return std::make_shared<const NumberValues>(x.begin(), x.end());
}

// Room for the y values of `rows` rows of `points` points each, sized but not written.
std::vector<NumberValues> points_room(std::size_t rows, std::size_t points) {
  std::vector<NumberValues> room(rows);
  for (NumberValues& r : room) r.resize(points);
  return room;
}

// The traces of the window's rows: one line series per row, and the extremes of each row.
struct WindowTraces {
  std::vector<Serie> series;
  std::vector<Extremes> extremes;
};

// The traces of `rows` rows: trace_of(r, draw) calls draw(values, extremes) once with what row
// r draws and the extremes of its samples. `room` holds the points_room of the rows, `x` their
// x values (none when there is no row).
template <class TraceOf>
WindowTraces window_traces(std::size_t rows, const Placement& at, std::vector<NumberValues> room,
                           const XValues& x, const TraceOf& trace_of) {
  WindowTraces traces{std::vector<Serie>(rows), std::vector<Extremes>(rows)};
  tbb::parallel_for(std::size_t{0}, rows, [&](std::size_t r) {
    trace_of(r, [&](std::span<const double> drawn, const Extremes& extremes) {
      traces.extremes[r] = extremes;
      traces.series[r] = line_serie(x, drawn, at, std::move(room[r]));
    });
  });
  return traces;
}

// The traces of a window's rows, each row the columns `cols` of a matrix row.
WindowTraces window_traces(const Matrix& m, Columns cols, const Placement& at,
                           std::vector<NumberValues> room, const XValues& x) {
  const std::size_t n = cols.size();
  const bool reduce = norvane::min_max_chunk(n, chart_target_points) != 0;
  return window_traces(static_cast<std::size_t>(m.rows()), at, std::move(room), x,
                       [&](std::size_t r, auto draw) {
                         const std::span<const double> row(
                             m.data() + r * static_cast<std::size_t>(m.cols()) + cols.begin, n);
                         if (!reduce) return draw(row, norvane::sample_extremes(row));
                         const RowTrace trace =
                             reduced_trace(norvane::min_max_rescale_copy(row, chart_target_points));
                         draw(trace.reduced, trace.extremes);
                       });
}

// Room and x values for `rows` rows of a window of n columns: every row has that length, so
// one set of x values serves them all.
struct WindowRoom {
  std::vector<NumberValues> room;
  XValues x;
};
WindowRoom window_room(std::size_t rows, std::size_t n, const Placement& at) {
  const std::size_t points = drawn_points(n);
  return {points_room(rows, points), rows == 0 ? nullptr : window_x(at, points)};
}

WindowTraces window_traces(const Matrix& m, Columns cols, const Placement& at) {
  WindowRoom room = window_room(static_cast<std::size_t>(m.rows()), cols.size(), at);
  return window_traces(m, cols, at, std::move(room.room), room.x);
}

Columns all_columns(const Measurement2D& m) {
  return {0, static_cast<std::size_t>(m.data->cols())};
}

// The panel of a window's traces, labelled with the samples' prefix and unit, its y range that
// of the traces' extremes.
Panel panel_of(WindowTraces traces, measurement::Prefix prefix, const measurement::Uom& uom) {
  Panel panel;
  panel.y_name = measurement::unit_label(prefix, uom);
  panel.series = std::move(traces.series);
  const norvane::Amm reduced{
      Measurement2D{measurement::SharedMatrix(row_extremes_matrix(traces.extremes)), prefix, uom}};
  panel.y_min = norvane::min_value(reduced).value;
  panel.y_max = norvane::max_value(reduced).value;
  return panel;
}

Panel make_gap_free_panel(const Measurement2D& data, Columns cols, const Placement& at) {
  return panel_of(window_traces(data.data.read(), cols, at), data.prefix, data.uom);
}

// The panel of `count` sweeps' windows: sweep k has rows_of(k) rows over cols[k], traces_of(k,
// room, x) draws them (WindowTraces) and sweep_of(k, extremes) carries the matrix of their
// extremes in the sweep's prefix, unit and rate, which name the panel's axis. Its series list
// has room for `room_after` more, the series of a panel drawn below it, so that joining the two
// copies none.
template <class RowsOf, class TracesOf, class SweepOf>
Panel panel_of_sweeps(std::size_t count, const std::vector<Columns>& cols, const Placement& at,
                      std::size_t room_after, const RowsOf& rows_of, const TracesOf& traces_of,
                      const SweepOf& sweep_of) {
  Panel panel;
  // The last sweep is drawn first, so the first sweep ends on top: sweep k's series (one per
  // row) start at first_serie[k] of the list, where they are written in place, so that a
  // million series are never held twice.
  std::vector<std::size_t> first_serie(count);
  std::size_t total = 0;
  for (std::size_t k = count; k-- > 0;) {
    first_serie[k] = total;
    total += rows_of(k);
  }
  panel.series.reserve(total + room_after);
  panel.series.resize(total);
  // Each sweep reduced to the extremes of its rows, in the set's one prefix and unit.
  std::vector<norvane::Sweep> reduced(count);
  // Thousands of series of a few thousand points: their room is cut from a few mappings in
  // huge pages up front, as the sweeps' own samples are when they are loaded. Each sweep has x
  // values of its own length over the one window; sweeps of one length share them.
  std::vector<std::vector<NumberValues>> room(count);
  std::vector<XValues> x(count);
  {
    std::size_t bytes = 0;
    for (std::size_t k = 0; k < count; ++k)
      bytes += rows_of(k) * drawn_points(cols[k].size()) * sizeof(double);
    memory::LargeBlockRun run(bytes);
    for (std::size_t k = 0; k < count; ++k)
      room[k] = points_room(rows_of(k), drawn_points(cols[k].size()));
  }
  std::map<std::size_t, XValues> x_of_length;
  for (std::size_t k = 0; k < count; ++k) {
    if (rows_of(k) == 0) continue;
    const std::size_t points = drawn_points(cols[k].size());
    XValues& shared = x_of_length[points];
    if (!shared) shared = window_x(at, points);
    x[k] = shared;
  }
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t k) {
    WindowTraces traces = traces_of(k, std::move(room[k]), x[k]);
    std::move(traces.series.begin(), traces.series.end(),
              panel.series.begin() + static_cast<std::ptrdiff_t>(first_serie[k]));
    reduced[k] = sweep_of(k, row_extremes_matrix(traces.extremes));
  });
  const norvane::SweepSet reduced_set = norvane::collect_sweep_set(std::move(reduced));
  panel.y_name = norvane::sweep_set_unit_text(reduced_set);
  if (count != 0) {
    panel.y_min = norvane::sweep_set_min(reduced_set).value;
    panel.y_max = norvane::sweep_set_max(reduced_set).value;
  } else {
    panel.y_min = std::numeric_limits<double>::infinity();
    panel.y_max = -std::numeric_limits<double>::infinity();
  }
  return panel;
}

// The panel of the sweeps' windows, drawn from their doubles.
Panel make_sweeps_panel(norvane::SweepSet sweeps, const std::vector<Columns>& cols,
                        const Placement& at, std::size_t room_after = 0) {
  sweeps = norvane::sweep_set_common_prefix(std::move(sweeps));
  auto rows_of = [&](std::size_t k) {
    return static_cast<std::size_t>(sweeps.sweeps[k].data.data->rows());
  };
  auto traces_of = [&](std::size_t k, std::vector<NumberValues> room, const XValues& x) {
    return window_traces(sweeps.sweeps[k].data.data.read(), cols[k], at, std::move(room), x);
  };
  auto sweep_of = [&](std::size_t k, Matrix extremes) {
    const norvane::Sweep& sweep = sweeps.sweeps[k];
    return norvane::Sweep{Measurement2D{measurement::SharedMatrix(std::move(extremes)),
                                        sweep.data.prefix, sweep.data.uom},
                          sweep.sampling_rate};
  };
  return panel_of_sweeps(sweeps.sweeps.size(), cols, at, room_after, rows_of, traces_of, sweep_of);
}

std::vector<Columns> all_sweep_columns(const norvane::SweepSet& set) {
  std::vector<Columns> cols;
  for (const auto& s : set.sweeps) cols.push_back(all_columns(s.data));
  return cols;
}

Measurement seconds(double value) {
  return Measurement{value, Prefix::None, measurement::uom_of(measurement::BaseUnit::Second)};
}

// The sample columns of each matrix that a window keeps: index(t) = t / (1 / rate), from the
// sweep's own rate for sweeps, or nothing at all when the recording's rate is unusable.
struct Cut {
  std::optional<std::pair<double, double>> window;  // absent: the whole recording
  bool usable_rate = true;
};

// The columns that the cut keeps of a matrix of n columns sampled at `rate`: the one cut of
// every chart's matrices, loaded or kept.
Columns cut_columns(const Cut& cut, const Measurement& rate, std::size_t n) {
  if (!cut.usable_rate) return {};
  if (!cut.window) return {0, n};
  return norvane::clamp_columns(norvane::rate_time_to_index(rate, seconds(cut.window->first)),
                                norvane::rate_time_to_index(rate, seconds(cut.window->second)), n);
}

Columns cut_columns(const Cut& cut, const Measurement& rate, const Measurement2D& m) {
  return cut_columns(cut, rate, static_cast<std::size_t>(m.data->cols()));
}

std::vector<Columns> cut_sweeps(const norvane::SweepSet& set, const Cut& cut) {
  std::vector<Columns> cols;
  cols.reserve(set.sweeps.size());
  for (const norvane::Sweep& s : set.sweeps)
    cols.push_back(cut_columns(cut, s.sampling_rate, s.data));
  return cols;
}

}  // namespace

std::vector<Serie> line_series_in_window(measurement::Measurement2D data, std::uint64_t x_index,
                                         std::uint64_t y_index, double start, double end) {
  return window_traces(data.data.read(), all_columns(data), {x_index, y_index, start, end}).series;
}

Panel gap_free_panel(measurement::Measurement2D data, double start, double end,
                     std::uint64_t x_index, std::uint64_t y_index) {
  return make_gap_free_panel(data, all_columns(data), {x_index, y_index, start, end});
}

Panel sweeps_panel(norvane::SweepSet sweeps, double start, double end, std::uint64_t x_index,
                   std::uint64_t y_index) {
  const std::vector<Columns> cols = all_sweep_columns(sweeps);
  return make_sweeps_panel(std::move(sweeps), cols, {x_index, y_index, start, end});
}

namespace {

// The time axis of a recording chart and the window it draws, from the column count of the
// first matrix (or sweep) and the recording's rate.
struct Frame {
  XExtent x;
  double start = 0.0;
  double end = 0.0;
  Cut cut;
  Placement top_at;
  Placement bottom_at;
};

Frame chart_frame(std::size_t first_columns, const Measurement& sampling_rate,
                  const std::optional<ZoomInfo>& zoom) {
  const double columns = static_cast<double>(first_columns);
  const double rate = measurement::value_in_hertz(sampling_rate);
  const Measurement duration = seconds((1.0 / rate) * columns);
  Frame f;
  f.x = XExtent{measurement::measurement_unit_label(duration), duration.value};
  f.start = 0.0;
  f.end = duration.value;
  if (zoom && zoom->in_percentage) {
    f.start = duration.value * (zoom->zoom.start / 100.0);
    f.end = duration.value * (zoom->zoom.end / 100.0);
  } else if (zoom) {
    f.start = zoom->zoom.start;
    f.end = zoom->zoom.end;
  }
  if (zoom) f.cut.window = std::pair{f.start, f.end};
  // A rate of 0 Hz (or one that is not a positive number) gives no time axis: nothing is drawn.
  f.cut.usable_rate = std::isfinite(rate) && rate > 0.0;
  f.top_at = Placement{0, 0, f.start, f.end};
  f.bottom_at = Placement{1, 1, f.start, f.end};
  return f;
}

// The gap-free panel of the group's window columns: only they are widened.
Panel kept_gap_free_panel(const norvane::KeptGroup& g, const Frame& f, const Measurement& rate,
                          const Placement& at) {
  const norvane::ColumnWindow cut = cut_columns(f.cut, rate, g.windows.at(0).size());
  auto first = norvane::kept_matrix_min_max(g, 0, cut, chart_target_points);
  if (!first) {
    // Too few samples to reduce: drawn as they are, from their doubles.
    const Measurement2D m = norvane::widen_kept_matrix(g, 0, cut);
    return make_gap_free_panel(m, all_columns(m), at);
  }
  // A window that is reduced is widened a chunk at a time by its first reduction: the same
  // traces as make_gap_free_panel draws from the widened window.
  WindowRoom room = window_room(first->size(), cut.size(), at);
  WindowTraces traces =
      window_traces(first->size(), at, std::move(room.room), room.x, [&](std::size_t r, auto draw) {
        const RowTrace trace = reduced_trace(std::move((*first)[r]));
        draw(trace.reduced, trace.extremes);
      });
  return panel_of(std::move(traces), g.prefix, g.uom);
}

// The panel of the group's sweeps: each sweep's window is reduced as it is widened, a chunk at
// a time, so that the doubles of every window never exist; a window too short to be reduced is
// drawn from its doubles. The same traces as make_sweeps_panel draws from the widened sweeps.
Panel kept_sweeps_panel(const norvane::KeptGroup& g, const Frame& f, const Measurement& rate,
                        const Placement& at, std::size_t room_after) {
  const std::size_t count = g.sweeps.size();
  std::vector<norvane::ColumnWindow> cuts;
  cuts.reserve(count);
  for (const norvane::ColumnWindow& w : g.windows)
    cuts.push_back(cut_columns(f.cut, rate, w.size()));
  VOLUK_CHECK(cuts.size() == count, "one window per sweep");
  auto rows_of = [&](std::size_t) { return g.channels.size(); };
  auto traces_of = [&](std::size_t k, std::vector<NumberValues> room, const XValues& x) {
    auto first = norvane::kept_matrix_min_max(g, k, cuts[k], chart_target_points);
    if (!first) {
      // Too few samples to reduce: each row is drawn as it is, widened straight into its room.
      const norvane::ColumnWindow cut = norvane::clamp_within(cuts[k], g.windows.at(k));
      WindowTraces traces{std::vector<Serie>(rows_of(k)), std::vector<Extremes>(rows_of(k))};
      tbb::parallel_for(std::size_t{0}, rows_of(k), [&](std::size_t r) {
        NumberValues& y = room[r];
        VOLUK_CHECK(y.size() == cut.size() && norvane::write_channel_row(g.channels[r], g.sweeps[k],
                                                                         cut.begin, y, g.prefix),
                    "a kept window lies inside its sweep");
        traces.extremes[r] = norvane::sample_extremes(y);
        traces.series[r] = line_serie(x, std::move(y), at);
      });
      return traces;
    }
    return window_traces(first->size(), at, std::move(room), x, [&](std::size_t r, auto draw) {
      const RowTrace trace = reduced_trace(std::move((*first)[r]));
      draw(trace.reduced, trace.extremes);
    });
  };
  auto sweep_of = [&](std::size_t, Matrix extremes) {
    return norvane::Sweep{
        Measurement2D{measurement::SharedMatrix(std::move(extremes)), g.prefix, g.uom}, rate};
  };
  return panel_of_sweeps(count, cuts, at, room_after, rows_of, traces_of, sweep_of);
}

// The series that the sweeps' panel draws: one per row of every sweep.
std::size_t sweeps_serie_count(const norvane::SweepSet& set) {
  std::size_t n = 0;
  for (const norvane::Sweep& s : set.sweeps) n += static_cast<std::size_t>(s.data.data->rows());
  return n;
}

}  // namespace

Options plot_recording(norvane::Recording recording, std::optional<ZoomInfo> zoom) {
  const Frame f = chart_frame(norvane::recording_shape(recording).second,
                              norvane::recording_sampling_rate(recording), zoom);
  const Cut& cut = f.cut;
  const Placement& top_at = f.top_at;
  const Placement& bottom_at = f.bottom_at;
  const XExtent& x = f.x;
  Options chart = std::visit(
      [&](auto& r) -> Options {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, norvane::GapFreeOneUom>) {
          const Columns cols = cut_columns(cut, r.sampling_rate, r.data);
          return single_grid_options(make_gap_free_panel(r.data, cols, top_at), x);
        } else if constexpr (std::is_same_v<T, norvane::SweepsOneUom>) {
          const auto cols = cut_sweeps(r.data, cut);
          return single_grid_options(make_sweeps_panel(std::move(r.data), cols, top_at), x);
        } else if constexpr (std::is_same_v<T, norvane::GapFreeTwoUom>) {
          const Columns top = cut_columns(cut, r.sampling_rate, r.first);
          const Columns bottom = cut_columns(cut, r.sampling_rate, r.second);
          return dual_grid_options(make_gap_free_panel(r.first, top, top_at),
                                   make_gap_free_panel(r.second, bottom, bottom_at), x);
        } else {
          const auto top = cut_sweeps(r.first, cut);
          const auto bottom = cut_sweeps(r.second, cut);
          const std::size_t below = sweeps_serie_count(r.second);
          Panel upper = make_sweeps_panel(std::move(r.first), top, top_at, below);
          Panel lower = make_sweeps_panel(std::move(r.second), bottom, bottom_at);
          return dual_grid_options(std::move(upper), std::move(lower), x);
        }
      },
      recording);
  return with_x_zoom(std::move(chart), f.start, f.end);
}

Options plot_recording(const norvane::KeptRecording& kept, std::optional<ZoomInfo> zoom) {
  const auto& groups = kept.groups;
  const auto& rate = kept.sampling_rate;
  const Frame f = chart_frame(groups.at(0).windows.at(0).size(), rate, zoom);
  const bool sweeps =
      kept.kind == norvane::KeptKind::SweepsOne || kept.kind == norvane::KeptKind::SweepsTwo;
  // A group of sweeps makes a series per channel and sweep.
  auto series_of = [&](std::size_t group) {
    return groups.at(group).channels.size() * groups.at(group).sweeps.size();
  };
  auto panel = [&](std::size_t group, const Placement& at, std::size_t room_after) {
    return sweeps ? kept_sweeps_panel(groups.at(group), f, rate, at, room_after)
                  : kept_gap_free_panel(groups.at(group), f, rate, at);
  };
  if (groups.size() == 1)
    return with_x_zoom(single_grid_options(panel(0, f.top_at, 0), f.x), f.start, f.end);
  // One group at a time: the upper panel, with room for the lower one's series, then the lower.
  Panel upper = panel(0, f.top_at, sweeps ? series_of(1) : 0);
  Panel lower = panel(1, f.bottom_at, 0);
  Options chart = dual_grid_options(std::move(upper), std::move(lower), f.x);
  return with_x_zoom(std::move(chart), f.start, f.end);
}

Serie histogram_serie(std::span<const std::uint32_t> counts) {
  return serie_new(0, 0, SerieType::Bar, "name",
                   Counts{std::vector<std::uint32_t>(counts.begin(), counts.end())});
}

Serie error_bar_serie(std::span<const double> means, std::span<const double> stds) {
  const std::size_t n = std::min(means.size(), stds.size());
  NumberRows rows{3, NumberValues(3 * n)};
  for (std::size_t j = 0; j < n; ++j) {
    rows.values[3 * j] = means[j];
    rows.values[3 * j + 1] = means[j] - stds[j];
    rows.values[3 * j + 2] = means[j] + stds[j];
  }
  Serie serie = serie_new(0, 0, SerieType::Custom, "name", Points{std::move(rows)});
  // The bin is the row's index on the category axis; all three numbers are y values.
  serie.encode = Encode{{0, 1, 2}};
  return serie;
}

Serie psd_serie(std::span<const double> power, std::span<const double> frequency) {
  const std::size_t n = std::min(power.size(), frequency.size());
  NumberRows rows{2, NumberValues(2 * n)};
  for (std::size_t i = 0; i < n; ++i) {
    rows.values[2 * i] = frequency[i];
    rows.values[2 * i + 1] = power[i];
  }
  return serie_new(0, 0, SerieType::Line, "psd", Points{std::move(rows)});
}

Options plot_histogram(norvane::Histogram histogram) {
  const double start = measurement::range_start(histogram.x_axis).value;
  const double end = measurement::range_end(histogram.x_axis).value;
  const double step = measurement::range_step(histogram.x_axis).value;
  const norvane::CountMatrix& counts = histogram.counts.read();
  const auto bins = static_cast<std::size_t>(counts.cols());
  // Never more categories than bars: a subnormal bin width would otherwise make the quotient
  // infinite and ask for an impossible allocation.
  const std::size_t n = std::min(measurement::saturating_round((end - start) / step), bins);
  std::vector<double> categories(n);
  for (std::size_t i = 0; i < n; ++i) {
    categories[i] = (static_cast<double>(i) * step + start) + 0.5 * step;
  }
  std::vector<Serie> series;
  for (Eigen::Index r = 0; r < counts.rows(); ++r) {
    series.push_back(histogram_serie(std::span(counts.data() + r * counts.cols(), bins)));
  }
  return bar_options(std::move(series), std::move(categories),
                     measurement::range_unit_label(histogram.x_axis), "count");
}

Options plot_xy_graph(norvane::XyGraph graph) {
  const Matrix& means = graph.means.data.read();
  const Matrix& stds = graph.stds.data.read();
  const Eigen::Index rows = std::min(means.rows(), stds.rows());
  const auto bins = static_cast<std::size_t>(std::min(means.cols(), stds.cols()));
  std::vector<Serie> series;
  for (Eigen::Index r = 0; r < rows; ++r) {
    series.push_back(error_bar_serie(std::span(means.data() + r * means.cols(), bins),
                                     std::span(stds.data() + r * stds.cols(), bins)));
  }
  // The left edge of each bin, no more than there are bins.
  const measurement::MeasurementRange& axis = graph.x_axis;
  const std::size_t n = std::min(measurement::range_count(axis), bins);
  std::vector<double> categories(n);
  for (std::size_t i = 0; i < n; ++i)
    categories[i] = static_cast<double>(i) * axis.step + axis.start;
  return error_bar_options(std::move(series), std::move(categories),
                           measurement::range_unit_label(axis),
                           measurement::measurement2d_unit_label(graph.means));
}

std::optional<Options> plot_psd(norvane::Spectrum spectrum) {
  const measurement::Measurement1D frequency =
      measurement::measurement1d_to_prefix(norvane::spectrum_frequency(spectrum), Prefix::None);
  const measurement::Vector& f = frequency.data.read();
  const Matrix& power = spectrum.power.data.read();
  std::vector<Serie> series;
  for (Eigen::Index r = 0; r < power.rows(); ++r) {
    series.push_back(psd_serie(
        std::span(power.data() + r * power.cols(), static_cast<std::size_t>(power.cols())),
        std::span(f.data(), static_cast<std::size_t>(f.size()))));
  }
  return log_log_options(std::move(series), measurement::measurement1d_unit_label(frequency),
                         norvane::matrix_unit_text(spectrum));
}

}  // namespace voluk
