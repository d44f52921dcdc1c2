// Building the expression tree from the parse tree: atoms with their checked arguments.
#include "norvane/expr.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "measurement/prefix.hpp"
#include "norvane/number_text.hpp"

namespace norvane {

// Each tree error has its own text here, while eval_error_of folds most of them into ParsingError.
std::string_view message(TreeError e) noexcept {
  switch (e) {
    case TreeError::NumberNotConverted:
      return "Failed to parse number";
    case TreeError::FirstFloatNotConverted:
      return "Failed to parse first floating-point number";
    case TreeError::SecondFloatNotConverted:
      return "Failed to parse second floating-point number";
    case TreeError::NotABaseUnit:
      return "should be a base unit";
    case TreeError::UnexpectedOperation:
      return "Expr::parse unexpected operation";
    case TreeError::FilterOutOfBounds:
      return "filter arguments out of bounds";
    case TreeError::TooDeep:
      return "expression nested too deeply";
  }
  return "Expr::parse";
}

EvalError eval_error_of(TreeError e) noexcept {
  switch (e) {
    case TreeError::UnexpectedOperation:
      return EvalError::InvalidSyntax;
    case TreeError::FilterOutOfBounds:
      return EvalError::FilteringError;
    // Number, base-unit and depth errors all become ParsingError; only the two cases above keep a
    // kind of their own.
    default:
      return EvalError::ParsingError;
  }
}

// The table is built once, on first use, as a function-local static. Rules left unset have no
// precedence, and parse_climbing reads that as "not an operator". Pipe binds tightest, then mul
// and div, then add and sub, with union loosest: a + b | f parses as a + (b | f).
const OperatorTable& PRATT_PARSER() {
  static const OperatorTable table = [] {
    OperatorTable t;
    auto set = [&](Rule r, int p) { t.precedence[static_cast<std::size_t>(r)] = p; };
    set(Rule::union_, 20);
    set(Rule::add, 30);
    set(Rule::sub, 30);
    set(Rule::mul, 40);
    set(Rule::div, 40);
    set(Rule::pipe, 50);
    return t;
  }();
  return table;
}

Expr Expr::leaf(Value v) {
  Expr e;
  e.kind = ExprKind::Atom;
  e.atom = std::make_unique<Value>(std::move(v));
  return e;
}

Expr Expr::binary(ExprKind kind, Expr lhs, Expr rhs) {
  Expr e;
  e.kind = kind;
  // Depth counts binary levels above the leaves, and map_infix compares the same sum with
  // max_expr_depth before this is called.
  e.depth = 1 + std::max(lhs.depth, rhs.depth);
  e.lhs = std::make_unique<Expr>(std::move(lhs));
  e.rhs = std::make_unique<Expr>(std::move(rhs));
  return e;
}

namespace {

using Built = std::expected<Expr, TreeError>;

// Positional access to the inner pairs; the grammar guarantees their count and rules.
const Pair* inner(const Pair& p, std::size_t i) {
  // Returns null past the end instead of indexing, so a short pair becomes a conversion error
  // rather than an access out of range.
  return i < p.inner.size() ? &p.inner[i] : nullptr;
}

std::expected<std::uint64_t, TreeError> count_of(const Pair* p) {
  auto v = p ? parse_count(p->text) : std::nullopt;
  if (!v) return std::unexpected(TreeError::NumberNotConverted);
  return *v;
}

// The caller picks the error, so hist and filter arguments can report which of their floats
// failed.
std::expected<double, TreeError> decimal_of(const Pair* p, TreeError failure) {
  auto v = p ? parse_decimal(p->text) : std::nullopt;
  if (!v) return std::unexpected(failure);
  return *v;
}

// A design only makes sense for a positive order and a cut-off strictly inside (0, fs / 2);
// anything else would give NaN or unstable coefficients.
bool designable(std::uint64_t order, double fs, double fc) {
  // With fs 1000, fc 500 is refused and fc 499.9 is accepted. The isfinite tests matter: with an
  // infinite fs, fc < fs / 2 would hold for any positive fc.
  return order >= 1 && order <= max_filter_order && std::isfinite(fs) && std::isfinite(fc) &&
         fs > 0.0 && fc > 0.0 && fc < fs / 2.0;
}

}  // namespace

// Turns one operand pair into a leaf holding a data source or an operator's checked arguments; a
// nested expr pair recurses into Expr::parse.
std::expected<Expr, TreeError> map_primary(const Pair& p) {
  switch (p.rule) {
    case Rule::data_source: {
      const Pair* path = inner(p, 0);
      return Expr::leaf(DataSource{path ? std::string(path->text) : std::string()});
    }
    case Rule::only: {
      const Pair* letter = inner(p, 0);
      auto unit = letter ? measurement::parse_base_unit(letter->text) : std::nullopt;
      if (!unit) return std::unexpected(TreeError::NotABaseUnit);
      return Expr::leaf(Only{*unit});
    }
    case Rule::roi: {
      // Both roi bounds report NumberNotConverted, unlike the first and second float errors of
      // hist and filter; their order is not checked here.
      auto from = decimal_of(inner(p, 0), TreeError::NumberNotConverted);
      if (!from) return std::unexpected(from.error());
      auto to = decimal_of(inner(p, 1), TreeError::NumberNotConverted);
      if (!to) return std::unexpected(to.error());
      return Expr::leaf(Roi{*from, *to});
    }
    case Rule::fit_arg:
      return Expr::leaf(FitArg{});
    case Rule::psd_args:
    case Rule::xy_args: {
      // psd and xy share the count parsing, and no bound on the count is checked here.
      auto n = count_of(inner(p, 0));
      if (!n) return std::unexpected(n.error());
      if (p.rule == Rule::psd_args) return Expr::leaf(PsdArgs{*n});
      return Expr::leaf(XyArgs{*n});
    }
    case Rule::hist_args: {
      auto bins = count_of(inner(p, 0));
      if (!bins) return std::unexpected(bins.error());
      auto min = decimal_of(inner(p, 1), TreeError::FirstFloatNotConverted);
      if (!min) return std::unexpected(min.error());
      auto max = decimal_of(inner(p, 2), TreeError::SecondFloatNotConverted);
      if (!max) return std::unexpected(max.error());
      return Expr::leaf(HistArgs{*bins, *min, *max});
    }
    case Rule::filter_args: {
      auto order = count_of(inner(p, 0));
      if (!order) return std::unexpected(order.error());
      auto fs = decimal_of(inner(p, 1), TreeError::FirstFloatNotConverted);
      if (!fs) return std::unexpected(fs.error());
      auto fc = decimal_of(inner(p, 2), TreeError::SecondFloatNotConverted);
      if (!fc) return std::unexpected(fc.error());
      iir::FilterKind kind = iir::FilterKind::NotGiven;
      // A type text of "h" selects high-pass and any other given text selects low-pass; with no
      // type pair the kind stays NotGiven.
      if (const Pair* type = inner(p, 3))
        kind = type->text == "h" ? iir::FilterKind::HighPass : iir::FilterKind::LowPass;
      // This is checked only after all four parts parse, so a malformed number is reported before
      // an out-of-range design, and filter_new never receives values that fail designable.
      if (!designable(*order, *fs, *fc)) return std::unexpected(TreeError::FilterOutOfBounds);
      return Expr::leaf(FilterArgs{iir::filter_new(*order, *fs, *fc, kind)});
    }
    case Rule::expr:
      return Expr::parse(p.inner);
    default:
      return std::unexpected(TreeError::UnexpectedOperation);
  }
}

std::expected<Expr, TreeError> map_infix(Expr lhs, const Pair& op, Expr rhs) {
  ExprKind kind;
  switch (op.rule) {
    case Rule::add:
      kind = ExprKind::Add;
      break;
    case Rule::sub:
      kind = ExprKind::Sub;
      break;
    case Rule::mul:
      kind = ExprKind::Mul;
      break;
    case Rule::div:
      kind = ExprKind::Div;
      break;
    case Rule::union_:
      kind = ExprKind::Union;
      break;
    case Rule::pipe: {
      // The pipe's right side must be a single argument atom; its alternative alone picks the
      // pipe's kind, with Only and Roi both giving PipeSelect.
      if (rhs.kind != ExprKind::Atom || !rhs.atom)
        return std::unexpected(TreeError::UnexpectedOperation);
      const Value& arg = *rhs.atom;
      if (std::holds_alternative<FilterArgs>(arg))
        kind = ExprKind::PipeFilter;
      else if (std::holds_alternative<FitArg>(arg))
        kind = ExprKind::PipeFit;
      else if (std::holds_alternative<HistArgs>(arg))
        kind = ExprKind::PipeHist;
      else if (std::holds_alternative<PsdArgs>(arg))
        kind = ExprKind::PipePsd;
      else if (std::holds_alternative<Only>(arg) || std::holds_alternative<Roi>(arg))
        kind = ExprKind::PipeSelect;
      else if (std::holds_alternative<XyArgs>(arg))
        kind = ExprKind::PipeXy;
      else
        return std::unexpected(TreeError::UnexpectedOperation);
      break;
    }
    default:
      return std::unexpected(TreeError::UnexpectedOperation);
  }
  // This is checked before the node is built, so no tree made by parsing grows past max_expr_depth
  // levels.
  if (1 + std::max(lhs.depth, rhs.depth) > max_expr_depth)
    return std::unexpected(TreeError::TooDeep);
  return Expr::binary(kind, std::move(lhs), std::move(rhs));
}

namespace {

// Precedence climbing: an operator binds the operand on its right only while the following
// operators bind strictly tighter, which makes every operator left-associative.
Built parse_climbing(std::span<const Pair> pairs, std::size_t& pos, int min_precedence) {
  if (pos >= pairs.size()) return std::unexpected(TreeError::UnexpectedOperation);
  Built left = map_primary(pairs[pos++]);
  if (!left) return left;
  const OperatorTable& table = PRATT_PARSER();
  while (pos < pairs.size()) {
    const Pair& op = pairs[pos];
    const auto precedence = table.precedence[static_cast<std::size_t>(op.rule)];
    // Equal precedence stops the inner call, which makes a - b - c become (a - b) - c: the inner
    // call for b sees the second - at 30, which is not above its minimum of 30, and returns b
    // alone.
    if (!precedence || *precedence <= min_precedence) break;
    ++pos;
    // The right operand takes every following operator that binds tighter, so in a - b * c the
    // inner call returns b * c.
    Built right = parse_climbing(pairs, pos, *precedence);
    if (!right) return right;
    left = map_infix(std::move(*left), op, std::move(*right));
    if (!left) return left;
  }
  return left;
}

}  // namespace

std::expected<Expr, TreeError> Expr::parse(std::span<const Pair> pairs) {
  // A whole parse is the one expr pair; its inner pairs are the run of operands.
  if (pairs.size() == 1 && pairs.front().rule == Rule::expr) pairs = pairs.front().inner;
  std::size_t pos = 0;
  // A minimum precedence of 0 lets any operator in the table bind, since all the set precedences
  // are above 0.
  return parse_climbing(pairs, pos, 0);
}

}  // namespace norvane
