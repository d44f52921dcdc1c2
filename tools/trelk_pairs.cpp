// Prints the pairs of a trelk parse as JSON, for debugging the grammar.
//   trelk_pairs [--rule NAME] 'EXPR'     (the entry rule defaults to expr)
#include <cstdio>
#include <string>
#include <string_view>

#include "norvane/trelk_parser.hpp"

namespace {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(byte));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_pairs(std::string& out, const std::vector<norvane::Pair>& pairs, int indent) {
  if (pairs.empty()) {
    out += "[]";
    return;
  }
  const std::string pad(static_cast<std::size_t>(indent) + 2, ' ');
  out += "[\n";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& pair = pairs[i];
    out += pad + "{\"rule\": ";
    append_json_string(out, norvane::rule_name(pair.rule));
    out += ", \"start\": " + std::to_string(pair.start) + ", \"end\": " + std::to_string(pair.end) +
           ", \"text\": ";
    append_json_string(out, pair.text);
    out += ", \"inner\": ";
    append_pairs(out, pair.inner, indent + 2);
    out += i + 1 < pairs.size() ? "},\n" : "}\n";
  }
  out += std::string(static_cast<std::size_t>(indent), ' ') + "]";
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
  auto rule = norvane::Rule::expr;
  int arg = 1;
  if (argc == 4 && std::string_view(argv[1]) == "--rule") {
    if (!rule_by_name(argv[2], rule)) {
      std::fprintf(stderr, "unknown rule: %s\n", argv[2]);
      return 2;
    }
    arg = 3;
  } else if (argc != 2) {
    std::fprintf(stderr, "usage: %s [--rule NAME] EXPR\n", argv[0]);
    return 2;
  }
  const auto parsed = norvane::TrelkParser::parse(rule, argv[arg]);
  if (!parsed) {
    std::printf("parse failed: %s\n", std::string(norvane::message(parsed.error())).c_str());
    return 1;
  }
  std::string out;
  append_pairs(out, *parsed, 0);
  std::puts(out.c_str());
  return 0;
}
