#pragma once
// A channel's samples as the loader writes them into a matrix row: in physical values, brought
// to the prefix of the row's group.
#include <cstddef>
#include <cstdint>
#include <span>

#include "abf/channel.hpp"
#include "measurement/prefix.hpp"

namespace norvane {

// A matrix row of the loader brought to the group's prefix: times the ratio of the channel's
// prefix to `prefix`, untouched when they are equal.
void scale_row_to_prefix(std::span<double> row, const abf::AbfChannel& channel,
                         measurement::Prefix prefix);
// Samples [from, from + out.size()) of sweep `index` of the channel as the loader writes them
// into a matrix of the group's `prefix`; false, with nothing written, past the sweep.
[[nodiscard]] bool write_channel_row(const abf::AbfChannel& channel, std::uint32_t index,
                                     std::size_t from, std::span<double> out,
                                     measurement::Prefix prefix);

}  // namespace norvane
