// Opening one recording file and loading it: the gap-free groups, or the two sweep sets.
#include "norvane/data/gapfree.hpp"

#include <algorithm>
#include <filesystem>
#include <span>
#include <utility>

#include "measurement/prefix.hpp"
#include "memory/memory.hpp"
#include "norvane/data/sweeps_cost.hpp"
#include "support/check.hpp"
#include "sweep_matrix.hpp"

namespace norvane {

using measurement::Measurement;
using measurement::Measurement2D;
using measurement::Uom;

// Only a missing path has a fixed text here; every other error is described by the reader's own
// message for the error it carried.
std::string message(const OpenRecordingError& e) {
  if (e.kind == OpenRecordingErrorKind::PathDoesNotExist) return "Path does not exist";
  return abf::message(e.reader);
}

namespace {

// std::filesystem::status is called with an error code, so it does not throw. A not_found status
// that came back without an error is turned into no_such_file_or_directory. This way a failed
// status call and an absent path both give PathDoesNotExist, while an existing path of any file
// type passes.
std::optional<OpenRecordingError> path_error(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && status.type() == std::filesystem::file_type::not_found)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return OpenRecordingError{OpenRecordingErrorKind::PathDoesNotExist, ec};
  return std::nullopt;
}

// More than one sweep makes the recording Sweeps; zero or one sweep makes it GapFree.
OpenedRecording opened_of(abf::AbfFile file) {
  const RecordingKind kind = file.sweep_count > 1 ? RecordingKind::Sweeps : RecordingKind::GapFree;
  return OpenedRecording{std::move(file), kind};
}

// Refuses a recording of sweeps that would not fit (std::bad_alloc), from the first bytes that
// the reader read of the file, before anything else of it is read.
void admit_sweeps(abf::Bytes head, std::uint64_t file_size) {
  // A zero estimate skips admission altogether rather than admitting zero bytes.
  const std::uint64_t cost = sweeps_cost_estimate(head, file_size);
  if (cost != 0) memory::admit(cost);
}

// Zero for a channel whose samples are absent, for example after gap_free_groups has released
// them.
std::size_t channel_length(const abf::AbfChannel& c) {
  return c.data ? c.data->size() : 0;
}

}  // namespace

// The path is checked before the reader runs, so a missing file reports PathDoesNotExist and not a
// reader error. A reader failure carries the reader's error with an empty error code.
std::expected<OpenedRecording, OpenRecordingError> open_recording(const std::string& path) {
  if (auto e = path_error(path)) return std::unexpected(std::move(*e));
  auto file = abf::abf_open(path);
  if (!file)
    return std::unexpected(OpenRecordingError{OpenRecordingErrorKind::Reader, {}, file.error()});
  return opened_of(std::move(*file));
}

std::expected<abf::AbfReader, OpenRecordingError> open_recording_reader(const std::string& path) {
  if (auto e = path_error(path)) return std::unexpected(std::move(*e));
  // admit_sweeps is handed to the reader so the memory check runs on the header bytes, before the
  // bulk of the file is read.
  auto reader = abf::AbfReader::open(path, admit_sweeps);
  if (!reader)
    return std::unexpected(OpenRecordingError{OpenRecordingErrorKind::Reader, {}, reader.error()});
  return std::move(*reader);
}

// Channels whose units fail to parse are skipped. Units keep the order in which they first appear
// among the channels, and uom_eq collapses repeats, so two channels in the same unit give one
// entry.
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

// Each group holds the indices of every channel whose parsed unit equals the group's unit. The
// stable sort keeps first-appearance order among units that uom_less ranks as equivalent.
std::vector<UnitChannels> unit_channels(const abf::AbfFile& file) {
  std::vector<UnitChannels> groups;
  for (Uom& unit : distinct_channel_units(file)) {
    std::vector<std::uint32_t> members;
    for (const auto& [index, channel] : file.channels) {
      const auto u = measurement::parse_uom(channel.units);
      if (u && measurement::uom_eq(*u, unit)) members.push_back(index);
    }
    groups.push_back({std::move(unit), std::move(members)});
  }
  std::stable_sort(groups.begin(), groups.end(), [](const UnitChannels& a, const UnitChannels& b) {
    return measurement::uom_less(a.uom, b.uom);
  });
  return groups;
}

// Two passes over the channels. The first sums each channel's sweep-0 length, counting an absent
// sweep as 0, so the vector is allocated once. The second writes each channel into its own slice
// in turn. For example, lengths 3 and 5 give 8 values, with the second channel starting at offset
// 3.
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

// The file is taken by value so its samples can be released here. The member pointers point into
// file.channels, which is not resized while they are used.
std::vector<Measurement2D> gap_free_groups(abf::AbfFile file) {
  std::vector<Measurement2D> groups;
  for (UnitChannels& unit : unit_channels(file)) {
    std::vector<abf::AbfChannel*> members;
    for (const std::uint32_t index : unit.members) members.push_back(&file.channels.at(index));
    // A gap-free file has one sweep: every channel's samples form its row.
    // A channel belongs to one group only: its raw samples go while its row is written (when
    // no one else holds them), so they never sit beside all the matrices.
    auto group = channel_matrix(members, 0, std::move(unit.uom));
    // Samples are released even when channel_matrix gave no group; such a group is then simply
    // dropped.
    for (abf::AbfChannel* channel : members) channel->data.reset();
    if (group) groups.push_back(std::move(*group));
  }
  return groups;
}

// The rate is the file's sample rate converted to a double in hertz, shared by every kind of
// result.
std::optional<Recording> recording_of_file(abf::AbfFile read) {
  auto opened = opened_of(std::move(read));
  abf::AbfFile& file = opened.file;
  const Measurement rate = measurement::hertz(static_cast<double>(file.sample_rate));

  if (opened.kind == RecordingKind::GapFree) {
    std::vector<Measurement2D> groups = gap_free_groups(std::move(file));
    if (groups.size() == 1) return GapFreeOneUom{std::move(groups[0]), rate};
    // Zero groups, or three or more, cannot form a recording.
    if (groups.size() != 2) return std::nullopt;
    // to_pair_order settles which group comes first before two_uom_new, which may still refuse the
    // pair.
    to_pair_order(groups);
    auto pair = two_uom_new(std::move(groups[0]), std::move(groups[1]), rate);
    if (!pair) return std::nullopt;
    return std::move(*pair);
  }

  // More sweeps than samples would make every sweep but the last empty.
  for (const auto& [index, channel] : file.channels)
    if (channel_length(channel) < file.sweep_count) return std::nullopt;
  // Each sweep set is looked up by its own letter. Both sets give a two-unit recording, either one
  // alone gives a one-unit recording, and neither gives nothing.
  auto currents = sweep_set_for_unit(file, sweep_set_letters[0]);
  auto voltages = sweep_set_for_unit(file, sweep_set_letters[1]);
  if (currents && voltages) return SweepsTwoUom{std::move(*currents), std::move(*voltages), rate};
  if (currents) return SweepsOneUom{std::move(*currents), rate};
  if (voltages) return SweepsOneUom{std::move(*voltages), rate};
  return std::nullopt;
}

// A missing path, a reader error and a failed read all collapse to an empty result, so the error
// detail is dropped. Reading goes through open_recording_reader, which means the sweep memory
// admission applies.
std::optional<Recording> load_recording_file(const std::string& path) {
  auto reader = open_recording_reader(path);
  if (!reader) return std::nullopt;
  auto file = reader->read_all();
  if (!file) return std::nullopt;
  return recording_of_file(std::move(*file));
}

}  // namespace norvane
