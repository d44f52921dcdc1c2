// The three commands in process: answers, rejections, the state they leave behind, and the
// arguments the page sends.
#include "voluk/commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "abf/testing/abf_writer.hpp"
#include "measurement/measurement.hpp"
#include "norvane/data/data_source.hpp"
#include "norvane/evaluator.hpp"
#include "testing/shared_data.hpp"
#include "voluk/eval_response.hpp"
#include "voluk/frequency_text.hpp"
#include "voluk/stats_table.hpp"

namespace voluk {
namespace {

using nlohmann::json;

const std::string gap_free = "../shared/data/abf/2020_07_29_0062.abf";  // mV and pA, 10 kHz
const std::string sweeps = "../shared/data/abf/17o05024_vc_steps.abf";  // 7 sweeps of pA

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!voluk::testing::shared_data({gap_free, sweeps})) return;
  }
  // The JSON answer of a command, handed to the page whole, or the rejection text prefixed
  // with "rejected: ".
  std::string call(std::string_view command, const json& args = json::object()) {
    auto answer = invoke_handler(&state_, command, args);
    if (!answer) return "not handled";
    if (!*answer) return "rejected: " + answer->error();
    auto text = std::move(**answer).joined();
    (*answer)->delivery.delivered();
    return text;
  }
  std::string eval(const std::string& expr) { return call("eval", {{"expr", expr}}); }
  std::string zoom(double start, double end, bool percent = false) {
    return call(
        "react_to_zoom",
        {{"zoomInfo", {{"zoom", {{"start", start}, {"end", end}}}, {"in_percentage", percent}}}});
  }

  AppState state_;
};

TEST_F(Commands, NothingEvaluatedYet) {
  EXPECT_EQ(call("restore_zoom"), "null");
  EXPECT_EQ(zoom(0, 1), "null");
  EXPECT_FALSE(state_.history.first);
}

TEST_F(Commands, EvalOfARecordingThenZoomsAndRestores) {
  const json answer = json::parse(eval("ds<" + gap_free + ">"));
  EXPECT_EQ(answer["fs"], "10kHz");
  ASSERT_TRUE(answer["means"].is_object());
  EXPECT_EQ(answer["means"].size(), 2u);
  EXPECT_TRUE(answer["means"].contains("mV"));
  EXPECT_TRUE(answer["stds"].contains("pA"));
  const std::string first_chart = answer["options"].dump();
  // The whole recording: 0 to its duration on the time axes and on the slider.
  const double duration = answer["options"]["xAxis"][0]["max"].get<double>();
  ASSERT_GT(duration, 3.0);
  EXPECT_EQ(answer["options"]["dataZoom"][0]["startValue"].get<double>(), 0.0);
  EXPECT_EQ(answer["options"]["dataZoom"][0]["endValue"].get<double>(), duration);

  // The window (in seconds, or in percent of the duration): the slider opens on it, the axes
  // keep the whole recording, and every trace holds only the samples inside it.
  const struct {
    double start, end;
    bool percent;
    double from, to;  // seconds
  } windows[] = {
      {1, 2, false, 1.0, 2.0},
      {10, 20, true, duration * 0.1, duration * 0.2},
      {0.25, 0.5, false, 0.25, 0.5},
  };
  for (const auto& w : windows) {
    const std::string text = zoom(w.start, w.end, w.percent);
    ASSERT_NE(text, "null");
    const json chart = json::parse(text);
    const json& slider = chart["dataZoom"][0];
    EXPECT_EQ(slider["id"], "dataZoomX");
    EXPECT_DOUBLE_EQ(slider["startValue"].get<double>(), w.from) << w.start;
    EXPECT_DOUBLE_EQ(slider["endValue"].get<double>(), w.to) << w.start;
    for (const json& axis : chart["xAxis"]) {
      EXPECT_EQ(axis["min"].get<double>(), 0.0);
      EXPECT_EQ(axis["max"].get<double>(), duration);
    }
    ASSERT_EQ(chart["series"].size(), 2u);
    for (const json& serie : chart["series"]) {
      const json& data = serie["data"];
      // At 10 kHz the window holds at least 2500 samples, reduced to at most 7498 points
      // spread evenly from its start to its end.
      ASSERT_GE(data.size(), 2500u) << w.start;
      ASSERT_LE(data.size(), 7498u) << w.start;
      EXPECT_DOUBLE_EQ(data.front()[0].get<double>(), w.from) << w.start;
      EXPECT_DOUBLE_EQ(data.back()[0].get<double>(), w.to) << w.start;
      for (const json& point : data) {
        ASSERT_GE(point[0].get<double>(), w.from) << w.start;
        ASSERT_LE(point[0].get<double>(), w.to) << w.start;
      }
    }
  }
  // Start after end: an empty window, still a chart.
  const json empty = json::parse(zoom(3, 2));
  EXPECT_EQ(empty["dataZoom"][0]["startValue"].get<double>(), 3.0);
  EXPECT_EQ(empty["dataZoom"][0]["endValue"].get<double>(), 2.0);
  for (const json& serie : empty["series"]) EXPECT_TRUE(serie["data"].empty());
  EXPECT_EQ(json::parse(call("restore_zoom")).dump(), first_chart);
  EXPECT_EQ(json::parse(call("restore_zoom")).dump(), first_chart);
}

TEST_F(Commands, ValuesWithoutAZoomedChart) {
  const std::string recording_chart = json::parse(eval("ds<" + gap_free + ">"))["options"].dump();

  const json hist = json::parse(eval("ds<" + sweeps + "> | hist(20, -500, 500)"));
  EXPECT_TRUE(hist["fs"].is_null());
  EXPECT_TRUE(hist["means"].is_null());
  EXPECT_TRUE(hist["stds"].is_null());
  EXPECT_EQ(json::parse(zoom(5, 6)).dump(), hist["options"].dump());  // the window is ignored

  const json psd = json::parse(eval("ds<" + gap_free + "> | only(A) | psd(256)"));
  EXPECT_TRUE(psd["options"].is_object());
  EXPECT_EQ(zoom(0, 1), "null");

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(eval("ds<" + gap_free + "> | only(A) | linear"), "rejected: Other");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind("fit\nLinear(LinearFit { original_data: Amm(", 0), 0u) << printed;
  EXPECT_EQ(zoom(0, 1), "null");  // the fit is the current value now
  // Restore still gives the first chart of the last eval that had one: the spectrum's.
  EXPECT_EQ(json::parse(call("restore_zoom")).dump(), psd["options"].dump());
  EXPECT_NE(psd["options"].dump(), recording_chart);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(eval("roi(1, 2)"), "rejected: Other");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Not a data kind\n");
  // A spectrum without frequency bins has no chart, and is no diagnostic case either.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(eval("ds<" + gap_free + "> | only(A) | psd(1)"), "rejected: Other");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(Commands, FailedEvalsChangeNothing) {
  eval("ds<" + gap_free + ">");
  const std::string chart = call("restore_zoom");
  const std::pair<const char*, const char*> cases[] = {
      {"", "rejected: Error during parsing"},
      {"ds<missing.abf>", "rejected: Unable to correctly open the file"},
      {"ds<a.abf> | roi(.5, 1)", "rejected: Error during parsing"},
  };
  for (auto [expr, want] : cases) EXPECT_EQ(eval(expr), want) << expr;
  EXPECT_EQ(call("restore_zoom"), chart);
  // Still the recording: a zoom opens the slider on its window.
  const std::string zoomed = zoom(0, 1);
  ASSERT_NE(zoomed, "null");
  EXPECT_EQ(json::parse(zoomed)["dataZoom"][0]["endValue"].get<double>(), 1.0);
}

TEST_F(Commands, SweepStatisticsAreNumberedPerSweep) {
  const json answer = json::parse(eval("ds<" + sweeps + ">"));
  EXPECT_EQ(answer["fs"], "20kHz");
  ASSERT_EQ(answer["means"].size(), 7u);
  EXPECT_TRUE(answer["means"].contains("pA sweep 1"));
  EXPECT_TRUE(answer["means"].contains("pA sweep 7"));
}

TEST(CommandArgs, Rejections) {
  AppState state;
  auto rejection = [&](std::string_view command, const json& args) {
    auto answer = invoke_handler(&state, command, args);
    EXPECT_TRUE(answer && !*answer) << command << " " << args.dump();
    return answer && !*answer ? answer->error() : std::string();
  };
  EXPECT_EQ(rejection("eval", json::object()),
            "invalid args `expr` for command `eval`: command eval missing required key expr");
  EXPECT_EQ(rejection("eval", {{"expr", 5}}),
            "invalid args `expr` for command `eval`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(rejection("react_to_zoom", json::object()),
            "invalid args `zoomInfo` for command `react_to_zoom`: command react_to_zoom missing "
            "required key zoomInfo");
  EXPECT_FALSE(invoke_handler(&state, "open_file", json::object()).has_value());
  auto unmanaged = invoke_handler(nullptr, "restore_zoom", json::object());
  ASSERT_TRUE(unmanaged && !*unmanaged);
  EXPECT_NE(unmanaged->error().find("state not managed"), std::string::npos);
}

TEST(CommandArgs, ReadingZoomInfo) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"zoom": {"start": 1, "end": 2}, "in_percentage": false})", "1,2,false"},
      {R"([[1, 2], false])", "1,2,false"},
      {R"({"zoom": [10, 20], "in_percentage": true, "extra": "x"})", "10,20,true"},
      {R"({"zoom": {"start": 3, "end": 1.5}, "in_percentage": false})", "3,1.5,false"},
      {R"({})", "missing field `zoom`"},
      {R"({"zoom": {"start": 1}, "in_percentage": true})", "missing field `end`"},
      {R"({"zoom": [1, 2]})", "missing field `in_percentage`"},
      {R"({"zoom": "a", "in_percentage": "b"})", "invalid type: string \"b\", expected a boolean"},
      {R"({"zoom": 5, "in_percentage": true})", "invalid type: integer `5`, expected struct Zoom"},
      {R"({"zoom": {"start": "1", "end": 2}, "in_percentage": true})",
       "invalid type: string \"1\", expected f64"},
      {R"([[1, 2], true, 3])", "invalid length 3, expected fewer elements in array"},
      {R"([[1, 2]])", "invalid length 1, expected struct ZoomInfo with 2 elements"},
      {R"([])", "invalid length 0, expected struct ZoomInfo with 2 elements"},
      {R"([[1], true])", "invalid length 1, expected struct Zoom with 2 elements"},
      {R"([[1, 2, 3], true])", "invalid length 3, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct ZoomInfo"},
      {R"(true)", "invalid type: boolean `true`, expected struct ZoomInfo"},
      {R"([{"start": 0, "end": 1}, null])", "invalid type: null, expected a boolean"},
  };
  for (auto [text, want] : cases) {
    auto info = read_zoom_info(json::parse(text));
    std::string got;
    if (info) {
      char got[64];
      std::snprintf(got, sizeof got, "%g,%g,%s", info->zoom.start, info->zoom.end,
                    info->in_percentage ? "true" : "false");
      EXPECT_EQ(std::string(got), want) << text;
    } else {
      EXPECT_EQ(info.error(), want) << text;
    }
  }
}

TEST(CommandArgs, FrequencyText) {
  const std::pair<double, const char*> cases[] = {{10000, "10kHz"},      {20000, "20kHz"},
                                                  {1500.5, "1.5005kHz"}, {250, "250Hz"},
                                                  {0.5, "0.5Hz"},        {0.25, "250mHz"}};
  for (auto [rate, want] : cases)
    EXPECT_EQ(
        frequency_text(measurement::Measurement{rate, measurement::Prefix::None,
                                                measurement::uom_of(measurement::BaseUnit::Hertz)}),
        want);
}

// A recording of many short sweeps: every sweep gets its column, in sweep order, with its own
// statistics, and its own trace.
TEST(CommandsManySweeps, EverySweepHasItsColumnAndItsTrace) {
  constexpr std::size_t count = 20000;
  constexpr std::size_t points = 4;
  abf::testing::AbfSpec spec;
  spec.episodes = count;
  abf::testing::ChannelSpec channel{.name = "Vm", .units = "mV", .samples = {}};
  for (std::size_t i = 0; i < count * points; ++i)
    channel.samples.push_back(static_cast<std::int16_t>((i * 7) % 3001));
  spec.channels = {channel};
  const auto path = std::filesystem::temp_directory_path() /
                    ("voluk-many-sweeps-" + std::to_string(::getpid()) + ".abf");
  ASSERT_FALSE(abf::testing::write_abf2_file(spec, path.string()));

  AppState state;
  auto answer = invoke_handler(&state, "eval", {{"expr", "ds<" + path.string() + ">"}});
  const auto loaded = norvane::load_data_source(path.string());
  std::filesystem::remove(path);
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "not handled");
  ASSERT_TRUE(loaded);
  const std::string text = std::move(**answer).joined();
  const auto& set = std::get<norvane::SweepsOneUom>(*loaded).data;
  ASSERT_EQ(set.sweeps.size(), count);

  const json response = json::parse(text);
  const json& means = response["means"];
  ASSERT_EQ(means.size(), count);
  // The members come in sweep order (sweep 1, 2, ... 10, not 1, 10, 100 ...).
  std::size_t at = text.find("\"means\":{");
  for (std::size_t k = 0; k < count; ++k) {
    const std::string label = "mV sweep " + std::to_string(k + 1);
    at = text.find("\"" + label + "\":", at);
    ASSERT_NE(at, std::string::npos) << label;
    const measurement::Matrix& m = set.sweeps[k].data.data.read();
    double sum = 0.0;
    for (std::size_t j = 0; j < points; ++j) sum += m(0, static_cast<Eigen::Index>(j));
    ASSERT_EQ(means[label].size(), 1u);
    EXPECT_EQ(means[label][0].get<double>(), sum / static_cast<double>(points)) << label;
  }
  EXPECT_EQ(response["stds"].size(), count);
  const json& series = response["options"]["series"];
  ASSERT_EQ(series.size(), count);
  // The last sweep is drawn first.
  EXPECT_EQ(series[0]["data"][0][1].get<double>(), set.sweeps.back().data.data.read()(0, 0));
  EXPECT_EQ(series[count - 1]["data"][0][1].get<double>(), set.sweeps[0].data.data.read()(0, 0));
}

// A recording of two unit groups in sweeps: the columns of both tables come group by group
// (the first group, currents, first), each group's sweeps in order and numbered from 1.
TEST(CommandsTwoGroupSweeps, TableColumnsComeGroupByGroupInSweepOrder) {
  abf::testing::AbfSpec spec;
  spec.episodes = 2;
  abf::testing::ChannelSpec current{.name = "Im", .units = "pA", .samples = {}};
  abf::testing::ChannelSpec voltage{.name = "Vm", .units = "mV", .samples = {}};
  // Sweep 1: 1, 2, 3; sweep 2: 5, 7, 9 (raw counts, scaled alike in both channels).
  current.samples = {1, 2, 3, 5, 7, 9};
  voltage.samples = {-4, -4, -4, 10, 20, 30};
  spec.channels = {voltage, current};  // the voltage channel first in the file
  const auto path = std::filesystem::temp_directory_path() /
                    ("voluk-two-group-sweeps-" + std::to_string(::getpid()) + ".abf");
  ASSERT_FALSE(abf::testing::write_abf2_file(spec, path.string()));
  AppState state;
  auto answer = invoke_handler(&state, "eval", {{"expr", "ds<" + path.string() + ">"}});
  std::filesystem::remove(path);
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "not handled");

  const auto response = nlohmann::ordered_json::parse(std::move(**answer).joined());
  const double count = 10.0 / 32768.0;  // one raw count in the channel's unit
  const struct {
    const char* table;
    std::vector<std::pair<std::string, double>> columns;
  } cases[] = {
      {"means",
       {{"pA sweep 1", 2 * count},
        {"pA sweep 2", 7 * count},
        {"mV sweep 1", -4 * count},
        {"mV sweep 2", 20 * count}}},
      {"stds",
       {{"pA sweep 1", 1 * count},
        {"pA sweep 2", 2 * count},
        {"mV sweep 1", 0.0},
        {"mV sweep 2", 10 * count}}},
  };
  for (const auto& c : cases) {
    const auto& table = response[c.table];
    ASSERT_EQ(table.size(), c.columns.size()) << c.table;
    std::size_t k = 0;
    for (const auto& [label, values] : table.items()) {
      EXPECT_EQ(label, c.columns[k].first) << c.table << " column " << k;
      ASSERT_EQ(values.size(), 1u) << label;
      EXPECT_NEAR(values[0].get<double>(), c.columns[k].second, 1e-9) << c.table << " " << label;
      ++k;
    }
  }
}

TEST(CommandArgs, StatsTablesKeepEveryColumn) {
  using measurement::Measurement1D;
  auto column = [](std::vector<double> v, measurement::Prefix p) {
    measurement::Vector data =
        Eigen::Map<measurement::Vector>(v.data(), static_cast<Eigen::Index>(v.size()));
    return Measurement1D{measurement::uom_of(measurement::BaseUnit::Volt),
                         measurement::SharedVector(data), p};
  };
  // Two groups that are both in mV (a union of two voltage recordings): both columns stay.
  const norvane::RecordingStats two = std::pair{column({1, 2}, measurement::Prefix::Milli),
                                                column({3}, measurement::Prefix::Milli)};
  const StatsTable table = stats_map(two);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].first, "mV");
  EXPECT_EQ(table[1].first, "mV (2)");
  EXPECT_EQ(table[1].second, std::vector<double>{3});

  EvalResponse response{Options{}, std::nullopt, StatsTable{{"V", {1.5, std::nan(""), INFINITY}}},
                        std::nullopt};
  const std::string text = eval_response_serialize(response);
  EXPECT_NE(text.find(R"("fs":null,"means":{"V":[1.5,null,null]},"stds":null})"), std::string::npos)
      << text;
  EXPECT_EQ(text.rfind(R"({"options":{)", 0), 0u);
}

}  // namespace
}  // namespace voluk

namespace voluk {
namespace {

// A file of each kind, with scales that make rounding visible and two prefixes in a group.
abf::testing::AbfSpec kept_spec(std::uint32_t episodes,
                                std::vector<std::pair<std::string, float>> channels) {
  abf::testing::AbfSpec spec;
  spec.episodes = episodes;
  spec.sequence_interval_us = 100.0f;
  // Sweeps of a file whose samples do not divide evenly: the last sweep takes the rest.
  const std::size_t n = episodes > 1 ? 24003 : 24000;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    abf::testing::ChannelSpec ch{.name = "ch", .units = channels[c].first, .samples = {}};
    ch.instrument_scale_factor = channels[c].second;
    ch.instrument_offset = 0.1f * static_cast<float>(c + 1);
    for (std::size_t i = 0; i < n; ++i)
      ch.samples.push_back(static_cast<std::int16_t>(((i + c * 977) * 2654435761u >> 12) & 0x7FFF));
    spec.channels.push_back(std::move(ch));
  }
  return spec;
}

// The same columns with the same bits.
bool same_table(const StatsTable& a, const StatsTable& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& [label, values] = a[i];
    if (label != b[i].first || values.size() != b[i].second.size() ||
        (!values.empty() &&
         std::memcmp(values.data(), b[i].second.data(), values.size() * sizeof(double)) != 0))
      return false;
  }
  return true;
}

// The state keeps the loader's recordings as their samples; each zoom of it answers what the
// zoom of the plainly evaluated value answers, byte for byte, the tables are the value's, and the
// kinds of value that are not the loader's are kept as values.
TEST(CommandsKeptValue, ZoomsOfTheKeptFormEqualZoomsOfTheValue) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("voluk-kept-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct File {
    const char* name;
    abf::testing::AbfSpec spec;
  };
  const File files[] = {
      {"two groups", kept_spec(0, {{"mV", 0.37f}, {"pA", 0.41f}, {"nA", 0.29f}})},
      {"one group", kept_spec(0, {{"pA", 0.37f}, {"nA", 0.43f}})},
      {"sweeps", kept_spec(6, {{"pA", 0.37f}, {"mV", 0.53f}})},
      // Sweeps long enough to be reduced for the chart.
      {"long sweeps", kept_spec(2, {{"pA", 0.37f}, {"mV", 0.53f}})},
  };
  const std::vector<std::string> kept_tails = {"", " | roi(0.2, 1.7)", " | only(V)",
                                               " | only(A) | roi(0.5, 0.9)"};
  const std::vector<std::string> value_tails = {" | filter(4, 1000, 100)", " | hist(20, -5, 5)"};
  const ZoomInfo windows[] = {{{10, 20}, true},     {{0, 100}, true}, {{0.1, 0.35}, false},
                              {{-1, 0.001}, false}, {{2, 1}, false},  {{95, 400}, true}};
  for (const File& file : files) {
    const std::string path = (dir / "r.abf").string();
    ASSERT_FALSE(abf::testing::write_abf2_file(file.spec, path));
    std::vector<std::pair<std::string, bool>> exprs;
    for (const auto& t : kept_tails) exprs.emplace_back("ds<" + path + ">" + t, true);
    for (const auto& t : value_tails) exprs.emplace_back("ds<" + path + ">" + t, false);
    for (const auto& [expr, is_kept] : exprs) {
      AppState state;
      const auto answer = eval(state, expr);
      auto plain = norvane::evaluate(*norvane::parse_expression(expr));
      ASSERT_EQ(answer.has_value(), plain.has_value()) << file.name << expr;
      if (!answer) continue;  // only(V) of a file without volts
      ASSERT_TRUE(state.current);
      EXPECT_EQ(std::holds_alternative<norvane::KeptRecording>(*state.current), is_kept)
          << file.name << expr;
      // The tables, made from the samples or beside a filter, are those of the value.
      if (const auto* r = std::get_if<norvane::Recording>(&*plain)) {
        ASSERT_TRUE(answer->means && answer->stds) << file.name << expr;
        EXPECT_TRUE(same_table(*answer->means, stats_map(norvane::recording_row_means(*r))))
            << file.name << expr;
        EXPECT_TRUE(same_table(*answer->stds, stats_map(norvane::recording_row_stds(*r))))
            << file.name << expr;
      }
      for (const ZoomInfo& w : windows) {
        auto zoomed = respond_options(react_to_zoom(state, w));
        auto expected = respond_options(zoom_options(norvane::value_clone(*plain), w));
        ASSERT_TRUE(zoomed && expected);
        EXPECT_EQ(std::move(*zoomed).joined(), std::move(*expected).joined())
            << file.name << expr << " " << w.zoom.start << ".." << w.zoom.end
            << (w.in_percentage ? "%" : " s");
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace voluk
