// Chart answers written whole or in batches of series, straight from the shared chart.
#include "voluk/chart_answer.hpp"

#include <utility>
#include <vector>

#include "memory/memory.hpp"

namespace voluk {
namespace {

// What the text of one number is expected to take with its separator: most doubles of a
// chart are written with 15 to 17 significant digits.
constexpr std::size_t expected_number_bytes = 20;
// What a series' text takes beside its numbers (its keys, fixed fields and brackets), in
// numbers: a batch of a million one-point series is bounded by its text, not by its numbers.
constexpr std::size_t serie_text_numbers = 12;

std::size_t chart_numbers(const Options& chart) {
  std::size_t total = 0;
  for (const Serie& s : chart.series) total += serie_numbers(s.data);
  return total;
}

// The series of a chart in batches, each written on the pool; the last one closes the list
// and carries the text after it. Then one empty batch ends the text, and the chart is let go.
class SeriesBatches {
 public:
  SeriesBatches(std::shared_ptr<const Options> chart, std::string tail, std::size_t batch_numbers)
      : chart_(std::move(chart)),
        texts_(chart_texts(*chart_)),
        tail_(std::move(tail)),
        batch_numbers_(batch_numbers) {}

  std::vector<std::string> operator()() {
    std::vector<std::string> batch;
    if (!chart_) return batch;
    const auto& series = chart_->series;
    std::size_t end = next_;
    std::size_t numbers = 0;
    while (end < series.size() && (end == next_ || numbers < batch_numbers_)) {
      numbers += serie_numbers(series[end].data) + serie_text_numbers;
      ++end;
    }
    memory::admit(numbers * expected_number_bytes);
    append_series_pieces(batch, series, next_, end, texts_.get());
    next_ = end;
    if (next_ == series.size()) {
      batch.push_back(std::move(tail_));
      chart_.reset();
      texts_.reset();
    }
    return batch;
  }

 private:
  std::shared_ptr<const Options> chart_;  // none once the last batch is made
  std::shared_ptr<ChartTexts> texts_;     // what the series are written with, as long as chart_
  std::size_t next_ = 0;
  std::string tail_;  // "]", the chart's text after its series, then the answer's
  std::size_t batch_numbers_;
};

}  // namespace

AnswerText chart_answer(std::shared_ptr<const Options> chart, std::string before, std::string after,
                        Batching batching) {
  AnswerText answer;
  answer.first = std::move(before);
  if (chart_numbers(*chart) < batching.pieces_from) {
    append_json(answer.first, *chart);
    answer.first += after;
    return answer;
  }
  append_json_head(answer.first, *chart);
  answer.first += '[';
  std::string tail = "]";
  append_json_tail(tail, *chart);
  tail += after;
  answer.more = SeriesBatches(std::move(chart), std::move(tail), batching.batch_numbers);
  return answer;
}

}  // namespace voluk
