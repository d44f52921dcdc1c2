#pragma once
// What crosses the command bridge besides the chart: the zoom argument of "react_to_zoom",
// the answer of "eval" with its frequency text and statistics tables, and the responders.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane/data/recording.hpp"
#include "voluk/options.hpp"

namespace voluk {

struct Zoom {
  double start = 0.0;
  double end = 0.0;
};

struct ZoomInfo {
  Zoom zoom;
  bool in_percentage = false;
};

// Reads a ZoomInfo from its object form {"zoom": ..., "in_percentage": ...} or its array form
// [zoom, in_percentage]; a Zoom is {"start": s, "end": e} or [s, e]. The error is the
// reader's message ("invalid type: ...", "invalid length ...", "missing field `...`").
std::expected<ZoomInfo, std::string> read_zoom_info(const nlohmann::json& value);
std::expected<Zoom, std::string> read_zoom(const nlohmann::json& value);

// The shell's rejection texts around a reader's message.
std::string invalid_argument(std::string_view key, std::string_view command,
                             std::string_view message);
std::string missing_argument(std::string_view key, std::string_view command);

// The argument "expr" of "eval", or the rejection text.
std::expected<std::string, std::string> expr_arg(const nlohmann::json& args);
// The argument "zoomInfo" of the arguments object, or the rejection text.
std::expected<ZoomInfo, std::string> zoom_info_arg(const nlohmann::json& args);

// Column label → one value per row, in insertion order. A label met twice keeps both
// columns: the later one gets " (2)", " (3)", ... so no statistics are lost.
using StatsTable = std::vector<std::pair<std::string, std::vector<double>>>;

StatsTable stats_map(const norvane::RecordingStats& stats);
void insert_stats_entries(StatsTable& table, const measurement::Measurement1D& values);
void insert_sweep_stats(StatsTable& table, const std::vector<measurement::Measurement1D>& sweeps);

struct EvalResponse {
  Options options;
  std::optional<std::string> fs;
  std::optional<StatsTable> means;
  std::optional<StatsTable> stds;
};

EvalResponse eval_response_new(Options options, std::optional<std::string> fs,
                               const std::optional<norvane::RecordingStats>& means,
                               const std::optional<norvane::RecordingStats>& stds);
// {"options":...,"fs":...,"means":...,"stds":...}, absent fields as null.
std::string eval_response_serialize(const EvalResponse& response);

// The frequency text of a rate: its automatic prefix, the shortest positional decimal that
// reads back to the same number, then the unit label ("10kHz").
std::string frequency_text(const measurement::Measurement& rate);

// A command's answer as JSON text, or its rejection text.
using CommandAnswer = std::expected<std::string, std::string>;
CommandAnswer respond_eval(const std::expected<EvalResponse, std::string>& result);
CommandAnswer respond_options(const std::optional<Options>& chart);

}  // namespace voluk
