#pragma once
// Shared helpers of the reader's tests.
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "abf/abf_v2.hpp"
#include "abf/testing/abf_parse.hpp"
#include "abf/testing/abf_writer.hpp"

namespace abf::test {

// Samples 0, 1, 2, ... offset by start, so every position is recognisable.
inline std::vector<std::int16_t> ramp(std::size_t n, std::int16_t start = 0) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(start + static_cast<int>(i));
  return v;
}

// A channel's raw samples as a plain vector, for comparisons.
inline std::vector<std::int16_t> samples_of(const abf::AbfChannel& channel) {
  return {channel.data->begin(), channel.data->end()};
}

// A channel with no name and no unit text.
inline abf::testing::ChannelSpec unnamed(std::vector<std::int16_t> samples) {
  abf::testing::ChannelSpec c;
  c.samples = std::move(samples);
  return c;
}

inline std::vector<std::uint8_t> bytes_of(const abf::testing::AbfSpec& spec) {
  auto b = abf::testing::write_abf2(spec);
  return b ? *b : std::vector<std::uint8_t>{};
}

inline std::expected<AbfFile, AbfError> parse(const std::vector<std::uint8_t>& b) {
  return abf::testing::abf_parse(Bytes(b.data(), b.size()), "memory.abf");
}

template <class T>
void poke(std::vector<std::uint8_t>& b, std::size_t at, T value) {
  std::memcpy(b.data() + at, &value, sizeof(T));  // tests run on little-endian hosts
}

}  // namespace abf::test
