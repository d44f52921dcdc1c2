#pragma once
// A command's answer as every layer sees it: its text, whole or in batches made when asked,
// the delivery that settles what the command changed once the page has the whole text (or
// never will), or the rejection text.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// The rejection the page gets for a command that failed unexpectedly (out of memory, an eval
// whose value has no chart); why it failed is written on standard error, never sent.
inline constexpr std::string_view other_rejection = "Other";

// Told once whether the page got the whole answer: delivered() when it has, otherwise when the
// delivery goes unsaid (the connection went, making a batch failed, the window closed).
class Delivery {
 public:
  using Settle = std::function<void(bool whole)>;  // must not throw

  Delivery() = default;
  explicit Delivery(Settle settle) : settle_(std::move(settle)) {}
  Delivery(Delivery&& other) noexcept : settle_(std::exchange(other.settle_, nullptr)) {}
  Delivery& operator=(Delivery&& other) noexcept {
    if (this != &other) {
      settle(false);
      settle_ = std::exchange(other.settle_, nullptr);
    }
    return *this;
  }
  ~Delivery() { settle(false); }

  void delivered() noexcept { settle(true); }

 private:
  void settle(bool whole) noexcept {
    if (auto settle = std::exchange(settle_, nullptr)) settle(whole);
  }
  Settle settle_;
};

// `first`, then the batches that `more` makes when asked, in order, until it gives an empty
// one; without `more`, `first` is the whole text. `more` may throw (out of memory): the text is
// then cut short and the page never gets it whole.
struct AnswerText {
  using More = std::function<std::vector<std::string>()>;
  std::string first = "null";
  More more;
  Delivery delivery;

  // The whole text at once; the delivery stays to be settled by whoever hands it over.
  std::string joined() && {
    for (auto batch = more ? more() : std::vector<std::string>{}; !batch.empty(); batch = more()) {
      for (const auto& piece : batch) first += piece;
    }
    more = nullptr;
    return std::move(first);
  }
};

// A success, or the rejection text (sent to the page as a JSON string).
using Answer = std::expected<AnswerText, std::string>;

}  // namespace support
