#pragma once
// Histograms of sweep sets: every sweep counted with the same arguments, the count rows
// stacked in sweep order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "norvane/data/histogram.hpp"
#include "norvane/data/sweep.hpp"

namespace norvane {

// The first histogram's axis with the count rows of all, in order, joined in one copy: the left
// fold of the pairwise stack. None for no parts, or when a later axis differs from the first
// by range_eq (which also fails for axes with a NaN bin width) or the bin counts differ.
[[nodiscard]] std::optional<Histogram> histogram_stack(std::vector<Histogram> parts);
// a's axis with a's count rows followed by b's.
[[nodiscard]] std::optional<Histogram> histogram_stack(Histogram a, Histogram b);

// The sweeps counted in parallel, stacked in sweep order. None for a set without sweeps, for
// a bin count out of bounds (histogram_bins_in_bounds), for counts that would not fit in
// memory, or when the axes do not stack.
[[nodiscard]] std::optional<Histogram> sweep_set_histogram(SweepSet set, const HistArgs& args);
// The same over `sweeps` sweeps of `rows` rows in all, sweep i counted by count(i) (in
// parallel, so count must be safe to call from several threads).
[[nodiscard]] std::optional<Histogram> stacked_sweep_histogram(
    std::size_t sweeps, std::uint64_t rows, const HistArgs& args,
    const std::function<std::optional<Histogram>(std::size_t)>& count);

}  // namespace norvane
