#pragma once
// The one long-lived piece of state: the zoom history and the last evaluated value, and the
// evals whose answers are still on their way to the page.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "norvane/kept_value.hpp"
#include "support/answer_text.hpp"
#include "support/last_failure.hpp"
#include "voluk/options.hpp"

namespace voluk {

// Only the first chart of the history is kept: it is the only one "restore_zoom" can give
// back, so memory stays bounded however often the user zooms. It is shared with the answers
// written from it and never changed: a later eval stores another.
struct History {
  std::shared_ptr<const Options> first;
};

struct AppState {
  AppState() = default;
  // Moving (into the shell's state registry, before anyone shares it) brings a fresh lock.
  AppState(AppState&& other) noexcept
      : history(std::move(other.history)),
        current(std::move(other.current)),
        failures(std::move(other.failures)) {}

  std::mutex mutex;  // taken through StateLock only
  History history;
  std::optional<norvane::KeptValue> current;
  // For the developer, never sent: why the last command answered "Other" (the application's
  // record, shared with the shell's command boundary).
  std::shared_ptr<support::LastFailure> failures = std::make_shared<support::LastFailure>();

  // An eval whose answer has not yet reached the page whole, with what its store replaced.
  struct Pending {
    enum Outcome : int { Waiting, Delivered, Lost };
    std::shared_ptr<std::atomic<int>> outcome;
    decltype(AppState::current) value;
    std::shared_ptr<const Options> first;
    bool value_replaced = false;  // a later eval without a chart stored its value since
  };
  std::vector<Pending> pending;  // oldest first, under the lock
  // Set by a delivery that has settled; its outcome is applied under the lock.
  std::atomic<bool> settled{false};
  std::atomic<std::thread::id> holder{};  // the thread that holds the lock
};

// The state's lock. Once released, the outcomes that deliveries reported meanwhile are applied.
class StateLock {
 public:
  explicit StateLock(AppState& state);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  AppState& state_;
};

// Under the lock, after an eval stored its value and chart in place of `current` and `first`:
// keeps those until the eval's answer settles, through the delivery returned. Delivered, they
// go; lost (the page never got the whole answer), they are put back, unless a later eval has
// replaced what this one stored (then that one puts them back should its answer be lost too).
// When it fails (out of memory), nothing was taken from `current` and `first`.
support::Delivery hold_until_delivered(AppState& state, decltype(AppState::current)&& current,
                                       std::shared_ptr<const Options>&& first);
// Under the lock, after an eval without a chart stored its value: no earlier eval may put its
// value back any more; their charts still go back, since the history was not replaced.
void forget_pending_values(AppState& state) noexcept;

}  // namespace voluk
