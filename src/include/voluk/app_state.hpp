#pragma once
// The one long-lived piece of state: the zoom history and the last evaluated value.
#include <mutex>
#include <optional>

#include "norvane/value.hpp"
#include "voluk/options.hpp"

namespace voluk {

// Only the first chart of the history is kept: it is the only one "restore_zoom" can give
// back, so memory stays bounded however often the user zooms.
struct History {
  std::optional<Options> first;
};

struct AppState {
  AppState() = default;
  // Moving (into the shell's state registry, before anyone shares it) brings a fresh lock.
  AppState(AppState&& other) noexcept
      : history(std::move(other.history)), current(std::move(other.current)) {}

  std::mutex mutex;
  History history;
  std::optional<norvane::Value> current;
};

}  // namespace voluk
