// The three commands of the page and the command handler that the shell calls.
#include "voluk/commands.hpp"

#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "norvane/data/kept_statistics.hpp"
#include "norvane/evaluator.hpp"
#include "support/answer_text.hpp"
#include "voluk/frequency_text.hpp"
#include "voluk/implementations.hpp"

namespace voluk {
namespace {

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

// The chart of a kept value: a recording kept as the file's samples drawn from them, any other
// value from a copy of it (arrays shared).
std::optional<Options> kept_chart(const norvane::KeptValue& kept,
                                  const std::optional<ZoomInfo>& zoom) {
  if (const auto* recording = std::get_if<norvane::KeptRecording>(&kept))
    return plot_recording(*recording, zoom);
  return chart_of(norvane::value_clone(std::get<norvane::Value>(kept)), zoom);
}

// The evaluator's rejection; its kind "Other", which the page reads as any failed command's
// rejection, says nothing of the cause, which is kept.
std::unexpected<std::string> evaluation_failed(AppState& state, norvane::EvalError error) {
  const std::string_view text = norvane::eval_error_message(error);
  if (text == support::other_rejection) state.failures->keep("eval", "the evaluator's error Other");
  return std::unexpected(std::string(text));
}

bool is_other(const support::Answer& answer) {
  return !answer && answer.error() == support::other_rejection;
}

// The steps of "eval" under the state's lock. `answer` is given the response's tables, the
// chart once it is stored in the history (so that the chart records exist once, not twice) and
// the delivery that settles the store, still under the lock; when the answer fails or never
// reaches the page whole, the state is put back as it was (app_state.hpp).
template <class Answer>
auto eval_with(AppState& state, std::string_view expr, Answer answer)
    -> std::expected<std::invoke_result_t<Answer, const EvalResponse&,
                                          const std::shared_ptr<const Options>&, support::Delivery>,
                     std::string> {
  const StateLock lock(state);
  auto tree = norvane::parse_expression(expr);
  if (!tree) return std::unexpected(std::string(norvane::eval_error_message(tree.error())));
  auto evaluated = norvane::evaluate_keeping(std::move(*tree));
  if (!evaluated) return evaluation_failed(state, evaluated.error());
  // Build everything before touching the state, so a failure leaves it as it was. Each table
  // is made and its statistics let go before the next, and both before the chart.
  EvalResponse response{Options{}, std::nullopt, std::nullopt, std::nullopt};
  if (!evaluated->value) {
    // A recording read as its file's samples: its tables are made from them.
    const norvane::KeptRecording& kept = *evaluated->kept;
    response.fs = frequency_text(kept.sampling_rate);
    auto stats = norvane::kept_row_statistics(kept);
    response.means = stats_map(stats.means);
    response.stds = stats_map(stats.stds);
  } else if (const auto* recording = std::get_if<norvane::Recording>(&*evaluated->value)) {
    response.fs = frequency_text(norvane::recording_sampling_rate(*recording));
    // A filter of the file's samples brings its tables, made as it was filtered.
    auto& tables = evaluated->tables;
    response.means =
        stats_map(tables ? std::move(tables->means) : norvane::recording_row_means(*recording));
    response.stds =
        stats_map(tables ? std::move(tables->stds) : norvane::recording_row_stds(*recording));
  }
  const bool chart_kind = !evaluated->value || has_chart_kind(*evaluated->value);
  // A value kept as the file's samples lets its doubles go here, before its chart is drawn
  // from those samples group by group, as the zooms draw it: the doubles of every group never
  // sit beside the chart.
  norvane::KeptValue current = norvane::kept_value(std::move(*evaluated));
  std::optional<Options> chart = kept_chart(current, std::nullopt);
  if (!chart && !chart_kind) print_no_chart(std::get<norvane::Value>(current));
  if (!chart) {
    state.current = std::move(current);
    forget_pending_values(state);
    state.failures->keep("eval", "the value has no chart");
    return std::unexpected(std::string(support::other_rejection));
  }
  auto stored = std::make_shared<const Options>(std::move(*chart));

  // The earlier value and chart existed beside the new ones all along; they go once the
  // answer has reached the page.
  auto earlier_value = std::exchange(state.current, std::move(current));
  auto earlier_chart = std::exchange(state.history.first, std::move(stored));
  support::Delivery delivery;
  try {
    delivery = hold_until_delivered(state, std::move(earlier_value), std::move(earlier_chart));
  } catch (...) {
    state.current = std::move(earlier_value);
    state.history.first = std::move(earlier_chart);
    throw;
  }
  return answer(std::as_const(response), std::as_const(state.history.first), std::move(delivery));
}

}  // namespace

std::expected<EvalResponse, std::string> eval(AppState& state, std::string_view expr) {
  // The response is the page's answer, whole at once.
  return eval_with(state, expr,
                   [](const EvalResponse& tables, const std::shared_ptr<const Options>& chart,
                      support::Delivery delivery) {
                     EvalResponse response{*chart, tables.fs, tables.means, tables.stds};
                     delivery.delivered();
                     return response;
                   });
}

std::optional<Options> zoom_options(norvane::Value value, const ZoomInfo& zoom) {
  return chart_of(std::move(value), zoom);
}

std::optional<Options> react_to_zoom(AppState& state, const ZoomInfo& zoom) {
  const StateLock lock(state);
  if (!state.current) return std::nullopt;
  return kept_chart(*state.current, zoom);
}

std::optional<Options> reset_history(History& history) {
  if (!history.first) return std::nullopt;
  return *history.first;
}

std::optional<Options> restore_zoom(AppState& state) {
  const StateLock lock(state);
  return reset_history(state.history);
}

std::optional<support::Answer> invoke_handler(AppState* state, std::string_view command,
                                              const nlohmann::json& args) {
  if (command != "eval" && command != "react_to_zoom" && command != "restore_zoom")
    return std::nullopt;
  if (!state)
    return std::unexpected("state not managed for field `state` on command `" +
                           std::string(command) + "`");
  // Large charts are answered in batches, made as the transport sends the earlier ones; what
  // comes before the first batch is written here, so a failure up to there answers "Other".
  auto run = [&]() -> support::Answer {
    if (command == "eval") {
      auto expr = expr_arg(args);
      if (!expr) return std::unexpected(expr.error());
      auto reply =
          eval_with(*state, *expr,
                    [](const EvalResponse& tables, const std::shared_ptr<const Options>& chart,
                       support::Delivery delivery) {
                      auto text = chart_answer(chart, "{\"options\":", eval_response_tail(tables));
                      text.delivery = std::move(delivery);
                      return text;
                    });
      if (!reply) return std::unexpected(std::move(reply.error()));
      return std::move(*reply);
    }
    if (command == "react_to_zoom") {
      auto zoom = zoom_info_arg(args);
      if (!zoom) return std::unexpected(zoom.error());
      auto chart = react_to_zoom(*state, *zoom);
      if (!chart) return AnswerText{};
      return chart_answer(std::make_shared<const Options>(std::move(*chart)), "", "");
    }
    // The first chart is written where it is kept, not copied out first.
    std::shared_ptr<const Options> first;
    {
      const StateLock lock(*state);
      first = state->history.first;
    }
    if (!first) return AnswerText{};
    return chart_answer(std::move(first), "", "");
  };
  try {
    auto reply = run();
    if (!is_other(reply)) state->failures->clear();  // an "Other" without a throw kept its cause
    // A batch that fails later is the command's failure too.
    if (reply && reply->more) {
      reply->more = [more = std::move(reply->more), failures = state->failures,
                     name = std::string(command)]() mutable {
        try {
          return more();
        } catch (...) {
          failures->keep(name, std::current_exception());
          throw;
        }
      };
    }
    return reply;
  } catch (...) {
    // Out of memory or any other failure: the state was not changed (every command builds its
    // result before it stores anything, or puts it back), so the program goes on; the cause
    // stays for the developer.
    state->failures->keep(command, std::current_exception());
    return std::unexpected(std::string(support::other_rejection));
  }
}

}  // namespace voluk
