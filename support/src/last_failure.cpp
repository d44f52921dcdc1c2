// The record of the last failure, its line on standard error and the text of an exception.
#include "support/last_failure.hpp"

#include <array>

namespace support {
namespace {

// One write of one line, built on the stack: it must get out when the heap is exhausted, and
// lines of commands failing at once must not interleave.
void write_line(std::FILE* out, std::string_view command, std::string_view cause) noexcept {
  std::array<char, 1024> line;
  std::size_t n = 0;
  const auto put = [&](std::string_view text) {
    for (const char c : text) {
      if (n + 1 == line.size()) return;
      line[n++] = c == '\n' || c == '\r' ? ' ' : c;
    }
  };
  put("voluk: ");
  put(command);
  put(" answered \"Other\": ");
  put(cause);
  line[n++] = '\n';
  std::fwrite(line.data(), 1, n, out);
  std::fflush(out);
}

}  // namespace

const char* exception_cause(const std::exception_ptr& failure) noexcept {
  if (!failure) return "";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

std::string exception_text(const std::exception_ptr& failure) {
  return exception_cause(failure);
}

void LastFailure::keep(std::string_view command, const std::exception_ptr& failure) noexcept {
  keep(command, std::string_view(exception_cause(failure)));
}

void LastFailure::keep(std::string_view command, std::string_view cause) noexcept {
  write_line(out_, command, cause);
  try {
    std::string text;
    text.reserve(command.size() + 2 + cause.size());
    text.append(command).append(": ").append(cause);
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
