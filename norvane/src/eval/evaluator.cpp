// Evaluating an expression tree: the operands each operator node accepts and its error.
#include "norvane/evaluator.hpp"

#include <utility>
#include <variant>

#include "measurement/saturate.hpp"
#include "norvane/data/data_source.hpp"
#include "norvane/operations.hpp"

namespace norvane {

// Parses the text with the expr rule, refuses anything but blanks after the first top-level pair,
// then builds the tree; eval_error_of turns tree errors into evaluator errors.
std::expected<Expr, EvalError> parse_expression(std::string_view text) {
  auto pairs = TrelkParser::parse(Rule::expr, text);
  if (!pairs || pairs->empty()) return std::unexpected(EvalError::ParsingError);
  // Whatever follows the expression must be blank: silently dropping a malformed operation
  // would report unfiltered data as success.
  const std::size_t end = pairs->front().end;
  // Only space, tab, newline and carriage return count as blank; any other trailing character
  // fails the whole parse.
  for (char c : text.substr(end))
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
      return std::unexpected(EvalError::ParsingError);
  auto tree = Expr::parse(*pairs);
  if (!tree) return std::unexpected(eval_error_of(tree.error()));
  return std::move(*tree);
}

namespace {

using Result = std::expected<Value, EvalError>;

template <class T>
T* as(Value& v) {
  return std::get_if<T>(&v);
}

// A Value may hold a Recording, which is itself a variant of kinds; the result is null unless v is
// a recording of exactly Kind.
template <class Kind>
Kind* recording_kind(Value& v) {
  auto* r = std::get_if<Recording>(&v);
  return r ? std::get_if<Kind>(r) : nullptr;
}

// (recording, argument) in either order.
template <class Arg>
bool either_order(Value& a, Value& b, Recording*& rec, Arg*& arg) {
  // The recording-first order is tried first. On false, rec or arg may still be non-null, so
  // callers use them only after a true result.
  rec = as<Recording>(a);
  arg = as<Arg>(b);
  if (rec && arg) return true;
  rec = as<Recording>(b);
  arg = as<Arg>(a);
  return rec && arg;
}

template <class T>
Result value_or(std::optional<T> v, EvalError e) {
  if (!v) return std::unexpected(e);
  if constexpr (std::is_same_v<T, Value>) {
    return std::move(*v);
  } else if constexpr (std::is_same_v<T, GapFreeOneUom> || std::is_same_v<T, GapFreeTwoUom>) {
    return Value{Recording{std::move(*v)}};
  } else {
    return Value{std::move(*v)};
  }
}

// Arithmetic and union: both operands must be one-group gap-free recordings.
bool joins_one_group_recordings(ExprKind kind) {
  return kind == ExprKind::Add || kind == ExprKind::Sub || kind == ExprKind::Mul ||
         kind == ExprKind::Div || kind == ExprKind::Union;
}

// Both operands are already evaluated. Each operator checks their kinds and maps its own failure
// to an error, so Div reports Other where the other arithmetic reports IncompatibleTypes.
Result apply(ExprKind kind, Value l, Value r) {
  switch (kind) {
    case ExprKind::Add:
    case ExprKind::Sub:
    case ExprKind::Mul:
    case ExprKind::Div: {
      auto* a = recording_kind<GapFreeOneUom>(l);
      auto* b = recording_kind<GapFreeOneUom>(r);
      if (!a || !b) return std::unexpected(EvalError::InvalidSyntax);
      if (kind == ExprKind::Add)
        return value_or(add_recordings(std::move(*a), std::move(*b)), EvalError::IncompatibleTypes);
      if (kind == ExprKind::Sub)
        return value_or(sub_recordings(std::move(*a), std::move(*b)), EvalError::IncompatibleTypes);
      if (kind == ExprKind::Mul)
        return value_or(mul_recordings(std::move(*a), std::move(*b)), EvalError::IncompatibleTypes);
      return value_or(div_recordings(std::move(*a), std::move(*b)), EvalError::Other);
    }
    case ExprKind::Union: {
      auto* a = recording_kind<GapFreeOneUom>(l);
      auto* b = recording_kind<GapFreeOneUom>(r);
      if (!a || !b) return std::unexpected(EvalError::InvalidSyntax);
      return value_or(union_recordings(std::move(*a), std::move(*b)), EvalError::InvalidSyntax);
    }
    case ExprKind::PipeFilter: {
      Recording* rec;
      FilterArgs* args;
      if (!either_order(l, r, rec, args)) return std::unexpected(EvalError::InvalidSyntax);
      // Any recording kind is passed to the filter, and an absent result becomes FilteringError.
      auto out = filter_recording(std::move(*rec), args->filter);
      if (!out) return std::unexpected(EvalError::FilteringError);
      return Value{std::move(*out)};
    }
    case ExprKind::PipeFit: {
      Recording* rec;
      FitArg* args;
      if (!either_order(l, r, rec, args)) return std::unexpected(EvalError::InvalidSyntax);
      auto* one = std::get_if<GapFreeOneUom>(rec);
      // Only a one-group gap-free recording is fitted. Any other recording kind is NotImplemented
      // rather than a syntax error.
      if (!one) return std::unexpected(EvalError::NotImplemented);
      return value_or(fit_recording(std::move(*one)), EvalError::FitError);
    }
    case ExprKind::PipeHist: {
      Recording* rec;
      HistArgs* args;
      if (!either_order(l, r, rec, args)) return std::unexpected(EvalError::InvalidSyntax);
      auto* gap_free = std::get_if<GapFreeOneUom>(rec);
      auto* sweeps = std::get_if<SweepsOneUom>(rec);
      // Only one-group recordings are accepted, whether gap-free or in sweeps.
      if (!gap_free && !sweeps) return std::unexpected(EvalError::InvalidSyntax);
      // A bin count out of bounds is refused by the histogram itself, as no result.
      auto h = gap_free ? hist_gapfree_one(std::move(*gap_free), *args)
                        : hist_sweeps_one(std::move(*sweeps), *args);
      return value_or(std::move(h), EvalError::InvalidResult);
    }
    case ExprKind::PipePsd: {
      Recording* rec;
      PsdArgs* args;
      if (!either_order(l, r, rec, args)) return std::unexpected(EvalError::InvalidSyntax);
      // Any recording kind goes to psd_recording, and its absent result is always reported as
      // PsdOnlyOneKind.
      return value_or(psd_recording(std::move(*rec), args->segment_length),
                      EvalError::PsdOnlyOneKind);
    }
    case ExprKind::PipeSelect: {
      auto* rec = as<Recording>(l);
      // Unlike the other pipes, the recording must be on the left; a selection placed before a
      // recording is InvalidSyntax.
      if (!rec) return std::unexpected(EvalError::InvalidSyntax);
      if (auto* roi = as<Roi>(r)) {
        // The bounds carry the recording's own rate prefix and unit; loaded rates have none,
        // so the numbers are seconds.
        const measurement::Measurement rate = recording_sampling_rate_copy(*rec);
        const measurement::Measurement from{roi->from, rate.prefix, rate.uom};
        const measurement::Measurement to{roi->to, rate.prefix, rate.uom};
        return Value{roi_recording(std::move(*rec), from, to)};
      }
      if (auto* only = as<Only>(r))
        return value_or(only_recording(std::move(*rec), only->unit), EvalError::NoSuchChannels);
      return std::unexpected(EvalError::InvalidSyntax);
    }
    case ExprKind::PipeXy: {
      Recording* rec;
      XyArgs* args;
      if (!either_order(l, r, rec, args)) return std::unexpected(EvalError::InvalidSyntax);
      auto* two = std::get_if<GapFreeTwoUom>(rec);
      // Only a two-group gap-free recording can make an xy graph.
      if (!two) return std::unexpected(EvalError::InvalidSyntax);
      // As for hist: the graph refuses a bin count out of bounds.
      return value_or(xy_recording(std::move(*two), args->bins), EvalError::InvalidResult);
    }
    // Atom and Swap never reach apply, because evaluate returns for them first; any other kind not
    // listed is refused.
    default:
      return std::unexpected(EvalError::InvalidSyntax);
  }
}

}  // namespace

// Consumes the tree, evaluating children left before right and releasing each child node once its
// value is taken, so finished subtrees do not stay alive.
std::expected<Value, EvalError> evaluate(Expr tree) {
  switch (tree.kind) {
    case ExprKind::Atom: {
      if (!tree.atom) return std::unexpected(EvalError::InvalidSyntax);
      if (auto* source = std::get_if<DataSource>(tree.atom.get())) {
        // A data source is the only atom that does work: its file is loaded here, and a failed
        // load is FileOpenError.
        auto recording = load_data_source(source->path);
        if (!recording) return std::unexpected(EvalError::FileOpenError);
        return Value{std::move(*recording)};
      }
      // Argument atoms, such as filter or histogram arguments, are returned unchanged so that
      // apply can pair them with a recording.
      return std::move(*tree.atom);
    }
    case ExprKind::Swap: {
      if (!tree.lhs) return std::unexpected(EvalError::InvalidSyntax);
      auto inner = evaluate(std::move(*tree.lhs));
      tree.lhs.reset();
      if (!inner) return inner;
      // Swap accepts only a two-group gap-free recording.
      auto* two = recording_kind<GapFreeTwoUom>(*inner);
      if (!two) return std::unexpected(EvalError::InvalidSyntax);
      return Value{Recording{swap_two_uom(std::move(*two))}};
    }
    default:
      break;
  }
  if (!tree.lhs || !tree.rhs) return std::unexpected(EvalError::InvalidSyntax);
  auto lhs = evaluate(std::move(*tree.lhs));
  tree.lhs.reset();
  // A left error is returned before the right side is evaluated at all.
  if (!lhs) return lhs;
  if (joins_one_group_recordings(tree.kind) && !recording_kind<GapFreeOneUom>(*lhs)) {
    // Refused whatever the right operand gives, but only once it has given it: its own error
    // comes first. The left value is let go before the right one is made.
    { [[maybe_unused]] const Value gone = std::move(*lhs); }
    auto rhs = evaluate(std::move(*tree.rhs));
    if (!rhs) return rhs;
    return std::unexpected(EvalError::InvalidSyntax);
  }
  auto rhs = evaluate(std::move(*tree.rhs));
  tree.rhs.reset();
  if (!rhs) return rhs;
  return apply(tree.kind, std::move(*lhs), std::move(*rhs));
}

}  // namespace norvane
