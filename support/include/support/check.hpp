#pragma once
// An always-on check of an invariant that no input can break (a programming error): when it
// fails, "file:line: check failed: <condition>: <message>" goes to standard error and the
// process aborts. Release and sanitizer trees alike keep it. Input errors are results, never
// checks.
#include <source_location>

namespace support {

[[noreturn]] void check_failed(
    const char* condition, const char* message,
    std::source_location where = std::source_location::current()) noexcept;

}  // namespace support

// A macro only so that the failure can name the condition's text.
#define VOLUK_CHECK(condition, message) \
  ((condition) ? static_cast<void>(0) : ::support::check_failed(#condition, (message)))
