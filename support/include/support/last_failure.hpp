#pragma once
// Why the last command that answered "Other" failed: kept for the developer and written as one
// line on standard error, never sent. One record per application, shared by the shell's command
// boundary, its command worker and the application's state.
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

namespace support {

// The cause of a caught exception: what() of a std::exception, otherwise a fixed text saying it
// is none; "" for null. Allocates nothing: the text lives as long as the exception.
const char* exception_cause(const std::exception_ptr& failure) noexcept;
// The same, as a string.
std::string exception_text(const std::exception_ptr& failure);

class LastFailure {
 public:
  // The lines go to `out`; a test gives a file of its own.
  explicit LastFailure(std::FILE* out = stderr) noexcept : out_(out) {}

  // Writes `voluk: <command> answered "Other": <cause>` as one line (cut at 1 KiB, line breaks
  // made spaces) and keeps "<command>: <cause>"; when memory runs out for the kept text, the
  // line is still written and the earlier text stays.
  void keep(std::string_view command, const std::exception_ptr& failure) noexcept;
  void keep(std::string_view command, std::string_view cause) noexcept;
  // Empties it, after a command that ended without an exception.
  void clear() noexcept;
  std::string text() const;

 private:
  std::FILE* out_;
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace support
