// Chart answers written whole or in batches of series, straight from the chart.
#include "voluk/answer_text.hpp"

#include <malloc.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace voluk {

std::string AnswerText::joined() && {
  if (!more) return std::move(first);
  for (auto batch = more(); !batch.empty(); batch = more()) {
    for (const auto& piece : batch) first += piece;
  }
  more = nullptr;
  return std::move(first);
}

namespace {

std::size_t chart_numbers(const Options& chart) {
  std::size_t total = 0;
  for (const Serie& s : chart.series) total += serie_numbers(s.data);
  return total;
}

// A chart that the answer owns. Whoever drops it last gives its memory back to the system: its
// rows are below the allocator's large-block threshold and would otherwise stay resident.
struct OwnedChart {
  std::shared_ptr<const Options> chart;

  explicit OwnedChart(Options options)
      : chart(new Options(std::move(options)), [](const Options* p) {
          delete p;
          malloc_trim(0);
        }) {}
  template <class Write>
  void with(Write write) const {
    write(*chart);
  }
  void finish() { chart.reset(); }
};

// The first chart of the history. Each batch reads it under the state's lock. The transports
// make every batch of an answer on the command worker before it takes the next command (the
// worker hands the answer to the transport, which drains it, before it returns to its queue),
// so no command can store another chart before the last batch; should a caller still do so,
// the answer fails instead of mixing two charts.
struct KeptChart {
  AppState* state;
  std::uint64_t generation;

  template <class Write>
  void with(Write write) const {
    std::lock_guard lock(state->mutex);
    if (!state->history.first || state->history.generation != generation)
      throw std::logic_error("the kept chart was replaced while its answer was written");
    write(*state->history.first);
  }
  // The pieces made for the answer were freed in the threads that sent them.
  void finish() { malloc_trim(0); }
};

// The series of a chart in batches, each written on the pool; the last one closes the list
// and carries the text after it. Then one empty batch ends the text.
template <class Source>
class SeriesBatches {
 public:
  SeriesBatches(AppState& state, Source source, std::size_t count, std::string tail,
                std::size_t batch_numbers)
      : state_(&state),
        source_(std::move(source)),
        count_(count),
        tail_(std::move(tail)),
        batch_numbers_(batch_numbers) {}

  std::vector<std::string> operator()() {
    try {
      return next_batch();
    } catch (...) {
      keep_failure(*state_, std::current_exception());
      throw;
    }
  }

 private:
  std::vector<std::string> next_batch() {
    std::vector<std::string> batch;
    if (ended_) {
      if (!finished_) {
        finished_ = true;
        source_.finish();
      }
      return batch;
    }
    source_.with([&](const Options& chart) {
      std::size_t end = next_;
      std::size_t numbers = 0;
      while (end < count_ && (end == next_ || numbers < batch_numbers_)) {
        numbers += serie_numbers(chart.series[end].data);
        ++end;
      }
      append_series_pieces(batch, chart.series, next_, end);
      next_ = end;
    });
    if (next_ == count_) {
      batch.push_back(std::move(tail_));
      ended_ = true;
    }
    return batch;
  }

  AppState* state_;
  Source source_;
  std::size_t count_;
  std::size_t next_ = 0;
  std::string tail_;  // "]", the chart's text after its series, then the answer's
  std::size_t batch_numbers_;
  bool ended_ = false;
  bool finished_ = false;
};

std::string whole_text(const Options& chart, std::string before, const std::string& after) {
  append_json(before, chart);
  before += after;
  return before;
}

// The text up to the chart's series now, the series in batches read through `source`.
template <class Source>
AnswerText pieced_text(AppState& state, const Options& chart, Source source, std::string before,
                       const std::string& after, Batching batching) {
  AnswerText answer;
  answer.first = std::move(before);
  append_json_head(answer.first, chart);
  answer.first += '[';
  std::string tail = "]";
  append_json_tail(tail, chart);
  tail += after;
  answer.more = SeriesBatches<Source>(state, std::move(source), chart.series.size(),
                                      std::move(tail), batching.batch_numbers);
  return answer;
}

}  // namespace

AnswerText chart_answer(AppState& state, Options chart, std::string before, std::string after,
                        Batching batching) {
  if (chart_numbers(chart) < batching.pieces_from)
    return AnswerText{whole_text(chart, std::move(before), after), nullptr};
  OwnedChart owned(std::move(chart));
  const Options& kept = *owned.chart;  // stays where it is while `owned` moves
  return pieced_text(state, kept, std::move(owned), std::move(before), after, batching);
}

AnswerText first_chart_answer(AppState& state, std::string before, std::string after,
                              Batching batching) {
  if (!state.history.first) throw std::logic_error("no kept chart to answer");
  const Options& chart = *state.history.first;
  if (chart_numbers(chart) < batching.pieces_from)
    return AnswerText{whole_text(chart, std::move(before), after), nullptr};
  return pieced_text(state, chart, KeptChart{&state, state.history.generation}, std::move(before),
                     after, batching);
}

}  // namespace voluk
