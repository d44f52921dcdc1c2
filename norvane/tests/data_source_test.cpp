// Data sources: single files and folders of recordings merged group by group.
#include "norvane/data/data_source.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "abf_files.hpp"
#include "norvane/data/gapfree.hpp"

namespace norvane {
namespace {

using abf::testing::AbfSpec;
using measurement::Prefix;
using measurement::Shape;
using test::channel;
using test::counting;
using test::TempFolder;

// A gap-free file: one current channel and one voltage channel whose first samples carry tag.
AbfSpec pair_file(std::int16_t tag, std::size_t n = 100, const char* current = "pA",
                  const char* voltage = "mV", float interval_us = 100.0f) {
  AbfSpec s;
  s.channels = {channel(current, counting(n, tag)),
                channel(voltage, counting(n, std::int16_t(tag + 1000)))};
  s.sequence_interval_us = interval_us;
  return s;
}

// The raw sample behind a loaded value (default scaling: 10 V range over 32768 counts).
double raw(double value) {
  return value / (10.0 / 32768.0);
}

TEST(DataSource, FolderRowsFollowCodePointOrder) {
  TempFolder dir;
  dir.write("b.abf", pair_file(30, 100, "pA", "mV", 50.0f));
  dir.write("a.abf", pair_file(20, 100, "pA", "mV", 50.0f));
  dir.write("C.abf", pair_file(10, 100, "pA", "mV", 50.0f));
  auto r = load_data_source(dir.path().string());
  ASSERT_TRUE(r);
  const auto& g = std::get<GapFreeTwoUom>(*r);
  ASSERT_EQ(measurement::measurement2d_shape(g.first), (Shape{3, 100}));
  ASSERT_EQ(measurement::measurement2d_shape(g.second), (Shape{3, 100}));
  const double tags[] = {10, 20, 30};
  for (Eigen::Index i = 0; i < 3; ++i) {
    EXPECT_NEAR(raw((*g.first.data)(i, 0)), tags[i], 1e-6) << i;
    EXPECT_NEAR(raw((*g.second.data)(i, 0)), tags[i] + 1000, 1e-6) << i;
  }
  EXPECT_EQ(g.sampling_rate.value, 20000.0);
}

TEST(DataSource, FolderOutcomes) {
  struct File {
    std::string name;
    std::optional<AbfSpec> spec;  // none: a text file
  };
  AbfSpec sweeps;
  sweeps.channels = {channel("pA", counting(90))};
  sweeps.episodes = 3;
  AbfSpec single_v;
  single_v.channels = {channel("mV", counting(100))};
  struct Case {
    const char* what;
    std::vector<File> files;
    int kind;  // index in Recording, or -1 for nothing
    Shape shape;
  };
  const std::vector<Case> cases = {
      {"one file of sweeps", {{"s.abf", sweeps}}, 2, {1, 30}},
      {"two single-group files", {{"a.abf", single_v}, {"b.abf", single_v}}, -1, {}},
      {"a sweeps file beside a pair", {{"a.abf", pair_file(1)}, {"b.abf", sweeps}}, -1, {}},
      {"1000 and 2000 samples",
       {{"a.abf", pair_file(1, 1000)}, {"b.abf", pair_file(2, 2000)}},
       -1,
       {}},
      {"no lower-case abf", {{"x.ABF", pair_file(1)}, {"notes.txt", std::nullopt}}, -1, {}},
      {"a broken file is skipped", {{"a.abf", std::nullopt}, {"b.abf", pair_file(1)}}, 0, {1, 100}},
      {"names that are not candidates",
       {{"x.y.abf", pair_file(1)},
        {".abf", pair_file(2)},
        {"x.abf2", pair_file(3)},
        {"y.abf.", pair_file(4)}},
       0,
       {1, 100}},
      {"different rates",
       {{"a.abf", pair_file(1)}, {"b.abf", pair_file(2, 100, "pA", "mV", 50.0f)}},
       -1,
       {}},
      // pA with Hz sorts to (Hz, pA): the first group's unit differs from the first file's.
      {"different units",
       {{"a.abf", pair_file(1)}, {"b.abf", pair_file(2, 100, "pA", "Hz")}},
       -1,
       {}},
      {"pA beside nA", {{"a.abf", pair_file(1)}, {"b.abf", pair_file(2, 100, "nA")}}, 0, {2, 100}},
      {"empty folder", {}, -1, {}},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    for (const File& f : c.files) {
      if (f.spec)
        dir.write(f.name, *f.spec);
      else
        std::ofstream(dir.file(f.name)) << "text\n";
    }
    auto r = load_data_source(dir.path().string());
    ASSERT_EQ(r.has_value(), c.kind >= 0) << c.what;
    if (!r) continue;
    EXPECT_EQ(static_cast<int>(r->index()), c.kind) << c.what;
    EXPECT_EQ(recording_shape(*r), c.shape) << c.what;
  }
}

TEST(DataSource, MergedNanoampereRowsAreInTheFirstFilesPrefix) {
  TempFolder dir;
  dir.write("a.abf", pair_file(1));
  dir.write("b.abf", pair_file(2, 100, "nA"));
  auto r = load_data_source(dir.path().string());
  const auto& g = std::get<GapFreeTwoUom>(*r);
  EXPECT_EQ(g.first.prefix, Prefix::Pico);
  EXPECT_NEAR(raw((*g.first.data)(1, 0)), 2000.0, 1e-6);
}

TEST(DataSource, FolderEntriesThatAreFoldersAreSkipped) {
  TempFolder dir;
  std::filesystem::create_directory(dir.path() / "d.abf");
  dir.write("e.abf", pair_file(5));
  auto listed = list_abf_files(dir.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  auto r = load_data_source(dir.path().string());
  ASSERT_TRUE(r);
  EXPECT_EQ(recording_shape(*r), (Shape{1, 100}));
}

TEST(DataSource, MissingPathsAndSingleFiles) {
  TempFolder dir;
  EXPECT_FALSE(load_data_source(dir.file("nowhere")));
  EXPECT_FALSE(list_abf_files(dir.path() / "nowhere"));
  const std::string p = dir.write("one.bin", pair_file(3));
  auto r = load_data_source(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index(), 0u);
}

TEST(MergeRecordings, OneStackingEqualsMergingPairByPair) {
  TempFolder dir;
  // Row counts (first, second): (1, 1), (1, 2), (2, 1). Pair by pair the second step gives
  // (2, 3), which is refused; stacking all at once must refuse as well, not accept (4, 4).
  AbfSpec one_two;
  one_two.channels = {channel("pA", counting(50)), channel("mV", counting(50)),
                      channel("mV", counting(50))};
  AbfSpec two_one;
  two_one.channels = {channel("pA", counting(50)), channel("pA", counting(50)),
                      channel("mV", counting(50))};
  AbfSpec one_one = pair_file(0, 50);
  const std::vector<std::vector<AbfSpec>> folders = {
      {one_one, one_two, two_one},
      {one_one, pair_file(3, 50), pair_file(4, 50), pair_file(5, 50)},
      {one_two, one_two},
  };
  for (std::size_t f = 0; f < folders.size(); ++f) {
    std::vector<Recording> loaded;
    for (std::size_t i = 0; i < folders[f].size(); ++i)
      loaded.push_back(
          *load_recording_file(dir.write("m" + std::to_string(i) + ".abf", folders[f][i])));
    std::optional<Recording> pairwise = loaded[0];
    for (std::size_t i = 1; i < loaded.size() && pairwise; ++i)
      pairwise = merge_recording_pair(std::move(*pairwise), loaded[i]);
    auto all =
        merge_recordings(loaded[0], std::vector<Recording>(loaded.begin() + 1, loaded.end()));
    ASSERT_EQ(all.has_value(), pairwise.has_value()) << f;
    if (!all) continue;
    const auto& a = std::get<GapFreeTwoUom>(*all);
    const auto& b = std::get<GapFreeTwoUom>(*pairwise);
    EXPECT_EQ(a.first.data.read(), b.first.data.read()) << f;
    EXPECT_EQ(a.second.data.read(), b.second.data.read()) << f;
  }
}

}  // namespace
}  // namespace norvane
