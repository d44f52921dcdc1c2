// Loading one recording file into the four kinds of recording.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <fstream>
#include <string>
#include <system_error>

#include "abf_files.hpp"
#include "norvane/data/gapfree.hpp"

namespace norvane {
namespace {

using abf::testing::AbfSpec;
using measurement::BaseUnit;
using measurement::Measurement2D;
using measurement::Prefix;
using measurement::Shape;
using test::channel;
using test::counting;
using test::TempFolder;

// In these files an episode count of 0 yields a gap-free recording, and a positive count yields
// that many sweeps.
AbfSpec spec_of(std::vector<abf::testing::ChannelSpec> channels, std::uint32_t episodes = 0) {
  AbfSpec s;
  s.channels = std::move(channels);
  s.episodes = episodes;
  return s;
}

// The reader's own conversion of channel c, sweep i, widened: what every row must hold.
std::vector<double> reader_sweep(const std::string& path, std::uint32_t c, std::uint32_t i) {
  // EXPECT is used here since ASSERT macros only compile in functions returning void.
  auto file = abf::abf_open(path);
  EXPECT_TRUE(file);
  auto sweep = abf::channel_sweep(file->channels.at(c), i);
  return std::vector<double>(sweep->begin(), sweep->end());
}

// Copies row i out of the shared matrix so that whole rows can be compared with EXPECT_EQ.
std::vector<double> row(const Measurement2D& m, Eigen::Index i) {
  const auto r = m.data->row(i);
  return std::vector<double>(r.begin(), r.end());
}

TEST(LoadGapFree, CurrentAndVoltageBecomeTwoGroupsWithTheCurrentFirst) {
  TempFolder dir;
  // The file lists mV first and pA second, yet the loaded pair has the current group first.
  auto s = spec_of({channel("mV", counting(1000, -300)), channel("pA", counting(1000, 7))});
  // A nondefault scale and offset on the pA channel mean its loaded row matches only if that
  // channel's own factors are applied.
  s.channels[1].instrument_scale_factor = 0.1f;
  s.channels[1].instrument_offset = 0.25f;
  const std::string p = dir.write("r.abf", s);
  auto r = load_recording_file(p);
  ASSERT_TRUE(r);
  const auto& g = std::get<GapFreeTwoUom>(*r);
  EXPECT_EQ(g.first.prefix, Prefix::Pico);
  EXPECT_TRUE(measurement::uom_eq(g.first.uom, measurement::uom_of(BaseUnit::Ampere)));
  EXPECT_EQ(g.second.prefix, Prefix::Milli);
  EXPECT_EQ(measurement::measurement2d_shape(g.first), (Shape{1, 1000}));
  // The first group's row is file channel 1 (pA) and the second's is channel 0 (mV), each equal to
  // the reader's values exactly.
  EXPECT_EQ(row(g.first, 0), reader_sweep(p, 1, 0));
  EXPECT_EQ(row(g.second, 0), reader_sweep(p, 0, 0));
}

TEST(LoadGapFree, GroupingByUnit) {
  struct Case {
    const char* what;
    std::vector<abf::testing::ChannelSpec> channels;
    int kind;  // index in Recording, or -1 for nothing
    Shape first, second;
  };
  // Kind 0 carries two groups and a second shape, and kind 1 carries a single group. Three
  // different units, two pA beside three mV, or the nan channel alone load nothing.
  const std::vector<Case> cases = {
      {"two mV", {channel("mV", counting(50)), channel("mV", counting(50, 9))}, 1, {2, 50}, {}},
      {"pA, mV, s",
       {channel("pA", counting(50)), channel("mV", counting(50)), channel("s", counting(50))},
       -1,
       {},
       {}},
      {"only nan", {channel("", counting(50))}, -1, {}, {}},
      {"pA and two mV",
       {channel("pA", counting(1000)), channel("mV", counting(1000)),
        channel("mV", counting(1000))},
       0,
       {1, 1000},
       {2, 1000}},
      {"two pA and three mV",
       {channel("pA", counting(10)), channel("pA", counting(10)), channel("mV", counting(10)),
        channel("mV", counting(10)), channel("mV", counting(10))},
       -1,
       {},
       {}},
      // 10 entries over 3 channels: the mV channels hold 4 and 3 samples, that group is dropped.
      {"unequal mV",
       {channel("mV", counting(4)), channel("mV", counting(3)), channel("pA", counting(3))},
       1,
       {1, 3},
       {}},
      // Seconds sort after amperes, so the seconds group is first.
      {"two pA and s",
       {channel("pA", counting(30)), channel("s", counting(30)), channel("pA", counting(30))},
       0,
       {1, 30},
       {2, 30}},
      {"nan beside pA",
       {channel("nan", counting(20)), channel("pA", counting(20))},
       1,
       {1, 20},
       {}},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    auto r = load_recording_file(dir.write("g.abf", spec_of(c.channels)));
    // A recording comes back exactly when the case names a kind.
    ASSERT_EQ(r.has_value(), c.kind >= 0) << c.what;
    if (!r) continue;
    ASSERT_EQ(static_cast<int>(r->index()), c.kind) << c.what;
    // recording_shape reports the first group's rows and columns.
    EXPECT_EQ(recording_shape(*r), c.first) << c.what;
    // Only two-group recordings have a second group to check.
    if (auto* two = std::get_if<GapFreeTwoUom>(&*r)) {
      EXPECT_EQ(measurement::measurement2d_shape(two->second), c.second) << c.what;
    }
  }
}

TEST(LoadGapFree, TheLaterOfTheTwoSortedGroupsIsFirst) {
  // Groups sort volt, ampere, second, hertz, watt, decibel; `first` is the later one, whatever
  // the channel order in the file.
  struct Case {
    const char* a;
    const char* b;
    const char* first;
    const char* second;
  };
  const std::vector<Case> cases = {
      {"pA", "mV", "pA", "mV"}, {"mV", "pA", "pA", "mV"}, {"pA", "ms", "ms", "pA"},
      {"pA", "Hz", "Hz", "pA"}, {"Hz", "pA", "Hz", "pA"}, {"mV", "s", "s", "mV"},
      {"s", "mV", "s", "mV"},   {"Hz", "mV", "Hz", "mV"}, {"dB", "W", "dB", "W"},
  };
  TempFolder dir;
  // Both channels hold 40 samples, so only the units decide which group comes first.
  for (const Case& c : cases) {
    const std::string what = std::string(c.a) + " + " + c.b;
    auto r = load_recording_file(
        dir.write("u.abf", spec_of({channel(c.a, counting(40)), channel(c.b, counting(40, 3))})));
    ASSERT_TRUE(r) << what;
    const auto* two = std::get_if<GapFreeTwoUom>(&*r);
    ASSERT_NE(two, nullptr) << what;
    // The label joins prefix and unit, so "ms" shows the seconds group kept its milli prefix.
    EXPECT_EQ(measurement::measurement2d_unit_label(two->first), c.first) << what;
    EXPECT_EQ(measurement::measurement2d_unit_label(two->second), c.second) << what;
  }
}

TEST(LoadGapFree, ChannelsOfOneGroupAreConvertedToTheGroupPrefix) {
  TempFolder dir;
  const std::string p = dir.write(
      "pn.abf", spec_of({channel("pA", counting(100, 1)), channel("nA", counting(100, 5))}));
  auto r = load_recording_file(p);
  ASSERT_TRUE(r);
  // pA and nA share the ampere unit and form one group in pico.
  const auto& g = std::get<GapFreeOneUom>(*r);
  EXPECT_EQ(g.data.prefix, Prefix::Pico);
  // The pA row is already in pico and matches the reader exactly.
  EXPECT_EQ(row(g.data, 0), reader_sweep(p, 0, 0));
  const auto nano = reader_sweep(p, 1, 0);
  // The nA row is scaled by 1000 into pico, so 1 nA reads as 1000 pA.
  for (std::size_t j = 0; j < nano.size(); ++j)
    EXPECT_DOUBLE_EQ((*g.data.data)(1, Eigen::Index(j)), nano[j] * 1000.0);
}

TEST(LoadGapFree, ParallelConversionEqualsTheReadersSweep) {
  TempFolder dir;
  // 400000 samples per channel are enough to split the conversion across threads.
  auto s = spec_of({channel("mV", counting(400'000, -9000)), channel("pA", counting(400'000, 3))});
  // Nonround scale, gain and offset make exact equality depend on converting each sample with the
  // same arithmetic as the reader.
  s.channels[0].instrument_scale_factor = 0.37f;
  s.channels[0].signal_gain = 3.1f;
  s.channels[0].signal_offset = 0.123f;
  const std::string p = dir.write("big.abf", s);
  for (int threads : {1, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    auto r = load_recording_file(p);
    ASSERT_TRUE(r);
    const auto& g = std::get<GapFreeTwoUom>(*r);
    // Exact equality under one and eight threads: the split must not change any converted sample.
    EXPECT_EQ(row(g.second, 0), reader_sweep(p, 0, 0)) << threads;
    EXPECT_EQ(row(g.first, 0), reader_sweep(p, 1, 0)) << threads;
  }
}

// Sweep 0 of the channels one after another, in the order asked for and as the reader gives
// them; for equally long channels of one prefix, the samples of their group's matrix.
TEST(LoadGapFree, FirstSweepsConcatenatedInTheGivenOrder) {
  struct Case {
    const char* what;
    std::vector<abf::testing::ChannelSpec> channels;
    std::vector<std::uint32_t> order;  // channel indices handed over
    bool is_the_group;                 // the concatenation is the one group's matrix
  };
  // Repeating a channel repeats its samples, and an empty order gives an empty vector. pA and nA
  // are appended as the reader gives them, without conversion to one prefix.
  const std::vector<Case> cases = {
      {"two mV", {channel("mV", counting(60, -7)), channel("mV", counting(60, 40))}, {0, 1}, true},
      {"pA and mV, reversed",
       {channel("pA", counting(60, 3)), channel("mV", counting(60, -20))},
       {1, 0},
       false},
      {"pA and nA, not converted",
       {channel("pA", counting(60, 1)), channel("nA", counting(60, 5))},
       {0, 1},
       false},
      {"one channel twice", {channel("mV", counting(30, 2))}, {0, 0}, false},
      {"no channel", {channel("mV", counting(30))}, {}, false},
  };
  for (const Case& c : cases) {
    // A fresh folder per case keeps each file apart.
    TempFolder dir;
    const std::string p = dir.write("c.abf", spec_of(c.channels));
    auto file = abf::abf_open(p);
    ASSERT_TRUE(file) << c.what;
    // These pointers point into file->channels and stay valid while file lives in this iteration.
    std::vector<const abf::AbfChannel*> channels;
    std::vector<double> want;
    for (std::uint32_t i : c.order) {
      channels.push_back(&file->channels.at(i));
      const auto sweep = reader_sweep(p, i, 0);
      want.insert(want.end(), sweep.begin(), sweep.end());
    }
    // The result must equal the reader's sweeps, appended in the order given.
    const std::vector<double> got = concat_first_sweeps(channels);
    EXPECT_EQ(got, want) << c.what;
    if (c.is_the_group) {
      const auto groups = gap_free_groups(*file);
      ASSERT_EQ(groups.size(), 1u) << c.what;
      // The group's matrix, read as one flat array, equals the concatenation, so it stores each
      // row's samples together, row after row.
      const auto& m = groups.front().data.read();
      EXPECT_EQ(got, std::vector<double>(m.data(), m.data() + m.size())) << c.what;
    }
  }
}

TEST(LoadSweeps, CurrentAndVoltageSets) {
  TempFolder dir;
  // 1003 samples in 5 sweeps: 200 each, the last 203.
  const std::string p = dir.write(
      "s.abf", spec_of({channel("pA", counting(1003)), channel("mV", counting(1003, 40))}, 5));
  auto r = load_recording_file(p);
  ASSERT_TRUE(r);
  const auto& s = std::get<SweepsTwoUom>(*r);
  ASSERT_EQ(s.first.sweeps.size(), 5u);
  ASSERT_EQ(s.second.sweeps.size(), 5u);
  EXPECT_EQ(sweep_set_unit_text(s.first), "pA");
  EXPECT_EQ(sweep_set_unit_text(s.second), "mV");
  // The last sweep takes the 3 samples left over: 200+3 = 203.
  EXPECT_EQ(measurement::measurement2d_shape(s.first.sweeps[4].data), (Shape{1, 203}));
  // The mV set's sweep 3 is file channel 1's sweep 3, and the pA set's sweep 4 is channel 0's.
  EXPECT_EQ(row(s.second.sweeps[3].data, 0), reader_sweep(p, 1, 3));
  EXPECT_EQ(row(s.first.sweeps[4].data, 0), reader_sweep(p, 0, 4));
}

TEST(LoadSweeps, KindsByLetter) {
  struct Case {
    const char* what;
    std::vector<abf::testing::ChannelSpec> channels;
    int kind;
  };
  // Index 2 is the single-set sweep recording. A lone Hz channel or the nan channel gives none.
  const std::vector<Case> cases = {
      {"mV only", {channel("mV", counting(30))}, 2},
      {"two pA", {channel("pA", counting(30)), channel("pA", counting(30))}, 2},
      {"Hz only", {channel("Hz", counting(30))}, -1},
      {"nan only", {channel("", counting(30))}, -1},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    auto r = load_recording_file(dir.write("k.abf", spec_of(c.channels, 3)));
    ASSERT_EQ(r.has_value(), c.kind >= 0) << c.what;
    if (r) {
      EXPECT_EQ(static_cast<int>(r->index()), c.kind) << c.what;
    }
  }
  auto v = load_recording_file(dir.write("v.abf", spec_of({channel("mV", counting(30))}, 3)));
  // The set's unit text joins its prefix and unit.
  EXPECT_EQ(sweep_set_unit_text(std::get<SweepsOneUom>(*v).data), "mV");
}

TEST(LoadSweeps, ChannelsOfOneSetAreConvertedToTheSetPrefix) {
  TempFolder dir;
  const std::string p = dir.write(
      "pm.abf", spec_of({channel("pA", counting(40)), channel("nA", counting(40, 2))}, 4));
  auto r = load_recording_file(p);
  const auto& set = std::get<SweepsOneUom>(*r).data;
  const auto nano = reader_sweep(p, 1, 2);
  EXPECT_EQ(set.sweeps[2].data.prefix, Prefix::Pico);
  // Row 1, the nA channel, is scaled by 1000 into the set's pico prefix.
  for (std::size_t j = 0; j < nano.size(); ++j)
    EXPECT_DOUBLE_EQ((*set.sweeps[2].data.data)(1, Eigen::Index(j)), nano[j] * 1000.0);
}

TEST(LoadSweeps, VariableLengthEventDrivenFilesLoadNothing) {
  TempFolder dir;
  // The same channel and sample count load nothing in mode 1 and three sweeps in mode 2.
  for (const std::int16_t mode : {1, 2}) {
    auto s = spec_of({channel("pA", counting(3540 + 70040 + 16040))}, 3);
    s.operation_mode = mode;
    auto r = load_recording_file(dir.write("event.abf", s));
    ASSERT_EQ(r.has_value(), mode == 2) << mode;
    if (r) {
      EXPECT_EQ(std::get<SweepsOneUom>(*r).data.sweeps.size(), 3u);
    }
  }
}

TEST(LoadSweeps, MoreSweepsThanSamplesLoadNothing) {
  TempFolder dir;
  // 3 samples cannot fill 5 sweeps, while 5 samples give one per sweep.
  EXPECT_FALSE(load_recording_file(dir.write("few.abf", spec_of({channel("pA", counting(3))}, 5))));
  EXPECT_TRUE(load_recording_file(dir.write("ok.abf", spec_of({channel("pA", counting(5))}, 5))));
}

TEST(LoadRecording, SamplingRateAtEveryLevel) {
  TempFolder dir;
  for (std::uint32_t episodes : {0u, 4u}) {
    auto s = spec_of({channel("pA", counting(100)), channel("mV", counting(100))}, episodes);
    // A 50 µs interval is 1e6/50 = 20000 Hz.
    s.sequence_interval_us = 50.0f;
    auto r = load_recording_file(dir.write("rate.abf", s));
    ASSERT_TRUE(r);
    std::vector<measurement::Measurement> rates{recording_sampling_rate(*r)};
    // Only sweep recordings carry set and sweep rates. With 0 episodes, just the recording's rate
    // is checked.
    if (auto* sw = std::get_if<SweepsTwoUom>(&*r)) {
      for (const SweepSet* set : {&sw->first, &sw->second}) {
        rates.push_back(set->sampling_rate);
        for (const Sweep& x : set->sweeps) rates.push_back(x.sampling_rate);
      }
    }
    for (const auto& rate : rates) {
      EXPECT_EQ(rate.value, 20000.0);
      EXPECT_EQ(rate.prefix, Prefix::None);
      EXPECT_TRUE(measurement::uom_eq(rate.uom, measurement::uom_of(BaseUnit::Hertz)));
    }
  }
}

TEST(LoadRecording, UnreadablePathsLoadNothing) {
  TempFolder dir;
  // A missing path fails with the path error, not a reader error.
  auto missing = open_recording(dir.file("missing.abf"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()), "Path does not exist");
  EXPECT_FALSE(load_recording_file(dir.file("missing.abf")));

  // The text file exists but is not a recording, so the reader rejects it.
  std::ofstream(dir.file("notes.abf")) << "not a recording\n";
  auto text = open_recording(dir.file("notes.abf"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, OpenRecordingErrorKind::Reader);
  EXPECT_FALSE(load_recording_file(dir.file("notes.abf")));

  // Every metadata failure gives the one text and keeps the system's reason beside it.
  const struct {
    std::string path;
    std::errc want;
  } unreadable[] = {
      {dir.file("missing.abf"), std::errc::no_such_file_or_directory},
      {dir.file("notes.abf") + "/inner.abf", std::errc::not_a_directory},
      {dir.file(std::string(300, 'x')), std::errc::filename_too_long},
  };
  // Each path fails at the metadata step with its own system error: the missing file, a path that
  // goes through notes.abf as if it were a folder, and a 300-character file name.
  for (const auto& c : unreadable) {
    auto opened = open_recording(c.path);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().kind, OpenRecordingErrorKind::PathDoesNotExist) << c.path;
    // Kind and message are the same for all three, while os_error keeps the system's own code.
    EXPECT_EQ(opened.error().os_error, std::make_error_code(c.want)) << c.path;
    EXPECT_EQ(message(opened.error()), "Path does not exist") << c.path;
  }

  // Single paths are not tested for their extension.
  EXPECT_TRUE(load_recording_file(dir.write("data.bin", spec_of({channel("mV", counting(10))}))));
}

}  // namespace
}  // namespace norvane
