// Fuzzes the trelk parser with the expr rule: it must never crash, and a successful parse must
// give one expr pair at offset 0 whose pairs are well-formed spans that do not depend on the
// text after the expression.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "norvane/trelk_parser.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_spans(const std::vector<norvane::Pair>& pairs, std::string_view text, std::size_t from,
                 std::size_t to) {
  std::size_t position = from;
  for (const auto& pair : pairs) {
    check(position <= pair.start && pair.start <= pair.end && pair.end <= to);
    check(pair.rule != norvane::Rule::WHITESPACE && pair.rule != norvane::Rule::atom &&
          pair.rule != norvane::Rule::operation);
    check(pair.text.data() == text.data() + pair.start &&
          pair.text.size() == pair.end - pair.start);
    check_spans(pair.inner, text, pair.start, pair.end);
    position = pair.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = norvane::TrelkParser::parse(norvane::Rule::expr, text);
  if (!parsed) return 0;
  check(parsed->size() == 1 && parsed->front().rule == norvane::Rule::expr &&
        parsed->front().start == 0);
  check_spans(*parsed, text, 0, text.size());

  // Only what expr consumed decides its pairs.
  const std::string prefix = text.substr(0, parsed->front().end);
  const auto again = norvane::TrelkParser::parse(norvane::Rule::expr, prefix);
  check(again.has_value() && *again == *parsed);
  return 0;
}
