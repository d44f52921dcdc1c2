// Commands that fail unexpectedly: running out of memory, provoked by an allocation function
// of this test program that refuses large blocks while armed, answers "Other", changes nothing
// and keeps the cause for the developer; the next command that ends well clears it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sweeps_file.hpp"
#include "testing/shared_data.hpp"
#include "voluk/commands.hpp"

namespace {

// 0: every allocation is served; otherwise those of at least this many bytes fail.
std::atomic<std::size_t> refuse_from{0};

struct Refusing {
  explicit Refusing(std::size_t bytes) { refuse_from = bytes; }
  ~Refusing() { refuse_from = 0; }
};

}  // namespace

// The single-object forms only (the array and aligned forms stay the library's, paired with
// their own deletes). GCC sees through the pairs below and takes free() for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t bytes) {
  const std::size_t limit = refuse_from.load(std::memory_order_relaxed);
  if (limit != 0 && bytes >= limit) throw std::bad_alloc();
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  const std::size_t limit = refuse_from.load(std::memory_order_relaxed);
  if (limit != 0 && bytes >= limit) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace voluk {
namespace {

using nlohmann::json;

const std::string gap_free = "../shared/data/abf/2020_07_29_0062.abf";

TEST(CommandFailures, OutOfMemoryAnswersOtherAndKeepsTheCauseUntilACommandEndsWell) {
  if (!voluk::testing::shared_data({gap_free})) GTEST_SKIP() << "no shared recordings";
  AppState state;
  const json window_args = {{"expr", "ds<" + gap_free + "> | roi(1, 2)"}};
  auto first = invoke_handler(&state, "eval", window_args);
  ASSERT_TRUE(first && *first);

  // Each command, failing at each size of block in turn: wherever it runs out, the answer is
  // "Other", the kept chart is the one before and the cause is kept; a command that ends well
  // then clears it.
  const json whole_args = {{"expr", "ds<" + gap_free + ">"}};
  const json zoom_args = {
      {"zoomInfo", {{"zoom", {{"start", 10}, {"end", 20}}}, {"in_percentage", true}}}};
  for (const auto& [command, args] :
       {std::pair{"eval", whole_args}, std::pair{"react_to_zoom", zoom_args}}) {
    int failures = 0;
    for (std::size_t bytes = 4 << 10; bytes <= (8 << 20); bytes *= 2) {
      const Options chart = *state.history.first;
      std::optional<support::Answer> answer;
      {
        Refusing refusing(bytes);
        answer = invoke_handler(&state, command, args);
      }
      ASSERT_TRUE(answer.has_value()) << command;
      if (*answer) continue;  // no block that large was needed
      ++failures;
      EXPECT_EQ(answer->error(), "Other") << command << " " << bytes;
      EXPECT_EQ(state.failures->text(), std::string(command) + ": std::bad_alloc")
          << command << " " << bytes;
      EXPECT_EQ(*state.history.first, chart) << command << " " << bytes << " changed the chart";
      ASSERT_TRUE(state.current.has_value()) << command;
      EXPECT_TRUE(
          std::holds_alternative<norvane::Recording>(norvane::widen_kept_value(*state.current)))
          << command;

      auto fine = invoke_handler(&state, "restore_zoom", json::object());
      ASSERT_TRUE(fine && *fine);
      EXPECT_EQ(state.failures->text(), "") << "after " << command;
    }
    EXPECT_GT(failures, 0) << command << " never ran out";
  }
}

// The eval of a recording answered in batches, against the state before it (the first eval):
// whether its answer fails while a batch is made (out of memory) or the page leaves after any
// batch, the value and the chart stay those before it; only an answer handed over whole
// changes them. A failure in a batch keeps its cause.
TEST(CommandFailures, AnEvalWhoseAnswerDoesNotReachThePageWholeChangesNothing) {
  if (!voluk::testing::shared_data({gap_free})) GTEST_SKIP() << "no shared recordings";
  const auto path = voluk::testing::write_sweeps_file("voluk-failing-batches");
  ASSERT_FALSE(path.empty());
  AppState state;
  auto before = invoke_handler(&state, "eval", {{"expr", "ds<" + gap_free + "> | roi(1, 2)"}});
  ASSERT_TRUE(before && *before);
  (*before)->delivery.delivered();
  const auto chart = state.history.first;
  const auto zoomed = [&] {
    auto answer = invoke_handler(
        &state, "react_to_zoom",
        {{"zoomInfo", {{"zoom", {{"start", 10}, {"end", 20}}}, {"in_percentage", true}}}});
    if (!answer || !*answer) return std::string("rejected");
    return std::move(**answer).joined();
  };
  const std::string zoomed_before = zoomed();
  const json args = {{"expr", "ds<" + path.string() + ">"}};

  std::size_t batches = 0;
  {
    auto all = invoke_handler(&state, "eval", args);
    ASSERT_TRUE(all && *all && (*all)->more);
    while (!(*all)->more().empty()) ++batches;
  }
  ASSERT_GT(batches, 1u) << "the answer was not cut into batches";
  ASSERT_EQ(state.history.first, chart) << "an answer never handed over changed the chart";

  for (std::size_t at = 0; at <= batches; ++at) {
    // After the last batch only the hand-over is left to miss.
    for (const bool fails : {at < batches, false}) {
      SCOPED_TRACE(::testing::Message() << (fails ? "fails" : "leaves") << " after " << at);
      auto answer = invoke_handler(&state, "eval", args);
      ASSERT_TRUE(answer && *answer && (*answer)->more);
      for (std::size_t made = 0; made < at; ++made) ASSERT_FALSE((*answer)->more().empty());
      if (fails) {
        Refusing refusing(4 << 10);  // the text of every batch is larger
        EXPECT_THROW((void)(*answer)->more(), std::bad_alloc);
        EXPECT_EQ(state.failures->text(), "eval: std::bad_alloc");
      }
      answer.reset();  // the page never gets the rest
      EXPECT_EQ(state.history.first, chart) << "the chart of an answer cut short was kept";
      EXPECT_EQ(zoomed(), zoomed_before) << "the value of an answer cut short was kept";
    }
  }

  auto whole = invoke_handler(&state, "eval", args);
  ASSERT_TRUE(whole && *whole);
  std::move(**whole).joined();
  (*whole)->delivery.delivered();
  EXPECT_NE(state.history.first, chart) << "an answer handed over whole did not store its chart";
  EXPECT_NE(zoomed(), zoomed_before) << "an answer handed over whole did not store its value";
  std::filesystem::remove(path);
}

// Evals whose answers are on their way at once settle in any order: a lost one puts back what
// it replaced unless a later eval replaced it in turn, which then puts back the earlier state
// should it be lost too.
TEST(CommandFailures, AnswersOnTheirWaySettleInAnyOrder) {
  struct Case {
    const char* name;
    bool a_whole, b_whole;  // how the answers of eval a, then eval b, end
    bool a_first;           // which of the two settles first
    const char* chart;      // the chart then kept: "none", "a" or "b"
  };
  const Case cases[] = {
      {"both lost, a first", false, false, true, "none"},
      {"both lost, b first", false, false, false, "none"},
      {"a lost, b whole", false, true, true, "b"},
      {"b whole, then a lost", false, true, false, "b"},
      {"a whole, b lost", true, false, true, "a"},
      {"b lost, then a whole", true, false, false, "a"},
      {"both whole", true, true, true, "b"},
  };
  const auto chart_of = [](const AppState& state) -> std::string {
    if (!state.history.first) return "none";
    return state.history.first->series.size() == 1 ? "a" : "b";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    support::Delivery deliveries[2];
    for (int i = 0; i < 2; ++i) {
      Options chart;
      for (int s = 0; s <= i; ++s) {
        chart.series.push_back(serie_new(0, 0, SerieType::Line, std::nullopt,
                                         Points{NumberRows{2, NumberValues(4, 0.5)}}));
      }
      const StateLock lock(state);
      auto earlier_value = std::exchange(state.current, norvane::Value{norvane::Roi{}});
      auto earlier_chart =
          std::exchange(state.history.first, std::make_shared<const Options>(std::move(chart)));
      deliveries[i] =
          hold_until_delivered(state, std::move(earlier_value), std::move(earlier_chart));
    }
    const bool whole[2] = {c.a_whole, c.b_whole};
    for (const int i : c.a_first ? std::array{0, 1} : std::array{1, 0}) {
      if (whole[i]) deliveries[i].delivered();
      deliveries[i] = support::Delivery();
    }
    EXPECT_EQ(chart_of(state), c.chart);
    EXPECT_EQ(state.current.has_value(), std::string(c.chart) != "none");
    EXPECT_TRUE(state.pending.empty());
  }
}

// An eval without a chart between them replaces the value but not the history: a lost answer
// before it still puts its chart back, never its value.
TEST(CommandFailures, AnEvalWithoutAChartLeavesTheChartsToPutBack) {
  struct Case {
    const char* name;
    std::string steps;  // a: an eval of chart a; n: one without a chart; c: one of chart c
    std::string ends;   // how the answers with a chart end, in that order: w whole, l lost
    bool last_first;    // the answers settle from the last eval's back
    const char* chart;  // the chart then kept: "none", "a" or "c"
    double value;       // the value then kept: that of a (1), n (2) or c (3)
  };
  const Case cases[] = {
      {"a lost", "an", "l", false, "none", 2},
      {"a whole", "an", "w", false, "a", 2},
      {"a lost, then c whole", "anc", "lw", false, "c", 3},
      {"a lost, then c lost", "anc", "ll", false, "none", 2},
      {"c lost, then a lost", "anc", "ll", true, "none", 2},
      {"c lost, then a whole", "anc", "wl", true, "a", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    std::vector<support::Delivery> deliveries;
    for (const char step : c.steps) {
      const StateLock lock(state);
      const double tag = step == 'a' ? 1 : step == 'n' ? 2 : 3;
      auto earlier_value = std::exchange(state.current, norvane::Value{norvane::Roi{tag, tag}});
      if (step == 'n') {
        forget_pending_values(state);
        continue;
      }
      Options chart;
      chart.renderItem = std::string(1, step);  // only a mark of which chart it is
      auto earlier_chart =
          std::exchange(state.history.first, std::make_shared<const Options>(std::move(chart)));
      deliveries.push_back(
          hold_until_delivered(state, std::move(earlier_value), std::move(earlier_chart)));
    }
    for (std::size_t k = 0; k < deliveries.size(); ++k) {
      const std::size_t i = c.last_first ? deliveries.size() - 1 - k : k;
      if (c.ends[i] == 'w') deliveries[i].delivered();
      deliveries[i] = support::Delivery();
    }
    EXPECT_EQ(state.history.first ? *state.history.first->renderItem : "none", c.chart);
    ASSERT_TRUE(state.current.has_value());
    const auto& value = std::get<norvane::Value>(*state.current);
    EXPECT_EQ(std::get<norvane::Roi>(value).from, c.value);
    EXPECT_TRUE(state.pending.empty());
  }
}

}  // namespace
}  // namespace voluk
