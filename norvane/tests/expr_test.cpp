// Building trees from texts: precedence, argument conversion, the refusals of texts the
// grammar accepts but that cannot become a tree.
#include "norvane/expr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <expected>
#include <string>
#include <tuple>
#include <vector>

#include "norvane/evaluator.hpp"

namespace norvane {
namespace {

// A compact picture of a tree: Sub(Sub(a,b),c); leaves show their path or argument kind.
std::string shape(const Expr& e) {
  // The table is indexed by the enumerator's value, so its order must follow ExprKind's
  // declaration order.
  static const char* names[] = {"Add",     "Sub",      "Mul",     "Div",        "PipeFilter",
                                "PipeFit", "PipeHist", "PipePsd", "PipeSelect", "PipeXy",
                                "Union",   "Swap",     "Atom"};
  if (e.kind == ExprKind::Atom) {
    // A data-source leaf shows its path, so the tests can name operands a, b, c.
    if (auto* ds = std::get_if<DataSource>(e.atom.get())) return ds->path;
    // Indexed by the atom's variant index, so the order must follow the alternatives of the atom
    // variant.
    static const char* values[] = {"ds",   "rec", "filter", "hist", "h",  "fit", "linear",
                                   "only", "s",   "psd",    "xyg",  "xy", "roi"};
    return values[e.atom->index()];
  }
  // A binary node prints as Kind(left,right), recursing into both children, so both must be set.
  return std::string(names[static_cast<int>(e.kind)]) + "(" + shape(*e.lhs) + "," + shape(*e.rhs) +
         ")";
}

std::string tree_of(const std::string& text) {
  auto tree = parse_expression(text);
  // A refusal is reported as text, so a test can compare trees and errors through a single string.
  if (!tree) return std::string("error: ") + std::string(eval_error_message(tree.error()));
  return shape(*tree);
}

TEST(Expr, PrecedenceAndLeftAssociativity) {
  // The expected trees show left association and the binding strength of each operator. * binds
  // tighter than +. | binds tighter than -, + and U. Parentheses override both rules. A bare
  // argument such as linear is a tree by itself. Paths may contain spaces and slashes.
  const std::pair<const char*, const char*> cases[] = {
      {"ds<a> - ds<b> - ds<c>", "Sub(Sub(a,b),c)"},
      {"ds<a> / ds<b> * ds<c>", "Mul(Div(a,b),c)"},
      {"ds<a> + ds<b> * ds<c>", "Add(a,Mul(b,c))"},
      {"ds<a> U ds<b> | psd(1024)", "Union(a,PipePsd(b,psd))"},
      {"ds<a> | filter(2, 10000, 500) - ds<b>", "Sub(PipeFilter(a,filter),b)"},
      {"ds<a> | filter(2, 10000, 500) | psd(1024)", "PipePsd(PipeFilter(a,filter),psd)"},
      {"ds<a> + ds<b> | only(V)", "Add(a,PipeSelect(b,only))"},
      {"(ds<a> + ds<b>) / ds<c>", "Div(Add(a,b),c)"},
      {"linear", "linear"},
      {"((ds<a>))", "a"},
      {"ds<a> | (filter(2, 10000, 500))", "PipeFilter(a,filter)"},
      {"ds<my data/cell 1.abf>", "my data/cell 1.abf"},
      {"ds<a> U ds<b> | xy(10) | hist(3, 0, 1)", "Union(a,PipeHist(PipeXy(b,xy),hist))"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(tree_of(text), want) << text;
}

template <class T>
T atom_of(const std::string& text) {
  // The checks use EXPECT, so a mismatch is still reported and std::get is reached. The text must
  // parse to a single atom holding T.
  auto tree = parse_expression(text);
  EXPECT_TRUE(tree.has_value()) << text;
  EXPECT_EQ(tree->kind, ExprKind::Atom) << text;
  return std::get<T>(*tree->atom);
}

TEST(Expr, ArgumentsAreConvertedAsWritten) {
  const Roi roi = atom_of<Roi>("roi(0.5, 0.2)");
  EXPECT_EQ(roi.from, 0.5);
  // The bounds are stored in the order written. Ordering is left to the evaluation, which gives
  // the empty window seen earlier.
  EXPECT_EQ(roi.to, 0.2);  // not reordered
  const HistArgs hist = atom_of<HistArgs>("hist(10, -1.5, 2e3)");
  EXPECT_EQ(hist.bins, 10u);
  EXPECT_EQ(hist.min, -1.5);
  EXPECT_EQ(hist.max, 2000.0);
  // The parser stores a zero count without complaint. The evaluation refuses it later with the psd
  // error.
  EXPECT_EQ(atom_of<PsdArgs>("psd(0)").segment_length, 0u);  // counts are checked later
  // Leading zeros are read as decimal, so 007 is 7.
  EXPECT_EQ(atom_of<XyArgs>("xy(007)").bins, 7u);
  EXPECT_EQ(atom_of<Only>("only(\xCE\xA9)").unit, measurement::BaseUnit::Ohm);
  EXPECT_EQ(atom_of<Only>("only(s)").unit, measurement::BaseUnit::Second);
  // A leading plus sign and an uppercase exponent marker are both accepted.
  EXPECT_EQ(atom_of<HistArgs>("hist(1, +4, 1.5E-3)").min, 4.0);
  // Overflow and underflow round as a correctly rounded conversion does.
  EXPECT_TRUE(std::isinf(atom_of<Roi>("roi(1e999, -1e999)").from));
  EXPECT_EQ(atom_of<Roi>("roi(1e999, -1e999)").to, -INFINITY);
  EXPECT_EQ(atom_of<Roi>("roi(1e-999, 0)").from, 0.0);
  // 4.9e-324 rounds to the smallest positive subnormal double and is kept rather than flushed to
  // zero.
  EXPECT_EQ(atom_of<Roi>("roi(4.9e-324, 0)").from, 4.9e-324);
}

TEST(Expr, FilterKindsFromTheFourthArgument) {
  // A filter is told by what it does: its response to an impulse on a step.
  auto response = [](iir::Filter filter) {
    std::vector<double> input(64, 1.0);
    input[0] = 5.0;
    return iir::filter_process(filter, input);
  };
  // The first argument sets the order and the fourth sets the kind. A missing fourth argument
  // gives NotGiven, and the rate and cutoff are 10000 and 500 throughout.
  const std::tuple<const char*, std::size_t, iir::FilterKind> cases[] = {
      {"filter(1, 10000, 500)", 1, iir::FilterKind::NotGiven},
      {"filter(1, 10000, 500, l)", 1, iir::FilterKind::LowPass},
      {"filter(1, 10000, 500, h)", 1, iir::FilterKind::HighPass},
      {"filter(3, 10000, 500, h)", 3, iir::FilterKind::HighPass},
      {"filter(3, 10000, 500, l)", 3, iir::FilterKind::LowPass},
  };
  for (auto [text, order, kind] : cases) {
    const auto tree = parse_expression(text);
    EXPECT_EQ(response(std::get<FilterArgs>(*tree->atom).filter),
              response(iir::filter_new(order, 10000, 500, kind)))
        << text;
  }
}

TEST(Expr, TextsThatCannotBecomeATree) {
  // ParsingError means the grammar itself rejects the text, for example a leading space, a sign
  // split from its number, a space inside a number or a count beyond 2^64−1. InvalidSyntax means
  // the grammar accepts the text but no tree fits it, as when a recording is piped into a
  // recording.
  const std::pair<const char*, EvalError> cases[] = {
      {"", EvalError::ParsingError},
      {" ds<a.abf>", EvalError::ParsingError},
      {"ds<a.abf> | psd(-5)", EvalError::ParsingError},
      {"ds<a.abf> | psd(1 2)", EvalError::ParsingError},
      {"ds<a.abf> | psd(18446744073709551616)", EvalError::ParsingError},
      {"ds<a.abf> | roi(1 .5, 2)", EvalError::ParsingError},
      {"ds<a.abf> | hist(10, - 2, 3)", EvalError::ParsingError},
      {"ds<a.abf> | only(x)", EvalError::ParsingError},
      {"ds<a.abf> | ds<b.abf>", EvalError::InvalidSyntax},
      {"ds<a.abf> | (ds<b.abf> + ds<c.abf>)", EvalError::InvalidSyntax},
      // Text after the expression is refused, not silently dropped.
      {"ds<a.abf> | filter (2,1,1)", EvalError::ParsingError},
      {"ds<a.abf> | roi(.5, 1)", EvalError::ParsingError},
      {"ds<a.abf> xyz", EvalError::ParsingError},
      {"ds<a.abf> |", EvalError::ParsingError},
      // Filters that cannot be designed are refused before anything is designed.
      {"ds<a.abf> | filter(0, 10000, 500)", EvalError::FilteringError},
      {"ds<a.abf> | filter(101, 10000, 500)", EvalError::FilteringError},
      {"ds<a.abf> | filter(2, 0, 500)", EvalError::FilteringError},
      {"ds<a.abf> | filter(2, 10000, 5000)", EvalError::FilteringError},
      {"ds<a.abf> | filter(2, 10000, 0)", EvalError::FilteringError},
      {"ds<a.abf> | filter(2, 1e999, 500)", EvalError::FilteringError},
      {"ds<a.abf> | filter(2, -10000, 500, h)", EvalError::FilteringError},
  };
  for (auto [text, want] : cases) {
    auto tree = parse_expression(text);
    ASSERT_FALSE(tree.has_value()) << text;
    EXPECT_EQ(tree.error(), want) << text;
  }
  // Trailing whitespace, including tab, carriage return and newline, is accepted, even though
  // leading whitespace is refused above.
  EXPECT_TRUE(parse_expression("ds<a.abf> \t\r\n").has_value());
  // The largest accepted order is 100, and a cutoff just below half the rate is accepted. 101 and
  // exactly 5000 are refused above.
  EXPECT_TRUE(parse_expression("ds<a.abf> | filter(100, 10000, 4999.99, h)").has_value());
}

// The operands and operators of a run, as Expr::parse combines them: each operand through
// map_primary, each operator through map_infix, the same trees and refusals as the whole parse.
TEST(Expr, OneOperandAndOneOperatorAtATime) {
  const struct {
    const char* text;  // operand, operator, operand
    const char* want;  // the tree, or the refusal's message
  } cases[] = {
      {"ds<a> + ds<b>", "Add(a,b)"},
      {"ds<a> U ds<b>", "Union(a,b)"},
      {"ds<a> / (ds<b> - ds<c>)", "Div(a,Sub(b,c))"},
      {"ds<a> | roi(1, 2)", "PipeSelect(a,roi)"},
      {"ds<a> | only(V)", "PipeSelect(a,only)"},
      {"ds<a> | hist(3, 0, 1)", "PipeHist(a,hist)"},
      {"ds<a> | (psd(64))", "PipePsd(a,psd)"},
      {"ds<a> | ds<b>", "Expr::parse unexpected operation"},
      {"ds<a> | (ds<b> + ds<c>)", "Expr::parse unexpected operation"},
      {"ds<a> | psd(-5)", "Failed to parse number"},
      {"ds<a> | only(Q)", "should be a base unit"},
      {"ds<a> | hist(3, 1 .5, 2)", "Failed to parse first floating-point number"},
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    // The expr pair's inner list holds the flat run of operand, operator and operand, so a
    // single-operator text has exactly three entries.
    const auto parsed = TrelkParser::parse(Rule::expr, text);
    ASSERT_TRUE(parsed) << text;
    const std::vector<Pair>& run = parsed->front().inner;
    ASSERT_EQ(run.size(), 3u) << text;
    // Builds the tree by hand. An error in the left operand is returned before the right operand
    // is tried, and only then are the two combined by the operator.
    auto built = [&]() -> std::expected<Expr, TreeError> {
      auto lhs = map_primary(run[0]);
      if (!lhs) return lhs;
      auto rhs = map_primary(run[2]);
      if (!rhs) return rhs;
      return map_infix(std::move(*lhs), run[1], std::move(*rhs));
    }();
    // The tree shape or the refusal's message, so successes and failures compare as one string.
    const std::string got = built ? shape(*built) : std::string(message(built.error()));
    EXPECT_EQ(got, c.want) << text;
    // Parsing the whole text must give the same tree, or the same message, as the step-by-step
    // build.
    auto whole = Expr::parse(*parsed);
    EXPECT_EQ(whole ? shape(*whole) : std::string(message(whole.error())), got) << text;
  }
  // The whole expr pair is an operand too, and an operator is none.
  const std::string text = "ds<a> * ds<b>";
  const auto parsed = TrelkParser::parse(Rule::expr, text);
  ASSERT_TRUE(parsed);
  // The whole expr pair, given to map_primary, builds the full product tree.
  const auto whole = map_primary(parsed->front());
  ASSERT_TRUE(whole);
  EXPECT_EQ(shape(*whole), "Mul(a,b)");
  // The operator pair alone is not an operand and is refused with UnexpectedOperation.
  const auto op = map_primary(parsed->front().inner[1]);
  ASSERT_FALSE(op);
  EXPECT_EQ(op.error(), TreeError::UnexpectedOperation);
}

TEST(Expr, DepthIsBounded) {
  // n operators give n + 1 operands. Since + associates to the left, the tree depth is n + 1: one
  // operator gives Add(a,a), depth 2.
  auto chain = [](std::size_t operators) {
    std::string text = "ds<a>";
    for (std::size_t i = 0; i < operators; ++i) text += "+ds<a>";
    return text;
  };
  // max_expr_depth − 1 operators reach exactly the limit. One more operator goes one level past it
  // and is refused as a parsing error.
  auto ok = parse_expression(chain(max_expr_depth - 1));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->depth, max_expr_depth);
  EXPECT_EQ(parse_expression(chain(max_expr_depth)).error(), EvalError::ParsingError);
  EXPECT_EQ(parse_expression(chain(100000)).error(), EvalError::ParsingError);
  // Deep nesting by parentheses is refused with the same ParsingError as a long operator chain.
  const std::string nested = std::string(100000, '(') + "ds<a>" + std::string(100000, ')');
  EXPECT_EQ(parse_expression(nested).error(), EvalError::ParsingError);
}

TEST(Expr, MessagesOfTheTwelveKinds) {
  // Twelve error kinds, each paired with the exact text the user is shown.
  const std::pair<EvalError, const char*> cases[] = {
      {EvalError::InvalidSyntax, "Invalid syntax"},
      {EvalError::InvalidResult, "Invalid result"},
      {EvalError::NoSuchChannels, "No such channels in recording"},
      {EvalError::IncompatibleTypes, "Incompatible types"},
      {EvalError::FilteringError, "Error while filtering"},
      {EvalError::PsdOnlyOneKind,
       "Power spectral density is currently implemented only for One kinded signals, try using "
       "the only() operator"},
      {EvalError::Other, "Other"},
      {EvalError::NotImplemented, "Not implemented"},
      {EvalError::FitError, "Error encountered performing fit"},
      {EvalError::ImpossibleToUnite, "Impossible to unite"},
      {EvalError::FileOpenError, "Unable to correctly open the file"},
      {EvalError::ParsingError, "Error during parsing"},
  };
  for (auto [e, text] : cases) EXPECT_EQ(eval_error_message(e), text);
}

}  // namespace
}  // namespace norvane
