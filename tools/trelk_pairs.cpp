// Prints the pairs of a trelk parse as JSON, for debugging the grammar.
//   trelk_pairs [--rule NAME] 'EXPR'     (the entry rule defaults to expr)
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "norvane/trelk_parser.hpp"
#include "tool_args.hpp"

namespace {

nlohmann::ordered_json pairs_json(const std::vector<norvane::Pair>& pairs) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& pair : pairs) {
    list.push_back({{"rule", norvane::rule_name(pair.rule)},
                    {"start", pair.start},
                    {"end", pair.end},
                    {"text", pair.text},
                    {"inner", pairs_json(pair.inner)}});
  }
  return list;
}

bool rule_by_name(std::string_view name, norvane::Rule& rule) {
  for (std::size_t i = 0; i < norvane::rule_count; ++i) {
    const auto candidate = static_cast<norvane::Rule>(i);
    if (norvane::rule_name(candidate) == name) {
      rule = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view usage = "usage: trelk_pairs [--rule NAME] EXPR";
  if (const auto status = tools::options_exit(argc, argv, usage, {"--rule"})) return *status;
  auto rule = norvane::Rule::expr;
  int arg = 1;
  if (argc == 4 && std::string_view(argv[1]) == "--rule") {
    if (!rule_by_name(argv[2], rule)) {
      std::fprintf(stderr, "unknown rule: %s\n", argv[2]);
      return 2;
    }
    arg = 3;
  } else if (argc != 2) {
    return tools::usage_error(usage);
  }
  const auto parsed = norvane::TrelkParser::parse(rule, argv[arg]);
  if (!parsed) {
    std::printf("parse failed: %s\n", std::string(norvane::message(parsed.error())).c_str());
    return 1;
  }
  const std::string out =
      pairs_json(*parsed).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::puts(out.c_str());
  return 0;
}
