#pragma once
// Filter, psd, hist and xy of a recording kept as its 16-bit samples, made from the samples a
// run at a time: the recording's doubles never exist whole, only the result and the runs.
#include <cstddef>
#include <expected>
#include <optional>

#include "norvane/data/kept_recording.hpp"
#include "norvane/eval_error.hpp"
#include "norvane/value.hpp"

namespace norvane {

// Samples of a row widened at once: 512 KiB of doubles.
inline constexpr std::size_t kept_pipe_run = std::size_t{1} << 16;

// The value of `widen_kept(k) | step` for a filter, psd, hist or xy step (the same bits, the same
// errors), made from k's samples `run` at a time (psd: a segment at a time); none for any other
// step.
std::optional<std::expected<Value, EvalError>> kept_pipe(const KeptRecording& k, const Value& step,
                                                         std::size_t run = kept_pipe_run);

}  // namespace norvane
