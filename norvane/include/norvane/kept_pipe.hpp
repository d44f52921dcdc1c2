#pragma once
// Filter, psd, hist and xy of a recording kept as its 16-bit samples, made from the samples a
// run at a time: the recording's doubles never exist whole, only the result and the runs.
#include <cstddef>
#include <expected>
#include <optional>

#include "abf/abf_reader.hpp"
#include "norvane/data/kept_layout.hpp"
#include "norvane/data/kept_recording.hpp"
#include "norvane/data/kept_statistics.hpp"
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

// A step's value and, for a filter that succeeds, the tables of its result: the very numbers
// recording_row_means and recording_row_stds give of it, summed on the pool as its rows are
// filtered, so that the eval's tables read the result once, not three times.
struct KeptPipeStep {
  std::expected<Value, EvalError> value;
  std::optional<KeptRowStatistics> tables;
};
std::optional<KeptPipeStep> kept_pipe_with_tables(const KeptRecording& k, const Value& step,
                                                  std::size_t run = kept_pipe_run);

// A filter step over a gap-free layout of the reader's file, `with_tables` or not, each run of
// every row read from the file as the filter reaches it: what kept_pipe_with_tables gives of the
// layout read whole, without its samples ever held together, and FileOpenError when the file
// no longer reads as its header says. None for sweeps or another step.
std::optional<KeptPipeStep> kept_filter_from_file(const abf::AbfReader& reader,
                                                  const KeptLayout& layout, const Value& step,
                                                  bool with_tables,
                                                  std::size_t run = kept_pipe_run);

}  // namespace norvane
