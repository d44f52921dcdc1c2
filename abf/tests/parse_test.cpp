// Parsing synthetic files: signatures, header fields, section layouts and the de-interleaving.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "abf/data_section.hpp"
#include "test_support.hpp"

namespace {

using abf::AbfError;
using abf::testing::AbfSpec;
using abf::testing::ChannelSpec;
using namespace abf::test;

AbfSpec one_channel(std::size_t samples) {
  AbfSpec spec;
  spec.channels = {ChannelSpec{.name = "Im", .units = "pA", .samples = ramp(samples)}};
  return spec;
}

TEST(Signature, DecidesBetweenParsingAndTheTwoRefusals) {
  struct Case {
    std::vector<std::uint8_t> head;
    std::optional<AbfError> error;
  };
  auto good = bytes_of(one_channel(4));
  auto with_sig = [&](const char* sig) {
    auto b = good;
    std::memcpy(b.data(), sig, 4);
    return b;
  };
  const Case cases[] = {
      {good, std::nullopt},
      {with_sig("abf2"), AbfError::IncorrectFileType},
      {with_sig("ABF "), AbfError::Version1},
      {with_sig("ABF1"), AbfError::IncorrectFileType},
      {{'A', 'B', 'F'}, AbfError::IncorrectFileType},
      {{}, AbfError::IncorrectFileType},
  };
  for (const auto& c : cases) {
    const auto f = parse(c.head);
    if (!c.error) {
      EXPECT_TRUE(f.has_value());
    } else {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error(), *c.error);
    }
  }
  EXPECT_EQ(abf::message(AbfError::IncorrectFileType), "Incorrect file type");
}

TEST(Header, ShortFilesAreRejected) {
  auto b = bytes_of(one_channel(4));
  b.resize(100);
  ASSERT_FALSE(parse(b).has_value());
  EXPECT_EQ(parse(b).error(), AbfError::HeaderTooShort);

  // A data section that ends one byte past the end of the file.
  auto c = bytes_of(one_channel(4));
  c.pop_back();
  ASSERT_FALSE(parse(c).has_value());
  EXPECT_EQ(parse(c).error(), AbfError::DataBeyondEnd);
}

TEST(Header, OnlyTheFloatFormatIsRefused) {
  // 1 announces 32-bit floats; any other value is read as 16-bit samples, unconsulted.
  const std::int16_t formats[] = {0, 2, -1, 3, 32767, -32768};
  for (const std::int16_t format : formats) {
    AbfSpec spec = one_channel(4);
    spec.data_format = format;
    const auto f = parse(bytes_of(spec));
    ASSERT_TRUE(f.has_value()) << format;
    EXPECT_EQ(samples_of(f->channels.at(0)), abf::test::ramp(4)) << format;
  }
  AbfSpec spec = one_channel(4);
  spec.data_format = 1;
  const auto f = parse(bytes_of(spec));
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error(), AbfError::FloatSamples);
}

TEST(Protocol, VariableLengthEventDrivenSweepsAreRefused) {
  // Three event-driven sweeps of 3,540, 70,040 and 16,040 samples, one after another.
  std::vector<std::int16_t> samples;
  for (const std::size_t n : {3540u, 70040u, 16040u}) {
    const auto sweep = abf::test::ramp(n, static_cast<std::int16_t>(samples.size() % 1000));
    samples.insert(samples.end(), sweep.begin(), sweep.end());
  }
  struct Case {
    std::optional<std::int16_t> mode;
    bool read;
  };
  // 1 is variable-length event-driven; 2 fixed-length event-driven, 3 gap-free, 4 oscilloscope,
  // 5 episodic; the writer's default for a file of sweeps is 5.
  const Case cases[] = {{1, false}, {2, true}, {3, true}, {4, true}, {5, true}, {{}, true}};
  for (const Case& c : cases) {
    AbfSpec spec;
    spec.channels = {abf::test::unnamed(samples)};
    spec.episodes = 3;
    spec.operation_mode = c.mode;
    const auto f = parse(bytes_of(spec));
    const int mode = c.mode.value_or(-1);
    ASSERT_EQ(f.has_value(), c.read) << mode;
    if (!f) {
      EXPECT_EQ(f.error(), AbfError::VariableLengthSweeps) << mode;
      continue;
    }
    // Read as before: all samples, cut into three sweeps of 89,620 div 3 (the last the rest).
    EXPECT_EQ(f->sweep_count, 3u) << mode;
    EXPECT_EQ(samples_of(f->channels.at(0)), samples) << mode;
    EXPECT_EQ(channel_sweep_raw(f->channels.at(0), 0)->size(), 29873u) << mode;
    EXPECT_EQ(channel_sweep_raw(f->channels.at(0), 2)->size(), 29874u) << mode;
  }
}

TEST(Header, EpisodesGiveTheSweepCount) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1}, {1, 1}, {3, 3}, {7, 7}};
  for (const auto& [episodes, sweeps] : cases) {
    AbfSpec spec = one_channel(21);
    spec.episodes = episodes;
    const auto f = parse(bytes_of(spec));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->sweep_count, sweeps);
    EXPECT_EQ(f->channels.at(0).sweep_count, sweeps);
  }
}

TEST(Header, SampleRateIsOneSinglePrecisionDivision) {
  const std::pair<float, float> cases[] = {{100.0f, 10000.0f},
                                           {50.0f, 20000.0f},
                                           {2480.0f, 1000000.0f / 2480.0f},
                                           {0.0f, std::numeric_limits<float>::infinity()}};
  for (const auto& [interval, rate] : cases) {
    AbfSpec spec = one_channel(4);
    spec.sequence_interval_us = interval;
    const auto f = parse(bytes_of(spec));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->sample_rate, rate) << interval;
  }
}

TEST(Channels, NoAdcRecordsGiveNoChannelsAndNoError) {
  const auto f = parse(bytes_of(AbfSpec{}));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->channel_count, 0u);
  EXPECT_TRUE(f->channels.empty());
}

TEST(Channels, OnlyTheFirst82BytesOfAnAdcRecordMustBeInTheFile) {
  // A record width larger than the whole file: the one record's 82 bytes still lie inside.
  auto b = bytes_of(one_channel(4));
  poke<std::uint32_t>(b, abf::testing::adc_entry_offset + 4,
                      static_cast<std::uint32_t>(b.size() + 1));
  const auto f = parse(b);
  ASSERT_TRUE(f.has_value()) << abf::message(f.error());
  EXPECT_EQ(f->channels.at(0).name, "Im");
  EXPECT_EQ(samples_of(f->channels.at(0)), ramp(4));
}

TEST(Channels, AdcRecordsPackedAtTheNarrowestWidthAreRead) {
  // Three records moved together at a width of 82 bytes, the 82 that are read of each: every
  // record is read at its own place; one byte narrower and they would overlap.
  AbfSpec spec;
  spec.channels = {
      ChannelSpec{.name = "Vm", .units = "mV", .samples = ramp(3), .signal_gain = 2.0f},
      ChannelSpec{.name = "Im", .units = "pA", .samples = ramp(3, 50), .signal_offset = 0.5f},
      ChannelSpec{.name = "Ix", .units = "nA", .samples = ramp(3, -9)},
  };
  const auto written = bytes_of(spec);
  const std::size_t adc = 2 * 512;
  const std::size_t written_width = 128;  // the writer's record width
  struct Case {
    std::uint32_t width;
    bool read;
  };
  for (const Case c : {Case{82, true}, Case{81, false}}) {
    SCOPED_TRACE("records of " + std::to_string(c.width) + " bytes");
    auto b = written;
    for (std::size_t r = 0; r < spec.channels.size(); ++r)
      std::memmove(b.data() + adc + r * c.width, written.data() + adc + r * written_width, 82);
    poke<std::uint32_t>(b, abf::testing::adc_entry_offset + 4, c.width);
    const auto f = parse(b);
    if (!c.read) {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error(), AbfError::AdcRecordTooSmall);
      continue;
    }
    ASSERT_TRUE(f.has_value()) << abf::message(f.error());
    // Exactly what the file as written gives, where the records lie 128 bytes apart.
    const auto want = parse(written);
    ASSERT_TRUE(want.has_value());
    ASSERT_EQ(f->channel_count, 3u);
    for (const auto& [index, w] : want->channels) {
      const auto& got = f->channels.at(index);
      EXPECT_EQ(got.name, w.name) << index;
      EXPECT_EQ(got.units, w.units) << index;
      EXPECT_EQ(got.scale, w.scale) << index;
      EXPECT_EQ(got.offset, w.offset) << index;
      EXPECT_EQ(samples_of(got), samples_of(w)) << index;
    }
    EXPECT_EQ(f->channels.at(2).name, "Ix");
    EXPECT_EQ(f->channels.at(1).offset, -0.5f);
  }
}

TEST(Channels, NamesUnitsAndScalingComeFromTheFile) {
  AbfSpec spec;
  spec.sequence_interval_us = 50.0f;
  spec.channels = {
      ChannelSpec{.name = "Potential", .units = "mV", .samples = ramp(5), .signal_gain = 2.0f},
      ChannelSpec{.name = "I_Com",
                  .units = "pA",
                  .samples = ramp(5, 100),
                  .instrument_offset = 0.5f,
                  .signal_offset = 0.25f},
      ChannelSpec{.name = "", .units = "", .samples = ramp(5, -7)},
      ChannelSpec{.name = "on",
                  .units = "pA",
                  .samples = ramp(5),
                  .telegraph_enable = 1,
                  .telegraph_addit_gain = 2.0f},
      ChannelSpec{.name = "off",
                  .units = "pA",
                  .samples = ramp(5),
                  .telegraph_enable = 0,
                  .telegraph_addit_gain = 50.0f},
  };
  const auto f = parse(bytes_of(spec));
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->channel_count, 5u);
  const auto& ch = f->channels;
  EXPECT_EQ(ch.at(0).name, "Potential");
  EXPECT_EQ(ch.at(0).units, "mV");
  EXPECT_EQ(ch.at(0).scale, 0.000152587890625f);
  EXPECT_EQ(ch.at(1).name, "I_Com");
  EXPECT_EQ(ch.at(1).units, "pA");
  EXPECT_EQ(ch.at(1).offset, 0.25f);
  EXPECT_EQ(ch.at(2).name, "nan");
  EXPECT_EQ(ch.at(2).units, "nan");
  EXPECT_EQ(samples_of(ch.at(1)), ramp(5, 100));
  EXPECT_EQ(samples_of(ch.at(2)), ramp(5, -7));
  // The telegraph gain divides the scale only when the telegraph is enabled.
  EXPECT_EQ(ch.at(3).scale, 0.000152587890625f);
  EXPECT_EQ(ch.at(4).scale, 0.00030517578125f);
  EXPECT_EQ(f->sample_rate, 20000.0f);
}

TEST(DataSection, TenEntriesOverThreeChannels) {
  AbfSpec spec;
  spec.channels = {unnamed({0, 3, 6, 9}), unnamed({1, 4, 7}), unnamed({2, 5, 8})};
  const auto f = parse(bytes_of(spec));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(samples_of(f->channels.at(0)), (std::vector<std::int16_t>{0, 3, 6, 9}));
  EXPECT_EQ(samples_of(f->channels.at(1)), (std::vector<std::int16_t>{1, 4, 7}));
  EXPECT_EQ(samples_of(f->channels.at(2)), (std::vector<std::int16_t>{2, 5, 8}));
}

TEST(DataSection, WideEntriesYieldTheirFirstTwoBytes) {
  AbfSpec spec;
  spec.data_entry_size = 4;  // the writer fills bytes 2 and 3 with 0xAB
  spec.channels = {unnamed({-1, 2, -32768}), unnamed({32767, 0})};
  const auto f = parse(bytes_of(spec));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(samples_of(f->channels.at(0)), (std::vector<std::int16_t>{-1, 2, -32768}));
  EXPECT_EQ(samples_of(f->channels.at(1)), (std::vector<std::int16_t>{32767, 0}));
}

TEST(DataSection, EntrySizesBelowTwoAreRejected) {
  for (std::uint32_t size : {0u, 1u}) {
    auto b = bytes_of(one_channel(4));
    poke<std::uint32_t>(b, abf::testing::data_entry_offset + 4, size);
    const auto f = parse(b);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error(), AbfError::DataEntryTooSmall);
  }
}

// The parallel gathering must give exactly the arrays of a sequential pass, on each of its
// paths (one channel, two channels, any count, wide entries) and with partial last frames.
TEST(DataSection, ParallelGatherEqualsSequentialPass) {
  struct Case {
    std::uint32_t channels;
    std::uint32_t entry_size;
    std::size_t entries;
  };
  const Case cases[] = {{1, 2, 300001}, {2, 2, 400001}, {3, 2, 350002},
                        {5, 6, 200003}, {2, 4, 131073}, {1, 3, 70001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, entry size " +
                 std::to_string(c.entry_size));
    std::vector<std::uint8_t> content(512 + c.entries * c.entry_size);
    for (std::size_t i = 512; i < content.size(); ++i) {
      content[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    }
    const abf::SectionInfo section{1, c.entry_size, c.entries};
    const auto got =
        abf::read_data_section(abf::Bytes(content.data(), content.size()), section, c.channels);
    ASSERT_TRUE(got.has_value());
    std::vector<std::vector<std::int16_t>> want(c.channels);
    for (std::size_t k = 0; k < c.entries; ++k) {
      std::int16_t s;
      std::memcpy(&s, content.data() + 512 + k * c.entry_size, 2);
      want[k % c.channels].push_back(s);
    }
    ASSERT_EQ(got->size(), c.channels);
    for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
      EXPECT_EQ(std::vector<std::int16_t>(got->at(ch)->begin(), got->at(ch)->end()), want[ch]);
    }
  }
}

TEST(DataSection, SixtyFourBitEntryCountsDoNotWrap) {
  // A count whose low 32 bits are small: read as 64 bits it lies far beyond the file.
  auto b = bytes_of(one_channel(4));
  poke<std::uint64_t>(b, abf::testing::data_entry_offset + 8, (std::uint64_t{1} << 32) | 4u);
  const auto f = parse(b);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error(), AbfError::DataBeyondEnd);
}

TEST(Strings, TheWorkedExample) {
  // "\0\0A\0 B \0C\0D\0pA\0": the string list is D, pA.
  const std::string raw("\0\0A\0 B \0C\0D\0pA\0", 15);
  AbfSpec spec = one_channel(4);
  spec.raw_strings = std::vector<std::uint8_t>(raw.begin(), raw.end());
  auto b = bytes_of(spec);
  const std::size_t adc = 2 * 512;
  poke<std::int32_t>(b, adc + 74, 0);  // name: position 0
  poke<std::int32_t>(b, adc + 78, 1);  // units: position 1
  auto f = parse(b);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->channels.at(0).name, "D");
  EXPECT_EQ(f->channels.at(0).units, "pA");

  poke<std::int32_t>(b, adc + 78, 2);  // equal to the number of texts
  f = parse(b);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->channels.at(0).units, "nan");
}

TEST(Open, ReadsAFileAndReportsSystemErrors) {
  const auto dir = std::filesystem::temp_directory_path() / "abf_open_test";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "one.abf").string();
  ASSERT_FALSE(abf::testing::write_abf2_file(one_channel(6), path));
  const auto f = abf::abf_open(path);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->path, path);
  EXPECT_EQ(samples_of(f->channels.at(0)), ramp(6));

  const auto missing = abf::abf_open((dir / "missing.abf").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, AbfError::Os);
  EXPECT_EQ(missing.error().os_error, std::errc::no_such_file_or_directory);

  const auto folder = abf::abf_open(dir.string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, AbfError::Os);

  // A named pipe without a writer would block a plain open() for ever.
  const std::string pipe = (dir / "pipe.abf").string();
  std::filesystem::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto fifo = abf::abf_open(pipe);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().kind, AbfError::Os);
  std::filesystem::remove(pipe);
  const auto device = abf::abf_open("/dev/zero");
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().kind, AbfError::Os);

  const std::string empty = (dir / "empty.abf").string();
  std::ofstream{empty};
  const auto e = abf::abf_open(empty);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind, AbfError::IncorrectFileType);
  std::filesystem::remove_all(dir);
}

}  // namespace
