#pragma once
// The one long-lived piece of state: the zoom history and the last evaluated value.
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "norvane/value.hpp"
#include "voluk/options.hpp"

namespace voluk {

// Only the first chart of the history is kept: it is the only one "restore_zoom" can give
// back, so memory stays bounded however often the user zooms.
struct History {
  std::optional<Options> first;
  // Counts the charts stored as `first`: an answer written from the kept chart batch by batch
  // sees by it that the chart is still the one it began with.
  std::uint64_t generation = 0;
};

struct AppState {
  AppState() = default;
  // Moving (into the shell's state registry, before anyone shares it) brings a fresh lock.
  AppState(AppState&& other) noexcept
      : history(std::move(other.history)),
        current(std::move(other.current)),
        last_failure(std::move(other.last_failure)) {}

  std::mutex mutex;
  History history;
  std::optional<norvane::Value> current;
  // For the developer, never sent: what the exception was behind the last command that
  // answered "Other" because of one (its text); empty once a command ends without one.
  std::string last_failure;
};

// Keeps the text of the exception as the state's last failure, under the state's lock (which
// the caller must not hold); when even that fails, the earlier text stays.
void keep_failure(AppState& state, const std::exception_ptr& failure) noexcept;
// Empties it, under the state's lock, after a command that ended without an exception.
void clear_failure(AppState& state) noexcept;

}  // namespace voluk
