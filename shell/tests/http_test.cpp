// Tests of the HTTP transport: arguments, serving, token and bridge.
#include "shell/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "test_support.hpp"

namespace shell {
namespace {

// A server on a free port with a small command handler, served from its own thread.
class HttpBridge : public ::testing::Test {
 public:
  void SetUp() override {
    builder.invoke_handler(
        [](App&, std::string_view name, const Json& args) -> std::optional<Answer> {
          if (name == "echo") return Reply(args);
          if (name == "fail") return std::unexpected(std::string("Error during parsing"));
          return std::nullopt;
        });
    app = test::build(builder, table.span());
    auto bound = HttpServer::bind(*app, HttpOptions{});
    ASSERT_TRUE(bound.has_value()) << bound.error();
    server = std::move(*bound);
    thread = std::thread([this] { server->run(); });
    for (int i = 0; i < 500 && !client().Get("/"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void TearDown() override {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server ? server->port() : 0);
    c.set_connection_timeout(5);
    return c;
  }
  std::string self() const { return "127.0.0.1:" + std::to_string(server->port()); }
  httplib::Headers good_headers() const {
    return {{"X-Voluk-Token", server->token()}, {"Host", self()}};
  }
  httplib::Result post(const std::string& command, const std::string& body,
                       httplib::Headers headers) {
    return client().Post(("/ipc/" + command).c_str(), headers, body, "application/json");
  }

  test::AssetTable table{{{"index.html", "<html>page</html>"}, {"app.js", "let a = 1"}}};
  Builder builder;
  std::unique_ptr<App> app;
  std::unique_ptr<HttpServer> server;
  std::thread thread;
};

TEST_F(HttpBridge, AnswersCommandsAndServesThePage) {
  EXPECT_EQ(server->token().size(), 32u);
  EXPECT_EQ(server->url(),
            "http://127.0.0.1:" + std::to_string(server->port()) + "/?token=" + server->token());

  const auto echoed = post("echo", R"({"expr": "ds<a.abf>"})", good_headers());
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->status, 200);
  EXPECT_EQ(echoed->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(echoed->body), Json::parse(R"({"expr": "ds<a.abf>"})"));

  const auto empty = post("echo", "", good_headers());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "{}");

  const auto rejected = post("fail", "{}", good_headers());
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->status, 400);
  EXPECT_EQ(rejected->body, "\"Error during parsing\"");

  auto headers = good_headers();
  headers.emplace("Origin", "http://" + self());
  const auto with_origin = post("echo", "{}", headers);
  ASSERT_TRUE(with_origin);
  EXPECT_EQ(with_origin->status, 200);

  auto localhost = good_headers();
  localhost.erase("Host");
  localhost.emplace("Host", "localhost:" + std::to_string(server->port()));
  localhost.emplace("Origin", "http://localhost:" + std::to_string(server->port()));
  EXPECT_EQ(post("echo", "{}", localhost)->status, 200);

  const auto page = client().Get("/?token=x", {{"Host", self()}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<html>page</html>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
  EXPECT_FALSE(page->has_header("Content-Security-Policy"));
  const auto script = client().Get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
  EXPECT_EQ(client().Get("/some/route")->body, "<html>page</html>");
}

TEST_F(HttpBridge, AnswersGoOutUncompressedWhateverTheBrowserAccepts) {
  // Browsers ask for Brotli even on loopback; compressing a chart answer at the library's
  // default quality took seconds and gains nothing here.
  auto headers = good_headers();
  headers.emplace("Accept-Encoding", "gzip, deflate, br");
  const std::string big = R"({"expr": ")" + std::string(200000, 'a') + R"("})";
  const auto answer = post("echo", big, headers);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_FALSE(answer->has_header("Content-Encoding"));
  EXPECT_EQ(Json::parse(answer->body), Json::parse(big));
  const auto page = client().Get("/", {{"Host", self()}, {"Accept-Encoding", "br"}});
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->has_header("Content-Encoding"));
  EXPECT_EQ(page->body, "<html>page</html>");
}

// A JSON string of n letters (GCC 12 warns falsely on "literal" + std::string here).
std::string quoted(std::size_t n) {
  std::string text(1, '"');
  text.append(n, 'x');
  text.push_back('"');
  return text;
}

struct Refusal {
  const char* what;
  std::function<httplib::Headers(const HttpBridge&)> headers;
  std::string command;
  std::string body;
  int status;
  std::string answer;  // checked when not empty
};

TEST_F(HttpBridge, RefusesForeignOrUnauthorisedRequests) {
  const auto port = std::to_string(server->port());
  const Refusal cases[] = {
      {"no token",
       [](const HttpBridge& t) {
         return httplib::Headers{{"Host", t.self()}};
       },
       "echo", "{}", 403, ""},
      {"wrong token",
       [](const HttpBridge& t) {
         return httplib::Headers{{"X-Voluk-Token", std::string(32, '0')}, {"Host", t.self()}};
       },
       "echo", "{}", 403, ""},
      {"token as query only",
       [](const HttpBridge& t) {
         return httplib::Headers{{"Host", t.self()}};
       },
       "echo?token=" + server->token(), "{}", 403, ""},
      {"foreign host",
       [](const HttpBridge& t) {
         return httplib::Headers{{"X-Voluk-Token", t.server->token()},
                                 {"Host", "evil.example:" + std::to_string(t.server->port())}};
       },
       "echo", "{}", 403, ""},
      {"host without port",
       [](const HttpBridge& t) {
         return httplib::Headers{{"X-Voluk-Token", t.server->token()}, {"Host", "127.0.0.1"}};
       },
       "echo", "{}", 403, ""},
      {"foreign origin",
       [](const HttpBridge& t) {
         auto h = t.good_headers();
         h.emplace("Origin", "http://evil.example");
         return h;
       },
       "echo", "{}", 403, ""},
      {"origin on another port",
       [](const HttpBridge& t) {
         auto h = t.good_headers();
         h.emplace("Origin", "http://127.0.0.1:1");
         return h;
       },
       "echo", "{}", 403, ""},
      {"oversized body", [](const HttpBridge& t) { return t.good_headers(); }, "echo",
       quoted(max_bridge_body), 413, ""},
      {"unknown command", [](const HttpBridge& t) { return t.good_headers(); }, "evaluate", "{}",
       400, "\"command evaluate not found\""},
      {"refused plugin command", [](const HttpBridge& t) { return t.good_headers(); },
       "plugin:fs|remove", "{}", 400, "\"plugin:fs|remove not allowed\""},
      {"arguments not an object", [](const HttpBridge& t) { return t.good_headers(); }, "echo",
       "[1, 2]", 400, "\"the arguments of echo must be a JSON object\""},
      {"arguments not JSON", [](const HttpBridge& t) { return t.good_headers(); }, "echo", "{", 400,
       "\"the arguments of echo must be a JSON object\""},
  };
  for (const auto& c : cases) {
    const auto result = post(c.command, c.body, c.headers(*this));
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, c.status) << c.what;
    if (!c.answer.empty()) {
      EXPECT_EQ(result->body, c.answer) << c.what;
    }
  }
  // A page asked for under a foreign host name gets nothing either.
  EXPECT_EQ(client().Get("/", {{"Host", "evil.example:" + port}})->status, 403);
  // Exactly the limit is accepted.
  std::string at_limit = "{\"a\":" + quoted(max_bridge_body - 8) + "}";
  ASSERT_EQ(at_limit.size(), max_bridge_body);
  EXPECT_EQ(post("echo", at_limit, good_headers())->status, 200);
}

TEST(HttpArgs, PortOption) {
  const auto parse = [](std::vector<const char*> args) { return parse_http_args(args); };
  EXPECT_EQ(parse({}).value().port, 0);
  EXPECT_EQ(parse({"--port", "8123"}).value().port, 8123);
  EXPECT_EQ(parse({"--port", "0"}).value().port, 0);
  for (const auto& bad : std::vector<std::vector<const char*>>{
           {"--port"}, {"--port", "x"}, {"--port", "70000"}, {"--port", "-1"}, {"--verbose"}}) {
    EXPECT_FALSE(parse(bad).has_value());
  }
}

TEST(HttpServe, RunsSetupFirstAndPrintsItsUrl) {
  Builder builder;
  builder.setup([](App&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no commands.db"));
  });
  auto app = test::build(builder);
  std::ostringstream out;
  const auto served = serve_http(*app, HttpOptions{}, out);
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error(), "setup failed: no commands.db");
  EXPECT_EQ(out.str(), "");
}

TEST(HttpToken, RandomAndLongEnough) {
  const auto a = random_token(), b = random_token();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace shell
