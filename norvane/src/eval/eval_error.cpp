// The texts of the evaluator's error kinds, as the user sees them.
#include "norvane/eval_error.hpp"

namespace norvane {

// Each enumerator maps to one fixed text. The views refer to string literals, so they stay valid
// for the whole run of the program.
std::string_view eval_error_message(EvalError e) noexcept {
  switch (e) {
    case EvalError::InvalidSyntax:
      return "Invalid syntax";
    case EvalError::InvalidResult:
      return "Invalid result";
    case EvalError::NoSuchChannels:
      return "No such channels in recording";
    case EvalError::IncompatibleTypes:
      return "Incompatible types";
    case EvalError::FilteringError:
      return "Error while filtering";
    case EvalError::PsdOnlyOneKind:
      // This text is returned for every failed power spectral density, whatever the cause.
      return "Power spectral density is currently implemented only for One kinded signals, try "
             "using the only() operator";
    case EvalError::Other:
      return "Other";
    case EvalError::NotImplemented:
      return "Not implemented";
    case EvalError::FitError:
      return "Error encountered performing fit";
    case EvalError::ImpossibleToUnite:
      return "Impossible to unite";
    case EvalError::FileOpenError:
      return "Unable to correctly open the file";
    case EvalError::ParsingError:
      return "Error during parsing";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer,
  // which then reads as Other.
  return "Other";
}

}  // namespace norvane
