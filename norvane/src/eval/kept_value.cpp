// Evaluation that keeps the loader's samples of a recording file under roi and only.
#include "norvane/kept_value.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "norvane/data/gapfree.hpp"
#include "norvane/data/kept_layout.hpp"
#include "norvane/data/kept_windows.hpp"
#include "norvane/evaluator.hpp"
#include "norvane/kept_pipe.hpp"

namespace norvane {

namespace {

// The roi and only steps over one data-source leaf, innermost first; the leaf is where the
// loaded recording goes.
struct Chain {
  Value* leaf = nullptr;
  std::vector<const Value*> steps;
};

std::optional<Chain> select_chain(Expr& tree) {
  Chain chain;
  Expr* node = &tree;
  while (node->kind == ExprKind::PipeSelect) {
    if (!node->lhs || !node->rhs || node->rhs->kind != ExprKind::Atom || !node->rhs->atom)
      return std::nullopt;
    const Value* arg = node->rhs->atom.get();
    if (!std::holds_alternative<Roi>(*arg) && !std::holds_alternative<Only>(*arg))
      return std::nullopt;
    chain.steps.push_back(arg);
    node = node->lhs.get();
  }
  if (node->kind != ExprKind::Atom || !node->atom ||
      !std::holds_alternative<DataSource>(*node->atom))
    return std::nullopt;
  chain.leaf = node->atom.get();
  std::reverse(chain.steps.begin(), chain.steps.end());
  return chain;
}

// The roi step over the kept form. The bounds carry the rate's prefix and unit, as the evaluator
// gives them.
KeptRecording kept_after_roi(KeptRecording kept, const Roi& roi) {
  const measurement::Measurement& rate = kept.sampling_rate;
  return kept_roi(std::move(kept), measurement::Measurement{roi.from, rate.prefix, rate.uom},
                  measurement::Measurement{roi.to, rate.prefix, rate.uom});
}

// The kept form of the steps' result: their windows applied in order; `only` gives the group
// whose unit the result has (roi keeps units).
std::optional<KeptRecording> kept_after(KeptRecording kept, const std::vector<Roi>& windows,
                                        bool selects, const Value& result) {
  for (const Roi& roi : windows) kept = kept_after_roi(std::move(kept), roi);
  if (!selects) return kept;
  const auto* recording = std::get_if<Recording>(&result);
  const auto* one = recording ? std::get_if<GapFreeOneUom>(recording) : nullptr;
  if (!one) return std::nullopt;
  return kept_group_of(std::move(kept), one->data);
}

// The steps applied to the file's layout, as the evaluator applies them to its recording:
// roi narrows every window, only keeps one group (or is the evaluator's error).
std::expected<KeptLayout, EvalError> layout_after(KeptLayout layout,
                                                  const std::vector<const Value*>& steps) {
  for (const Value* step : steps) {
    KeptRecording& k = layout.recording;
    if (const auto* roi = std::get_if<Roi>(step)) {
      k = kept_after_roi(std::move(k), *roi);
      continue;
    }
    const auto group = kept_only_group(k, std::get<Only>(*step).unit);
    if (!group) return std::unexpected(EvalError::NoSuchChannels);
    std::vector<KeptGroup> one;
    one.push_back(std::move(k.groups[*group]));
    k = KeptRecording{KeptKind::GapFreeOne, std::move(one), std::move(k.sampling_rate)};
    auto members = std::move(layout.members[*group]);
    layout.members = {std::move(members)};
  }
  return layout;
}

// The layout of the chain's recording, its steps applied; none when the file is not laid out
// from its header (the loader must read it whole).
std::optional<std::expected<KeptLayout, EvalError>> chain_layout(const abf::AbfReader& reader,
                                                                 const Chain& chain) {
  auto layout = kept_layout(reader.layout());
  if (!layout) return std::nullopt;
  return layout_after(std::move(*layout), chain.steps);
}

// The chain's recording in its kept form, read from the file's window alone; none when the
// file is not laid out from its header.
std::optional<std::expected<KeptRecording, EvalError>> kept_chain(const abf::AbfReader& reader,
                                                                  const Chain& chain) {
  auto shaped = chain_layout(reader, chain);
  if (!shaped) return std::nullopt;
  if (!*shaped) return std::unexpected(shaped->error());
  auto kept = read_kept_windows(reader, std::move(**shaped));
  if (!kept) return std::unexpected(EvalError::FileOpenError);
  return std::move(*kept);
}

// Whether `step` is the argument that a pipe of this kind takes: a filter, psd, hist or xy
// step that the kept samples can answer.
bool reads_kept_samples(ExprKind kind, const Value& step) {
  switch (kind) {
    case ExprKind::PipeFilter:
      return std::holds_alternative<FilterArgs>(step);
    case ExprKind::PipePsd:
      return std::holds_alternative<PsdArgs>(step);
    case ExprKind::PipeHist:
      return std::holds_alternative<HistArgs>(step);
    case ExprKind::PipeXy:
      return std::holds_alternative<XyArgs>(step);
    default:
      return false;
  }
}

// The node that the evaluation reaches first, down the left operands, when it is a filter, psd,
// hist or xy step over a chain of roi and only on one file: its value is the first thing the
// evaluator makes, so making it beforehand changes nothing else.
Expr* first_step_over_chain(Expr& tree) {
  for (Expr* node = &tree; node; node = node->lhs.get()) {
    if (node->lhs && node->rhs && node->rhs->kind == ExprKind::Atom && node->rhs->atom &&
        reads_kept_samples(node->kind, *node->rhs->atom) && select_chain(*node->lhs))
      return node;
  }
  return nullptr;
}

// The value of such a node, made from the window's samples of its file a run at a time, and
// with `tables` those of a filter; none when the file is a folder or is not laid out from its
// header (the evaluator reads it whole).
std::optional<KeptPipeStep> step_over_kept(Expr& node, bool tables) {
  const auto chain = select_chain(*node.lhs);
  const std::string& path = std::get<DataSource>(*chain->leaf).path;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  auto reader = open_recording_reader(path);
  if (!reader) return KeptPipeStep{std::unexpected(EvalError::FileOpenError), std::nullopt};
  auto layout = chain_layout(*reader, *chain);
  if (!layout) return std::nullopt;
  if (!*layout) return KeptPipeStep{std::unexpected(layout->error()), std::nullopt};
  // A gap-free filter reads each run from the file as it gets there: the filter starts at once,
  // and the window's samples are never held whole.
  if (auto filtered = kept_filter_from_file(*reader, **layout, *node.rhs->atom, tables))
    return filtered;
  auto kept = read_kept_windows(*reader, std::move(**layout));
  if (!kept) return KeptPipeStep{std::unexpected(EvalError::FileOpenError), std::nullopt};
  if (tables) return kept_pipe_with_tables(*kept, *node.rhs->atom);
  auto value = kept_pipe(*kept, *node.rhs->atom);
  if (!value) return std::nullopt;
  return KeptPipeStep{std::move(*value), std::nullopt};
}

}  // namespace

std::expected<EvaluatedKeeping, EvalError> evaluate_keeping(Expr tree) {
  if (Expr* node = first_step_over_chain(tree)) {
    // The tables are those of the whole tree's value alone.
    if (auto stepped = step_over_kept(*node, node == &tree)) {
      if (!stepped->value) return std::unexpected(stepped->value.error());
      if (node == &tree)
        return EvaluatedKeeping{std::move(*stepped->value), std::nullopt,
                                std::move(stepped->tables)};
      *node = Expr::leaf(std::move(*stepped->value));
      auto value = evaluate(std::move(tree));
      if (!value) return std::unexpected(value.error());
      return EvaluatedKeeping{std::move(*value), std::nullopt};
    }
  }
  auto chain = select_chain(tree);
  std::error_code ec;
  // A folder's recordings are stacked: kept as they are.
  if (!chain || std::filesystem::is_directory(std::get<DataSource>(*chain->leaf).path, ec)) {
    auto value = evaluate(std::move(tree));
    if (!value) return std::unexpected(value.error());
    return EvaluatedKeeping{std::move(*value), std::nullopt};
  }
  auto reader = open_recording_reader(std::get<DataSource>(*chain->leaf).path);
  if (!reader) return std::unexpected(EvalError::FileOpenError);
  if (auto kept = kept_chain(*reader, *chain)) {
    if (!*kept) return std::unexpected(kept->error());
    return EvaluatedKeeping{std::nullopt, std::move(**kept)};
  }
  // The steps' arguments live in the tree, which the evaluation consumes.
  std::vector<Roi> windows;
  bool selects = false;
  for (const Value* step : chain->steps) {
    if (const auto* roi = std::get_if<Roi>(step))
      windows.push_back(*roi);
    else
      selects = true;
  }
  auto loaded = load_recording_reader_kept(*reader);
  if (!loaded) return std::unexpected(EvalError::FileOpenError);
  *chain->leaf = Value{std::move(loaded->recording)};
  auto value = evaluate(std::move(tree));
  if (!value) return std::unexpected(value.error());
  auto kept = kept_after(std::move(loaded->kept), windows, selects, *value);
  return EvaluatedKeeping{std::move(*value), std::move(kept)};
}

KeptValue kept_value(EvaluatedKeeping evaluated) {
  if (!evaluated.value) return std::move(*evaluated.kept);
  if (evaluated.kept) {
    const auto* recording = std::get_if<Recording>(&*evaluated.value);
    // Where the windows keep less than the samples they are cut from, the doubles may be the
    // smaller form.
    if (recording && kept_matches(*evaluated.kept, *recording) &&
        kept_bytes(*evaluated.kept) <= kept_widened_bytes(*evaluated.kept))
      return std::move(*evaluated.kept);
  }
  return std::move(*evaluated.value);
}

}  // namespace norvane
