#pragma once
// The sampling-frequency text of the "eval" answer.
#include <string>

#include "measurement/measurement.hpp"

namespace voluk {

// The frequency text of a rate: its automatic prefix, the shortest positional decimal that
// reads back to the same number, then the unit label ("10kHz").
std::string frequency_text(const measurement::Measurement& rate);

}  // namespace voluk
