#pragma once
// The value that "eval" keeps for later zooms: a recording that is exactly what the loader made
// of one file (whole, or cut by roi, or one group of it by only) is kept as the file's 16-bit
// samples; any other value is kept as it is.
#include <expected>
#include <optional>
#include <variant>

#include "norvane/data/kept_recording.hpp"
#include "norvane/data/kept_statistics.hpp"
#include "norvane/eval_error.hpp"
#include "norvane/expr.hpp"
#include "norvane/value.hpp"

namespace norvane {

using KeptValue = std::variant<Value, KeptRecording>;

struct EvaluatedKeeping {
  // None when the value exists only as `kept`: a file whose samples the window was read from.
  std::optional<Value> value;
  // The loader's form of `value`, when the tree is one recording file under roi and only.
  std::optional<KeptRecording> kept;
  // The tables of `value`, when they were made beside it (a filter of the file's samples).
  std::optional<KeptRowStatistics> tables = std::nullopt;
};

// evaluate(tree), the file of such a tree opened once. Where the loader's kept form of the file
// is laid out from its header alone (channels and sweeps of one length), the steps are applied
// to that layout and only their window of the chosen groups' samples is read: `kept` alone.
// Otherwise the file is loaded whole: its recording is what is evaluated, its samples what is
// kept.
[[nodiscard]] std::expected<EvaluatedKeeping, EvalError> evaluate_keeping(Expr tree);

// The kept form when there is no value, or when it widens to the value's kind and shapes and it is
// no larger than the value's doubles; the value otherwise.
KeptValue kept_value(EvaluatedKeeping evaluated);

}  // namespace norvane
