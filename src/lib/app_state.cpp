// The state's lock and the settling of the evals whose answers were on their way.
#include "voluk/app_state.hpp"

#include <iterator>
#include <utility>
#include <vector>

#include "memory/memory.hpp"

namespace voluk {
namespace {

using Pending = AppState::Pending;

// Under the lock: each settled eval either stands (with every one before it, whose earlier
// state can then never come back) or hands back what it replaced, to the state when it was the
// last to store, otherwise to the next eval, which now replaced it.
// The values and charts that delivered evals let go are moved to `gone`, to be freed once the
// lock is released.
void apply_settled(AppState& state, std::vector<Pending>& gone) noexcept {
  state.settled.store(false);
  auto& pending = state.pending;
  for (std::size_t i = 0; i < pending.size();) {
    const int outcome = pending[i].outcome->load();
    if (outcome == Pending::Delivered) {
      const auto end = pending.begin() + static_cast<std::ptrdiff_t>(i) + 1;
      try {
        gone.insert(gone.end(), std::make_move_iterator(pending.begin()),
                    std::make_move_iterator(end));
      } catch (...) {
        // Out of memory for the list: they are freed here, under the lock, instead.
      }
      pending.erase(pending.begin(), end);
      i = 0;
    } else if (outcome == Pending::Lost) {
      auto& to = i + 1 == pending.size() ? state.history.first : pending[i + 1].first;
      to = std::move(pending[i].first);
      if (!pending[i].value_replaced) {
        auto& value = i + 1 == pending.size() ? state.current : pending[i + 1].value;
        value = std::move(pending[i].value);
      }
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// Applies the settled outcomes when the lock is free; otherwise its holder does on release.
// Never waits: a delivery settles on the thread that serves connections or the window's.
// What a delivered eval let go (the value and the chart before it) is freed outside the lock
// and its memory given back to the system, as at the end of a command: the eval's own command
// ended before its answer reached the page.
void apply_when_free(AppState& state) noexcept {
  std::vector<Pending> gone;
  while (state.settled.load()) {
    if (state.holder.load() == std::this_thread::get_id()) break;
    std::unique_lock lock(state.mutex, std::try_to_lock);
    if (!lock) break;
    apply_settled(state, gone);
  }
  if (gone.empty()) return;
  gone.clear();
  memory::give_back();
}

}  // namespace

StateLock::StateLock(AppState& state) : state_(state) {
  state_.mutex.lock();
  state_.holder.store(std::this_thread::get_id());
}

StateLock::~StateLock() {
  state_.holder.store(std::thread::id{});
  state_.mutex.unlock();
  apply_when_free(state_);
}

support::Delivery hold_until_delivered(AppState& state, decltype(AppState::current)&& current,
                                       std::shared_ptr<const Options>&& first) {
  // Everything that may fail comes before anything is taken.
  auto outcome = std::make_shared<std::atomic<int>>(Pending::Waiting);
  support::Delivery delivery([&state, outcome](bool whole) noexcept {
    outcome->store(whole ? Pending::Delivered : Pending::Lost);
    state.settled.store(true);
    apply_when_free(state);
  });
  state.pending.reserve(state.pending.size() + 1);
  state.pending.push_back(Pending{std::move(outcome), std::move(current), std::move(first)});
  return delivery;
}

void forget_pending_values(AppState& state) noexcept {
  for (Pending& p : state.pending) {
    p.value_replaced = true;
    p.value.reset();
  }
}

}  // namespace voluk
