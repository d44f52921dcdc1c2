// The sampling-frequency text of the "eval" answer.
#include "voluk/frequency_text.hpp"

#include <charconv>

namespace voluk {

// The rate is first moved to a fitting prefix, then its value is printed in fixed notation and the
// unit label appended; should to_chars fail, the number reads "nan".
std::string frequency_text(const measurement::Measurement& rate) {
  const measurement::Measurement shown = measurement::auto_prefix(rate);
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, shown.value, std::chars_format::fixed);
  std::string number = ec == std::errc{} ? std::string(buf, end) : std::string("nan");
  return number + measurement::measurement_unit_label(shown);
}

}  // namespace voluk
