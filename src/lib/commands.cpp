// The three commands of the page and the command handler that the shell calls.
#include "voluk/commands.hpp"

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "norvane/evaluator.hpp"
#include "voluk/frequency_text.hpp"
#include "voluk/implementations.hpp"

namespace voluk {
namespace {

constexpr std::string_view other_text = "Other";

// Whether the value is one of the results that are charted (a spectrum may still give none).
bool has_chart_kind(const norvane::Value& value) {
  return std::holds_alternative<norvane::Recording>(value) ||
         std::holds_alternative<norvane::Histogram>(value) ||
         std::holds_alternative<norvane::XyGraph>(value) ||
         std::holds_alternative<norvane::Spectrum>(value);
}

// The diagnostics of a value that has no chart, on standard output.
void print_no_chart(const norvane::Value& value) {
  if (const auto* fit = std::get_if<norvane::FitResult>(&value)) {
    std::printf("fit\n%s\n", norvane::debug_string(*fit).c_str());
  } else {
    std::printf("Not a data kind\n");
  }
  std::fflush(stdout);
}

// The chart of a result: a recording for the zoom window (whole without one), a histogram
// and an XY graph whatever the window, a spectrum only without a window; none for the rest.
std::optional<Options> chart_of(norvane::Value value, const std::optional<ZoomInfo>& zoom) {
  if (auto* recording = std::get_if<norvane::Recording>(&value)) {
    return plot_recording(std::move(*recording), zoom);
  }
  if (auto* histogram = std::get_if<norvane::Histogram>(&value))
    return plot_histogram(std::move(*histogram));
  if (auto* graph = std::get_if<norvane::XyGraph>(&value)) return plot_xy_graph(std::move(*graph));
  // A spectrum has no zoomed chart.
  if (auto* spectrum = std::get_if<norvane::Spectrum>(&value); spectrum && !zoom)
    return plot_psd(std::move(*spectrum));
  return std::nullopt;
}

// The steps of "eval" under the state's lock. `answer` is given the response's tables and the
// chart once it is stored in the history (so that the chart records exist once, not twice),
// still under the lock; when it fails, the state is put back as it was.
template <class Answer>
auto eval_with(AppState& state, std::string_view expr, Answer answer)
    -> std::expected<std::invoke_result_t<Answer, const EvalResponse&, const Options&>,
                     std::string> {
  std::lock_guard lock(state.mutex);
  auto tree = norvane::parse_expression(expr);
  if (!tree) return std::unexpected(std::string(norvane::eval_error_message(tree.error())));
  auto value = norvane::evaluate(std::move(*tree));
  if (!value) return std::unexpected(std::string(norvane::eval_error_message(value.error())));

  // Build everything before touching the state, so a failure leaves it as it was.
  std::optional<std::string> fs;
  std::optional<norvane::RecordingStats> means;
  std::optional<norvane::RecordingStats> stds;
  if (const auto* recording = std::get_if<norvane::Recording>(&*value)) {
    const measurement::Measurement rate = norvane::recording_sampling_rate(*recording);
    means = norvane::recording_row_means(*recording);
    stds = norvane::recording_row_stds(*recording);
    fs = frequency_text(rate);
  }
  std::optional<Options> chart = chart_of(norvane::value_clone(*value), std::nullopt);
  if (!chart && !has_chart_kind(*value)) print_no_chart(*value);
  if (!chart) {
    state.current = std::move(*value);
    return std::unexpected(std::string(other_text));
  }
  EvalResponse response = eval_response_new(std::move(*chart), std::move(fs), means, stds);
  means.reset();
  stds.reset();

  // The earlier value and chart existed beside the new ones all along; they go once the
  // answer is made.
  auto earlier_value = std::exchange(state.current, std::move(*value));
  auto earlier_chart = std::exchange(state.history.first, std::move(response.options));
  ++state.history.generation;
  try {
    return answer(std::as_const(response), std::as_const(*state.history.first));
  } catch (...) {
    state.current = std::move(earlier_value);
    state.history.first = std::move(earlier_chart);
    ++state.history.generation;
    throw;
  }
}

}  // namespace

std::expected<EvalResponse, std::string> eval(AppState& state, std::string_view expr) {
  return eval_with(state, expr, [](const EvalResponse& tables, const Options& chart) {
    return EvalResponse{chart, tables.fs, tables.means, tables.stds};
  });
}

std::optional<Options> zoom_options(norvane::Value value, const ZoomInfo& zoom) {
  return chart_of(std::move(value), zoom);
}

std::optional<Options> react_to_zoom(AppState& state, const ZoomInfo& zoom) {
  std::lock_guard lock(state.mutex);
  if (!state.current) return std::nullopt;
  return zoom_options(norvane::value_clone(*state.current), zoom);
}

std::optional<Options> reset_history(History& history) {
  return history.first;
}

std::optional<Options> restore_zoom(AppState& state) {
  std::lock_guard lock(state.mutex);
  return reset_history(state.history);
}

std::optional<CommandReply> invoke_handler(AppState* state, std::string_view command,
                                           const nlohmann::json& args) {
  if (command != "eval" && command != "react_to_zoom" && command != "restore_zoom")
    return std::nullopt;
  if (!state)
    return std::unexpected("state not managed for field `state` on command `" +
                           std::string(command) + "`");
  // Whatever the command, the memory its work freed goes back to the system when it ends:
  // sweep and chart rows are below the allocator's large-block threshold and would otherwise
  // stay in its per-thread areas, keeping the peak of the largest eval resident. A chart
  // answered in batches gives back the memory of its text once its last batch is made.
  struct TrimAtEnd {
    ~TrimAtEnd() { malloc_trim(0); }
  } trim_at_end;
  // Large charts are answered in batches, made as the transport sends the earlier ones; what
  // comes before the first batch is written here, so a failure up to there answers "Other".
  auto run = [&]() -> CommandReply {
    if (command == "eval") {
      auto expr = expr_arg(args);
      if (!expr) return std::unexpected(expr.error());
      auto reply = eval_with(*state, *expr, [&](const EvalResponse& tables, const Options&) {
        return first_chart_answer(*state, "{\"options\":", eval_response_tail(tables));
      });
      if (!reply) return std::unexpected(std::move(reply.error()));
      return std::move(*reply);
    }
    if (command == "react_to_zoom") {
      auto zoom = zoom_info_arg(args);
      if (!zoom) return std::unexpected(zoom.error());
      auto chart = react_to_zoom(*state, *zoom);
      if (!chart) return AnswerText{"null", nullptr};
      return chart_answer(*state, std::move(*chart), "", "");
    }
    // The first chart is written where it is kept, not copied out first.
    std::lock_guard lock(state->mutex);
    if (!state->history.first) return AnswerText{"null", nullptr};
    return first_chart_answer(*state, "", "");
  };
  try {
    auto reply = run();
    clear_failure(*state);
    return reply;
  } catch (...) {
    // Out of memory or any other failure: the state was not changed (every command builds its
    // result before it stores anything, or puts it back), so the program goes on; the cause
    // stays with the state for the developer.
    keep_failure(*state, std::current_exception());
    return std::unexpected(std::string(other_text));
  }
}

}  // namespace voluk
