// Damaged files: every cut and every damaged field is refused or read within the file,
// never a crash (the sanitizer build checks the "never").
#include <gtest/gtest.h>

#include <random>

#include "test_support.hpp"

namespace {

using abf::AbfError;
using abf::testing::AbfSpec;
using abf::testing::ChannelSpec;
using namespace abf::test;

AbfSpec small_recording() {
  AbfSpec spec;
  spec.episodes = 2;
  spec.channels = {ChannelSpec{.name = "Vm", .units = "mV", .samples = ramp(6)},
                   ChannelSpec{.name = "Im", .units = "pA", .samples = ramp(6, 50)}};
  return spec;
}

TEST(Damaged, EveryTruncationIsRefused) {
  const auto full = bytes_of(small_recording());
  ASSERT_TRUE(parse(full).has_value());
  // The data section ends the file, so every shorter prefix lacks part of it.
  for (std::size_t n = 0; n < full.size(); ++n) {
    const std::vector<std::uint8_t> cut(full.begin(), full.begin() + n);
    EXPECT_FALSE(parse(cut).has_value()) << n << " bytes";
  }
}

TEST(Damaged, SectionEntriesPointingOutsideAreRefused) {
  using abf::testing::adc_entry_offset;
  using abf::testing::data_entry_offset;
  using abf::testing::protocol_entry_offset;
  using abf::testing::strings_entry_offset;
  struct Case {
    std::size_t at;
    std::uint64_t value;
    std::size_t width;
    AbfError error;
  };
  const Case cases[] = {
      {protocol_entry_offset, 0xFFFFFFFFu, 4, AbfError::ProtocolBeyondEnd},
      {adc_entry_offset, 0xFFFFFFFFu, 4, AbfError::AdcRecordBeyondEnd},
      {adc_entry_offset + 4, 81, 4, AbfError::AdcRecordTooSmall},
      {adc_entry_offset + 4, 0, 4, AbfError::AdcRecordTooSmall},
      {adc_entry_offset + 8, 1000, 8, AbfError::AdcRecordBeyondEnd},
      {adc_entry_offset + 8, ~std::uint64_t{0}, 8, AbfError::AdcRecordBeyondEnd},
      {strings_entry_offset, 0x00800000u, 4, AbfError::StringsBeyondEnd},
      {strings_entry_offset + 4, 0xFFFFFFFFu, 4, AbfError::StringsBeyondEnd},
      {strings_entry_offset + 4, 0, 4, AbfError::TooFewStrings},
      {data_entry_offset, 0xFFFFFFFFu, 4, AbfError::DataBeyondEnd},
      {data_entry_offset + 4, 0xFFFFFFFFu, 4, AbfError::DataBeyondEnd},
      {data_entry_offset + 8, ~std::uint64_t{0}, 8, AbfError::DataBeyondEnd},
      {data_entry_offset + 8, std::uint64_t{1} << 63, 8, AbfError::DataBeyondEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.at) + " value " + std::to_string(c.value));
    auto b = bytes_of(small_recording());
    if (c.width == 4) {
      poke<std::uint32_t>(b, c.at, static_cast<std::uint32_t>(c.value));
    } else {
      poke<std::uint64_t>(b, c.at, c.value);
    }
    const auto f = parse(b);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error(), c.error);
  }
}

TEST(Damaged, RandomByteDamageNeverReadsOutsideTheFile) {
  const auto full = bytes_of(small_recording());
  std::mt19937 rng(12345);
  for (int round = 0; round < 5000; ++round) {
    auto b = full;
    const int hits = 1 + static_cast<int>(rng() % 8);
    for (int h = 0; h < hits; ++h) {
      // Mostly the header and section map, where damage changes the layout.
      const std::size_t at = rng() % 4 == 0 ? rng() % b.size() : rng() % 256;
      b[at] = static_cast<std::uint8_t>(rng());
    }
    const auto f = parse(b);
    if (!f) continue;
    std::size_t samples = 0;
    for (const auto& [i, ch] : f->channels) samples += ch.data->size();
    EXPECT_LE(samples * 2, b.size());
    EXPECT_EQ(f->channels.size(), f->channel_count);
  }
}

}  // namespace
