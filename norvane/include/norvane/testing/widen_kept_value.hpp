#pragma once
// The value that a kept value stands for, for tests that set the kept form beside the evaluated
// one (never part of the program, which draws and answers from the kept form itself).
#include <variant>

#include "norvane/data/kept_recording.hpp"
#include "norvane/kept_value.hpp"
#include "norvane/value.hpp"

namespace norvane {

// A kept recording widened, any other value copied (arrays shared).
inline Value widen_kept_value(const KeptValue& kept) {
  if (const auto* recording = std::get_if<KeptRecording>(&kept))
    return Value{widen_kept(*recording)};
  return value_clone(std::get<Value>(kept));
}

}  // namespace norvane
