#pragma once
// The entry of the language: text to tree, and the recursive evaluation of a tree.
#include <expected>
#include <string_view>

#include "norvane/eval_error.hpp"
#include "norvane/expr.hpp"
#include "norvane/value.hpp"

namespace norvane {

// The tree of the text, taken as it is. Everything the grammar rejects, any text after the
// expression but blanks, tabs and line ends, and every tree that cannot be built give
// ParsingError (a misplaced pipe operand InvalidSyntax, filter numbers that cannot be
// designed FilteringError).
[[nodiscard]] std::expected<Expr, EvalError> parse_expression(std::string_view text);

// Walks the tree left operand first, consuming it; the first error ends the walk.
[[nodiscard]] std::expected<Value, EvalError> evaluate(Expr tree);

}  // namespace norvane
