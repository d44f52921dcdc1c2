// Chart answers in batches against the whole text, byte for byte: every chart kind, charts
// without series or of one, batch boundaries, and the three commands on a chart large enough
// to be answered in batches.
#include "voluk/chart_answer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "norvane/testing/widen_kept_value.hpp"
#include "sweeps_file.hpp"
#include "testing/shared_data.hpp"
#include "voluk/commands.hpp"
#include "voluk/eval_response.hpp"

namespace voluk {
namespace {

using nlohmann::json;

const std::string gap_free = "../shared/data/abf/2020_07_29_0062.abf";  // mV and pA
const std::string sweeps = "../shared/data/abf/17o05024_vc_steps.abf";  // 7 sweeps of pA

// The batches of an answer, each joined, after its first text.
std::vector<std::string> batches_of(AnswerText answer) {
  std::vector<std::string> out{answer.first};
  if (!answer.more) return out;
  for (auto batch = answer.more(); !batch.empty(); batch = answer.more()) {
    std::string joined;
    for (const auto& piece : batch) joined += piece;
    out.push_back(std::move(joined));
  }
  EXPECT_TRUE(answer.more().empty()) << "the text goes on after its end";
  return out;
}

std::string concat(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

Serie line(std::size_t points, double y) {
  std::vector<double> v(2 * points);
  for (std::size_t i = 0; i < points; ++i) {
    v[2 * i] = static_cast<double>(i) * 0.5;
    v[2 * i + 1] = y - static_cast<double>(i);
  }
  return serie_new(0, 0, SerieType::Line, std::nullopt,
                   Points{NumberRows{2, NumberValues(v.begin(), v.end())}});
}

// The charts of every kind that "eval" draws, from the shared recordings, and small ones made
// here: no series, one series, and series without points among others.
std::vector<std::pair<std::string, EvalResponse>> charts() {
  std::vector<std::pair<std::string, EvalResponse>> out;
  AppState state;
  for (const std::string& expr :
       {"ds<" + gap_free + ">", "ds<" + sweeps + ">", "ds<" + sweeps + "> | hist(20, -500, 500)",
        "ds<" + gap_free + "> | xy(50)", "ds<" + gap_free + "> | only(A) | psd(256)"}) {
    auto response = eval(state, expr);
    EXPECT_TRUE(response) << expr << ": " << response.error();
    if (response) out.emplace_back(expr, std::move(*response));
  }
  EvalResponse none{Options{}, std::nullopt, std::nullopt, std::nullopt};
  none.options.xAxis.push_back(
      axis_new(AxisType::Value, std::nullopt, 0.0, 1.0, std::nullopt, "s"));
  out.emplace_back("no series", none);
  EvalResponse one = none;
  one.options.series.push_back(line(7, 2.5));
  out.emplace_back("one series", one);
  EvalResponse gaps = one;
  gaps.options.series.insert(gaps.options.series.begin(), line(0, 0.0));
  gaps.options.series.push_back(line(0, 0.0));
  gaps.options.series.push_back(line(3, -1.0));
  gaps.options.renderItem = "r";
  out.emplace_back("empty series among others", gaps);
  return out;
}

TEST(ChartAnswers, BatchesJoinToTheWholeText) {
  if (!voluk::testing::shared_data({gap_free, sweeps})) GTEST_SKIP() << "no shared recordings";
  for (const auto& [name, response] : charts()) {
    const Options& chart = response.options;
    const std::string whole = to_json(chart);
    std::size_t largest = 1;  // numbers of the largest series
    for (const auto& s : chart.series) largest = std::max(largest, serie_numbers(s.data));
    // One series a batch; a batch that ends exactly at a series' end; all in one batch.
    const auto shared = std::make_shared<const Options>(chart);
    for (const std::size_t batch : {std::size_t{1}, largest, std::size_t{1} << 30}) {
      const Batching batching{0, batch};
      const auto plain = batches_of(chart_answer(shared, "<", ">", batching));
      EXPECT_EQ(concat(plain), "<" + whole + ">") << name << ", batch " << batch;
      const bool all_drawn = std::ranges::none_of(
          chart.series, [](const Serie& s) { return serie_numbers(s.data) == 0; });
      if (batch == 1 && all_drawn) {
        EXPECT_EQ(plain.size(), 1 + std::max<std::size_t>(chart.series.size(), 1)) << name;
      }
      const auto evaluated =
          batches_of(chart_answer(shared, "{\"options\":", eval_response_tail(response), batching));
      EXPECT_EQ(concat(evaluated), eval_response_serialize(response))
          << name << ", batch " << batch;
    }
    // Below the size for batches the text is whole at once.
    const auto small = chart_answer(shared, "", "", Batching{std::size_t{1} << 40, 1});
    EXPECT_FALSE(small.more) << name;
    EXPECT_EQ(small.first, whole) << name;
  }
}

// A million sweeps of one sample make a million series of two numbers each, whose text is
// mostly their fixed fields: a batch is bounded by that text too, not by the numbers alone.
TEST(ChartAnswers, ABatchOfOnePointSeriesIsBoundedByItsText) {
  EvalResponse response{Options{}, std::nullopt, std::nullopt, std::nullopt};
  for (int i = 0; i < 2000; ++i) response.options.series.push_back(line(1, i));
  const auto shared = std::make_shared<const Options>(response.options);
  const std::size_t batch_numbers = 1400;
  const auto batches = batches_of(chart_answer(shared, "", "", Batching{0, batch_numbers}));
  ASSERT_GT(batches.size(), 2u);
  EXPECT_EQ(concat(batches), to_json(response.options));
  // 2 numbers and a dozen numbers' worth of text a series: 100 series a batch.
  std::string longest;
  append_json(longest, line(1, 1999));
  for (std::size_t i = 1; i + 1 < batches.size(); ++i)
    EXPECT_LE(batches[i].size(), 100 * (longest.size() + 1)) << "batch " << i;
}

// The batches of the kept chart are made after the command, on another thread: a later eval
// that stores another chart meanwhile changes nothing of the answer under way.
TEST(ChartAnswers, ALaterEvalLeavesAnAnswerUnderWayAsItBegan) {
  const auto path = voluk::testing::write_sweeps_file("voluk-answer-snapshot");
  ASSERT_FALSE(path.empty());
  if (!voluk::testing::shared_data({gap_free})) GTEST_SKIP() << "no shared recordings";
  AppState state;
  const std::string expr = "ds<" + path.string() + ">";
  auto first = invoke_handler(&state, "eval", {{"expr", expr}});
  ASSERT_TRUE(first && *first);
  std::move(**first).joined();
  (*first)->delivery.delivered();
  const std::string expected = to_json(*state.history.first);

  auto answer = invoke_handler(&state, "restore_zoom", json::object());
  ASSERT_TRUE(answer && *answer && (*answer)->more);
  std::string text = std::exchange((*answer)->first, std::string());
  auto batch = (*answer)->more();
  ASSERT_FALSE(batch.empty());
  for (const auto& piece : batch) text += piece;
  auto other = invoke_handler(&state, "eval", {{"expr", "ds<" + gap_free + ">"}});
  ASSERT_TRUE(other && *other);
  std::move(**other).joined();
  (*other)->delivery.delivered();
  text += std::move(**answer).joined();
  EXPECT_TRUE(text == expected) << "the answer under way changed with the chart stored after it";
  EXPECT_NE(to_json(*state.history.first).size(), text.size()) << "the later eval stored nothing";
  std::filesystem::remove(path);
}

TEST(CommandsInBatches, EachCommandAnswersTheBytesOfTheWholeText) {
  const auto path = voluk::testing::write_sweeps_file("voluk-answer-sweeps");
  ASSERT_FALSE(path.empty());
  const std::string expr = "ds<" + path.string() + ">";
  AppState state;
  auto call = [&](std::string_view command, const json& args) {
    auto answer = invoke_handler(&state, command, args);
    EXPECT_TRUE(answer && *answer) << command;
    if (!answer || !*answer) return std::string();
    EXPECT_TRUE((*answer)->more) << command << " answered whole";
    auto text = std::move(**answer).joined();
    (*answer)->delivery.delivered();
    return text;
  };

  const std::string evaluated = call("eval", {{"expr", expr}});
  AppState whole_state;
  const auto whole_eval = respond_eval(eval(whole_state, expr));
  ASSERT_TRUE(whole_eval);
  EXPECT_EQ(evaluated, whole_eval->first);

  const ZoomInfo window{{5, 95}, true};
  const std::string zoomed =
      call("react_to_zoom",
           {{"zoomInfo", {{"zoom", {{"start", 5}, {"end", 95}}}, {"in_percentage", true}}}});
  const auto whole_zoom =
      respond_options(zoom_options(norvane::widen_kept_value(*state.current), window));
  ASSERT_TRUE(whole_zoom);
  EXPECT_EQ(zoomed, whole_zoom->first);

  const std::string restored = call("restore_zoom", json::object());
  EXPECT_EQ(restored, respond_options(restore_zoom(whole_state))->first);
  EXPECT_NE(restored, zoomed);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace voluk
