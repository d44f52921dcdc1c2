// The bridge codec: what any bytes in a request's path and body become, and how answers are
// written.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace shell {
namespace {

// Depth copies of open, then depth copies of close: nested(2,"[","]") is "[[]]".
std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Wraps the value as the "values" member, which adds one level. args_with(nested(64,"[","]")) is
// therefore 65 levels deep.
std::string args_with(const std::string& value) {
  return R"({"values":)" + value + "}";
}

struct Malformed {
  const char* what;
  std::string target;
  std::string body;
  std::string rejection;  // the text of the 400 answer
};

// Each refusal is a 400 whose body is its text as a JSON string. The command name in the text is
// the percent-decoded path: "%FF" shows as U+FFFD and "%0A" as a real line break. Depth is checked
// first, so more than 64 levels are refused with the depth text even when the body is unbalanced
// or has bad bytes after its brackets.
TEST(BridgeCodec, MalformedRequestsAreRefusedWithTheirTextAsAJsonString) {
  const std::string object_text = "the arguments of eval must be a JSON object";
  const std::string too_deep = "the arguments of eval nest deeper than 64 levels";
  const Malformed cases[] = {
      {"not JSON", "eval", "{", object_text},
      {"an array", "eval", "[1]", object_text},
      {"null", "eval", "null", object_text},
      {"a string", "eval", R"("expr")", object_text},
      {"two values", "eval", "{} {}", object_text},
      {"a string that is not UTF-8", "eval", "{\"expr\":\"a\xff\"}", object_text},
      {"a NUL in the body", "eval", std::string("{\0}", 3), object_text},
      {"a name that is not UTF-8", "ev%FFal", "[1]",
       "the arguments of ev\xEF\xBF\xBD"
       "al must be a JSON object"},
      {"a name with a line break", "ev%0Aal", "{", "the arguments of ev\nal must be a JSON object"},
      {"arrays one level too deep", "eval", args_with(nested(64, "[", "]")), too_deep},
      {"objects one level too deep", "eval", nested(65, R"({"a":)", "}"), too_deep},
      {"deep and unbalanced", "eval", std::string(200000, '['), too_deep},
      {"deep and not JSON either", "eval", std::string(1, '{').append(100, '[').append(1, '\xff'),
       too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto request = read_bridge_request(c.target, c.body);
    ASSERT_FALSE(request.has_value()) << request->args.dump();
    EXPECT_EQ(request.error().status, 400);
    // Failing to parse throws and fails the test, which proves the body is always JSON.
    const Json body = Json::parse(request.error().body.first);  // throws when not JSON
    ASSERT_TRUE(body.is_string());
    EXPECT_EQ(body.get<std::string>(), c.rejection);
  }
}

struct Cause {
  const char* what;
  std::string body;
  std::string cause;  // a part of the kept cause
};

TEST(BridgeCodec, ARefusalKeepsTheParsersMessageAndPositionBesideItsText) {
  const Cause cases[] = {
      {"cut short", R"({"expr":)", "parse error at line 1, column 9"},
      {"cut short: what was expected", R"({"expr":)", "unexpected end of input"},
      {"a later line", "{\n\"expr\": 1,\n}", "parse error at line 3, column 1"},
      {"two values", "{} {}", "parse error at line 1, column 4"},
      {"a string that is not UTF-8", "{\"expr\":\"a\xff\"}", "ill-formed UTF-8 byte"},
      {"a NUL in the body", std::string("{\0}", 3), "parse error at line 1, column 2"},
      {"an array", "[1]", "the body is array, not an object"},
      {"null", "null", "the body is null, not an object"},
      {"a string", R"("expr")", "the body is string, not an object"},
      {"a number beyond a double", "77e777777", "number overflow parsing '77e777777'"},
      {"such a number inside an object", R"({"expr": -1e400})", "number overflow parsing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto request = read_bridge_request("eval", c.body);
    ASSERT_FALSE(request.has_value()) << request->args.dump();
    EXPECT_EQ(Json::parse(request.error().body.first),
              "the arguments of eval must be a JSON object");
    EXPECT_NE(request.error().cause.find(c.cause), std::string::npos) << request.error().cause;
  }
  // Too deep is refused before any parsing: the text says it all.
  const auto deep = read_bridge_request("eval", std::string(100, '['));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().cause, "");
}

struct WellFormed {
  const char* what;
  std::string target;
  std::string body;
  std::string command;
  Json args;
};

// An empty body counts as an empty object, and "%3A" and "%7C" decode to ":" and "|". A name that
// is not UTF-8 passes here and is refused later. The args object plus 63 arrays make 64 levels,
// the most allowed, and brackets inside strings do not count toward the depth.
TEST(BridgeCodec, CommandNameFromThePathAndArgumentsFromTheBody) {
  const WellFormed cases[] = {
      {"no body", "restore_zoom", "", "restore_zoom", Json::object()},
      {"plugin name encoded", "plugin%3Asql%7Cload", R"({"db":"sqlite:commands.db"})",
       "plugin:sql|load", Json{{"db", "sqlite:commands.db"}}},
      {"query and fragment ignored", "eval?token=x#y", R"({"expr":"1"})", "eval",
       Json{{"expr", "1"}}},
      {"name not UTF-8, kept for the dispatcher to refuse", "ev%FFal", "{}",
       "ev\xff"
       "al",
       Json::object()},
      {"as deep as allowed", "eval", args_with(nested(63, "[", "]")), "eval",
       Json::parse(args_with(nested(63, "[", "]")))},
      {"brackets inside strings do not nest", "eval",
       R"({"expr":")" + std::string(500, '[') + R"(\"{{{"})", "eval",
       Json{{"expr", std::string(500, '[') + "\"{{{"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto request = read_bridge_request(c.target, c.body);
    ASSERT_TRUE(request.has_value()) << request.error().body.first;
    EXPECT_EQ(request->command, c.command);
    EXPECT_EQ(request->args, c.args);
  }
}

// A result text passes through unchanged with 200. A rejection becomes a JSON string with 400:
// 0xFF is replaced by U+FFFD, and the quote and newline are escaped.
TEST(BridgeCodec, AnswersAreTheResultOrTheRejectionAsAJsonString) {
  const auto ok = write_bridge_answer(AnswerText{R"({"options":null})", nullptr, {}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body.first, R"({"options":null})");

  const auto refused = write_bridge_answer(std::unexpected(std::string("Error during parsing")));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body.first, R"("Error during parsing")");

  const auto bytes = write_bridge_answer(std::unexpected(std::string("a\xff\"\n")));
  EXPECT_EQ(bytes.status, 400);
  EXPECT_EQ(Json::parse(bytes.body.first), "a\xEF\xBF\xBD\"\n");
}

// A result whose batch cannot be made answers as a failed command does, never delivered, with
// the text that a transport out of memory sends without making it.
TEST(BridgeCodec, AResultWhoseBatchFailsAnswersOther) {
  // Records what the delivery is told. Exactly one call with false means the result was never
  // delivered whole.
  std::vector<bool> settled;
  const auto failed = write_bridge_answer(
      AnswerText{"[1", []() -> std::vector<std::string> { throw std::bad_alloc(); },
                 support::Delivery([&](bool whole) noexcept { settled.push_back(whole); })});
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body.first, R"("Other")");
  EXPECT_EQ(settled, std::vector<bool>{false});
  EXPECT_EQ(other_rejection_body(), R"("Other")");
}

}  // namespace
}  // namespace shell
