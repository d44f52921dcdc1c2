// The trelk parser: the grammar run over a text into the tree of pairs.
#include "norvane/trelk_parser.hpp"

#include <array>
#include <memory>
#include <tao/pegtl/contrib/parse_tree.hpp>
#include <utility>

#include "grammar.hpp"

namespace norvane {
namespace {

namespace p = tao::pegtl;
namespace g = trelk::grammar;

template <typename R>
concept PairRule = requires {
  R::pair_id;
};

template <typename R>
struct selected : std::bool_constant<PairRule<R>> {};

// Parse-tree node of one pair; offsets are taken from the input's start.
struct Node {
  std::vector<std::unique_ptr<Node>> children;
  Rule rule{};
  std::size_t begin = 0;
  std::size_t end = 0;

  template <typename R, typename ParseInput, typename... States>
  void start(const ParseInput& in, States&&... /*unused*/) noexcept {
    rule = R::pair_id;
    begin = in.byte();
  }

  template <typename R, typename ParseInput, typename... States>
  void success(const ParseInput& in, States&&... /*unused*/) noexcept {
    end = in.byte();
  }

  template <typename R, typename ParseInput, typename... States>
  void failure(const ParseInput& /*unused*/, States&&... /*unused*/) noexcept {}

  template <typename... States>
  void emplace_back(std::unique_ptr<Node>&& child, States&&... /*unused*/) {
    children.emplace_back(std::move(child));
  }
};

// The tree's depth is bounded by the nesting limit, so recursion here is bounded too.
std::vector<Pair> to_pairs(std::vector<std::unique_ptr<Node>>& nodes, std::string_view text) {
  std::vector<Pair> pairs;
  pairs.reserve(nodes.size());
  for (auto& node : nodes) {
    pairs.push_back(Pair{node->rule, node->begin, node->end,
                         text.substr(node->begin, node->end - node->begin),
                         to_pairs(node->children, text)});
    node.reset();  // free as we go: a long path holds one node per character
  }
  return pairs;
}

template <typename R>
std::expected<std::vector<Pair>, ParseFailure> parse_with(std::string_view text) {
  p::memory_input<p::tracking_mode::lazy, p::eol::lf> in(text.data(), text.size(), "trelk");
  auto root = p::parse_tree::parse<R, Node, selected>(in);
  if (!root) return std::unexpected(ParseFailure::Rejected);
  return to_pairs(root->children, text);
}

constexpr std::array<std::string_view, rule_count> rule_names = {
    "WHITESPACE",  "number",      "fp_number",
    "path",        "path_char",   "data_source",
    "uom",         "measurement", "between_measurements",
    "only",        "roi",         "fit_arg",
    "psd_args",    "xy_args",     "hist_args",
    "filter_args", "filer_type",  "atom",
    "operation",   "add",         "sub",
    "mul",         "div",         "pipe",
    "union",       "expr",
};

}  // namespace

std::string_view rule_name(Rule rule) noexcept {
  const auto index = static_cast<std::size_t>(rule);
  return index < rule_names.size() ? rule_names[index] : std::string_view("unknown rule");
}

std::string_view message(ParseFailure /*failure*/) noexcept {
  return "the text does not match the trelk grammar";
}

std::expected<std::vector<Pair>, ParseFailure> TrelkParser::parse(Rule rule,
                                                                  std::string_view text) {
  switch (rule) {
    case Rule::WHITESPACE:
      return parse_with<g::WHITESPACE>(text);
    case Rule::number:
      return parse_with<g::number>(text);
    case Rule::fp_number:
      return parse_with<g::fp_number>(text);
    case Rule::path:
      return parse_with<g::path>(text);
    case Rule::path_char:
      return parse_with<g::path_char>(text);
    case Rule::data_source:
      return parse_with<g::data_source>(text);
    case Rule::uom:
      return parse_with<g::uom>(text);
    case Rule::measurement:
      return parse_with<g::measurement>(text);
    case Rule::between_measurements:
      return parse_with<g::between_measurements>(text);
    case Rule::only:
      return parse_with<g::only>(text);
    case Rule::roi:
      return parse_with<g::roi>(text);
    case Rule::fit_arg:
      return parse_with<g::fit_arg>(text);
    case Rule::psd_args:
      return parse_with<g::psd_args>(text);
    case Rule::xy_args:
      return parse_with<g::xy_args>(text);
    case Rule::hist_args:
      return parse_with<g::hist_args>(text);
    case Rule::filter_args:
      return parse_with<g::filter_args>(text);
    case Rule::filer_type:
      return parse_with<g::filer_type>(text);
    case Rule::atom:
      return parse_with<g::atom>(text);
    case Rule::operation:
      return parse_with<g::operation>(text);
    case Rule::add:
      return parse_with<g::add>(text);
    case Rule::sub:
      return parse_with<g::sub>(text);
    case Rule::mul:
      return parse_with<g::mul>(text);
    case Rule::div:
      return parse_with<g::div>(text);
    case Rule::pipe:
      return parse_with<g::pipe>(text);
    case Rule::union_:
      return parse_with<g::union_>(text);
    case Rule::expr:
      return parse_with<g::expr>(text);
  }
  return std::unexpected(ParseFailure::Rejected);
}

}  // namespace norvane
