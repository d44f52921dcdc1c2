#pragma once
// The one error type of parsing and evaluating a trelk expression; its message is what the
// user sees.
#include <cstdint>
#include <string_view>

namespace norvane {

enum class EvalError : std::uint8_t {
  InvalidSyntax,
  InvalidResult,
  NoSuchChannels,
  IncompatibleTypes,
  FilteringError,
  PsdOnlyOneKind,
  Other,
  NotImplemented,
  FitError,
  ImpossibleToUnite,
  FileOpenError,
  ParsingError,
};

std::string_view eval_error_message(EvalError e) noexcept;

}  // namespace norvane
