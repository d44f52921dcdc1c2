// The trelk grammar's parser: applies one grammar rule to a text and yields its pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace norvane {

// The grammar rules, in grammar order. WHITESPACE, atom and operation are silent: they never
// appear as the rule of a pair.
enum class Rule : std::uint8_t {
  WHITESPACE,
  number,
  fp_number,
  path,
  path_char,
  data_source,
  uom,
  measurement,
  between_measurements,
  only,
  roi,
  fit_arg,
  psd_args,
  xy_args,
  hist_args,
  filter_args,
  filer_type,
  atom,
  operation,
  add,
  sub,
  mul,
  div,
  pipe,
  union_,
  expr,
};

inline constexpr std::size_t rule_count = 26;

// The rule's identifier as written in the grammar ("filer_type", "union", ...).
std::string_view rule_name(Rule rule) noexcept;

// One match of a pair rule in the final parse. `text` views the parsed text's bytes
// [start, end), so the parsed text must outlive the pair.
struct Pair {
  Rule rule;
  std::size_t start;
  std::size_t end;
  std::string_view text;
  std::vector<Pair> inner;  // pairs matched inside this one, in text order

  friend bool operator==(const Pair&, const Pair&) = default;
};

// Every text the grammar rejects (including parentheses nested deeper than
// max_nesting_depth) gives the same failure.
enum class ParseFailure : std::uint8_t { Rejected };

std::string_view message(ParseFailure failure) noexcept;

// Deeper parenthesised nesting is rejected, so that the parse's stack use stays bounded.
inline constexpr std::size_t max_nesting_depth = 256;

struct TrelkParser {
  // Applies `rule` at offset 0 of `text` and succeeds as soon as it has matched; whatever
  // follows is ignored. The result holds the entry rule's pair or, for a silent entry rule,
  // the pairs matched inside it.
  static std::expected<std::vector<Pair>, ParseFailure> parse(Rule rule, std::string_view text);
};

}  // namespace norvane
