// The texts of the reasons a recording was not read.
#include "abf/error.hpp"

namespace abf {

std::string_view message(AbfError e) noexcept {
  switch (e) {
    case AbfError::Os:
      return "The file could not be opened";
    case AbfError::IncorrectFileType:
      return "Incorrect file type";
    case AbfError::Version1:
      return "ABF version 1 files are not supported";
    case AbfError::FloatSamples:
      return "Files of 32-bit float samples are not supported";
    case AbfError::VariableLengthSweeps:
      return "Event-driven recordings of variable-length sweeps are not supported";
    case AbfError::HeaderTooShort:
      return "The header is cut short";
    case AbfError::ProtocolBeyondEnd:
      return "The protocol section lies beyond the end of the file";
    case AbfError::AdcRecordTooSmall:
      return "The ADC records are too small";
    case AbfError::AdcRecordBeyondEnd:
      return "An ADC record lies beyond the end of the file";
    case AbfError::StringsBeyondEnd:
      return "The strings section lies beyond the end of the file";
    case AbfError::TooFewStrings:
      return "The strings section holds fewer than three texts";
    case AbfError::DataBeyondEnd:
      return "The data section lies beyond the end of the file";
    case AbfError::DataEntryTooSmall:
      return "The data entries are smaller than one sample";
  }
  return "Unknown error";
}

std::string message(const OpenError& e) {
  if (e.kind == AbfError::Os && e.os_error) return e.os_error.message();
  return std::string(message(e.kind));
}

}  // namespace abf
