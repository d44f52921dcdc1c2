#pragma once
// Command answers whose chart is written batch by batch as the transport asks for more, so
// that the text of a large chart never exists whole.
#include <cstddef>
#include <memory>
#include <string>

#include "support/answer_text.hpp"
#include "voluk/options.hpp"

namespace voluk {

using support::AnswerText;

// Where a chart's text is cut: a chart of fewer numbers than `pieces_from` is written whole;
// each batch holds the next series up to about `batch_numbers` numbers (one series at least),
// a series' fixed text counted as a dozen numbers.
struct Batching {
  std::size_t pieces_from = std::size_t{1} << 18;
  std::size_t batch_numbers = std::size_t{1} << 19;
};

// `before`, the chart's text, then `after`. The chart is shared and never changed, so the
// batches may be made on any thread, whatever the state stores meanwhile; the answer holds it
// until its last batch is made. Each batch's expected text is admitted against the memory the
// process can still get first: a batch that cannot fit fails as std::bad_alloc.
AnswerText chart_answer(std::shared_ptr<const Options> chart, std::string before, std::string after,
                        Batching batching = {});

}  // namespace voluk
