// Channels: scales, offsets, texts, and cutting into sweeps.
#include "abf/channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "test_support.hpp"

namespace {

using abf::AbfChannel;
using abf::AdcRecord;
using abf::ProtocolFields;

AbfChannel channel_of(std::vector<std::int16_t> samples, std::uint32_t sweeps, float scale = 1.0f,
                      float offset = 0.0f) {
  AbfChannel ch;
  ch.data = std::make_shared<const abf::SampleArray>(samples.begin(), samples.end());
  ch.sweep_count = sweeps;
  ch.scale = scale;
  ch.offset = offset;
  return ch;
}

TEST(Sweeps, EachSweepTakesLengthDivCountAndTheLastTheRest) {
  struct Case {
    std::size_t length;
    std::uint32_t sweeps;
    std::vector<std::pair<std::size_t, std::size_t>> stretches;  // [start, end) per sweep
  };
  const Case cases[] = {
      {10, 3, {{0, 3}, {3, 6}, {6, 10}}},
      {2, 3, {{0, 0}, {0, 0}, {0, 2}}},
      {7, 1, {{0, 7}}},
      {0, 2, {{0, 0}, {0, 0}}},
      {7, 0, {{0, 7}}},  // a hand-built count of 0 is taken as one sweep
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " samples, " + std::to_string(c.sweeps) + " sweeps");
    const std::vector<std::int16_t> all = abf::test::ramp(c.length, 5);
    const AbfChannel ch = channel_of(all, c.sweeps, 2.0f, 0.5f);
    for (std::uint32_t i = 0; i < c.stretches.size(); ++i) {
      const auto [b, e] = c.stretches[i];
      const auto raw = abf::channel_sweep_raw(ch, i);
      ASSERT_TRUE(raw.has_value());
      EXPECT_EQ(*raw, std::vector<std::int16_t>(all.begin() + b, all.begin() + e));
      const auto values = abf::channel_sweep(ch, i);
      ASSERT_TRUE(values.has_value());
      ASSERT_EQ(values->size(), e - b);
      for (std::size_t k = 0; k < values->size(); ++k) {
        EXPECT_EQ((*values)[k], static_cast<float>(all[b + k]) * 2.0f + 0.5f);
      }
    }
    const auto past = static_cast<std::uint32_t>(c.stretches.size());
    EXPECT_FALSE(abf::channel_sweep_raw(ch, past).has_value());
    EXPECT_FALSE(abf::channel_sweep(ch, past + 1).has_value());
  }
}

// Copy and conversion over sweeps of a large channel, element for element.
TEST(Sweeps, ConversionIsOneMultiplyThenOneAdd) {
  std::vector<std::int16_t> all(1'000'003);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int16_t>(i * 7919u);
  const float scale = 0.1220703050494194f, offset = -3.25f;
  const AbfChannel ch = channel_of(all, 3, scale, offset);
  for (std::uint32_t s = 0; s < 3; ++s) {
    const auto raw = abf::channel_sweep_raw(ch, s);
    const auto values = abf::channel_sweep(ch, s);
    ASSERT_TRUE(raw && values);
    const std::size_t start = s * (all.size() / 3);
    ASSERT_EQ(raw->size(), values->size());
    // The loader's form: the same single-precision values, widened, written in place.
    std::vector<double> wide(*abf::channel_sweep_length(ch, s));
    ASSERT_TRUE(abf::channel_sweep_into(ch, s, wide));
    for (std::size_t k = 0; k < raw->size(); ++k) {
      ASSERT_EQ((*raw)[k], all[start + k]);
      const float scaled = static_cast<float>(all[start + k]) * scale;
      ASSERT_EQ((*values)[k], scaled + offset);
      ASSERT_EQ(wide[k], static_cast<double>(scaled + offset));
    }
    std::vector<double> wrong(wide.size() + 1, -1.0);
    EXPECT_FALSE(abf::channel_sweep_into(ch, s, wrong));
    EXPECT_EQ(wrong.front(), -1.0) << "nothing is written into an array of another size";
  }
  EXPECT_FALSE(abf::channel_sweep_length(ch, 3));
  std::vector<double> none;
  EXPECT_FALSE(abf::channel_sweep_into(ch, 3, none));
}

// The loader's last read of a one-sweep channel: the values of channel_sweep_into, the
// channel emptied, and samples that someone else still holds left as they were.
TEST(Sweeps, TakingAChannelConvertsItAndReleasesItsSamples) {
  // Several huge pages and more than one piece of conversion, so pages are given back.
  std::vector<std::int16_t> all(17'000'003);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int16_t>(i * 7919u);
  const float scale = 0.1220703050494194f, offset = -3.25f;
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "samples held elsewhere too" : "the last owner");
    AbfChannel ch = channel_of(all, 1, scale, offset);
    const abf::Samples other = shared ? ch.data : nullptr;
    std::vector<double> expected(all.size());
    ASSERT_TRUE(abf::channel_sweep_into(ch, 0, expected));
    std::vector<double> wrong(all.size() - 1, -1.0);
    EXPECT_FALSE(abf::channel_take_into(ch, wrong));
    ASSERT_TRUE(ch.data) << "a refused take keeps the samples";
    std::vector<double> taken(all.size(), -1.0);
    ASSERT_TRUE(abf::channel_take_into(ch, taken));
    EXPECT_FALSE(ch.data);
    EXPECT_TRUE(taken == expected);
    if (other) {
      EXPECT_TRUE(std::equal(other->begin(), other->end(), all.begin(), all.end()));
    }
  }
  AbfChannel sweeps = channel_of(abf::test::ramp(10, 1), 2);
  std::vector<double> out(10);
  EXPECT_FALSE(abf::channel_take_into(sweeps, out)) << "a channel of sweeps is not taken whole";
  EXPECT_TRUE(sweeps.data);
}

TEST(Scales, SingleStepsInRecordOrder) {
  struct Case {
    AdcRecord record;
    ProtocolFields protocol;
    float scale;
  };
  const ProtocolFields p{100.0f, 10.0f, 32768};
  AdcRecord plain;
  AdcRecord telegraph_on = plain;
  telegraph_on.nTelegraphEnable = 1;
  telegraph_on.fTelegraphAdditGain = 2.0f;
  AdcRecord telegraph_off = plain;
  telegraph_off.fTelegraphAdditGain = 50.0f;
  AdcRecord gains = plain;
  gains.fInstrumentScaleFactor = 0.0025f;
  gains.fSignalGain = 1.0f;
  gains.fADCProgrammableGain = 20.0f;
  AdcRecord zero = plain;
  zero.fSignalGain = 0.0f;
  const Case cases[] = {
      {plain, p, 0.00030517578125f},
      {telegraph_on, p, 0.000152587890625f},
      {telegraph_off, p, 0.00030517578125f},
      // 1/0.0025 = 400, /20 = 20, *10 = 200, /32768, each rounded to single precision.
      {gains, p,
       static_cast<float>(static_cast<float>(static_cast<float>(1.0f / 0.0025f) / 20.0f) * 10.0f) /
           32768.0f},
      {zero, p, std::numeric_limits<float>::infinity()},
  };
  std::vector<AdcRecord> records;
  for (const auto& c : cases) records.push_back(c.record);
  const std::vector<float> scales = abf::channel_scales(records, p);
  ASSERT_EQ(scales.size(), records.size());
  for (std::size_t i = 0; i < scales.size(); ++i) EXPECT_EQ(scales[i], cases[i].scale) << i;

  // Raw 32767 at the plain scale with offset 0.
  const auto v = abf::channel_sweep(channel_of({32767}, 1, scales[0], 0.0f), 0);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)[0], 9.99969482421875f);
}

TEST(Offsets, InstrumentOffsetMinusSignalOffset) {
  AdcRecord r;
  r.fInstrumentOffset = 0.5f;
  r.fSignalOffset = 0.25f;
  AdcRecord s;
  s.fInstrumentOffset = -1.0f;
  s.fSignalOffset = 2.0f;
  const std::vector<AdcRecord> records{r, s};
  EXPECT_EQ(abf::channel_offsets(records), (std::vector<float>{0.25f, -3.0f}));
}

TEST(Texts, PositionsOutsideTheListGiveNan) {
  const std::vector<std::string> strings{"first", "pA"};
  struct Case {
    std::int32_t units;
    std::int32_t name;
    std::string want_units;
    std::string want_name;
  };
  const Case cases[] = {{0, 1, "first", "pA"},
                        {-1, 0, "nan", "first"},
                        {2, -5, "nan", "nan"},
                        {std::numeric_limits<std::int32_t>::max(), 1, "nan", "pA"}};
  std::vector<AdcRecord> records;
  for (const auto& c : cases) {
    AdcRecord r;
    r.lADCUnitsIndex = c.units;
    r.lADCChannelNameIndex = c.name;
    records.push_back(r);
  }
  std::map<std::uint32_t, abf::Samples> samples;
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    const std::vector<std::int16_t> r = abf::test::ramp(i + 1);
    samples[i] = std::make_shared<const abf::SampleArray>(r.begin(), r.end());
  }
  const std::vector<float> scales(records.size(), 2.0f), offsets(records.size(), 1.0f);
  const auto channels = abf::build_channels(samples, records, scales, offsets, strings, 4);
  ASSERT_EQ(channels.size(), records.size());
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    const AbfChannel& ch = channels.at(i);
    EXPECT_EQ(ch.units, cases[i].want_units) << i;
    EXPECT_EQ(ch.name, cases[i].want_name) << i;
    EXPECT_EQ(ch.data, samples.at(i));  // shared, not copied
    EXPECT_EQ(ch.sweep_count, 4u);
  }
}

// The reader gives one scale and one offset per record; a shorter list is a broken caller.
TEST(BuildChannelsDeathTest, ScalesOrOffsetsShortOfTheRecordsStop) {
  const std::vector<AdcRecord> records(2);
  const std::vector<std::string> strings{"", "pA", "first"};
  const std::vector<float> two(2, 1.0f), one(1, 1.0f);
  const std::map<std::uint32_t, abf::Samples> samples;
  EXPECT_DEATH(abf::build_channels(samples, records, one, two, strings, 1),
               "one scale and one offset per ADC record");
  EXPECT_DEATH(abf::build_channels(samples, records, two, one, strings, 1),
               "one scale and one offset per ADC record");
}

}  // namespace
