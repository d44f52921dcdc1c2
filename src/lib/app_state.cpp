// The state's record of why the last command failed.
#include "voluk/app_state.hpp"

#include <new>

namespace voluk {

void keep_failure(AppState& state, const std::exception_ptr& failure) noexcept {
  try {
    std::string text;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
      text = "an exception that is not a std::exception";
    }
    std::lock_guard lock(state.mutex);
    state.last_failure = std::move(text);
  } catch (...) {
    // Out of memory even for the text: the command's answer still goes out.
  }
}

void clear_failure(AppState& state) noexcept {
  try {
    std::lock_guard lock(state.mutex);
    std::string().swap(state.last_failure);
  } catch (...) {
    // The lock could not be taken: the text of an earlier failure stays.
  }
}

}  // namespace voluk
