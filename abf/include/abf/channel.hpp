#pragma once
// One analog input channel of a recording: its texts, its raw samples and their scaling, and
// its sweeps as raw or physical values.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "abf/adc_section.hpp"
#include "abf/data_section.hpp"

namespace abf {

struct AbfChannel {
  std::string units;    // as written in the file (pA, mV, ...), or "nan"
  std::string name;     // as written in the file, or "nan"
  Samples data;         // every raw sample, all sweeps one after another; shared by copies
  float scale = 1.0f;   // physical units per raw count
  float offset = 0.0f;  // added after scaling
  std::uint32_t sweep_count = 1;  // 0 (only from hand-built channels) is taken as 1
};

// The protocol fields that the reader uses.
struct ProtocolFields {
  float fADCSequenceInterval = 0.0f;  // microseconds between samples of one channel
  float fADCRange = 0.0f;
  std::int32_t lADCResolution = 0;
  // 1 event-driven of variable length, 2 event-driven of fixed length, 3 gap-free, 5 episodic.
  std::int16_t nOperationMode = 0;
};

// One scale per record, in record order, in single-precision steps.
std::vector<float> channel_scales(std::span<const AdcRecord> records,
                                  const ProtocolFields& protocol);

// One offset (fInstrumentOffset - fSignalOffset) per record, in record order.
std::vector<float> channel_offsets(std::span<const AdcRecord> records);

// One channel per index 0 .. records.size() - 1; samples are shared, not copied. A channel
// missing from samples gets an empty array.
std::map<std::uint32_t, AbfChannel> build_channels(const std::map<std::uint32_t, Samples>& samples,
                                                   std::span<const AdcRecord> records,
                                                   std::span<const float> scales,
                                                   std::span<const float> offsets,
                                                   const std::vector<std::string>& strings,
                                                   std::uint32_t sweep_count);

// The raw samples of sweep index (the last sweep also takes the remainder), or nothing when
// index is not below the sweep count.
[[nodiscard]] std::optional<std::vector<std::int16_t>> channel_sweep_raw(const AbfChannel& channel,
                                                                         std::uint32_t index);

// The raw samples of sweep index where the channel holds them (no copy), or nothing when index
// is not below the sweep count.
[[nodiscard]] std::optional<std::span<const std::int16_t>> channel_sweep_view(
    const AbfChannel& channel, std::uint32_t index);

// A sweep in physical values: large arrays, placed by the allocator for large blocks.
using SweepValues = std::vector<float, memory::LargeBlockAllocator<float>>;

// The same sweep in physical values, r * scale + offset in single precision.
[[nodiscard]] std::optional<SweepValues> channel_sweep(const AbfChannel& channel,
                                                       std::uint32_t index);

// The number of samples of sweep index, or nothing when index is not below the sweep count.
[[nodiscard]] std::optional<std::size_t> channel_sweep_length(const AbfChannel& channel,
                                                              std::uint32_t index);

// channel_sweep written into out (which must hold channel_sweep_length samples), each
// single-precision value widened to a double: for callers that build matrices of doubles.
// False, with nothing written, when index is not below the sweep count or out's size differs.
[[nodiscard]] bool channel_sweep_into(const AbfChannel& channel, std::uint32_t index,
                                      std::span<double> out);

// Samples [from, from + out.size()) of sweep index converted as channel_sweep_into converts
// them: for callers that widen a window of a sweep. False, with nothing written, when index is
// not below the sweep count or the window reaches past the sweep.
[[nodiscard]] bool channel_window_into(const AbfChannel& channel, std::uint32_t index,
                                       std::size_t from, std::span<double> out);

// channel_sweep_into for the last reader of a one-sweep channel: the whole channel is written
// into out and the channel's samples are released. When nothing else holds them they are let
// go piece by piece as they are converted, so the raw array and the output never both sit
// whole in memory. False, with the samples kept, when the channel has more than one sweep or
// out's size differs.
[[nodiscard]] bool channel_take_into(AbfChannel& channel, std::span<double> out);

}  // namespace abf
