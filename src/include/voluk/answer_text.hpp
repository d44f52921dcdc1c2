#pragma once
// Command answers whose chart is written batch by batch as the transport asks for more, so
// that the text of a large chart never exists whole.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "voluk/app_state.hpp"
#include "voluk/options.hpp"

namespace voluk {

// An answer's text: `first`, then the batches that `more` makes when asked, in order, until it
// gives an empty one. Without `more`, `first` is the whole text. `more` may throw (running out
// of memory): the text is then cut short, and the transport closes the connection.
struct AnswerText {
  using More = std::function<std::vector<std::string>()>;
  std::string first;
  More more;

  // The whole text at once.
  std::string joined() &&;
};

// Where a chart's text is cut: a chart of fewer numbers than `pieces_from` is written whole;
// each batch holds the next series up to about `batch_numbers` numbers (one series at least).
struct Batching {
  std::size_t pieces_from = std::size_t{1} << 18;
  std::size_t batch_numbers = std::size_t{1} << 19;
};

// `before`, the chart's text, then `after`; the answer owns the chart until its last batch is
// made. A failure while making a batch is kept as the state's last failure.
AnswerText chart_answer(AppState& state, Options chart, std::string before, std::string after,
                        Batching batching = {});
// The same for the first chart of the state's history, which stays there. Called with the
// state's lock held; each later batch takes the lock, and fails when another chart has been
// stored meanwhile.
AnswerText first_chart_answer(AppState& state, std::string before, std::string after,
                              Batching batching = {});

}  // namespace voluk
