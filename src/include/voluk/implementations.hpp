#pragma once
// Values to charts: the builders that the commands call for a recording (optionally zoomed), a
// histogram, an XY graph and a spectrum, and the per-row series they are made of.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "measurement/measurement2d.hpp"
#include "norvane/data/histogram.hpp"
#include "norvane/data/kept_recording.hpp"
#include "norvane/data/recording.hpp"
#include "norvane/data/spectrum.hpp"
#include "norvane/data/sweep.hpp"
#include "norvane/data/xy_graph.hpp"
#include "voluk/layouts.hpp"
#include "voluk/options.hpp"
#include "voluk/zoom_info.hpp"

namespace voluk {

// Target number of values each recording row is reduced to for display.
inline constexpr std::uint64_t chart_target_points = 5000;

// The traces of every channel against time, one grid per unit group, each row reduced to
// about chart_target_points values. Without a window the whole recording is drawn; with one,
// only the samples inside it, while the x axis keeps the whole duration. A recording whose rate
// is not a positive number, or a window without samples, gives series without points and null
// axis ends. Never fails.
Options plot_recording(norvane::Recording recording, std::optional<ZoomInfo> zoom);
// The same chart of a recording kept as its file's samples: only the rows and columns drawn are
// widened to doubles.
Options plot_recording(const norvane::KeptRecording& kept, std::optional<ZoomInfo> zoom);

// The panel of gap-free data already cut to the window [start, end] seconds.
Panel gap_free_panel(measurement::Measurement2D data, double start, double end,
                     std::uint64_t x_index, std::uint64_t y_index);
// The panel of a sweep set already cut to the window: every sweep in the first sweep's prefix,
// the last sweep's series first.
Panel sweeps_panel(norvane::SweepSet sweeps, double start, double end, std::uint64_t x_index,
                   std::uint64_t y_index);
// One line series per row, in row order; x from start to end shared by all rows.
std::vector<Serie> line_series_in_window(measurement::Measurement2D data, std::uint64_t x_index,
                                         std::uint64_t y_index, double start, double end);

// Per-row series builders of the other charts.
Serie histogram_serie(std::span<const std::uint32_t> counts);
// Points [mean, mean − std, mean + std] per bin, for the common length of both.
Serie error_bar_serie(std::span<const double> means, std::span<const double> stds);
// Points [frequency, power] for the common length of both.
Serie psd_serie(std::span<const double> power, std::span<const double> frequency);

// Bars over the bin centres, one series per count row.
Options plot_histogram(norvane::Histogram histogram);
// Means with error bars over the left bin edges, one series per row pair.
Options plot_xy_graph(norvane::XyGraph graph);
// Power against frequency on log axes. None for a spectrum without rows or bins.
std::optional<Options> plot_psd(norvane::Spectrum spectrum);

}  // namespace voluk
