#pragma once
// For the developer, never sent: why the last command that answered "Other" failed. One record
// per application, shared by the shell's command boundary and the application's state.
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

namespace support {

// The text of a caught exception: what() of a std::exception, otherwise a line saying it is
// none. Null gives "".
std::string exception_text(const std::exception_ptr& failure);

class LastFailure {
 public:
  // Keeps "<command>: <the exception's text>"; when even that fails, the earlier text stays.
  void keep(std::string_view command, const std::exception_ptr& failure) noexcept;
  // Empties it, after a command that ended without an exception.
  void clear() noexcept;
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace support
