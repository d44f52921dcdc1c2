// The kept form of a file, grouped as the loader groups its channels.
#include "norvane/data/kept_layout.hpp"

#include <functional>
#include <utility>

#include "norvane/data/data_kind/two_uom.hpp"
#include "norvane/data/gapfree.hpp"
#include "norvane/data/sweep_sets.hpp"
#include "sweep_matrix.hpp"

namespace norvane {

using measurement::Measurement;

namespace {

// The columns of sweep `index` of a group's channels, none when the loader makes no matrix of
// it.
using SweepLength = std::function<std::optional<std::size_t>(
    const std::vector<const abf::AbfChannel*>& channels, std::uint32_t index)>;

// The group of the channels `members`: each of the `sweeps` sweeps that is a matrix, a window
// over all of it; no sweep at all when none is.
KeptGroup kept_group(const abf::AbfFile& file, const std::vector<std::uint32_t>& members,
                     measurement::Uom uom, std::uint32_t sweeps, const SweepLength& length) {
  KeptGroup g;
  std::vector<const abf::AbfChannel*> channels;
  for (const std::uint32_t i : members) {
    g.channels.push_back(file.channels.at(i));
    channels.push_back(&file.channels.at(i));
  }
  g.sweeps.reserve(sweeps);
  g.windows.reserve(sweeps);
  for (std::uint32_t i = 0; i < sweeps; ++i) {
    if (const auto n = length(channels, i)) {
      g.sweeps.push_back(i);
      g.windows.push_back(ColumnWindow{0, *n});
    }
  }
  g.prefix = measurement::parse_prefix(file.channels.at(members.front()).units);
  g.uom = std::move(uom);
  return g;
}

struct Laid {
  std::vector<std::uint32_t> members;
  KeptGroup group;
};

KeptLayout layout_of(std::vector<Laid> groups, KeptKind kind, const Measurement& rate) {
  KeptLayout out;
  std::vector<KeptGroup> kept;
  for (Laid& g : groups) {
    out.members.push_back(std::move(g.members));
    kept.push_back(std::move(g.group));
  }
  out.recording = KeptRecording{kind, std::move(kept), rate};
  return out;
}

// The loader's groups of the file, kept: the gap-free groups or the sweep sets.
std::optional<KeptLayout> kept_groups(const abf::AbfFile& file, const SweepLength& length) {
  const Measurement rate = measurement::hertz(static_cast<double>(file.sample_rate));
  std::vector<Laid> groups;
  if (file.sweep_count <= 1) {
    for (UnitChannels& unit : unit_channels(file)) {
      KeptGroup g = kept_group(file, unit.members, std::move(unit.uom), 1, length);
      if (!g.sweeps.empty()) groups.push_back({std::move(unit.members), std::move(g)});
    }
    if (groups.size() == 1) return layout_of(std::move(groups), KeptKind::GapFreeOne, rate);
    to_pair_order(groups);
    if (groups.size() != 2 ||
        !two_uom_rows_pair(groups[0].group.channels.size(), groups[1].group.channels.size()))
      return std::nullopt;
    return layout_of(std::move(groups), KeptKind::GapFreeTwo, rate);
  }
  for (const std::string_view letter : sweep_set_letters) {
    auto unit = measurement::parse_uom(letter);
    std::vector<std::uint32_t> members = channels_with_letter(file, letter);
    if (!unit || members.empty()) continue;
    KeptGroup g = kept_group(file, members, std::move(*unit), file.sweep_count, length);
    if (!g.sweeps.empty()) groups.push_back({std::move(members), std::move(g)});
  }
  if (groups.empty()) return std::nullopt;
  const KeptKind kind = groups.size() == 2 ? KeptKind::SweepsTwo : KeptKind::SweepsOne;
  return layout_of(std::move(groups), kind, rate);
}

}  // namespace

std::optional<KeptLayout> kept_layout(const abf::AbfLayout& layout) {
  const abf::AbfFile& file = layout.file;
  const std::uint64_t n = file.channel_count;
  const std::uint64_t entries = layout.data.num_entries;
  const std::uint64_t sweeps = std::max<std::uint32_t>(file.sweep_count, 1);
  // Channels of one length, sweeps of one length (no longer last sweep), at least one sample
  // each: the loader's matrices are then all of one width.
  if (n == 0 || entries == 0 || entries % n != 0 || (entries / n) % sweeps != 0 ||
      file.channels.size() != n)
    return std::nullopt;
  const auto length = static_cast<std::size_t>(entries / n / sweeps);
  auto out = kept_groups(
      file, [length](const std::vector<const abf::AbfChannel*>&, std::uint32_t) { return length; });
  if (out) out->sweep_length = length;
  return out;
}

std::optional<LoadedRecording> load_recording_reader_kept(const abf::AbfReader& reader) {
  auto file = reader.read_all();
  if (!file) return std::nullopt;
  // The kept channels share the samples, so loading them below only reads them.
  auto kept =
      kept_groups(*file, [](const std::vector<const abf::AbfChannel*>& channels,
                            std::uint32_t index) { return common_sweep_length(channels, index); });
  auto recording = recording_of_file(std::move(*file));
  if (!recording || !kept) return std::nullopt;
  return LoadedRecording{std::move(*recording), std::move(kept->recording)};
}

}  // namespace norvane
