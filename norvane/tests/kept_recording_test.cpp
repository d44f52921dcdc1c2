// Recordings kept as their file's samples: widened, they give back exactly the doubles that
// the evaluation of the same expression gives; the cost of a file of sweeps from its header.
#include "norvane/data/kept_recording.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "abf_files.hpp"
#include "memory/memory.hpp"
#include "norvane/data/gapfree.hpp"
#include "norvane/evaluator.hpp"
#include "norvane/kept_value.hpp"

namespace norvane {
namespace {

using abf::testing::AbfSpec;
using measurement::Measurement2D;
using test::channel;
using test::claimed_header;
using test::counting;
using test::TempFolder;

// Samples that differ from one another, so a shifted or swapped window shows.
std::vector<std::int16_t> noise(std::size_t n, unsigned seed) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::int16_t>(((i + seed) * 2654435761u >> 13) & 0x7FFF) - 16000;
  return v;
}

AbfSpec spec_of(std::vector<abf::testing::ChannelSpec> channels, std::uint32_t episodes = 0) {
  AbfSpec s;
  s.channels = std::move(channels);
  s.episodes = episodes;
  s.sequence_interval_us = 250.0f;  // 4 kHz
  return s;
}

// Scales and offsets that make single-precision rounding visible, and a second prefix in one
// group.
abf::testing::ChannelSpec scaled(std::string units, std::size_t n, unsigned seed) {
  auto c = channel(std::move(units), noise(n, seed));
  c.instrument_scale_factor = 0.37f + 0.01f * static_cast<float>(seed);
  c.instrument_offset = 0.1f * static_cast<float>(seed);
  c.signal_offset = 0.03f;
  return c;
}

bool same_matrix(const Measurement2D& a, const Measurement2D& b) {
  if (a.prefix != b.prefix || a.uom.units != b.uom.units) return false;
  if (a.data->rows() != b.data->rows() || a.data->cols() != b.data->cols()) return false;
  // Bit for bit: the widening must be the loader's arithmetic, not merely close to it.
  return a.data->size() == 0 ||
         std::memcmp(a.data->data(), b.data->data(), sizeof(double) * a.data->size()) == 0;
}

bool same_sweeps(const SweepSet& a, const SweepSet& b) {
  if (a.sweeps.size() != b.sweeps.size()) return false;
  for (std::size_t i = 0; i < a.sweeps.size(); ++i)
    if (!same_matrix(a.sweeps[i].data, b.sweeps[i].data) ||
        a.sweeps[i].sampling_rate.value != b.sweeps[i].sampling_rate.value)
      return false;
  return true;
}

::testing::AssertionResult same_recording(const Recording& a, const Recording& b) {
  if (a.index() != b.index()) return ::testing::AssertionFailure() << "kinds differ";
  if (recording_sampling_rate(a).value != recording_sampling_rate(b).value)
    return ::testing::AssertionFailure() << "rates differ";
  bool same = false;
  if (const auto* x = std::get_if<GapFreeOneUom>(&a))
    same = same_matrix(x->data, std::get<GapFreeOneUom>(b).data);
  if (const auto* x = std::get_if<GapFreeTwoUom>(&a))
    same = same_matrix(x->first, std::get<GapFreeTwoUom>(b).first) &&
           same_matrix(x->second, std::get<GapFreeTwoUom>(b).second);
  if (const auto* x = std::get_if<SweepsOneUom>(&a))
    same = same_sweeps(x->data, std::get<SweepsOneUom>(b).data);
  if (const auto* x = std::get_if<SweepsTwoUom>(&a))
    same = same_sweeps(x->first, std::get<SweepsTwoUom>(b).first) &&
           same_sweeps(x->second, std::get<SweepsTwoUom>(b).second);
  if (!same) return ::testing::AssertionFailure() << "samples, shapes or units differ";
  return ::testing::AssertionSuccess();
}

// The recordings of every kind: groups of mixed prefixes, a last sweep that takes the
// remainder, sweeps of two sets.
struct FileCase {
  const char* name;
  AbfSpec spec;
};

std::vector<FileCase> file_cases() {
  return {
      {"one group, pA and nA", spec_of({scaled("pA", 9000, 1), scaled("nA", 9000, 2)})},
      {"two groups",
       spec_of({scaled("mV", 8000, 3), scaled("pA", 8000, 4), scaled("pA", 8000, 5)})},
      {"one set of sweeps, the last longer",
       spec_of({scaled("mV", 4003, 6), scaled("V", 4003, 7)}, 4)},
      {"two sets of sweeps", spec_of({scaled("pA", 6000, 8), scaled("mV", 6000, 9)}, 6)},
  };
}

TEST(KeptRecording, LoadedFilesWidenToTheLoadersDoubles) {
  TempFolder dir;
  for (const FileCase& c : file_cases()) {
    const std::string path = dir.write("r.abf", c.spec);
    auto loaded = load_recording_file_kept(path);
    ASSERT_TRUE(loaded) << c.name;
    EXPECT_TRUE(same_recording(widen_kept(loaded->kept), loaded->recording)) << c.name;
    EXPECT_TRUE(kept_matches(loaded->kept, loaded->recording)) << c.name;
    // The same file loaded the plain way: keeping changes nothing in what is loaded.
    auto plain = load_recording_file(path);
    ASSERT_TRUE(plain) << c.name;
    EXPECT_TRUE(same_recording(*plain, loaded->recording)) << c.name;
    // The kept samples are the file's 16-bit ones: a quarter of the doubles.
    EXPECT_EQ(kept_bytes(loaded->kept) * 4, kept_widened_bytes(loaded->kept)) << c.name;
  }
}

// The expressions whose value is the loader's, in every kind that they apply to: evaluated
// with keeping, the kept form widens to the very value (and the plain evaluation agrees).
TEST(KeptValue, WindowsAndGroupsOfALoadedFileWidenToTheEvaluatedValue) {
  TempFolder dir;
  const std::vector<std::string> tails = {
      "",
      " | roi(0.5, 1.25)",
      " | roi(0.1, 100)",
      " | roi(1.5, 0.5)",
      " | roi(0.25, 1.5) | roi(0.1, 0.6)",
      " | only(A)",
      " | only(V)",
      " | only(V) | roi(0.3, 1.1)",
      " | roi(0.3, 1.1) | only(A)",
      "(ds<F>) | roi(0.2, 0.7)",
  };
  for (const FileCase& c : file_cases()) {
    const std::string path = dir.write("r.abf", c.spec);
    for (const std::string& tail : tails) {
      std::string text = tail.starts_with("(") ? tail : "ds<F>" + tail;
      text.replace(text.find('F'), 1, path);
      auto plain = evaluate(*parse_expression(text));
      auto kept = evaluate_keeping(*parse_expression(text));
      ASSERT_EQ(plain.has_value(), kept.has_value()) << c.name << text;
      if (!plain) {
        EXPECT_EQ(plain.error(), kept.error()) << c.name << text;
        continue;
      }
      const auto& value = std::get<Recording>(kept->value);
      EXPECT_TRUE(same_recording(std::get<Recording>(*plain), value)) << c.name << text;
      ASSERT_TRUE(kept->kept) << c.name << text;
      EXPECT_TRUE(same_recording(widen_kept(*kept->kept), value)) << c.name << text;
    }
  }
}

TEST(KeptValue, AWindowKeepsOnlyItsSamples) {
  TempFolder dir;
  const std::string path = dir.write("r.abf", file_cases()[1].spec);
  auto whole = evaluate_keeping(*parse_expression("ds<" + path + ">"));
  auto window = evaluate_keeping(*parse_expression("ds<" + path + "> | roi(0.5, 0.75)"));
  ASSERT_TRUE(whole && whole->kept && window && window->kept);
  // 0.25 s at 4 kHz of three channels, in 16 bits.
  EXPECT_EQ(kept_bytes(*window->kept), 1000u * 3 * 2);
  EXPECT_EQ(kept_bytes(*whole->kept), 8000u * 3 * 2);
  EXPECT_TRUE(std::holds_alternative<KeptRecording>(kept_value(std::move(*window))));

  // Windows of sweeps of two lengths (the last sweep is longer) cannot be cut out alone: the
  // doubles of the narrow windows are then smaller than the whole samples, and are kept.
  const std::string sweeps = dir.write("s.abf", file_cases()[2].spec);
  auto uneven = evaluate_keeping(*parse_expression("ds<" + sweeps + "> | roi(0.225, 0.26)"));
  ASSERT_TRUE(uneven && uneven->kept);
  EXPECT_GT(kept_bytes(*uneven->kept), kept_widened_bytes(*uneven->kept));
  EXPECT_TRUE(std::holds_alternative<Value>(kept_value(std::move(*uneven))));
}

// What is not the loader's is kept as it is.
TEST(KeptValue, OtherValuesAreKeptAsTheyAre) {
  TempFolder dir;
  const std::string path = dir.write("r.abf", file_cases()[0].spec);
  const std::string folder = (dir.path() / "folder").string();
  std::filesystem::create_directories(folder);
  abf::testing::write_abf2_file(file_cases()[0].spec, folder + "/a.abf");
  const std::string ds = "ds<" + path + ">";
  for (const std::string& text :
       {ds + " | filter(4, 1000, 100)", ds + " + " + ds, ds + " U " + ds, ds + " | hist(10, -1, 1)",
        ds + " | roi(0.1, 0.5) | filter(2, 1000, 100)", "ds<" + folder + ">"}) {
    auto kept = evaluate_keeping(*parse_expression(text));
    ASSERT_TRUE(kept) << text;
    EXPECT_TRUE(std::holds_alternative<Value>(kept_value(std::move(*kept)))) << text;
  }
  auto missing = evaluate_keeping(*parse_expression("ds<" + dir.file("none.abf") + ">"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), EvalError::FileOpenError);
}

// Peak resident memory of this process since `reset_peak`, less what it held then, in bytes.
std::uint64_t status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stoull(line.substr(std::strlen(key))) << 10;
  return 0;
}

// 2^31 one-sample sweeps: more than any machine holds, refused from the header before the 4 GiB
// of samples (a sparse file) are read.
TEST(SweepsCost, AFileThatCannotFitIsRefusedBeforeItIsRead) {
  TempFolder dir;
  constexpr std::uint32_t sweeps = 1u << 31;
  const auto head = claimed_header(1, sweeps, sweeps);
  const std::uint64_t size = 4 * 512 + std::uint64_t{sweeps} * 2;
  ASSERT_GT(sweeps_cost_estimate(head, size), memory::physical_bytes().value_or(0));
  const std::string path = dir.file("huge.abf");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
  }
  std::filesystem::resize_file(path, size);
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = status_bytes("VmRSS:");
  EXPECT_THROW((void)load_recording_file(path), std::bad_alloc);
  EXPECT_THROW((void)evaluate_keeping(*parse_expression("ds<" + path + ">")), std::bad_alloc);
  EXPECT_LT(status_bytes("VmHWM:"), before + (std::uint64_t{64} << 20));
}

}  // namespace
}  // namespace norvane
