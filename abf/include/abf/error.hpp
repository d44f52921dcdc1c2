#pragma once
// Why a recording was not read. The loader drops these; they exist for tools and tests.
#include <string>
#include <string_view>
#include <system_error>

namespace abf {

enum class AbfError {
  Os,                    // the file could not be opened, measured or read
  IncorrectFileType,     // neither an ABF2 nor an ABF1 signature
  Version1,              // an ABF1 file: recognised, not read
  FloatSamples,          // nDataFormat is 1: 32-bit float samples
  VariableLengthSweeps,  // nOperationMode is 1: event-driven sweeps of varying length
  HeaderTooShort,        // fewer than the 248 header bytes
  ProtocolBeyondEnd,     // a protocol field lies past the end of the file
  AdcRecordTooSmall,     // ADC records narrower than the 82 bytes read of each
  AdcRecordBeyondEnd,    // an ADC record runs past the end of the file
  StringsBeyondEnd,      // the strings region runs past the end of the file
  TooFewStrings,         // fewer than three texts in the strings section
  DataBeyondEnd,         // the data region runs past the end of the file
  DataEntryTooSmall,     // data entries narrower than one 16-bit sample
};

std::string_view message(AbfError e) noexcept;

// An error of abf_open: its kind, and for AbfError::Os the system's error code.
struct OpenError {
  AbfError kind = AbfError::Os;
  std::error_code os_error{};
};

// The kind's text, or for AbfError::Os the system's description of os_error.
std::string message(const OpenError& e);

}  // namespace abf
