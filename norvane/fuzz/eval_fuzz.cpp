// Parses any text and evaluates every tree that names no file: no input may crash, leak or
// trip a sanitizer, and an evaluation error is always one of the twelve kinds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "norvane/evaluator.hpp"

namespace {

bool names_a_file(const norvane::Expr& e) {
  if (e.kind == norvane::ExprKind::Atom)
    return e.atom && std::holds_alternative<norvane::DataSource>(*e.atom);
  return (e.lhs && names_a_file(*e.lhs)) || (e.rhs && names_a_file(*e.rhs));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto tree = norvane::parse_expression(text);
  if (!tree) {
    if (norvane::eval_error_message(tree.error()).empty()) std::abort();
    return 0;
  }
  if (tree->depth > norvane::max_expr_depth) std::abort();
  if (names_a_file(*tree)) return 0;
  auto value = norvane::evaluate(std::move(*tree));
  if (!value && norvane::eval_error_message(value.error()).empty()) std::abort();
  return 0;
}
