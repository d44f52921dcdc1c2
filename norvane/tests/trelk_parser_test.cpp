// The trelk grammar: the pairs of accepted texts, prefixes, rejected texts, nesting.
#include "norvane/trelk_parser.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using norvane::Pair;
using norvane::Rule;
using norvane::TrelkParser;

// Compact form of a pair tree: rule{inner ...} for pairs with inner pairs, rule'text' for the
// others. path_char pairs are left out unless asked for, so a path shows as path'text'.
std::string render(const std::vector<Pair>& pairs, bool with_path_chars = false) {
  std::string out;
  for (const auto& pair : pairs) {
    if (pair.rule == Rule::path_char && !with_path_chars) continue;
    if (!out.empty()) out += ' ';
    out += norvane::rule_name(pair.rule);
    const auto inner = render(pair.inner, with_path_chars);
    if (inner.empty()) {
      out.append("'").append(pair.text).append("'");
    } else {
      out.append("{").append(inner).append("}");
    }
  }
  return out;
}

// Every pair's text is its span of the input, inner pairs lie inside it in text order.
void expect_well_formed(const std::vector<Pair>& pairs, std::string_view input, std::size_t from,
                        std::size_t to) {
  std::size_t position = from;
  for (const auto& pair : pairs) {
    EXPECT_LE(position, pair.start);
    EXPECT_LE(pair.start, pair.end);
    EXPECT_LE(pair.end, to);
    EXPECT_EQ(pair.text, input.substr(pair.start, pair.end - pair.start));
    EXPECT_EQ(pair.text.data(), input.data() + pair.start);
    expect_well_formed(pair.inner, input, pair.start, pair.end);
    position = pair.end;
  }
}

std::optional<std::string> parse_rendered(Rule rule, std::string_view text,
                                          bool with_path_chars = false) {
  const auto parsed = TrelkParser::parse(rule, text);
  if (!parsed) return std::nullopt;
  expect_well_formed(*parsed, text, 0, text.size());
  return render(*parsed, with_path_chars);
}

struct Accepted {
  std::string text;
  std::string pairs;
};

class WholeText : public testing::TestWithParam<Accepted> {};

TEST_P(WholeText, GivesThePairsAndTokenTexts) {
  const auto& c = GetParam();
  const auto parsed = TrelkParser::parse(Rule::expr, c.text);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 1U);
  EXPECT_EQ(parsed->front().start, 0U);
  EXPECT_EQ(parse_rendered(Rule::expr, c.text), c.pairs);
}

const std::string ds_a = "data_source{path'a.abf'}";

INSTANTIATE_TEST_SUITE_P(
    Examples, WholeText,
    testing::Values(
        Accepted{"ds<a.abf>", "expr{" + ds_a + "}"},
        Accepted{"ds< my data/a.abf >", "expr{data_source{path'my data/a.abf'}}"},
        Accepted{"ds<a.abf>|filter(2, 10000, 1000, h)",
                 "expr{" + ds_a +
                     " pipe'|' filter_args{number'2' fp_number'10000' fp_number'1000' "
                     "filer_type'h'}}"},
        Accepted{"ds<a.abf> U ds<b.abf> | only(V)",
                 "expr{" + ds_a + " union'U' data_source{path'b.abf'} pipe'|' only{uom'V'}}"},
        Accepted{"(ds<a.abf> + ds<b.abf>) / ds<c.abf>",
                 "expr{expr{" + ds_a +
                     " add'+' data_source{path'b.abf'}} div'/' data_source{path'c.abf'}}"},
        Accepted{
            "ds<a.abf> | hist(100, -2.5E-3, +4)",
            "expr{" + ds_a + " pipe'|' hist_args{number'100' fp_number'-2.5E-3' fp_number'+4'}}"},
        Accepted{"linear", "expr{fit_arg'linear'}"},
        Accepted{"ds<a.abf> | psd(5 )", "expr{" + ds_a + " pipe'|' psd_args{number'5 '}}"},
        Accepted{"ds<a.abf> | psd(55 )", "expr{" + ds_a + " pipe'|' psd_args{number'55'}}"},
        Accepted{"ds<a.abf> | psd(1 2)", "expr{" + ds_a + " pipe'|' psd_args{number'1 2'}}"},
        Accepted{"ds<a.abf> | roi(1 ,2)",
                 "expr{" + ds_a + " pipe'|' roi{fp_number'1 ' fp_number'2'}}"},
        Accepted{"ds<a.abf> | roi(1e10 ,2)",
                 "expr{" + ds_a + " pipe'|' roi{fp_number'1e10' fp_number'2'}}"},
        Accepted{"ds<a.abf> | roi(1.5 , 2 )",
                 "expr{" + ds_a + " pipe'|' roi{fp_number'1.5 ' fp_number'2 '}}"},
        Accepted{"ds<a\tb>", "expr{data_source{path'a\tb'}}"},
        Accepted{"((ds<a.abf>))", "expr{expr{expr{" + ds_a + "}}}"},
        // Whitespace rules: inside numbers, the skip after the first digit, the integer part,
        // the fraction and a one-digit exponent stays in the text; a repetition gives back the
        // whitespace in front of an element that fails.
        Accepted{"ds<a.abf> | roi(1e5 ,1e55 )",
                 "expr{" + ds_a + " pipe'|' roi{fp_number'1e5 ' fp_number'1e55'}}"},
        Accepted{"ds<a.abf> | roi(- 1 . 5 e - 5 , 0 )",
                 "expr{" + ds_a + " pipe'|' roi{fp_number'- 1 . 5 e - 5 ' fp_number'0 '}}"},
        Accepted{"ds<a.abf> | xy(- 1 2 3 )", "expr{" + ds_a + " pipe'|' xy_args{number'- 1 2 3'}}"},
        Accepted{"ds<a.abf>\n|\t\tfilter( 4 ,1 , 2 , l )",
                 "expr{" + ds_a +
                     " pipe'|' filter_args{number'4 ' fp_number'1 ' fp_number'2 ' "
                     "filer_type'l'}}"},
        Accepted{"ds<\n a\n\t b \n>", "expr{data_source{path'a\n\t b'}}"},
        Accepted{"ds< a >", "expr{data_source{path'a'}}"},
        Accepted{
            "ds<a.abf>*ds<b.abf>-ds<c.abf>",
            "expr{" + ds_a + " mul'*' data_source{path'b.abf'} sub'-' data_source{path'c.abf'}}"},
        Accepted{"only(\xCE\xA9) U only(\xC2\xB5)",
                 "expr{only{uom'\xCE\xA9'} union'U' only{uom'\xC2\xB5'}}"},
        Accepted{"ds<x./_-:\\+=@#$%^&*()[]{}Z9>",
                 "expr{data_source{path'x./_-:\\+=@#$%^&*()[]{}Z9'}}"}));

TEST(TrelkParser, PathCharPairsFollowThePath) {
  EXPECT_EQ(parse_rendered(Rule::expr, "ds<a.b> | filter(2, 10000, 1000)", true),
            "expr{data_source{path{path_char'a' path_char'.' path_char'b'}} pipe'|' "
            "filter_args{number'2' fp_number'10000' fp_number'1000'}}");
  EXPECT_EQ(parse_rendered(Rule::expr, "ds< a b >", true),
            "expr{data_source{path{path_char'a' path_char'b'}}}");
}

TEST(TrelkParser, FitArgHasNoInnerPairs) {
  const auto parsed = TrelkParser::parse(Rule::expr, "linear");
  ASSERT_TRUE(parsed.has_value());
  const auto& fit = parsed->front().inner.at(0);
  EXPECT_EQ(fit.rule, Rule::fit_arg);
  EXPECT_EQ(fit.text, "linear");
  EXPECT_TRUE(fit.inner.empty());
}

struct Prefix {
  std::string text;
  std::string expr_text;  // the part that expr consumes, trailing whitespace included
};

class PrefixOnly : public testing::TestWithParam<Prefix> {};

TEST_P(PrefixOnly, IgnoresTheRest) {
  const auto& c = GetParam();
  const auto parsed = TrelkParser::parse(Rule::expr, c.text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(render(*parsed), "expr{" + ds_a + "}");
  EXPECT_EQ(parsed->front().text, c.expr_text);
  // The pairs do not depend on what follows the expression.
  const auto prefix = TrelkParser::parse(Rule::expr, "ds<a.abf>");
  ASSERT_TRUE(prefix.has_value());
  EXPECT_EQ(parsed->front().inner, prefix->front().inner);
}

INSTANTIATE_TEST_SUITE_P(Examples, PrefixOnly,
                         testing::Values(Prefix{"ds<a.abf> xyz", "ds<a.abf> "},
                                         Prefix{"ds<a.abf> |", "ds<a.abf> "},
                                         Prefix{"ds<a.abf> - -5", "ds<a.abf> "},
                                         Prefix{"ds<a.abf> | roi(05, 1)", "ds<a.abf> "},
                                         Prefix{"ds<a.abf> | roi(.5, 1)", "ds<a.abf> "},
                                         Prefix{"ds<a.abf> | filter (2,1,1)", "ds<a.abf> "},
                                         Prefix{"ds<a.abf> trailing words", "ds<a.abf> "},
                                         Prefix{"ds<a.abf>| roi(5., 1)", "ds<a.abf>"},
                                         Prefix{"ds<a.abf>\r| psd(5)", "ds<a.abf>"},
                                         Prefix{"ds<a.abf>\xC2\xA0| psd(5)", "ds<a.abf>"},
                                         Prefix{"ds<a.abf>\f| psd(5)", "ds<a.abf>"},
                                         Prefix{"ds<a.abf> | only(Vx)", "ds<a.abf> "},
                                         Prefix{"ds<a.abf> | hist(1, inf, nan)", "ds<a.abf> "}));

TEST(TrelkParser, OffsetsDoNotDependOnTrailingText) {
  const auto alone = TrelkParser::parse(Rule::expr, "ds<a.abf>");
  const auto followed = TrelkParser::parse(Rule::expr, "ds<a.abf> trailing words");
  ASSERT_TRUE(alone.has_value());
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(alone->front().inner, followed->front().inner);
  EXPECT_EQ(followed->front().inner.at(0).end, 9U);
}

class Rejected : public testing::TestWithParam<std::string> {};

TEST_P(Rejected, Fails) {
  EXPECT_FALSE(TrelkParser::parse(Rule::expr, GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Examples, Rejected,
                         testing::Values("", " ds<a.abf>", "\tds<a.abf>", "DS<a.abf>", "ds<>",
                                         "ds< >", "ds<caf\xC3\xA9.abf>", "roi(5., 1)", "(ds<a.abf>",
                                         "only(Vx)", "only(1)", "filter (2,1,1)", "ds <a.abf>",
                                         "psd(1.5)", "hist(1, 2, 3, 4)", "filter(2, 1, 1, x)",
                                         "ds<a,b>", "ds<a|b>", "Linear", "+ds<a.abf>",
                                         "only(\xCC\x81)"));

// Every printable ASCII character, tab and line feed against the path set.
TEST(TrelkParser, PathSet) {
  const std::string path_set =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./_-:\\ +=@#$%^&*()[]{}";
  for (int c = 0; c < 0x80; ++c) {
    const std::string text(1, static_cast<char>(c));
    const bool in_set = path_set.find(static_cast<char>(c)) != std::string::npos;
    const auto parsed = TrelkParser::parse(Rule::path_char, text);
    EXPECT_EQ(parsed.has_value(), in_set) << "character " << c;
    if (in_set && parsed) {
      EXPECT_EQ(render(*parsed, true), "path_char'" + text + "'");
    }
    // Inside a data source, a character outside the set ends the path.
    if (c != '>' && c != ' ' && c != '\t' && c != '\n') {
      EXPECT_EQ(TrelkParser::parse(Rule::expr, "ds<a" + text + "b>").has_value(), in_set)
          << "character " << c;
    }
  }
}

struct Letter {
  std::string text;
  bool letter;
  const char* why;
};

class UnitLetter : public testing::TestWithParam<Letter> {};

TEST_P(UnitLetter, IsGeneralCategoryL) {
  const auto& c = GetParam();
  const auto parsed = TrelkParser::parse(Rule::uom, c.text);
  ASSERT_EQ(parsed.has_value(), c.letter) << c.why;
  if (parsed) {
    EXPECT_EQ(render(*parsed), "uom'" + c.text + "'") << c.why;
  }
  EXPECT_EQ(TrelkParser::parse(Rule::expr, "only(" + c.text + ")").has_value(), c.letter) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Classes, UnitLetter,
    testing::Values(
        Letter{"V", true, "Lu, ASCII"}, Letter{"z", true, "Ll, ASCII"},
        Letter{"\xCE\xA9", true, "U+03A9 Omega, Lu"},
        Letter{"\xC2\xB5", true, "U+00B5 micro sign, Ll"}, Letter{"\xC7\x85", true, "U+01C5, Lt"},
        Letter{"\xCA\xB0", true, "U+02B0 modifier h, Lm"},
        Letter{"\xE4\xB8\xAD", true, "U+4E2D, Lo"},
        Letter{"\xF0\xA0\x80\x80", true, "U+20000, Lo, four bytes"},
        Letter{"\xF0\x90\xA5\x80", true, "U+10940, a letter new in Unicode 17.0"},
        Letter{"\xCC\x81", false, "U+0301 combining acute, Mn"},
        Letter{"\xE2\x85\xA0", false, "U+2160 Roman numeral one, Nl"},
        Letter{"\xE2\x92\xB6", false, "U+24B6 circled A, So"},
        Letter{"\xE2\x84\xA6", true, "U+2126 Ohm sign, Lu"}, Letter{"1", false, "digit"},
        Letter{"_", false, "punctuation"}, Letter{"\xC3", false, "truncated sequence"},
        Letter{"\xC1\x81", false, "overlong A"}, Letter{"\xED\xA0\x80", false, "surrogate"},
        Letter{"\xF4\x90\x80\x80", false, "past U+10FFFF"},
        Letter{"\xF0\x90\xA5", false, "truncated four-byte letter"}));

// The two rules that only an entry can reach, the silent entries and the quirks of the
// whitespace skip when the rule is the entry.
TEST(TrelkParser, OtherEntryRules) {
  EXPECT_EQ(parse_rendered(Rule::measurement, "1.5 mV"), "measurement{fp_number'1.5 ' uom'm'}");
  EXPECT_EQ(parse_rendered(Rule::measurement, "2\t \xCE\xA9"),
            "measurement{fp_number'2\t ' uom'\xCE\xA9'}");
  EXPECT_EQ(parse_rendered(Rule::between_measurements, "1 V ,  20mA"),
            "between_measurements{measurement{fp_number'1 ' uom'V'} "
            "measurement{fp_number'20' uom'm'}}");
  EXPECT_EQ(parse_rendered(Rule::atom, "ds<a.abf>"), ds_a);
  EXPECT_EQ(parse_rendered(Rule::atom, "(linear)"), "expr{fit_arg'linear'}");
  EXPECT_EQ(parse_rendered(Rule::operation, "|x"), "pipe'|'");
  EXPECT_EQ(parse_rendered(Rule::WHITESPACE, "\n"), "");
  EXPECT_FALSE(TrelkParser::parse(Rule::WHITESPACE, "\r").has_value());
  EXPECT_EQ(parse_rendered(Rule::union_, "U"), "union'U'");
  // The skip after an optional element that matched nothing still runs.
  EXPECT_EQ(parse_rendered(Rule::number, " 5"), "number' 5'");
  EXPECT_EQ(parse_rendered(Rule::fp_number, "0 5"), "fp_number'0 '");
  EXPECT_EQ(parse_rendered(Rule::path, " a b "), "path' a b'");
  EXPECT_EQ(parse_rendered(Rule::fp_number, "05"), "fp_number'0'");
}

TEST(TrelkParser, RuleNamesAndValues) {
  static_assert(static_cast<int>(Rule::WHITESPACE) == 0 && static_cast<int>(Rule::expr) == 25);
  static_assert(sizeof(Rule) == 1);
  EXPECT_EQ(norvane::rule_name(Rule::union_), "union");
  EXPECT_EQ(norvane::rule_name(Rule::filer_type), "filer_type");
  EXPECT_EQ(norvane::rule_name(Rule::between_measurements), "between_measurements");
}

// Runs `work` on a thread with a small stack, so that unbounded recursion would crash.
void on_small_stack(void (*work)()) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t stack_size = std::size_t{4} << 20;  // redzones inflate every frame
#elif !defined(__OPTIMIZE__)
  constexpr std::size_t stack_size = std::size_t{1} << 20;
#else
  constexpr std::size_t stack_size = std::size_t{256} << 10;
#endif
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_size), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* arg) -> void* {
                  reinterpret_cast<void (*)()>(arg)();
                  return nullptr;
                },
                reinterpret_cast<void*>(work)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

std::string nested(std::size_t depth, std::string_view inside = "ds<a.abf>") {
  return std::string(depth, '(') + std::string(inside) + std::string(depth, ')');
}

std::size_t expr_depth(const Pair& pair) {
  std::size_t depth = 1;
  for (const Pair* p = &pair; !p->inner.empty() && p->inner.front().rule == Rule::expr;
       p = &p->inner.front()) {
    ++depth;
  }
  return depth;
}

TEST(TrelkParser, NestingIsBounded) {
  on_small_stack([] {
    const std::string deep = nested(norvane::max_nesting_depth);
    const auto deepest = TrelkParser::parse(Rule::expr, deep);
    ASSERT_TRUE(deepest.has_value());
    EXPECT_EQ(expr_depth(deepest->front()), norvane::max_nesting_depth + 1);

    EXPECT_FALSE(TrelkParser::parse(Rule::expr, nested(norvane::max_nesting_depth + 1)));
    EXPECT_FALSE(TrelkParser::parse(Rule::expr, nested(100'000)));
    EXPECT_FALSE(TrelkParser::parse(Rule::expr, std::string(100'000, '(')));
    // Too deep a right operand is dropped like any malformed one.
    const std::string text = "ds<a.abf> + " + nested(100'000);
    const auto tail = TrelkParser::parse(Rule::expr, text);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(render(*tail), "expr{" + ds_a + "}");
  });
}

}  // namespace
