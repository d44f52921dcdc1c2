#pragma once
// The loader's matrices of a sweep, written from its channels' raw samples: shared by the
// gap-free groups, the sweep sets and the kept form of a loaded file, so that they agree on
// which sweeps are matrices.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "abf/channel.hpp"
#include "measurement/measurement2d.hpp"
#include "measurement/prefix.hpp"
#include "measurement/uom.hpp"
#include "norvane/data/channel_rows.hpp"
#include "support/check.hpp"

namespace norvane {

// The length of sweep `index` shared by every channel; none when there is no channel, the
// index is past the sweeps or the lengths differ. A sweep is a matrix of the loader only then.
template <class Channel>
std::optional<std::size_t> common_sweep_length(const std::vector<Channel*>& channels,
                                               std::uint32_t index) {
  if (channels.empty()) return std::nullopt;
  const auto cols = abf::channel_sweep_length(*channels.front(), index);
  for (const Channel* channel : channels)
    if (abf::channel_sweep_length(*channel, index) != cols) return std::nullopt;
  return cols;
}

// Writes sweep `index` of the channels into m, a row per channel, in `prefix`; every channel's
// sweep is m.cols() long. Given channels it may change (one-sweep channels whose last reader
// this is), each channel's samples are released as its row is written.
template <class Channel>
void fill_sweep_matrix(measurement::Matrix& m, const std::vector<Channel*>& channels,
                       std::uint32_t index, measurement::Prefix prefix) {
  const auto cols = static_cast<std::size_t>(m.cols());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const std::span<double> out(m.row(static_cast<Eigen::Index>(c)).data(), cols);
    bool taken = false;
    if constexpr (!std::is_const_v<Channel>) taken = abf::channel_take_into(*channels[c], out);
    if (!taken)
      VOLUK_CHECK(abf::channel_sweep_into(*channels[c], index, out),
                  "every channel's sweep length was checked before");
    scale_row_to_prefix(out, *channels[c], prefix);
  }
}

// The matrix of sweep `index` of the channels, a row per channel in the prefix of the first,
// each row written once straight from the raw samples; none when their sweeps differ in length.
template <class Channel>
std::optional<measurement::Measurement2D> channel_matrix(const std::vector<Channel*>& channels,
                                                         std::uint32_t index,
                                                         measurement::Uom unit) {
  const auto cols = common_sweep_length(channels, index);
  if (!cols) return std::nullopt;
  const measurement::Prefix prefix = measurement::parse_prefix(channels.front()->units);
  measurement::Matrix m(static_cast<Eigen::Index>(channels.size()),
                        static_cast<Eigen::Index>(*cols));
  fill_sweep_matrix(m, channels, index, prefix);
  return measurement::Measurement2D{measurement::SharedMatrix(std::move(m)), prefix,
                                    std::move(unit)};
}

}  // namespace norvane
