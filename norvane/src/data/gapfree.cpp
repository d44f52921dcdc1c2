// Loading one recording file into channels grouped by unit.
#include "norvane/data/gapfree.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>
#include <type_traits>
#include <utility>

#include "measurement/prefix.hpp"
#include "memory/large_block.hpp"
#include "memory/memory.hpp"
#include "support/check.hpp"

namespace norvane {

using measurement::Matrix;
using measurement::Measurement;
using measurement::Measurement2D;
using measurement::Prefix;
using measurement::Uom;

std::string message(const OpenRecordingError& e) {
  if (e.kind == OpenRecordingErrorKind::PathDoesNotExist) return "Path does not exist";
  return abf::message(e.reader);
}

namespace {

std::optional<OpenRecordingError> path_error(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && status.type() == std::filesystem::file_type::not_found)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return OpenRecordingError{OpenRecordingErrorKind::PathDoesNotExist, ec};
  return std::nullopt;
}

OpenedRecording opened_of(abf::AbfFile file) {
  const RecordingKind kind = file.sweep_count > 1 ? RecordingKind::Sweeps : RecordingKind::GapFree;
  return OpenedRecording{std::move(file), kind};
}

// Refuses a recording of sweeps that would not fit (std::bad_alloc), from the first bytes that
// the reader read of the file, before anything else of it is read.
void admit_sweeps(abf::Bytes head, std::uint64_t file_size) {
  const std::uint64_t cost = sweeps_cost_estimate(head, file_size);
  if (cost != 0) memory::admit(cost);
}

}  // namespace

std::expected<OpenedRecording, OpenRecordingError> open_recording(const std::string& path) {
  if (auto e = path_error(path)) return std::unexpected(std::move(*e));
  auto file = abf::abf_open(path);
  if (!file)
    return std::unexpected(OpenRecordingError{OpenRecordingErrorKind::Reader, {}, file.error()});
  return opened_of(std::move(*file));
}

std::expected<abf::AbfReader, OpenRecordingError> open_recording_reader(const std::string& path) {
  if (auto e = path_error(path)) return std::unexpected(std::move(*e));
  auto reader = abf::AbfReader::open(path, admit_sweeps);
  if (!reader)
    return std::unexpected(OpenRecordingError{OpenRecordingErrorKind::Reader, {}, reader.error()});
  return std::move(*reader);
}

namespace {

std::size_t channel_length(const abf::AbfChannel& c) {
  return c.data ? c.data->size() : 0;
}

// The length of sweep `index` shared by every channel; none when there is no channel, the
// index is past the sweeps or the lengths differ.
template <class Channel>
std::optional<std::size_t> common_sweep_length(const std::vector<Channel*>& channels,
                                               std::uint32_t index) {
  if (channels.empty()) return std::nullopt;
  const auto cols = abf::channel_sweep_length(*channels.front(), index);
  for (const Channel* channel : channels)
    if (abf::channel_sweep_length(*channel, index) != cols) return std::nullopt;
  return cols;
}

// Writes sweep `index` of the channels into m, a row per channel, in the prefix of the first
// channel; m has a row per channel and every channel's sweep is m.cols() long. Given channels
// it may change (one-sweep channels whose last reader this is), each channel's samples are
// released as its row is written.
template <class Channel>
void fill_sweep_matrix(Matrix& m, const std::vector<Channel*>& channels, std::uint32_t index,
                       Prefix prefix) {
  const auto cols = static_cast<std::size_t>(m.cols());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    double* row = m.row(static_cast<Eigen::Index>(c)).data();
    const std::span<double> out(row, cols);
    bool taken = false;
    if constexpr (!std::is_const_v<Channel>) taken = abf::channel_take_into(*channels[c], out);
    if (!taken)
      VOLUK_CHECK(abf::channel_sweep_into(*channels[c], index, out),
                  "every channel's sweep length was checked above");
    scale_row_to_prefix(out, *channels[c], prefix);
  }
}

// One matrix of sweep `index`, a row per channel, each row written once, straight from the
// raw samples, in place of a sweep array.
template <class Channel>
Measurement2D sweep_matrix(const std::vector<Channel*>& channels, std::uint32_t index,
                           std::size_t cols, Uom unit) {
  const Prefix prefix = measurement::parse_prefix(channels.front()->units);
  Matrix m(static_cast<Eigen::Index>(channels.size()), static_cast<Eigen::Index>(cols));
  fill_sweep_matrix(m, channels, index, prefix);
  return Measurement2D{measurement::SharedMatrix(std::move(m)), prefix, std::move(unit)};
}

// sweep_matrix of the channels when their sweeps are equally long; none otherwise.
template <class Channel>
std::optional<Measurement2D> channel_matrix(const std::vector<Channel*>& channels,
                                            std::uint32_t index, Uom unit) {
  const auto cols = common_sweep_length(channels, index);
  if (!cols) return std::nullopt;
  return sweep_matrix(channels, index, *cols, std::move(unit));
}

}  // namespace

void scale_row_to_prefix(std::span<double> row, const abf::AbfChannel& channel, Prefix prefix) {
  // pA and nA channels share a group: the nA values are brought to the group's prefix.
  const double k = prefix_ratio(measurement::parse_prefix(channel.units), prefix);
  if (k == 1.0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, row.size(), std::size_t{1} << 16),
                    [row, k](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) row[i] *= k;
                    });
}

bool write_channel_row(const abf::AbfChannel& channel, std::uint32_t index, std::size_t from,
                       std::span<double> out, Prefix prefix) {
  if (!abf::channel_window_into(channel, index, from, out)) return false;
  scale_row_to_prefix(out, channel, prefix);
  return true;
}

std::vector<Uom> distinct_channel_units(const abf::AbfFile& file) {
  std::vector<Uom> units;
  for (const auto& [index, channel] : file.channels) {
    auto unit = measurement::parse_uom(channel.units);
    if (!unit) continue;
    const bool seen = std::any_of(units.begin(), units.end(),
                                  [&](const Uom& u) { return measurement::uom_eq(u, *unit); });
    if (!seen) units.push_back(std::move(*unit));
  }
  return units;
}

std::vector<double> concat_first_sweeps(const std::vector<const abf::AbfChannel*>& channels) {
  std::size_t total = 0;
  for (const abf::AbfChannel* channel : channels)
    total += abf::channel_sweep_length(*channel, 0).value_or(0);
  std::vector<double> values(total);
  std::size_t at = 0;
  for (const abf::AbfChannel* channel : channels) {
    const std::size_t n = abf::channel_sweep_length(*channel, 0).value_or(0);
    VOLUK_CHECK(abf::channel_sweep_into(*channel, 0, std::span<double>(values).subspan(at, n)),
                "sweep 0 of every channel exists and was measured above");
    at += n;
  }
  return values;
}

namespace {

// The groups of gap_free_groups; with `keep`, also each group's channels as the loader read
// them, in the groups' order.
std::vector<Measurement2D> gap_free_groups_keeping(abf::AbfFile file,
                                                   std::vector<KeptGroup>* keep) {
  struct Group {
    Measurement2D matrix;
    KeptGroup kept;
  };
  std::vector<Group> groups;
  for (Uom& unit : distinct_channel_units(file)) {
    std::vector<abf::AbfChannel*> members;
    for (auto& [index, channel] : file.channels) {
      const auto u = measurement::parse_uom(channel.units);
      if (u && measurement::uom_eq(*u, unit)) members.push_back(&channel);
    }
    KeptGroup kept;
    // The kept channels share the samples, so the matrix rows below only read them.
    if (keep)
      for (const abf::AbfChannel* channel : members) kept.channels.push_back(*channel);
    // A gap-free file has one sweep: every channel's samples form its row.
    // A channel belongs to one group only: its raw samples go while its row is written (when
    // no one else holds them), so they never sit beside all the matrices.
    auto group = channel_matrix(members, 0, std::move(unit));
    for (abf::AbfChannel* channel : members) channel->data.reset();
    if (!group) continue;
    kept.sweeps = {0};
    kept.windows = {ColumnWindow{0, static_cast<std::size_t>(group->data->cols())}};
    kept.prefix = group->prefix;
    kept.uom = group->uom;
    groups.push_back(Group{std::move(*group), std::move(kept)});
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return measurement::uom_less(a.matrix.uom, b.matrix.uom);
  });
  std::vector<Measurement2D> out;
  for (Group& g : groups) {
    out.push_back(std::move(g.matrix));
    if (keep) keep->push_back(std::move(g.kept));
  }
  return out;
}

// The set of sweep_set_for_unit; with `keep`, also its channels and the sweeps made of them.
std::optional<SweepSet> sweep_set_keeping(const abf::AbfFile& file, std::string_view letter,
                                          KeptGroup* keep) {
  const auto unit = measurement::parse_uom(letter);
  if (!unit) return std::nullopt;
  std::vector<const abf::AbfChannel*> members;
  for (const auto& [index, channel] : file.channels)
    if (channel.units.find(letter) != std::string::npos) members.push_back(&channel);
  if (members.empty()) return std::nullopt;

  const Measurement rate = measurement::hertz(static_cast<double>(file.sample_rate));
  const Prefix prefix = measurement::parse_prefix(members.front()->units);
  // The sweeps whose channels are equally long, each with its matrix still to be written.
  struct Slot {
    std::uint32_t index;
    Matrix matrix;
  };
  std::vector<Slot> slots;
  slots.reserve(file.sweep_count);
  std::size_t bytes = 0;
  for (std::uint32_t i = 0; i < file.sweep_count; ++i) {
    const auto cols = common_sweep_length(members, i);
    if (cols) bytes += *cols * members.size() * sizeof(double);
  }
  {
    // Thousands of sweeps of a few hundred kilobytes each: cut from a few mappings in huge
    // pages, since faulting in their 4 KiB heap pages one by one costs more than the loading.
    memory::LargeBlockRun run(bytes);
    for (std::uint32_t i = 0; i < file.sweep_count; ++i) {
      const auto cols = common_sweep_length(members, i);
      if (cols)
        slots.push_back({i, Matrix(static_cast<Eigen::Index>(members.size()),
                                   static_cast<Eigen::Index>(*cols))});
    }
  }
  // Each sweep is written into its own matrix, so filling them in parallel gives the values of
  // a pass in sweep order.
  tbb::parallel_for(std::size_t{0}, slots.size(), [&](std::size_t k) {
    fill_sweep_matrix(slots[k].matrix, members, slots[k].index, prefix);
  });
  if (slots.empty()) return std::nullopt;
  if (keep) {
    for (const abf::AbfChannel* channel : members) keep->channels.push_back(*channel);
    keep->sweeps.reserve(slots.size());
    keep->windows.reserve(slots.size());
    for (const Slot& slot : slots) {
      keep->sweeps.push_back(slot.index);
      keep->windows.push_back({0, static_cast<std::size_t>(slot.matrix.cols())});
    }
    keep->prefix = prefix;
    keep->uom = *unit;
  }
  std::vector<Sweep> sweeps;
  sweeps.reserve(slots.size());
  for (Slot& slot : slots)
    sweeps.push_back(Sweep{
        Measurement2D{measurement::SharedMatrix(std::move(slot.matrix)), prefix, *unit}, rate});
  return collect_sweep_set(std::move(sweeps));
}

std::optional<Recording> load_file_keeping(abf::AbfFile read, KeptRecording* keep) {
  auto opened = opened_of(std::move(read));
  abf::AbfFile& file = opened.file;
  const Measurement rate = measurement::hertz(static_cast<double>(file.sample_rate));
  if (keep) keep->sampling_rate = rate;

  if (opened.kind == RecordingKind::GapFree) {
    std::vector<KeptGroup> kept;
    std::vector<Measurement2D> groups =
        gap_free_groups_keeping(std::move(file), keep ? &kept : nullptr);
    if (groups.size() == 1) {
      if (keep) *keep = KeptRecording{KeptKind::GapFreeOne, std::move(kept), rate};
      return GapFreeOneUom{std::move(groups[0]), rate};
    }
    if (groups.size() != 2) return std::nullopt;
    // The later group of the sorted two is `first`: currents before voltages, but seconds or
    // hertz before currents.
    auto pair = two_uom_new(std::move(groups[1]), std::move(groups[0]), rate);
    if (!pair) return std::nullopt;
    if (keep) {
      std::swap(kept[0], kept[1]);
      *keep = KeptRecording{KeptKind::GapFreeTwo, std::move(kept), rate};
    }
    return std::move(*pair);
  }

  // More sweeps than samples would make every sweep but the last empty.
  for (const auto& [index, channel] : file.channels)
    if (channel_length(channel) < file.sweep_count) return std::nullopt;
  KeptGroup kept_currents, kept_voltages;
  auto currents = sweep_set_keeping(file, "A", keep ? &kept_currents : nullptr);
  auto voltages = sweep_set_keeping(file, "V", keep ? &kept_voltages : nullptr);
  auto kept_of = [&](KeptKind kind, std::vector<KeptGroup> groups) {
    if (keep) *keep = KeptRecording{kind, std::move(groups), rate};
  };
  if (currents && voltages) {
    std::vector<KeptGroup> both;
    both.push_back(std::move(kept_currents));
    both.push_back(std::move(kept_voltages));
    kept_of(KeptKind::SweepsTwo, std::move(both));
    return SweepsTwoUom{std::move(*currents), std::move(*voltages), rate};
  }
  std::vector<KeptGroup> one;
  one.push_back(currents ? std::move(kept_currents) : std::move(kept_voltages));
  kept_of(KeptKind::SweepsOne, std::move(one));
  if (currents) return SweepsOneUom{std::move(*currents), rate};
  if (voltages) return SweepsOneUom{std::move(*voltages), rate};
  return std::nullopt;
}

}  // namespace

std::vector<Measurement2D> gap_free_groups(abf::AbfFile file) {
  return gap_free_groups_keeping(std::move(file), nullptr);
}

std::optional<SweepSet> sweep_set_for_unit(const abf::AbfFile& file, std::string_view letter) {
  return sweep_set_keeping(file, letter, nullptr);
}

std::optional<Recording> load_recording_file(const std::string& path) {
  auto reader = open_recording_reader(path);
  if (!reader) return std::nullopt;
  auto file = reader->read_all();
  if (!file) return std::nullopt;
  return load_file_keeping(std::move(*file), nullptr);
}

std::optional<LoadedRecording> load_recording_reader_kept(const abf::AbfReader& reader) {
  auto file = reader.read_all();
  if (!file) return std::nullopt;
  KeptRecording kept;
  auto recording = load_file_keeping(std::move(*file), &kept);
  if (!recording) return std::nullopt;
  return LoadedRecording{std::move(*recording), std::move(kept)};
}

std::optional<LoadedRecording> load_recording_file_kept(const std::string& path) {
  auto reader = open_recording_reader(path);
  if (!reader) return std::nullopt;
  return load_recording_reader_kept(*reader);
}

namespace {

// The members of each unit group of a gap-free file as gap_free_groups_keeping makes them, as
// channel indices, sorted by unit.
struct LaidGroup {
  std::vector<std::uint32_t> members;
  KeptGroup kept;
};

KeptGroup laid_group(const abf::AbfFile& file, const std::vector<std::uint32_t>& members,
                     std::size_t sweeps, std::size_t length, std::string_view units,
                     measurement::Uom uom) {
  KeptGroup g;
  for (const std::uint32_t i : members) g.channels.push_back(file.channels.at(i));
  for (std::size_t i = 0; i < sweeps; ++i) {
    g.sweeps.push_back(static_cast<std::uint32_t>(i));
    g.windows.push_back(ColumnWindow{0, length});
  }
  g.prefix = measurement::parse_prefix(units);
  g.uom = std::move(uom);
  return g;
}

std::optional<KeptLayout> gap_free_layout(const abf::AbfFile& file, std::size_t length,
                                          const Measurement& rate) {
  std::vector<LaidGroup> groups;
  for (Uom& unit : distinct_channel_units(file)) {
    std::vector<std::uint32_t> members;
    for (const auto& [index, channel] : file.channels) {
      const auto u = measurement::parse_uom(channel.units);
      if (u && measurement::uom_eq(*u, unit)) members.push_back(index);
    }
    const std::string units = file.channels.at(members.front()).units;
    groups.push_back({members, laid_group(file, members, 1, length, units, std::move(unit))});
  }
  std::stable_sort(groups.begin(), groups.end(), [](const LaidGroup& a, const LaidGroup& b) {
    return measurement::uom_less(a.kept.uom, b.kept.uom);
  });
  KeptLayout out;
  out.sweep_length = length;
  if (groups.size() == 1) {
    out.members.push_back(std::move(groups[0].members));
    std::vector<KeptGroup> one;
    one.push_back(std::move(groups[0].kept));
    out.recording = KeptRecording{KeptKind::GapFreeOne, std::move(one), rate};
    return out;
  }
  // The later group of the sorted two is `first`, as the loader pairs them, when they pair.
  if (groups.size() != 2 ||
      !two_uom_rows_pair(groups[1].kept.channels.size(), groups[0].kept.channels.size()))
    return std::nullopt;
  std::vector<KeptGroup> two;
  two.push_back(std::move(groups[1].kept));
  two.push_back(std::move(groups[0].kept));
  out.members = {std::move(groups[1].members), std::move(groups[0].members)};
  out.recording = KeptRecording{KeptKind::GapFreeTwo, std::move(two), rate};
  return out;
}

std::optional<KeptLayout> sweeps_layout(const abf::AbfFile& file, std::size_t length,
                                        const Measurement& rate) {
  KeptLayout out;
  out.sweep_length = length;
  std::vector<KeptGroup> groups;
  // Currents first, then voltages, as the loader makes the sets.
  for (const std::string_view letter : {std::string_view("A"), std::string_view("V")}) {
    auto unit = measurement::parse_uom(letter);
    if (!unit) continue;
    std::vector<std::uint32_t> members;
    for (const auto& [index, channel] : file.channels)
      if (channel.units.find(letter) != std::string::npos) members.push_back(index);
    if (members.empty()) continue;
    const std::string units = file.channels.at(members.front()).units;
    groups.push_back(laid_group(file, members, file.sweep_count, length, units, std::move(*unit)));
    out.members.push_back(std::move(members));
  }
  if (groups.empty()) return std::nullopt;
  const KeptKind kind = groups.size() == 2 ? KeptKind::SweepsTwo : KeptKind::SweepsOne;
  out.recording = KeptRecording{kind, std::move(groups), rate};
  return out;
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
  const Measurement rate = measurement::hertz(static_cast<double>(file.sample_rate));
  return sweeps == 1 ? gap_free_layout(file, length, rate) : sweeps_layout(file, length, rate);
}

std::optional<KeptRecording> read_kept_windows(const abf::AbfReader& reader, KeptLayout layout) {
  KeptRecording& k = layout.recording;
  VOLUK_CHECK(!k.groups.empty() && !k.groups.front().windows.empty(), "a laid-out group");
  const ColumnWindow w = k.groups.front().windows.front();
  std::vector<std::uint32_t> channels;
  for (std::size_t g = 0; g < k.groups.size(); ++g) {
    for (const ColumnWindow& other : k.groups[g].windows)
      VOLUK_CHECK(other.begin == w.begin && other.end == w.end, "one window for every matrix");
    for (const std::uint32_t c : layout.members.at(g))
      if (std::find(channels.begin(), channels.end(), c) == channels.end()) channels.push_back(c);
  }
  const std::uint64_t sweeps = k.groups.front().sweeps.size();
  // The channels' arrays are made together: admitted together, before any is read.
  memory::admit(channels.size() * sweeps * w.size() * sizeof(std::int16_t));
  auto samples = reader.read_columns(channels, {sweeps, layout.sweep_length, w.begin, w.end});
  if (!samples) return std::nullopt;
  for (std::size_t g = 0; g < k.groups.size(); ++g) {
    KeptGroup& group = k.groups[g];
    for (std::size_t i = 0; i < group.channels.size(); ++i) {
      const auto at = std::find(channels.begin(), channels.end(), layout.members[g][i]);
      group.channels[i].data = (*samples)[static_cast<std::size_t>(at - channels.begin())];
      group.channels[i].sweep_count = static_cast<std::uint32_t>(sweeps);
    }
    for (ColumnWindow& window : group.windows) window = ColumnWindow{0, w.size()};
  }
  return std::move(k);
}

}  // namespace norvane
