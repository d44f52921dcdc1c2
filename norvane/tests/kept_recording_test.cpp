// Recordings kept as their file's samples: widened, they give back exactly the doubles that
// the evaluation of the same expression gives; the cost of a file of sweeps from its header.
#include "norvane/data/kept_recording.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "abf_files.hpp"
#include "memory/memory.hpp"
#include "norvane/data/gapfree.hpp"
#include "norvane/data/kept_layout.hpp"
#include "norvane/data/kept_statistics.hpp"
#include "norvane/data/sweeps_cost.hpp"
#include "norvane/evaluator.hpp"
#include "norvane/kept_value.hpp"
#include "norvane/rescaler/min_max_rescaler.hpp"
#include "same_stats.hpp"

namespace norvane {
namespace {

using abf::testing::AbfSpec;
using measurement::Measurement2D;
using test::channel;
using test::claimed_header;
using test::counting;
using test::noise;
using test::same_stats;
using test::scaled;
using test::TempFolder;

AbfSpec spec_of(std::vector<abf::testing::ChannelSpec> channels, std::uint32_t episodes = 0) {
  AbfSpec s;
  s.channels = std::move(channels);
  s.episodes = episodes;
  s.sequence_interval_us = 250.0f;  // 4 kHz
  return s;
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
      // The current channels differ by a sample: their group is dropped, the voltage stays.
      {"a group of unequal channels dropped",
       spec_of({scaled("pA", 3001, 10), scaled("pA", 3000, 11), scaled("mV", 3000, 12)})},
  };
}

TEST(KeptRecording, LoadedFilesWidenToTheLoadersDoubles) {
  TempFolder dir;
  for (const FileCase& c : file_cases()) {
    const std::string path = dir.write("r.abf", c.spec);
    auto reader = open_recording_reader(path);
    ASSERT_TRUE(reader) << c.name;
    auto loaded = load_recording_reader_kept(*reader);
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
      ASSERT_TRUE(kept->kept) << c.name << text;
      const Recording& expected = std::get<Recording>(*plain);
      if (kept->value) {
        EXPECT_TRUE(same_recording(expected, std::get<Recording>(*kept->value))) << c.name << text;
      }
      EXPECT_TRUE(same_recording(widen_kept(*kept->kept), expected)) << c.name << text;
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

// A group kept by hand: one mV channel of samples 0, 1, 2, ... cut into `sweeps` sweeps, each
// matrix the given window of its sweep.
KeptGroup counting_group(std::size_t length, std::uint32_t sweeps,
                         std::vector<ColumnWindow> windows) {
  abf::AbfChannel c;
  c.units = "mV";
  auto samples = std::make_shared<abf::SampleArray>(length);
  for (std::size_t i = 0; i < length; ++i) (*samples)[i] = static_cast<std::int16_t>(i);
  c.data = std::move(samples);
  c.sweep_count = sweeps;
  KeptGroup g;
  g.channels = {c};
  for (std::uint32_t i = 0; i < sweeps; ++i) g.sweeps.push_back(i);
  g.windows = std::move(windows);
  g.prefix = measurement::Prefix::Milli;
  g.uom = *measurement::parse_uom("V");
  return g;
}

// Columns asked of a kept window are counted from its start and clamped to it, at each of its
// limits and one past them, whether the window is widened whole, reduced or cut per sweep.
TEST(KeptWindows, ColumnsAskedOfAWindowStayInsideIt) {
  // Sweep 0 is samples 0..19 with window [5, 15); sweep 1 is 20..39 with window [22, 32).
  const KeptGroup g = counting_group(40, 2, {{5, 15}, {2, 12}});
  struct Case {
    ColumnWindow asked;
    std::size_t first, count;  // the columns of the sweep-0 window that it gives
  };
  const Case cases[] = {
      {{0, 10}, 0, 10},  {{0, 11}, 0, 10},  {{9, 10}, 9, 1}, {{10, 10}, 10, 0},
      {{10, 11}, 10, 0}, {{11, 12}, 10, 0}, {{3, 7}, 3, 4},  {{4, 3}, 4, 0},
  };
  const auto values = [](std::size_t from, std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(from + i);
    return v;
  };
  const auto row = [](const Measurement2D& m) {
    return std::vector<double>(m.data->data(), m.data->data() + m.data->size());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked.begin) + ".." + std::to_string(c.asked.end));
    EXPECT_EQ(row(widen_kept_matrix(g, 0, c.asked)), values(5 + c.first, c.count));
    const SweepSet set = widen_kept_sweeps(g, {c.asked, c.asked}, measurement::hertz(10.0));
    ASSERT_EQ(set.sweeps.size(), 2u);
    EXPECT_EQ(row(set.sweeps[0].data), values(5 + c.first, c.count));
    EXPECT_EQ(row(set.sweeps[1].data), values(22 + c.first, c.count));
    // Reduced to one pair per chunk: the extremes of exactly those columns.
    const auto reduced = kept_matrix_min_max(g, 1, c.asked, 1);
    if (c.count == 0) continue;
    ASSERT_TRUE(reduced);
    ASSERT_EQ(reduced->size(), 1u);
    EXPECT_EQ(reduced->front().front(), static_cast<double>(22 + c.first));
    EXPECT_EQ(reduced->front().back(), static_cast<double>(22 + c.first + c.count - 1));
  }
}

// The reduction of a kept window, widened a chunk or a few chunks at a time, is bit for bit the
// rescaler's reduction of the widened window: chunks of a few samples, many to a buffer, a last
// chunk cut short, chunks of exactly the buffer, chunks longer than it, and one chunk.
TEST(KeptWindows, ReducedAsWidenedTheyAreTheRescalersReduction) {
  // Two channels of scattered samples in two sweeps of 30011, scaled and offset so that the
  // widening's rounding shows.
  constexpr std::size_t length = 30011;
  KeptGroup g;
  for (std::size_t c = 0; c < 2; ++c) {
    abf::AbfChannel ch;
    ch.units = "mV";
    ch.scale = c == 0 ? 0.37f : -0.53f;
    ch.offset = 0.1f * static_cast<float>(c + 1);
    auto samples = std::make_shared<abf::SampleArray>(2 * length);
    for (std::size_t i = 0; i < samples->size(); ++i)
      (*samples)[i] = static_cast<std::int16_t>(((i + c * 977) * 2654435761u >> 9) & 0xFFFF);
    ch.data = std::move(samples);
    ch.sweep_count = 2;
    g.channels.push_back(std::move(ch));
  }
  g.sweeps = {0, 1};
  g.windows = {{3, 30000}, {100, 20580}};
  g.prefix = measurement::Prefix::Milli;
  g.uom = *measurement::parse_uom("V");
  struct Case {
    std::size_t sweep;
    ColumnWindow asked;
    std::uint64_t target;  // chunks of floor(2 · columns / target) samples
  };
  const Case cases[] = {
      {0, {0, 29997}, 5000},  // 11 samples
      {0, {7, 29000}, 4999},  // 11, the last chunk cut short
      {1, {0, 20480}, 20},    // 2048
      {1, {0, 20480}, 19},    // 2155
      {0, {0, 29997}, 3},     // 19998, the last chunk cut short
      {0, {5, 6006}, 2},      // one chunk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sweep) + ": " + std::to_string(c.asked.begin) + ".." +
                 std::to_string(c.asked.end) + " to " + std::to_string(c.target));
    const auto reduced = kept_matrix_min_max(g, c.sweep, c.asked, c.target);
    ASSERT_TRUE(reduced);
    const Measurement2D widened = widen_kept_matrix(g, c.sweep, c.asked);
    ASSERT_EQ(reduced->size(), 2u);
    for (std::size_t r = 0; r < 2; ++r) {
      const std::span<const double> row(widened.data->row(static_cast<Eigen::Index>(r)).data(),
                                        static_cast<std::size_t>(widened.data->cols()));
      const std::vector<double> want = min_max_rescale_copy(row, c.target);
      ASSERT_EQ((*reduced)[r].size(), want.size()) << "row " << r;
      EXPECT_EQ(std::memcmp((*reduced)[r].data(), want.data(), want.size() * sizeof(double)), 0)
          << "row " << r;
    }
  }
}

// A longer recording whose rows span several of the sums' blocks, with a partial last one.
FileCase long_case() {
  return {"two groups over several sum blocks",
          spec_of({scaled("mV", 100'003, 11), scaled("pA", 100'003, 12)})};
}

// The tables made from a window read as samples are, bit for bit, those of the evaluated
// doubles; and a file laid out from its header is read as that window alone, with no value.
TEST(KeptValue, AWindowReadAsSamplesGivesTheTablesOfTheEvaluatedValue) {
  TempFolder dir;
  std::vector<FileCase> cases = file_cases();
  cases.push_back(long_case());
  const std::vector<std::string> tails = {"", " | roi(0.5, 20.25)", " | roi(1.5, 0.5)",
                                          " | only(V)", " | roi(0.3, 11.1) | only(A)"};
  for (const FileCase& c : cases) {
    const std::string path = dir.write("r.abf", c.spec);
    // The last sweep of one takes a remainder, the channels of the other differ in length:
    // only the loader makes their matrices.
    const std::string_view name = c.name;
    const bool laid_out = name != "one set of sweeps, the last longer" &&
                          name != "a group of unequal channels dropped";
    for (const std::string& tail : tails) {
      SCOPED_TRACE(std::string(c.name) + tail);
      const std::string text = "ds<" + path + ">" + tail;
      auto plain = evaluate(*parse_expression(text));
      auto kept = evaluate_keeping(*parse_expression(text));
      ASSERT_EQ(plain.has_value(), kept.has_value());
      if (!plain) continue;
      ASSERT_TRUE(kept->kept);
      EXPECT_EQ(kept->value.has_value(), !laid_out);
      const Recording& r = std::get<Recording>(*plain);
      const auto both = kept_row_statistics(*kept->kept);
      EXPECT_TRUE(same_stats(both.means, recording_row_means(r)));
      EXPECT_TRUE(same_stats(both.stds, recording_row_stds(r)));
      if (laid_out) {
        EXPECT_EQ(kept_bytes(*kept->kept) * 4, kept_widened_bytes(*kept->kept));
      }
    }
  }
}

// Whatever the file, evaluating with keeping fails exactly where and as the evaluator does.
TEST(KeptValue, FailsAsTheEvaluatorFails) {
  TempFolder dir;
  const std::string two = dir.write("two.abf", file_cases()[1].spec);
  const std::string sweeps = dir.write("sweeps.abf", file_cases()[3].spec);
  const std::string volts = dir.write("volts.abf", spec_of({scaled("mV", 4000, 1)}));
  // Two rows of one unit and three of the other do not pair: the file loads nothing.
  const std::string unpaired = dir.write(
      "unpaired.abf", spec_of({scaled("mV", 4000, 1), scaled("pA", 4000, 2), scaled("mV", 4000, 3),
                               scaled("pA", 4000, 4), scaled("pA", 4000, 5)}));
  std::ofstream(dir.file("text.abf")) << "not a recording at all";
  auto cut = *abf::testing::write_abf2(file_cases()[1].spec);
  cut.resize(cut.size() - 2);
  {
    std::ofstream out(dir.file("cut.abf"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
  }
  const std::vector<std::string> texts = {
      "ds<" + two + "> | only(s)",
      "ds<" + two + "> | roi(0.1, 0.2) | only(V) | only(A)",
      "ds<" + sweeps + "> | only(V)",
      "ds<" + volts + "> | only(A)",
      "ds<" + volts + "> | roi(0.1, 0.2) | only(V)",
      "ds<" + unpaired + ">",
      "ds<" + unpaired + "> | roi(0.1, 0.2) | only(A)",
      "ds<" + dir.file("none.abf") + "> | roi(0.1, 0.2)",
      "ds<" + dir.file("text.abf") + ">",
      "ds<" + dir.file("cut.abf") + "> | only(V)",
      "ds<" + dir.path().string() + "> | roi(0.1, 0.2)",
  };
  for (const std::string& text : texts) {
    auto plain = evaluate(*parse_expression(text));
    auto kept = evaluate_keeping(*parse_expression(text));
    ASSERT_EQ(plain.has_value(), kept.has_value()) << text;
    if (!plain) {
      EXPECT_EQ(plain.error(), kept.error()) << text;
    }
  }
}

// A named pipe, alone or in a folder, is refused at once: nothing waits for a writer.
TEST(KeptValue, ANamedPipeIsRefusedWithoutWaiting) {
  TempFolder dir;
  const std::string fifo = dir.file("pipe.abf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& text : {"ds<" + fifo + ">", "ds<" + fifo + "> | roi(0.1, 0.2)",
                                  "ds<" + dir.path().string() + ">"}) {
    std::promise<std::expected<EvaluatedKeeping, EvalError>> done;
    auto answer = done.get_future();
    std::thread([&done, text] {
      done.set_value(evaluate_keeping(*parse_expression(text)));
    }).detach();
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let the stuck reader go, so the test can end.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      answer.wait();
      if (w >= 0) ::close(w);
      ADD_FAILURE() << text << " waited for a writer";
      continue;
    }
    const auto result = answer.get();
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), EvalError::FileOpenError) << text;
  }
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
