// The answers of the three commands: the "eval" response, its compact JSON and the responders.
#include "voluk/eval_response.hpp"

#include "voluk/json.hpp"

namespace voluk {

// The means and stds tables start out absent and are filled only when their stats are given, so a
// missing input serializes as null rather than as an empty object.
EvalResponse eval_response_new(Options options, std::optional<std::string> fs,
                               const std::optional<norvane::RecordingStats>& means,
                               const std::optional<norvane::RecordingStats>& stds) {
  EvalResponse r{std::move(options), std::move(fs), std::nullopt, std::nullopt};
  if (means) r.means = stats_map(*means);
  if (stds) r.stds = stats_map(*stds);
  return r;
}

namespace {

// Writes the table as one JSON object that maps each label to an array of its numbers, in the
// table's order, e.g. {"mV":[1,2]}; an absent table writes null.
void append_table(std::string& out, const std::optional<StatsTable>& table) {
  if (!table) return json_null(out);
  out += '{';
  bool first = true;
  for (const auto& [label, values] : *table) {
    if (!first) out += ',';
    first = false;
    json_string(out, label);
    out += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out += ',';
      json_number(out, values[i]);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

// The text written after the options: it opens with a comma and ends with the closing brace, so
// the caller must already have opened the object and written "options".
std::string eval_response_tail(const EvalResponse& response) {
  std::string out = ",\"fs\":";
  if (response.fs)
    json_string(out, *response.fs);
  else
    json_null(out);
  out += ",\"means\":";
  append_table(out, response.means);
  out += ",\"stds\":";
  append_table(out, response.stds);
  out += '}';
  return out;
}

std::string eval_response_serialize(const EvalResponse& response) {
  std::vector<std::string> pieces{"{\"options\":"};
  append_json_pieces(pieces, response.options);
  // The tail joins the last of the options pieces, so the joined pieces form one object.
  pieces.back() += eval_response_tail(response);
  return join_pieces(std::move(pieces));
}

support::Answer respond_eval(const std::expected<EvalResponse, std::string>& result) {
  // The error text is passed on unchanged as the failed answer.
  if (!result) return std::unexpected(result.error());
  return support::AnswerText{eval_response_serialize(*result), nullptr, {}};
}

support::Answer respond_options(const std::optional<Options>& chart) {
  // No chart answers with a default-constructed AnswerText.
  if (!chart) return support::AnswerText{};
  return support::AnswerText{to_json(*chart), nullptr, {}};
}

}  // namespace voluk
