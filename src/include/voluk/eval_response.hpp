#pragma once
// The answers of the three commands: the "eval" response with its frequency text and
// statistics tables, its compact JSON, and the two responders.
#include <expected>
#include <optional>
#include <string>

#include "norvane/data/recording.hpp"
#include "support/answer_text.hpp"
#include "voluk/options.hpp"
#include "voluk/stats_table.hpp"

namespace voluk {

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
// The text after the chart: ,"fs":...,"means":...,"stds":...}
std::string eval_response_tail(const EvalResponse& response);

// A command's answer as JSON text, whole, or its rejection text.
support::Answer respond_eval(const std::expected<EvalResponse, std::string>& result);
support::Answer respond_options(const std::optional<Options>& chart);

}  // namespace voluk
