#pragma once
// The three commands of the page: "eval", "react_to_zoom" and "restore_zoom".
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "norvane/value.hpp"
#include "voluk/app_state.hpp"
#include "voluk/chart_answer.hpp"
#include "voluk/command_args.hpp"
#include "voluk/eval_response.hpp"
#include "voluk/options.hpp"

namespace voluk {

// Parses, evaluates and charts the expression; the error is the text the page shows.
std::expected<EvalResponse, std::string> eval(AppState& state, std::string_view expr);
// The chart of the current value for the window; null when there is none.
std::optional<Options> react_to_zoom(AppState& state, const ZoomInfo& zoom);
// Back to the first chart of the last evaluation; null when there was none.
std::optional<Options> restore_zoom(AppState& state);

// The chart of a value for the window: a recording, a histogram or an XY graph; none for the
// rest (a spectrum has no zoomed chart).
std::optional<Options> zoom_options(norvane::Value value, const ZoomInfo& zoom);
// The first chart of the history, or none when it is empty.
std::optional<Options> reset_history(History& history);

// Answers one of the three commands (nullopt for any other name), whole or in batches, or with
// its rejection text. Every failure inside a command, including running out of memory, answers
// "Other", leaves the state as it was and keeps its cause as the state's last failure, which
// writes it on standard error; so does an eval whose answer does not reach the page whole (its
// delivery settles it). An eval whose value has no chart answers "Other" and keeps why too.
std::optional<support::Answer> invoke_handler(AppState* state, std::string_view command,
                                              const nlohmann::json& args);

}  // namespace voluk
