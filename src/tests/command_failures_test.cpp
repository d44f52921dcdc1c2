// Commands that fail unexpectedly: running out of memory, provoked by the test allocator
// refusing large blocks while armed, answers "Other", changes nothing and keeps the cause for
// the developer; the next command that ends well clears it. Evals whose answers are still on
// their way settle in any order.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "failing_allocator.hpp"
#include "norvane/testing/widen_kept_value.hpp"
#include "small_recordings.hpp"
#include "sweeps_file.hpp"
#include "testing/shared_data.hpp"
#include "voluk/commands.hpp"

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
        voluk::testing::RefusingLarge refusing(bytes);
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
        voluk::testing::RefusingLarge refusing(4 << 10);  // the text of every batch is larger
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

// An eval rejected with "Other" without a throw keeps why and writes it as one line; any other
// rejection writes nothing and keeps nothing.
TEST(CommandFailures, AnOtherWithoutAThrowSaysWhy) {
  const auto longer = voluk::testing::write_small_recording("voluk-why-a", 0, 200);
  const auto shorter = voluk::testing::write_small_recording("voluk-why-b", 0, 199);
  ASSERT_FALSE(longer.empty() || shorter.empty());
  const std::string a = "ds<" + longer.string() + "> | only(V)";
  const std::string b = "ds<" + shorter.string() + "> | only(V)";
  const struct {
    std::string expr;
    const char* rejection;
    std::string cause;  // empty: none is kept or written
  } cases[] = {
      {"roi(0.1, 0.2)", "Other", "the value has no chart"},
      {a + " | linear", "Other", "the value has no chart"},
      {a + " / " + b, "Other", "the evaluator's error Other"},
      {a + " * " + b, "Incompatible types", ""},
      {"ds<x>)", "Error during parsing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    AppState state;
    state.failures = std::make_shared<support::LastFailure>(out);
    auto answer = invoke_handler(&state, "eval", {{"expr", c.expr}});
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ(answer->error(), c.rejection);
    std::fflush(out);
    std::rewind(out);
    std::string written;
    for (int ch; (ch = std::fgetc(out)) != EOF;) written += static_cast<char>(ch);
    std::fclose(out);
    EXPECT_EQ(written, c.cause.empty() ? "" : "voluk: eval answered \"Other\": " + c.cause + "\n");
    EXPECT_EQ(state.failures->text(), c.cause.empty() ? "" : "eval: " + c.cause);
  }
  std::filesystem::remove(longer);
  std::filesystem::remove(shorter);
}

// Evals whose answers are on their way at once settle in any order: a lost one puts back what
// it replaced unless a later eval replaced it in turn, which then puts back the earlier state
// should it be lost too. An eval without a chart between them replaces the value but not the
// history: a lost answer before it still puts its chart back, never its value.
TEST(CommandFailures, AnswersOnTheirWaySettleInAnyOrder) {
  const auto gap_free = voluk::testing::write_small_recording("voluk-settle-a", 0, 2000);
  const auto sweeps = voluk::testing::write_small_recording("voluk-settle-b", 4, 500);
  ASSERT_FALSE(gap_free.empty() || sweeps.empty());
  // a, b: evals of two charts; n: one whose value has no chart (a time window alone).
  const auto expr = [&](char step) {
    return step == 'a'   ? "ds<" + gap_free.string() + ">"
           : step == 'b' ? "ds<" + sweeps.string() + ">"
                         : std::string("roi(0.01, 0.02)");
  };
  const json zoom = {
      {"zoomInfo", {{"zoom", {{"start", 0}, {"end", 100}}}, {"in_percentage", true}}}};
  const auto text = [](std::optional<support::Answer> answer) {
    if (!answer || !*answer) return std::string("rejected");
    return std::move(**answer).joined();
  };
  // What the state shows: the history's chart and the chart of the current value.
  struct Shown {
    std::string chart, value;
  };
  const auto shown = [&](AppState& state) {
    return Shown{text(invoke_handler(&state, "restore_zoom", json::object())),
                 text(invoke_handler(&state, "react_to_zoom", zoom))};
  };
  std::map<std::string, Shown> of{{"none", {"null", "null"}}, {"n", {"", "null"}}};
  for (const char step : {'a', 'b'}) {
    AppState state;
    auto answer = invoke_handler(&state, "eval", {{"expr", expr(step)}});
    ASSERT_TRUE(answer && *answer);
    (*answer)->delivery.delivered();
    of[std::string(1, step)] = shown(state);
  }
  ASSERT_NE(of["a"].chart, of["b"].chart);

  struct Case {
    const char* name;
    std::string steps;  // the evals, in order
    std::string ends;   // how the answers with a chart end, in that order: w whole, l lost
    bool last_first;    // the answers settle from the last eval's back
    const char* chart;  // the chart then kept: "none", "a" or "b"
    const char* value;  // the value then kept: "none", "a", "b" or "n"
  };
  const Case cases[] = {
      {"both lost, a first", "ab", "ll", false, "none", "none"},
      {"both lost, b first", "ab", "ll", true, "none", "none"},
      {"a lost, b whole", "ab", "lw", false, "b", "b"},
      {"b whole, then a lost", "ab", "lw", true, "b", "b"},
      {"a whole, b lost", "ab", "wl", false, "a", "a"},
      {"b lost, then a whole", "ab", "wl", true, "a", "a"},
      {"both whole", "ab", "ww", false, "b", "b"},
      {"a lost, then none", "an", "l", false, "none", "n"},
      {"a whole, then none", "an", "w", false, "a", "n"},
      {"a lost, none, then b whole", "anb", "lw", false, "b", "b"},
      {"a lost, none, then b lost", "anb", "ll", false, "none", "n"},
      {"b lost, then a lost, none between", "anb", "ll", true, "none", "n"},
      {"b lost, then a whole, none between", "anb", "wl", true, "a", "n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    std::vector<support::AnswerText> answers;
    for (const char step : c.steps) {
      auto answer = invoke_handler(&state, "eval", {{"expr", expr(step)}});
      ASSERT_TRUE(answer.has_value());
      if (step == 'n') {
        ASSERT_FALSE(*answer);
        EXPECT_EQ(answer->error(), "Other");
        continue;
      }
      ASSERT_TRUE(*answer);
      answers.push_back(std::move(**answer));
    }
    for (std::size_t k = 0; k < answers.size(); ++k) {
      const std::size_t i = c.last_first ? answers.size() - 1 - k : k;
      if (c.ends[i] == 'w') {
        std::move(answers[i]).joined();
        answers[i].delivery.delivered();
      }
      answers[i] = support::AnswerText{};
    }
    const Shown now = shown(state);
    EXPECT_EQ(now.chart, of[c.chart].chart) << "the chart is not that of " << c.chart;
    EXPECT_EQ(now.value, of[c.value].value) << "the value is not that of " << c.value;
    EXPECT_EQ(state.current.has_value(), std::string(c.value) != "none");
    EXPECT_TRUE(state.pending.empty());
  }
  std::filesystem::remove(gap_free);
  std::filesystem::remove(sweeps);
}

}  // namespace
}  // namespace voluk
