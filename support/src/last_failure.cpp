// The record of the last failure and the text of an exception.
#include "support/last_failure.hpp"

namespace support {

std::string exception_text(const std::exception_ptr& failure) {
  if (!failure) return "";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

void LastFailure::keep(std::string_view command, const std::exception_ptr& failure) noexcept {
  try {
    std::string text = std::string(command) + ": " + exception_text(failure);
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  } catch (...) {
    // Out of memory even for the text: the command's answer still goes out.
  }
}

void LastFailure::clear() noexcept {
  try {
    std::lock_guard lock(mutex_);
    std::string().swap(text_);
  } catch (...) {
    // The lock could not be taken: the text of an earlier failure stays.
  }
}

std::string LastFailure::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

}  // namespace support
