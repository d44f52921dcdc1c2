// The three commands of the page and the command handler that the shell calls.
#include "voluk/commands.hpp"

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <variant>

#include "norvane/evaluator.hpp"
#include "voluk/frequency_text.hpp"
#include "voluk/implementations.hpp"

namespace voluk {
namespace {

constexpr std::string_view other_text = "Other";

ChartWindow window_of(const ZoomInfo& zoom) {
  return ChartWindow{zoom.zoom.start, zoom.zoom.end, zoom.in_percentage};
}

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
    std::optional<ChartWindow> window;
    if (zoom) window = window_of(*zoom);
    return plot_recording(std::move(*recording), window);
  }
  if (auto* histogram = std::get_if<norvane::Histogram>(&value))
    return plot_histogram(std::move(*histogram));
  if (auto* graph = std::get_if<norvane::XyGraph>(&value)) return plot_xy_graph(std::move(*graph));
  // A spectrum has no zoomed chart.
  if (auto* spectrum = std::get_if<norvane::Spectrum>(&value); spectrum && !zoom)
    return plot_psd(std::move(*spectrum));
  return std::nullopt;
}

// The steps of "eval" under the state's lock. `answer` sees the response before its chart is
// moved into the history, so that the chart records exist once, not twice.
template <class Answer>
auto eval_with(AppState& state, std::string_view expr, Answer answer)
    -> std::expected<decltype(answer(std::declval<EvalResponse&>())), std::string> {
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
  auto result = answer(response);

  state.current = std::move(*value);
  state.history.first = std::move(response.options);
  return result;
}

}  // namespace

std::expected<EvalResponse, std::string> eval(AppState& state, std::string_view expr) {
  return eval_with(state, expr, [](const EvalResponse& response) { return response; });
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

std::optional<CommandAnswer> invoke_handler(AppState* state, std::string_view command,
                                            const nlohmann::json& args) {
  if (command != "eval" && command != "react_to_zoom" && command != "restore_zoom")
    return std::nullopt;
  if (!state)
    return std::unexpected("state not managed for field `state` on command `" +
                           std::string(command) + "`");
  // Whatever the command, the memory its work freed goes back to the system when it ends:
  // sweep and chart rows are below the allocator's large-block threshold and would otherwise
  // stay in its per-thread areas, keeping the peak of the largest eval resident.
  struct TrimAtEnd {
    ~TrimAtEnd() { malloc_trim(0); }
  } trim_at_end;
  try {
    if (command == "eval") {
      auto expr = expr_arg(args);
      if (!expr) return std::unexpected(expr.error());
      // The answer's text is written before the chart moves into the history.
      auto text = eval_with(*state, *expr, [](const EvalResponse& response) {
        return eval_response_serialize(response);
      });
      if (!text) return std::unexpected(std::move(text.error()));
      return std::move(*text);
    }
    if (command == "react_to_zoom") {
      auto zoom = zoom_info_arg(args);
      if (!zoom) return std::unexpected(zoom.error());
      return respond_options(react_to_zoom(*state, *zoom));
    }
    // The first chart is written where it is kept, not copied out first.
    std::lock_guard lock(state->mutex);
    return respond_options(state->history.first);
  } catch (...) {
    // Out of memory or any other failure: the state was not changed (every command builds its
    // result before it stores anything), so the program goes on.
    return std::unexpected(std::string(other_text));
  }
}

}  // namespace voluk
