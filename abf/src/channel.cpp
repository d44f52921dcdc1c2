// One analog input channel: its texts, raw samples, scaling and sweeps.
#include "abf/channel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

#include "support/check.hpp"

namespace abf {

namespace {

const std::string& text_at(const std::vector<std::string>& strings, std::int32_t pos) {
  static const std::string nan = "nan";
  if (pos < 0 || static_cast<std::uint64_t>(pos) >= strings.size()) return nan;
  return strings[static_cast<std::size_t>(pos)];
}

struct Stretch {
  std::size_t start;
  std::size_t end;
};

std::optional<Stretch> sweep_stretch(const AbfChannel& channel, std::uint32_t index) {
  const std::uint64_t sweeps = std::max<std::uint32_t>(channel.sweep_count, 1);
  if (index >= sweeps) return std::nullopt;
  const std::size_t length = channel.data ? channel.data->size() : 0;
  const std::size_t per = length / sweeps;
  const std::size_t start = index * per;
  const std::size_t end = index + 1 == sweeps ? length : start + per;
  return Stretch{start, end};
}

}  // namespace

std::vector<float> channel_scales(std::span<const AdcRecord> records,
                                  const ProtocolFields& protocol) {
  std::vector<float> scales;
  scales.reserve(records.size());
  for (const AdcRecord& r : records) {
    float s = 1.0f / r.fInstrumentScaleFactor;
    s = s / r.fSignalGain;
    s = s / r.fADCProgrammableGain;
    if (r.nTelegraphEnable != 0) s = s / r.fTelegraphAdditGain;
    s = s * protocol.fADCRange;
    s = s / static_cast<float>(protocol.lADCResolution);
    scales.push_back(s);
  }
  return scales;
}

std::vector<float> channel_offsets(std::span<const AdcRecord> records) {
  std::vector<float> offsets;
  offsets.reserve(records.size());
  for (const AdcRecord& r : records) offsets.push_back(r.fInstrumentOffset - r.fSignalOffset);
  return offsets;
}

std::map<std::uint32_t, AbfChannel> build_channels(const std::map<std::uint32_t, Samples>& samples,
                                                   std::span<const AdcRecord> records,
                                                   std::span<const float> scales,
                                                   std::span<const float> offsets,
                                                   const std::vector<std::string>& strings,
                                                   std::uint32_t sweep_count) {
  VOLUK_CHECK(scales.size() == records.size() && offsets.size() == records.size(),
              "one scale and one offset per ADC record");
  static const Samples empty = std::make_shared<const SampleArray>();
  std::map<std::uint32_t, AbfChannel> channels;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto key = static_cast<std::uint32_t>(i);
    const auto found = samples.find(key);
    AbfChannel ch;
    ch.units = text_at(strings, records[i].lADCUnitsIndex);
    ch.name = text_at(strings, records[i].lADCChannelNameIndex);
    ch.data = found != samples.end() && found->second ? found->second : empty;
    ch.scale = scales[i];
    ch.offset = offsets[i];
    ch.sweep_count = sweep_count;
    channels.emplace(key, std::move(ch));
  }
  return channels;
}

std::optional<std::vector<std::int16_t>> channel_sweep_raw(const AbfChannel& channel,
                                                           std::uint32_t index) {
  const auto view = channel_sweep_view(channel, index);
  if (!view) return std::nullopt;
  return std::vector<std::int16_t>(view->begin(), view->end());
}

std::optional<std::span<const std::int16_t>> channel_sweep_view(const AbfChannel& channel,
                                                                std::uint32_t index) {
  const auto s = sweep_stretch(channel, index);
  if (!s) return std::nullopt;
  if (s->end == s->start) return std::span<const std::int16_t>{};
  return std::span<const std::int16_t>(channel.data->data() + s->start, s->end - s->start);
}

namespace {

// The one conversion of raw samples to physical values, into any floating-point array: a
// single-precision multiply, then a single-precision add, widened afterwards. Parallel runs
// write their own positions, so the result equals a sequential pass.
template <class T>
void convert_stretch(const AbfChannel& channel, Stretch s, T* out) {
  const std::int16_t* src = channel.data->data() + s.start;
  const float scale = channel.scale;
  const float offset = channel.offset;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, s.end - s.start, std::size_t{1} << 16),
                    [src, scale, offset, out](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t k = r.begin(); k != r.end(); ++k) {
                        const float scaled = static_cast<float>(src[k]) * scale;
                        out[k] = static_cast<T>(scaled + offset);
                      }
                    });
}

// Samples converted between releases by channel_take_into: 32 MiB of them, 16 huge pages.
constexpr std::size_t take_piece = std::size_t{16} << 20;

}  // namespace

std::optional<SweepValues> channel_sweep(const AbfChannel& channel, std::uint32_t index) {
  // Converts straight from the shared samples: the same values as converting a raw copy,
  // without making the copy, and each value written once (the array is not zero-filled).
  const auto s = sweep_stretch(channel, index);
  if (!s) return std::nullopt;
  SweepValues values(s->end - s->start);
  if (!values.empty()) convert_stretch(channel, *s, values.data());
  return values;
}

std::optional<std::size_t> channel_sweep_length(const AbfChannel& channel, std::uint32_t index) {
  const auto s = sweep_stretch(channel, index);
  if (!s) return std::nullopt;
  return s->end - s->start;
}

bool channel_sweep_into(const AbfChannel& channel, std::uint32_t index, std::span<double> out) {
  const auto length = channel_sweep_length(channel, index);
  return length && out.size() == *length && channel_window_into(channel, index, 0, out);
}

bool channel_window_into(const AbfChannel& channel, std::uint32_t index, std::size_t from,
                         std::span<double> out) {
  const auto s = sweep_stretch(channel, index);
  if (!s || from > s->end - s->start || out.size() > s->end - s->start - from) return false;
  if (!out.empty())
    convert_stretch(channel, Stretch{s->start + from, s->start + from + out.size()}, out.data());
  return true;
}

bool channel_take_into(AbfChannel& channel, std::span<double> out) {
  if (channel.sweep_count > 1) return false;
  const auto s = sweep_stretch(channel, 0);
  if (!s || out.size() != s->end - s->start) return false;
  if (out.empty()) {
    channel.data.reset();
    return true;
  }
  // The last owner's samples, when they are a mapped block, are given back in whole pieces
  // behind the conversion; anyone else's are only read.
  auto* own = const_cast<SampleArray*>(channel.data.get());
  const bool sole = channel.data.use_count() == 1 &&
                    memory::large_block_is_mapped(own->data(), own->capacity() * 2);
  for (std::size_t at = 0; at < out.size(); at += take_piece) {
    const Stretch piece{at, std::min(out.size(), at + take_piece)};
    convert_stretch(channel, piece, out.data() + at);
    if (sole)
      memory::large_block_discard(own->data() + piece.start,
                                  (piece.end - piece.start) * sizeof(std::int16_t));
  }
  channel.data.reset();
  return true;
}

}  // namespace abf
