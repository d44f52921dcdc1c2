// Data sources: single files and folders of recordings merged group by group.
#include "norvane/data/data_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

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
  // The current channel comes first and the voltage channel second, and the voltage samples start
  // 1000 higher, so a test can tell which group a row came from by its first raw sample.
  s.channels = {channel(current, counting(n, tag)),
                channel(voltage, counting(n, std::int16_t(tag + 1000)))};
  // The interval sets the sampling rate: the default 100 µs gives 10 kHz, and 50 µs gives 20 kHz.
  s.sequence_interval_us = interval_us;
  return s;
}

// The raw sample behind a loaded value (default scaling: 10 V range over 32768 counts).
double raw(double value) {
  // For example, a loaded value of 0.006103515625 is 20 × 10/32768, so this returns 20. The
  // division ignores the prefix, so the result is in the counts of whatever prefix the row was
  // converted to.
  return value / (10.0 / 32768.0);
}

// Files are written in the order b, a, C, but code-point order puts "C" (0x43) before "a" and "b",
// so the rows must carry tags 10, 20, 30.
TEST(DataSource, FolderRowsFollowCodePointOrder) {
  TempFolder dir;
  dir.write("b.abf", pair_file(30, 100, "pA", "mV", 50.0f));
  dir.write("a.abf", pair_file(20, 100, "pA", "mV", 50.0f));
  dir.write("C.abf", pair_file(10, 100, "pA", "mV", 50.0f));
  auto r = load_data_source(dir.path().string());
  ASSERT_TRUE(r);
  const auto& g = std::get<GapFreeTwoUom>(*r);
  // Each of the three files adds one current row and one voltage row of 100 samples.
  ASSERT_EQ(measurement::measurement2d_shape(g.first), (Shape{3, 100}));
  ASSERT_EQ(measurement::measurement2d_shape(g.second), (Shape{3, 100}));
  const double tags[] = {10, 20, 30};
  for (Eigen::Index i = 0; i < 3; ++i) {
    EXPECT_NEAR(raw((*g.first.data)(i, 0)), tags[i], 1e-6) << i;
    EXPECT_NEAR(raw((*g.second.data)(i, 0)), tags[i] + 1000, 1e-6) << i;
  }
  // All three files use a 50 µs interval, and 1 / 50e-6 s gives 20000 Hz.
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
    // Recording is a variant, so kind is compared with its index(); -1 means load_data_source must
    // return nothing.
    int kind;  // index in Recording, or -1 for nothing
    Shape shape;
  };
  // Among these cases, 90 samples over 3 episodes give sweeps of 30. "x.ABF" is not a candidate,
  // and neither are ".abf", "x.abf2" or "y.abf.", so x.y.abf alone loads. pA beside nA merges into
  // 2 rows.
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
    // Each case gets its own fresh folder, so files from one case never leak into the next.
    TempFolder dir;
    for (const File& f : c.files) {
      // A missing spec writes plain text. Under an .abf name it is still a candidate but fails to
      // load and is skipped.
      if (f.spec)
        dir.write(f.name, *f.spec);
      else
        std::ofstream(dir.file(f.name)) << "text\n";
    }
    auto r = load_data_source(dir.path().string());
    // Whether anything loaded must agree with kind, which is checked before the result is
    // dereferenced.
    ASSERT_EQ(r.has_value(), c.kind >= 0) << c.what;
    if (!r) continue;
    EXPECT_EQ(static_cast<int>(r->index()), c.kind) << c.what;
    EXPECT_EQ(recording_shape(*r), c.shape) << c.what;
  }
}

TEST(DataSource, MergedNanoampereRowsAreInTheFirstFilesPrefix) {
  TempFolder dir;
  dir.write("a.abf", pair_file(1));
  // The second file's current channel is in nA while the first file's is in pA.
  dir.write("b.abf", pair_file(2, 100, "nA"));
  auto r = load_data_source(dir.path().string());
  const auto& g = std::get<GapFreeTwoUom>(*r);
  // The merged current group takes the first file's prefix.
  EXPECT_EQ(g.first.prefix, Prefix::Pico);
  // Tag 2 read in nA becomes 2 × 1000 = 2000 in pA. The raw helper ignores the prefix, so it
  // yields 2000.
  EXPECT_NEAR(raw((*g.first.data)(1, 0)), 2000.0, 1e-6);
}

TEST(DataSource, FolderEntriesThatAreFoldersAreSkipped) {
  TempFolder dir;
  // A folder whose name ends in .abf is listed by name but cannot be loaded.
  std::filesystem::create_directory(dir.path() / "d.abf");
  dir.write("e.abf", pair_file(5));
  auto listed = list_abf_files(dir.path());
  ASSERT_TRUE(listed);
  // The listing counts both d.abf and e.abf; only e.abf contributes a row when loading.
  EXPECT_EQ(listed->size(), 2u);
  auto r = load_data_source(dir.path().string());
  ASSERT_TRUE(r);
  EXPECT_EQ(recording_shape(*r), (Shape{1, 100}));
}

TEST(DataSource, MissingPathsAndSingleFiles) {
  TempFolder dir;
  // A missing path fails both the loader and the listing.
  EXPECT_FALSE(load_data_source(dir.file("nowhere")));
  EXPECT_FALSE(list_abf_files(dir.path() / "nowhere"));
  // A path that names a file is loaded directly even though its extension is not .abf.
  const std::string p = dir.write("one.bin", pair_file(3));
  auto r = load_data_source(p);
  ASSERT_TRUE(r);
  // Index 0 is the alternative that the folder cases of kind 0 read with std::get<GapFreeTwoUom>.
  EXPECT_EQ(r->index(), 0u);
}

// A listing that fails after some entries fails whole, with the error of the failing step; one
// that ends keeps its "abf" entries in order.
TEST(DataSource, ListingThatFailsPartWayFails) {
  using Step = std::expected<std::optional<std::filesystem::path>, std::error_code>;
  // Any error code serves here; the cases only check that the same code comes back.
  const std::error_code broken = std::make_error_code(std::errc::io_error);
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::expected<std::vector<std::filesystem::path>, std::error_code> want;
  };
  const std::vector<Case> cases = {
      {"ends",
       {Step{"d/a.abf"}, Step{"d/b.txt"}, Step{"d/c.abf"}, Step{std::nullopt}},
       std::vector<std::filesystem::path>{"d/a.abf", "d/c.abf"}},
      {"fails after entries",
       {Step{"d/a.abf"}, Step{"d/b.abf"}, std::unexpected(broken)},
       std::unexpected(broken)},
      {"fails at once", {std::unexpected(broken)}, std::unexpected(broken)},
      {"empty", {Step{std::nullopt}}, std::vector<std::filesystem::path>{}},
  };
  for (const Case& c : cases) {
    std::size_t at = 0;
    // abf_entries pulls one step at a time from the callable: a path is an entry, nullopt ends the
    // listing, and an error ends it with that error.
    const auto got = abf_entries([&] {
      // The callable must not be called again after the listing ends or fails.
      EXPECT_LT(at, c.steps.size()) << c.name << ": stepped past the end";
      // Past the last step it answers "end", so an overrun is reported by the check above instead
      // of looping.
      return at < c.steps.size() ? c.steps[at++] : Step{std::nullopt};
    });
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Only an extension of exactly "abf" after a name makes an entry a candidate; what the entry is
// (file or folder) is not asked.
TEST(DataSource, AbfEntryPathByName) {
  // As with std::filesystem extensions, a name of only a leading dot and "abf" has no extension,
  // while "..abf" does.
  const struct {
    const char* name;
    bool candidate;
  } cases[] = {
      {"x.abf", true},  {"x.y.abf", true}, {"d.abf", true},   {"x.ABF", false},
      {"x.Abf", false}, {"x.abf2", false}, {"x.abf.", false}, {".abf", false},
      {"abf", false},   {"x.txt", false},  {"xabf", false},   {"..abf", true},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    const std::filesystem::path p = dir.path() / c.name;
    // The answer is taken before anything exists at p, so it can depend only on the name.
    const auto got = abf_entry_path(p);
    EXPECT_EQ(got, c.candidate ? std::optional(p) : std::nullopt) << c.name;
    // Only after asking is the entry created, as a folder for d.abf and as a file for the rest, so
    // the listing below finds every name.
    if (c.name == std::string("d.abf"))
      std::filesystem::create_directory(p);
    else
      std::ofstream(p) << "not a recording";
  }
  // The entries of a real listing, a folder named d.abf among them, give the same answers.
  std::size_t seen = 0;
  // This time abf_entry_path gets a directory_entry instead of a bare path.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    for (const auto& c : cases) {
      if (name != c.name) continue;
      ++seen;
      EXPECT_EQ(abf_entry_path(entry), c.candidate ? std::optional(entry.path()) : std::nullopt)
          << name;
    }
  }
  // Each case name must be met exactly once in the real listing.
  EXPECT_EQ(seen, std::size(cases));
  // A listing handed over keeps exactly the candidates, in its order.
  std::vector<std::filesystem::path> steps;
  for (const auto& c : cases) steps.push_back(dir.path() / c.name);
  std::size_t at = 0;
  // list_abf_files also takes a step callable. This one hands out every case path in table order
  // and then nullopt.
  const auto listed =
      list_abf_files([&]() -> std::expected<std::optional<std::filesystem::path>, std::error_code> {
        if (at == steps.size()) return std::nullopt;
        return steps[at++];
      });
  std::vector<std::filesystem::path> want;
  for (const auto& c : cases)
    if (c.candidate) want.push_back(dir.path() / c.name);
  // Non-candidates are dropped and the remaining candidates keep the table order, with no sorting.
  EXPECT_EQ(listed, want);
}

TEST(DataSource, ListingKeepsTheSystemError) {
  TempFolder dir;
  const std::string file = dir.write("one.abf", pair_file(3));
  const struct {
    std::filesystem::path folder;
    std::errc want;
  } cases[] = {
      {dir.path() / "nowhere", std::errc::no_such_file_or_directory},
      {file, std::errc::not_a_directory},
  };
  for (const auto& c : cases) {
    // The first case names a missing folder and the second names a regular file, so each must fail
    // with its own system error code.
    const auto listed = list_abf_files(c.folder);
    ASSERT_FALSE(listed) << c.folder;
    EXPECT_EQ(listed.error(), std::make_error_code(c.want)) << c.folder;
  }
}

// A gap-free file with one channel per unit text; channel c counts up from tag + 100 c.
AbfSpec file_of(std::vector<const char*> units, std::int16_t tag, std::size_t n = 100,
                float interval_us = 100.0f) {
  // For example, {"pA", "pA", "mV", "mV"} with tag 20 gives channels starting at 20, 120, 220 and
  // 320.
  AbfSpec s;
  for (std::size_t c = 0; c < units.size(); ++c)
    s.channels.push_back(channel(units[c], counting(n, std::int16_t(tag + 100 * c))));
  s.sequence_interval_us = interval_us;
  return s;
}

// One matrix of a recording as exactly as it can be compared: shape, prefix, unit, the bits of
// every sample, and the rate that goes with it.
struct Part {
  Shape shape;
  Prefix prefix;
  measurement::Uom uom;
  // Samples are kept as bit patterns so that NaN and signed zero compare exactly, not by
  // floating-point equality.
  std::vector<std::uint64_t> bits;
  double rate;
  Prefix rate_prefix;
  // The defaulted equality compares every field, the rate and its prefix included.
  bool operator==(const Part&) const = default;
};

void add(std::vector<Part>& out, const measurement::Measurement2D& m,
         const measurement::Measurement& rate) {
  const auto& d = m.data.read();
  std::vector<std::uint64_t> bits(static_cast<std::size_t>(d.size()));
  // std::bit_cast copies the 64 bits of each double unchanged, in the matrix's storage order.
  std::transform(d.data(), d.data() + d.size(), bits.begin(),
                 [](double v) { return std::bit_cast<std::uint64_t>(v); });
  out.push_back({measurement::measurement2d_shape(m), m.prefix, m.uom, std::move(bits), rate.value,
                 rate.prefix});
}

// A sweep set adds one Part per sweep, each with that sweep's own rate; the rate passed in is not
// used.
void add(std::vector<Part>& out, const SweepSet& set, const measurement::Measurement&) {
  for (const Sweep& s : set.sweeps) add(out, s.data, s.sampling_rate);
}

// The kind of the recording followed by its parts.
std::pair<std::size_t, std::vector<Part>> parts_of(const Recording& r) {
  std::vector<Part> out;
  std::visit(
      [&](const auto& v) {
        // Kinds with a first and a second group share one sampling_rate, so both groups are
        // recorded with that same rate.
        if constexpr (requires { v.first; }) {
          add(out, v.first, v.sampling_rate);
          add(out, v.second, v.sampling_rate);
        } else {
          add(out, v.data, v.sampling_rate);
        }
      },
      r);
  // The variant index is returned too, so recordings of different kinds never compare equal.
  return {r.index(), std::move(out)};
}

// The folder as it loads when each candidate is loaded in sorted order, one after another, and
// merged into the running result pair by pair.
std::optional<Recording> one_after_another(const std::filesystem::path& folder) {
  // A listing error gives nothing, just as the loader does for a missing folder.
  auto paths = list_abf_files(folder);
  if (!paths) return std::nullopt;
  // Sorting paths orders them by name in code-point order, which is the row order the loader is
  // expected to produce.
  std::stable_sort(paths->begin(), paths->end());
  std::optional<Recording> out;
  for (const auto& p : *paths) {
    auto r = load_recording_file(p.string());
    // A candidate that fails to load is skipped and does not end the folder.
    if (!r) continue;
    // The first file that loads becomes the base that later files merge into.
    if (!out) {
      out = std::move(r);
      continue;
    }
    out = merge_recording_pair(std::move(*out), std::move(*r));
    // One refused merge makes the whole folder load nothing, even if later files would pair.
    if (!out) return std::nullopt;
  }
  return out;
}

TEST(DataSource, FolderLoadedInParallelEqualsLoadingOneAfterAnother) {
  enum class Entry { Abf, Text, CutShort, Folder };
  struct File {
    std::string name;
    Entry entry;
    AbfSpec spec{};
  };
  const auto abf = [](std::string name, AbfSpec spec) {
    return File{std::move(name), Entry::Abf, std::move(spec)};
  };
  const auto text = [](std::string name) { return File{std::move(name), Entry::Text}; };
  // Header and sections intact, the data section ends half way.
  const auto cut_short = [](std::string name, AbfSpec spec) {
    return File{std::move(name), Entry::CutShort, std::move(spec)};
  };
  const auto folder = [](std::string name) { return File{std::move(name), Entry::Folder}; };
  // These 300 samples per channel are split into 3 episodes.
  AbfSpec sweeps = file_of({"pA", "mV"}, 0, 300);
  sweeps.episodes = 3;
  std::vector<File> many;
  // Forty alike pairs tagged 0, 10, …, 390 check that a larger folder still merges in sorted
  // order.
  for (int i = 0; i < 40; ++i)
    many.push_back(abf("m" + std::to_string(i) + ".abf", pair_file(std::int16_t(10 * i))));

  struct Case {
    const char* what;
    std::vector<File> files;
    int kind;  // index in Recording, or -1 for nothing
    // The tags of the current rows in merged order (the raw first sample of each row).
    std::vector<double> current_tags;
  };
  // For example, "A1" < "a10" < "a9" < "a9.abf.abf" < "b" by code point gives tags 1, 10, 9, 3, 2.
  // In "still pair", first file (1, 1) plus (2, 2) plus (1, 1) gives current rows 1, 20, 120, 3.
  // "Stop pairing" reaches (2, 3) and is refused.
  const std::vector<Case> cases = {
      {"names in code-point order",
       {abf("a9.abf", pair_file(9)), abf("a10.abf", pair_file(10)), abf("A1.abf", pair_file(1)),
        abf("b.abf", pair_file(2)), abf("a9.abf.abf", pair_file(3))},
       0,
       {1, 10, 9, 3, 2}},
      {"unloadable entries among the files",
       {abf("a.abf", pair_file(1)), text("b.abf"), abf("c.abf", pair_file(3)), folder("d.abf"),
        cut_short("e.abf", pair_file(5)), abf("f.abf", pair_file(6)), abf("g.ABF", pair_file(7))},
       0,
       {1, 3, 6}},
      {"the first candidates load nothing",
       {text("0.abf"), cut_short("1.abf", pair_file(1)), abf("2.abf", pair_file(2)),
        abf("3.abf", pair_file(3))},
       0,
       {2, 3}},
      {"only the last candidate loads",
       {text("a.abf"), cut_short("b.abf", pair_file(2)), abf("c.abf", pair_file(3))},
       0,
       {3}},
      {"a file that fails part way between two that load",
       {abf("a.abf", pair_file(1)), cut_short("b.abf", pair_file(2)), abf("c.abf", pair_file(3))},
       0,
       {1, 3}},
      {"a file of sweeps among pairs",
       {abf("a.abf", pair_file(1)), abf("b.abf", sweeps), abf("c.abf", pair_file(3))},
       -1,
       {}},
      {"a file of sweeps before pairs",
       {abf("a.abf", sweeps), abf("b.abf", pair_file(2)), abf("c.abf", pair_file(3))},
       -1,
       {}},
      {"a file of sweeps that alone loads", {text("a.abf"), abf("b.abf", sweeps)}, 3, {}},
      {"a single-unit file among pairs",
       {abf("a.abf", pair_file(1)), abf("b.abf", file_of({"mV"}, 2)), abf("c.abf", pair_file(3))},
       -1,
       {}},
      {"row counts other than the first file's that still pair",
       {abf("a.abf", pair_file(1)), abf("b.abf", file_of({"pA", "pA", "mV", "mV"}, 20)),
        abf("c.abf", pair_file(3)), text("d.abf")},
       0,
       {1, 20, 120, 3}},
      {"row counts that stop pairing",
       {abf("a.abf", pair_file(1)), abf("b.abf", file_of({"pA", "mV", "mV"}, 2)),
        abf("c.abf", file_of({"pA", "pA", "mV"}, 3))},
       -1,
       {}},
      {"other prefixes are converted to the first file's",
       {abf("a.abf", pair_file(1)), abf("b.abf", file_of({"nA", "uV"}, 2)),
        abf("c.abf", file_of({"pA", "V"}, 3))},
       0,
       {1, 2000, 3}},
      {"a different rate in the middle",
       {abf("a.abf", pair_file(1)), abf("b.abf", pair_file(2, 100, "pA", "mV", 50.0f)),
        abf("c.abf", pair_file(3))},
       -1,
       {}},
      {"a different length at the end",
       {abf("a.abf", pair_file(1)), abf("b.abf", pair_file(2)), abf("c.abf", pair_file(3, 99))},
       -1,
       {}},
      {"many alike files", many, 0, {}},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    for (const File& f : c.files) {
      if (f.entry == Entry::Abf) {
        dir.write(f.name, f.spec);
      } else if (f.entry == Entry::Text) {
        std::ofstream(dir.file(f.name)) << "text\n";
      } else if (f.entry == Entry::Folder) {
        std::filesystem::create_directory(dir.path() / f.name);
      } else {
        // Example: pair_file(5) has 2 channels × 100 samples × 2 bytes = 400 data bytes, so the
        // last 200 bytes are left out.
        const auto bytes = *abf::testing::write_abf2(f.spec);
        const std::size_t data_bytes =
            f.spec.channels.size() * f.spec.channels[0].samples.size() * 2;
        std::ofstream(dir.file(f.name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size() - data_bytes / 2));
      }
    }
    // The sequential loader gives the reference result; load_data_source is the code under test.
    const auto expected = one_after_another(dir.path());
    const auto r = load_data_source(dir.path().string());
    // The sequential reference must itself match the case's kind before the two results are
    // compared.
    ASSERT_EQ(expected.has_value(), c.kind >= 0) << c.what;
    ASSERT_EQ(r.has_value(), expected.has_value()) << c.what;
    if (!r) continue;
    EXPECT_EQ(static_cast<int>(r->index()), c.kind) << c.what;
    // The comparison covers every shape, prefix, unit, rate and sample bit, not only the tags
    // below.
    EXPECT_TRUE(parts_of(*r) == parts_of(*expected)) << c.what;
    if (c.current_tags.empty()) continue;
    const auto& currents = std::get<GapFreeTwoUom>(*r).first.data.read();
    std::vector<double> tags;
    for (Eigen::Index i = 0; i < currents.rows(); ++i)
      tags.push_back(std::round(raw(currents(i, 0))));
    EXPECT_EQ(tags, c.current_tags) << c.what;
  }
}

TEST(DataSource, LoadRecordingsKeepsThePathsOrder) {
  TempFolder dir;
  std::vector<std::filesystem::path> paths;
  // A tag of 0 writes a text file instead, so two unloadable entries fall between the loadable
  // ones.
  for (std::int16_t tag : {5, 3, 0, 9, 1, 0, 7}) {
    // 0: a file that loads nothing
    if (tag == 0) {
      // The position is part of the name so that the two text files do not overwrite each other.
      paths.push_back(dir.file("text" + std::to_string(paths.size()) + ".abf"));
      std::ofstream(paths.back()) << "text\n";
    } else {
      paths.push_back(dir.write("f" + std::to_string(tag) + ".abf", pair_file(tag)));
    }
  }
  std::vector<double> tags;
  for (const Recording& r : load_recordings(paths))
    tags.push_back(std::round(raw((*std::get<GapFreeTwoUom>(r).first.data)(0, 0))));
  // load_recordings keeps the order of the paths it is given, without sorting, and drops the two
  // that load nothing.
  EXPECT_EQ(tags, (std::vector<double>{5, 3, 9, 1, 7}));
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
    // Merging stops at the first refusal, leaving pairwise empty.
    std::optional<Recording> pairwise = loaded[0];
    for (std::size_t i = 1; i < loaded.size() && pairwise; ++i)
      pairwise = merge_recording_pair(std::move(*pairwise), loaded[i]);
    // merge_recordings takes the first recording and then the rest as a vector.
    auto all =
        merge_recordings(loaded[0], std::vector<Recording>(loaded.begin() + 1, loaded.end()));
    ASSERT_EQ(all.has_value(), pairwise.has_value()) << f;
    if (!all) continue;
    const auto& a = std::get<GapFreeTwoUom>(*all);
    const auto& b = std::get<GapFreeTwoUom>(*pairwise);
    // Where both succeed, the stacked matrices must match entry for entry.
    EXPECT_EQ(a.first.data.read(), b.first.data.read()) << f;
    EXPECT_EQ(a.second.data.read(), b.second.data.read()) << f;
  }
}

}  // namespace
}  // namespace norvane
