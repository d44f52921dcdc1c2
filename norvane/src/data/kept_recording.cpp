// Recordings kept as 16-bit samples: their windows, and their widening to the loader's doubles.
#include "norvane/data/kept_recording.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <utility>

#include "memory/large_block.hpp"
#include "norvane/data/gapfree.hpp"
#include "norvane/rescaler/min_max_rescaler.hpp"
#include "support/check.hpp"

namespace norvane {

using measurement::Matrix;
using measurement::Measurement2D;

// A sample array shared by channels of several groups is counted once, by its address. Each sample
// counts 2 bytes, and channels without samples add nothing.
std::uint64_t kept_bytes(const KeptRecording& k) {
  std::uint64_t bytes = 0;
  std::set<const abf::SampleArray*> seen;
  for (const KeptGroup& g : k.groups)
    for (const abf::AbfChannel& c : g.channels)
      if (c.data && seen.insert(c.data.get()).second)
        bytes += c.data->size() * sizeof(std::int16_t);
  return bytes;
}

// The cost of widening every window to doubles, without deduplication. For example, 2 channels
// with 3 windows of 1000 columns give 2 × 1000 × 8 × 3 = 48000 bytes.
std::uint64_t kept_widened_bytes(const KeptRecording& k) {
  std::uint64_t bytes = 0;
  for (const KeptGroup& g : k.groups)
    for (const ColumnWindow& w : g.windows) bytes += g.channels.size() * w.size() * sizeof(double);
  return bytes;
}

namespace {

// The group with each channel's samples cut down to its windows when they hold fewer samples
// than the channel: the windows one after another, each a sweep of its own. Only when every
// window has one length, so that cutting the new array into sweeps gives them back.
void trim_group(KeptGroup& g) {
  // With no windows, or windows of unequal length, the group is left as it is.
  if (g.windows.empty()) return;
  const std::size_t n = g.windows.front().size();
  for (const ColumnWindow& w : g.windows)
    if (w.size() != n) return;
  const std::size_t kept = n * g.windows.size();
  for (abf::AbfChannel& c : g.channels) {
    // If any channel has no samples, or already holds no more than the kept count, no channel of
    // the group is trimmed, so the channels stay consistent.
    if (!c.data || kept >= c.data->size()) return;
  }
  for (abf::AbfChannel& c : g.channels) {
    // A new array replaces the shared pointer, so any other holder of the old samples keeps them
    // untouched.
    auto samples = std::make_shared<abf::SampleArray>();
    samples->reserve(kept);
    for (std::size_t i = 0; i < g.windows.size(); ++i) {
      const auto sweep = abf::channel_sweep_view(c, g.sweeps[i]);
      VOLUK_CHECK(sweep && g.windows[i].end <= sweep->size(),
                  "a kept window lies inside its sweep");
      const auto window = sweep->subspan(g.windows[i].begin, n);
      samples->insert(samples->end(), window.begin(), window.end());
    }
    c.data = std::move(samples);
    // The sweep count becomes the number of windows, so cutting the new array into sweeps yields
    // exactly the n-sample windows.
    c.sweep_count = static_cast<std::uint32_t>(g.windows.size());
  }
  // Sweeps are renumbered and windows become whole. For example, windows [100, 300) of sweeps 2
  // and 5 become a 400-sample array with sweeps 0 and 1, each with window [0, 200).
  for (std::size_t i = 0; i < g.windows.size(); ++i) {
    g.sweeps[i] = static_cast<std::uint32_t>(i);
    g.windows[i] = ColumnWindow{0, n};
  }
}

}  // namespace

KeptRecording kept_roi(KeptRecording k, const TimeBound& from, const TimeBound& to) {
  const bool gap_free = k.kind == KeptKind::GapFreeOne || k.kind == KeptKind::GapFreeTwo;
  // The window of a pair of gap-free groups is measured on the first one, as roi_gapfree_two
  // measures it; sweeps each on their own.
  const std::size_t first_columns =
      k.groups.empty() || k.groups.front().windows.empty() ? 0 : k.groups.front().windows[0].size();
  // Every window of every group is narrowed, then each group is trimmed to its new windows.
  for (KeptGroup& g : k.groups) {
    for (ColumnWindow& w : g.windows) {
      const auto [s, e] =
          roi_columns(k.sampling_rate, gap_free ? first_columns : w.size(), from, to);
      // Cut to this matrix's own columns, as slicing it does.
      w = clamp_within(ColumnWindow{s, e}, w);
    }
    trim_group(g);
  }
  return k;
}

// Only gap-free recordings qualify. Exactly one group must match the matrix's prefix and unit;
// none or several give nothing. The result is always a one-group gap-free recording at the same
// sampling rate.
std::optional<KeptRecording> kept_group_of(KeptRecording k, const Measurement2D& m) {
  if (k.kind != KeptKind::GapFreeOne && k.kind != KeptKind::GapFreeTwo) return std::nullopt;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < k.groups.size(); ++i) {
    if (k.groups[i].prefix != m.prefix || !measurement::uom_eq(k.groups[i].uom, m.uom)) continue;
    if (found) return std::nullopt;
    found = i;
  }
  if (!found) return std::nullopt;
  std::vector<KeptGroup> one;
  one.push_back(std::move(k.groups[*found]));
  return KeptRecording{KeptKind::GapFreeOne, std::move(one), std::move(k.sampling_rate)};
}

// Only gap-free recordings qualify. If several groups qualify, the last match wins.
std::optional<std::size_t> kept_only_group(const KeptRecording& k, measurement::BaseUnit unit) {
  if (k.kind != KeptKind::GapFreeOne && k.kind != KeptKind::GapFreeTwo) return std::nullopt;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < k.groups.size(); ++i)
    if (measurement::uom_is_only(k.groups[i].uom, unit)) found = i;
  return found;
}

namespace {

// Exact field equality with no unit conversion, so 1 kHz and 1000 Hz count as different rates.
bool same_rate(const measurement::Measurement& a, const measurement::Measurement& b) {
  return a.value == b.value && a.prefix == b.prefix && a.uom.units == b.uom.units;
}

// `sweep` is the position of a window, not a sweep number. The matrix must have one row per
// channel and as many columns as that window.
bool matrix_matches(const KeptGroup& g, std::size_t sweep, const Measurement2D& m) {
  return m.prefix == g.prefix && m.uom.units == g.uom.units &&
         static_cast<std::size_t>(m.data->rows()) == g.channels.size() &&
         static_cast<std::size_t>(m.data->cols()) == g.windows[sweep].size();
}

// A gap-free group matches only when it has exactly one sweep and one window.
bool group_matches(const KeptGroup& g, const Measurement2D& m) {
  return g.sweeps.size() == 1 && g.windows.size() == 1 && matrix_matches(g, 0, m);
}

// The set's rate and every sweep's rate must equal the kept rate exactly, and the counts of sweeps
// and windows must agree.
bool group_matches(const KeptGroup& g, const SweepSet& s, const measurement::Measurement& rate) {
  if (g.sweeps.size() != s.sweeps.size() || g.windows.size() != s.sweeps.size()) return false;
  if (!same_rate(s.sampling_rate, rate)) return false;
  for (std::size_t i = 0; i < s.sweeps.size(); ++i)
    if (!matrix_matches(g, i, s.sweeps[i].data) || !same_rate(s.sweeps[i].sampling_rate, rate))
      return false;
  return true;
}

// The matrix of one sweep of the group, columns [w.begin, w.end) of the sweep, into m.
void write_matrix(Matrix& m, const KeptGroup& group, std::size_t sweep, ColumnWindow w) {
  // Row c receives channel c's samples from the sweep numbered g.sweeps[sweep]. The matrix must
  // already have at least w.size() columns.
  for (std::size_t c = 0; c < group.channels.size(); ++c) {
    const std::span<double> row(m.row(static_cast<Eigen::Index>(c)).data(), w.size());
    VOLUK_CHECK(
        write_channel_row(group.channels[c], group.sweeps[sweep], w.begin, row, group.prefix),
        "a kept window lies inside its sweep");
  }
}

Measurement2D widen_group(const KeptGroup& g) {
  // Asks for columns from zero up to the first window's length; widen_kept_matrix clamps this to
  // the stored window.
  return widen_kept_matrix(g, 0, ColumnWindow{0, g.windows.at(0).size()});
}

}  // namespace

bool kept_matches(const KeptRecording& k, const Recording& r) {
  const auto& rate = k.sampling_rate;
  // The rate is compared first. The kind then fixes which alternative the recording must hold, and
  // any other alternative does not match.
  if (!same_rate(recording_sampling_rate(r), rate)) return false;
  switch (k.kind) {
    case KeptKind::GapFreeOne: {
      const auto* g = std::get_if<GapFreeOneUom>(&r);
      return g && k.groups.size() == 1 && group_matches(k.groups[0], g->data);
    }
    case KeptKind::GapFreeTwo: {
      const auto* g = std::get_if<GapFreeTwoUom>(&r);
      return g && k.groups.size() == 2 && group_matches(k.groups[0], g->first) &&
             group_matches(k.groups[1], g->second);
    }
    case KeptKind::SweepsOne: {
      const auto* s = std::get_if<SweepsOneUom>(&r);
      return s && k.groups.size() == 1 && group_matches(k.groups[0], s->data, rate);
    }
    case KeptKind::SweepsTwo: {
      const auto* s = std::get_if<SweepsTwoUom>(&r);
      return s && k.groups.size() == 2 && group_matches(k.groups[0], s->first, rate) &&
             group_matches(k.groups[1], s->second, rate);
    }
  }
  // Reached only for a kind outside the four listed.
  return false;
}

Measurement2D widen_kept_matrix(const KeptGroup& group, std::size_t sweep, ColumnWindow w) {
  // A request reaching past the stored window yields fewer columns instead of failing.
  const ColumnWindow cut = clamp_within(w, group.windows.at(sweep));
  Matrix m(static_cast<Eigen::Index>(group.channels.size()), static_cast<Eigen::Index>(cut.size()));
  write_matrix(m, group, sweep, cut);
  return Measurement2D{measurement::SharedMatrix(std::move(m)), group.prefix, group.uom};
}

std::optional<std::vector<std::vector<double>>> kept_matrix_min_max(const KeptGroup& group,
                                                                    std::size_t sweep,
                                                                    ColumnWindow w,
                                                                    std::uint64_t target) {
  const ColumnWindow cut = clamp_within(w, group.windows.at(sweep));
  const std::size_t length = cut.size();
  const std::size_t chunk = min_max_chunk(length, target);
  // A zero chunk from min_max_chunk means no reduction can be made.
  if (chunk == 0) return std::nullopt;
  // Ceiling division: for example, length 10 with chunk 4 gives 3 chunks, the last holding 2
  // samples. Each row holds min then max per chunk.
  const std::size_t chunks = length / chunk + (length % chunk != 0 ? 1 : 0);
  std::vector<std::vector<double>> rows(group.channels.size());
  for (auto& row : rows) row.resize(2 * chunks);
  // As the rescaler does, chunk by chunk: the samples of a chunk, or of as many whole chunks as
  // fit a small buffer, widened at once into a buffer of the task's own and scanned there.
  constexpr std::size_t piece = 2048;
  // With chunk 500, four chunks (2000 samples) are widened per call. A chunk larger than the piece
  // is widened one at a time into a heap buffer of its own length.
  const std::size_t chunks_at_once = std::max<std::size_t>(1, piece / chunk);
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t>& r) {
        std::array<double, piece> small;
        std::vector<double> large(chunk > piece ? chunk : 0);
        const std::span<double> buffer =
            chunk > piece ? std::span<double>(large) : std::span<double>(small);
        for (std::size_t c = 0; c < rows.size(); ++c) {
          for (std::size_t k = r.begin(); k < r.end(); k += chunks_at_once) {
            const std::size_t first = k * chunk;
            // The end is bounded by the task's range and the window length, so the last call of a
            // range or of the window may be short.
            const std::size_t end = std::min(std::min(r.end(), k + chunks_at_once) * chunk, length);
            const std::span<double> samples = buffer.first(end - first);
            VOLUK_CHECK(write_channel_row(group.channels[c], group.sweeps[sweep], cut.begin + first,
                                          samples, group.prefix),
                        "a kept window lies inside its sweep");
            // j follows the chunk index, so each task writes only its own chunks' entries and
            // tasks never share a slot.
            for (std::size_t at = 0, j = k; at < samples.size(); at += chunk, ++j) {
              const Extremes e =
                  sample_extremes(samples.subspan(at, std::min(chunk, samples.size() - at)));
              rows[c][2 * j] = e.min;
              rows[c][2 * j + 1] = e.max;
            }
          }
        }
      });
  return rows;
}

SweepSet widen_kept_sweeps(const KeptGroup& g, const std::vector<ColumnWindow>& windows,
                           const measurement::Measurement& rate) {
  const std::size_t count = g.sweeps.size();
  // A window is required for every sweep, and the group must hold one window per sweep as well.
  VOLUK_CHECK(windows.size() == count && g.windows.size() == count, "one window per sweep");
  std::vector<ColumnWindow> cuts(count);
  std::vector<Matrix> matrices(count);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    cuts[i] = clamp_within(windows[i], g.windows[i]);
    // The total byte count sizes the large block from which the resizes below take their arrays.
    bytes += g.channels.size() * cuts[i].size() * sizeof(double);
  }
  {
    // As the loader does: the sweeps' arrays cut up front from a few mappings in huge pages.
    memory::LargeBlockRun run(bytes);
    for (std::size_t i = 0; i < count; ++i)
      matrices[i].resize(static_cast<Eigen::Index>(g.channels.size()),
                         static_cast<Eigen::Index>(cuts[i].size()));
  }
  // Each matrix is filled independently, so sweeps are widened in parallel.
  tbb::parallel_for(std::size_t{0}, count,
                    [&](std::size_t i) { write_matrix(matrices[i], g, i, cuts[i]); });
  std::vector<Sweep> sweeps;
  sweeps.reserve(count);
  for (Matrix& m : matrices)
    sweeps.push_back(
        Sweep{Measurement2D{measurement::SharedMatrix(std::move(m)), g.prefix, g.uom}, rate});
  return collect_sweep_set(std::move(sweeps));
}

namespace {

SweepSet widen_sweeps(const KeptGroup& g, const measurement::Measurement& rate) {
  // Each sweep is requested from column zero up to its own window's length, then clamped by
  // widen_kept_sweeps.
  std::vector<ColumnWindow> whole;
  whole.reserve(g.windows.size());
  for (const ColumnWindow& w : g.windows) whole.push_back({0, w.size()});
  return widen_kept_sweeps(g, whole, rate);
}

}  // namespace

Recording widen_kept(const KeptRecording& k) {
  const auto& rate = k.sampling_rate;
  switch (k.kind) {
    case KeptKind::GapFreeTwo:
      return GapFreeTwoUom{widen_group(k.groups.at(0)), widen_group(k.groups.at(1)), rate};
    case KeptKind::GapFreeOne:
      return GapFreeOneUom{widen_group(k.groups.at(0)), rate};
    case KeptKind::SweepsOne:
      return SweepsOneUom{widen_sweeps(k.groups.at(0), rate), rate};
    case KeptKind::SweepsTwo:
      // Breaks out so that SweepsTwo, and any other value, reaches the return below. at() throws
      // if a needed group is absent.
      break;
  }
  return SweepsTwoUom{widen_sweeps(k.groups.at(0), rate), widen_sweeps(k.groups.at(1), rate), rate};
}

}  // namespace norvane
