#pragma once
// The expression tree of trelk and its construction from the parser's pairs by precedence
// climbing over the operator table.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "norvane/eval_error.hpp"
#include "norvane/trelk_parser.hpp"
#include "norvane/value.hpp"

namespace norvane {

enum class ExprKind : std::uint8_t {
  Add,
  Sub,
  Mul,
  Div,
  PipeFilter,
  PipeFit,
  PipeHist,
  PipePsd,
  PipeSelect,
  PipeXy,
  Union,
  Swap,
  Atom,
};

// Why a text that the grammar accepts cannot become a tree.
enum class TreeError : std::uint8_t {
  NumberNotConverted,       // a count, or either bound of roi
  FirstFloatNotConverted,   // first decimal of hist or filter
  SecondFloatNotConverted,  // second decimal of hist or filter
  NotABaseUnit,             // the letter of only()
  UnexpectedOperation,      // the right operand of a pipe is no argument
  FilterOutOfBounds,        // order, sampling or cut-off frequency that cannot be designed
  TooDeep,                  // deeper than max_expr_depth
};
std::string_view message(TreeError e) noexcept;
// The evaluator's error for each: InvalidSyntax for a misplaced operand, FilteringError for
// filter arguments out of bounds, ParsingError for the rest.
EvalError eval_error_of(TreeError e) noexcept;

// Deepest tree built; chains of operators build left-deep trees, so this bounds them too, and
// evaluating or destroying a tree stays within a small stack.
inline constexpr std::size_t max_expr_depth = 1000;
// Filter orders accepted before anything is designed.
inline constexpr std::uint64_t max_filter_order = 100;

// One node; it owns its children exclusively. Binary nodes use lhs and rhs, Swap its lhs,
// Atom its value.
struct Expr {
  ExprKind kind = ExprKind::Atom;
  std::unique_ptr<Expr> lhs;
  std::unique_ptr<Expr> rhs;
  std::unique_ptr<Value> atom;
  std::size_t depth = 1;

  static Expr leaf(Value v);
  static Expr binary(ExprKind kind, Expr lhs, Expr rhs);

  // The tree of the pairs of one expr: a whole parse or a parenthesised part's inner pairs.
  static std::expected<Expr, TreeError> parse(std::span<const Pair> pairs);
};

// One operand of the run: the leaf of a data source or an argument rule, with its numbers
// converted and checked; for an expr pair (a parenthesised part) the tree of its inner pairs.
std::expected<Expr, TreeError> map_primary(const Pair& p);
// The node of one operator; a pipe takes its kind from the argument atom on its right.
std::expected<Expr, TreeError> map_infix(Expr lhs, const Pair& op, Expr rhs);

// The operator table: precedence of each infix operator rule (all left-associative), built
// once on first use by a thread-safe initialisation and only read afterwards.
struct OperatorTable {
  std::optional<int> precedence[rule_count];
};
const OperatorTable& PRATT_PARSER();

}  // namespace norvane
