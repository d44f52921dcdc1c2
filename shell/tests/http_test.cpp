// Tests of the HTTP transport: arguments, serving, token and bridge.
#include "shell/http.hpp"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "../src/answer_stream.hpp"
#include "../src/mailbox.hpp"
#include "shell/assets.hpp"
#include "shell/http_token.hpp"
#include "support/unique_fd.hpp"
#include "test_support.hpp"
#include "testing/loopback.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;

// A plain connection for requests sent exactly as written.
class Raw {
 public:
  explicit Raw(int port) : fd_(voluk::testing::connect_loopback(port)) {}

  bool connected() const { return static_cast<bool>(fd_); }
  void stop_sending() { ::shutdown(fd_.get(), SHUT_WR); }
  // True once the server has closed its side (nothing left to read).
  bool closed() const {
    char c;
    return ::recv(fd_.get(), &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
  }
  // `more`: held back to go out with what follows (here: the end of sending).
  bool send(std::string_view bytes, bool more = false) {
    while (!bytes.empty()) {
      const auto n =
          ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Status and body of the next answer (by its Content-Length or its chunks), or nothing
  // within `timeout`.
  std::optional<std::pair<int, std::string>> answer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto end = got_.find("\r\n\r\n");
      if (end != std::string::npos &&
          got_.substr(0, end).find("Transfer-Encoding: chunked") != std::string::npos) {
        if (auto body = whole_chunks(end + 4)) {
          std::pair<int, std::string> result{std::atoi(got_.c_str() + 9), std::move(body->first)};
          got_.erase(0, body->second);
          return result;
        }
      } else if (end != std::string::npos) {
        const auto at = got_.find("Content-Length: ");
        const auto length = at < end ? std::stoul(got_.substr(at + 16)) : 0;
        if (got_.size() >= end + 4 + length) {
          std::pair<int, std::string> result{std::atoi(got_.c_str() + 9),
                                             got_.substr(end + 4, length)};
          got_.erase(0, end + 4 + length);
          return result;
        }
      }
      if (receive(deadline) <= 0) return std::nullopt;
    }
  }
  // What has arrived and not been taken as an answer.
  const std::string& received() const { return got_; }
  // Takes what arrives within `timeout`: its size, 0 once the server has closed, -1 otherwise.
  ssize_t read_some(std::chrono::milliseconds timeout) {
    return receive(std::chrono::steady_clock::now() + timeout);
  }
  // Everything that arrives until the server closes the connection, or nothing.
  std::optional<std::string> until_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto n = receive(deadline);
      if (n < 0) return std::nullopt;
      if (n == 0) return std::exchange(got_, {});
    }
  }

 private:
  // Appends what arrives before `deadline` to `got_`: its size, 0 once the server has closed
  // its side, -1 when nothing came in time or the connection failed.
  ssize_t receive(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
    char buffer[4096];
    const auto n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n > 0) got_.append(buffer, static_cast<std::size_t>(n));
    return n < 0 ? -1 : n;
  }
  // The body that the chunks from `at` make and where they end, once the last has arrived.
  std::optional<std::pair<std::string, std::size_t>> whole_chunks(std::size_t at) const {
    std::string body;
    for (;;) {
      const auto line_end = got_.find("\r\n", at);
      if (line_end == std::string::npos) return std::nullopt;
      const auto size = std::stoul(got_.substr(at, line_end - at), nullptr, 16);
      if (got_.size() < line_end + 2 + size + 2) return std::nullopt;
      if (got_.compare(line_end + 2 + size, 2, "\r\n") != 0) return std::nullopt;
      if (size == 0) return std::pair{std::move(body), line_end + 4};
      body.append(got_, line_end + 2, size);
      at = line_end + 2 + size + 2;
    }
  }

  support::UniqueFd fd_;
  std::string got_;
};

// A server on a free port with a small command handler, served from its own thread.
class HttpBridge : public ::testing::Test {
 public:
  void SetUp() override {
    builder.invoke_handler(
        [this](App&, std::string_view name, const Json& args) -> std::optional<Answer> {
          if (name == "echo") return json_answer(args);
          if (name == "fail") return std::unexpected(std::string("Error during parsing"));
          if (name == "stall") {
            // Holds the command worker until the test opens the gate.
            std::unique_lock lock(gate_mutex);
            gate.wait(lock, [this] { return gate_open; });
            return json_answer(Json("released"));
          }
          if (name == "pieces") {
            // The text is "" then the batches of `batches`; it fails after `fail_after` batches.
            std::lock_guard lock(gate_mutex);
            auto made = std::make_shared<std::size_t>(0);
            // Tells the test whether the page got the whole text.
            support::Delivery delivery([this](bool whole) noexcept {
              {
                std::lock_guard lock(gate_mutex);
                settled.push_back(whole);
              }
              gate.notify_all();
            });
            return AnswerText{first_piece,
                              [this, made] {
                                std::unique_lock lock(gate_mutex);
                                if (hold_after && *made == *hold_after) {
                                  gate.wait(lock, [this] { return gate_open; });
                                }
                                if (fail_after && *made == *fail_after) throw std::bad_alloc();
                                if (*made == batches.size()) return std::vector<std::string>{};
                                return batches[(*made)++];
                              },
                              std::move(delivery)};
          }
          if (name == "record") {
            std::lock_guard lock(gate_mutex);
            order.push_back(args.at("n").get<int>());
            return json_answer(args);
          }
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
    open_gate();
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

  // How long an "echo" call of `body` waits for its answer (which must be `body`); a minute
  // when there is none.
  std::chrono::steady_clock::duration timed_echo(const std::string& body) {
    const auto start = std::chrono::steady_clock::now();
    auto c = client();
    c.set_read_timeout(20);
    const auto answer = c.Post("/ipc/echo", good_headers(), body, "application/json");
    if (!answer) return std::chrono::minutes(1);
    EXPECT_EQ(answer->body, body);
    return std::chrono::steady_clock::now() - start;
  }

  void open_gate() {
    {
      std::lock_guard lock(gate_mutex);
      gate_open = true;
    }
    gate.notify_all();
  }
  // `text` with "HOST" and "TOKEN" replaced by this server's host and token.
  std::string filled(std::string text) const {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"HOST", self()}, {"TOKEN", server->token()}}) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        text.replace(at, key.size(), value);
      }
    }
    return text;
  }
  // A bridge request as a browser sends it, whole.
  std::string bridge_request(const std::string& command, const std::string& body) const {
    return "POST /ipc/" + command + " HTTP/1.1\r\nHost: " + self() +
           "\r\nX-Voluk-Token: " + server->token() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  std::mutex gate_mutex;
  std::condition_variable gate;
  bool gate_open = false;
  std::vector<int> order;  // of the "record" calls, as the worker ran them
  // What the "pieces" command answers.
  std::string first_piece;
  std::vector<std::vector<std::string>> batches;
  std::optional<std::size_t> fail_after;  // batches made before the producer fails
  std::optional<std::size_t> hold_after;  // batches made before it waits for the gate
  std::vector<bool> settled;              // how each "pieces" answer ended: whole or not

  // How the next "pieces" answer to settle ended; nullopt when none did within 10 s.
  std::optional<bool> next_settled() {
    std::unique_lock lock(gate_mutex);
    if (!gate.wait_for(lock, 10s, [this] { return !settled.empty(); })) return std::nullopt;
    const bool whole = settled.front();
    settled.erase(settled.begin());
    return whole;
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
  // The policy refuses framing only: the page's own scripts run under no policy.
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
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

namespace shell {
namespace {

// Calls queued behind a command that holds the worker hold nothing else: the page and its
// assets are served at once, and the calls are answered in the order they came.
TEST_F(HttpBridge, ThePageIsServedWhileCallsWaitForTheWorker) {
  constexpr int waiting = 80;
  Raw stalled(server->port());
  ASSERT_TRUE(stalled.send(bridge_request("stall", "{}")));
  std::vector<std::unique_ptr<Raw>> calls;
  for (int n = 0; n < waiting; ++n) {
    calls.push_back(std::make_unique<Raw>(server->port()));
    ASSERT_TRUE(calls.back()->send(bridge_request("record", "{\"n\":" + std::to_string(n) + "}")));
    std::this_thread::sleep_for(2ms);
  }
  for (const char* path : {"/", "/app.js"}) {
    SCOPED_TRACE(path);
    Raw page(server->port());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        page.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: " + self() + "\r\n\r\n"));
    const auto served = page.answer(5s);
    ASSERT_TRUE(served) << "no answer while the calls wait";
    EXPECT_EQ(served->first, 200);
    // Generous for a loaded machine; held up, it waits until the gate opens.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
  open_gate();
  const auto released = stalled.answer(5s);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->second, "\"released\"");
  for (int n = 0; n < waiting; ++n) {
    const auto answered = calls[static_cast<std::size_t>(n)]->answer(5s);
    ASSERT_TRUE(answered) << n;
    EXPECT_EQ(answered->first, 200);
    EXPECT_EQ(Json::parse(answered->second), Json({{"n", n}}));
  }
  std::vector<int> expected(waiting);
  for (int n = 0; n < waiting; ++n) expected[static_cast<std::size_t>(n)] = n;
  std::lock_guard lock(gate_mutex);
  EXPECT_EQ(order, expected);
}

// Each answer on a kept-alive connection goes out without waiting for the peer to
// acknowledge its head (a delayed acknowledgement costs about 40 ms on every call from the
// second on). The client sends each request at once, as browsers do. A busy machine may delay
// any one call, so the typical call is judged: more than half of them would wait with the fault.
TEST_F(HttpBridge, SmallAnswersOnAKeptAliveConnectionComeAtOnce) {
  auto c = client();
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  std::vector<std::chrono::steady_clock::duration> waits;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const auto start = std::chrono::steady_clock::now();
    const auto answer = i % 2 == 0
                            ? c.Post("/ipc/echo", good_headers(), R"({"i":1})", "application/json")
                            : c.Get("/app.js", {{"Host", self()}});
    waits.push_back(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  std::sort(waits.begin(), waits.end());
  EXPECT_LT(waits[waits.size() / 2], 20ms) << "the median call";
  EXPECT_LT(waits.back(), 1s) << "the slowest call";
}

// A port that another process listens on is refused with the system's reason, whether that
// process shares its port or not.
TEST(HttpBind, RefusesAPortAlreadyHeld) {
  Builder builder;
  auto app = test::build(builder);
  struct Case {
    const char* what;
    bool share_port;
  };
  for (const Case c : {Case{"another server", false}, Case{"a listener sharing its port", true}}) {
    SCOPED_TRACE(c.what);
    auto [held, port] = voluk::testing::hold_loopback_port(c.share_port);
    ASSERT_TRUE(held);

    std::unique_ptr<HttpServer> first;
    if (!c.share_port) {
      // The port is the first server's: the holder above goes, the server takes it.
      held.reset();
      auto bound = HttpServer::bind(*app, HttpOptions{port});
      ASSERT_TRUE(bound) << bound.error();
      first = std::move(*bound);
    }
    const auto second = HttpServer::bind(*app, HttpOptions{port});
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(),
              "unable to listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  }
}

// The descriptors this process holds open.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// Every descriptor a server takes is given back: a connection's when its peer goes, and the
// listener's, the poller's and the wake-up's with the server.
TEST(HttpServer, LeavesNoDescriptorBehind) {
  Builder builder;
  auto app = test::build(builder);
  const auto before = open_descriptors();
  {
    auto bound = HttpServer::bind(*app, HttpOptions{});
    ASSERT_TRUE(bound) << bound.error();
    auto& server = **bound;
    std::thread serving([&] { server.run(); });
    const auto running = open_descriptors();
    {
      std::vector<std::unique_ptr<Raw>> peers;
      for (int i = 0; i < 8; ++i) peers.push_back(std::make_unique<Raw>(server.port()));
      const std::string host = "127.0.0.1:" + std::to_string(server.port());
      ASSERT_TRUE(peers[0]->send("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
      EXPECT_TRUE(peers[0]->answer(5s));
    }
    // The peers are gone; the server closes their connections as it notices.
    for (int i = 0; i < 500 && open_descriptors() > running; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    EXPECT_EQ(open_descriptors(), running);
    // Connections still open when the server stops are closed with it.
    Raw left(server.port());
    ASSERT_TRUE(left.connected());
    for (int i = 0; i < 500 && open_descriptors() < running + 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    ASSERT_EQ(open_descriptors(), running + 2) << "the server did not take the connection";
    server.stop();
    serving.join();
  }
  EXPECT_EQ(open_descriptors(), before);
}

// Hundreds of connections that say nothing hold up no request.
TEST_F(HttpBridge, SilentConnectionsHoldUpNobody) {
  std::vector<std::unique_ptr<Raw>> silent;
  for (int i = 0; i < 300; ++i) {
    silent.push_back(std::make_unique<Raw>(server->port()));
    ASSERT_TRUE(silent.back()->connected());
  }
  for (const std::string& request :
       {"GET / HTTP/1.1\r\nHost: " + self() + "\r\n\r\n", bridge_request("echo", "{}")}) {
    SCOPED_TRACE(request);
    const auto start = std::chrono::steady_clock::now();
    Raw c(server->port());
    ASSERT_TRUE(c.send(request));
    const auto served = c.answer(5s);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->first, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
}

// A server bound while the process may open few descriptors keeps its connections to half of
// them (64 here).
class HttpFewDescriptors : public HttpBridge {
 public:
  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    HttpBridge::SetUp();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  }
  rlimit old{};
};

// When the connections are all taken, the one silent for longest makes room: a new client
// is served and the oldest silent ones are closed.
TEST_F(HttpFewDescriptors, TheLongestSilentConnectionMakesRoom) {
  std::vector<std::unique_ptr<Raw>> silent;
  for (int i = 0; i < 200; ++i) {
    silent.push_back(std::make_unique<Raw>(server->port()));
    ASSERT_TRUE(silent.back()->connected());
  }
  Raw page(server->port());
  ASSERT_TRUE(page.send("GET / HTTP/1.1\r\nHost: " + self() + "\r\n\r\n"));
  const auto served = page.answer(3s);
  ASSERT_TRUE(served) << "a new client was not served";
  EXPECT_EQ(served->first, 200);
  // The first ones opened were closed by the server; the last ones are still open.
  EXPECT_FALSE(silent.front()->answer(1s)) << "closed without an answer";
  EXPECT_TRUE(silent.front()->closed());
  EXPECT_FALSE(silent.back()->closed());
}

// Room is made only for a client that is there to take it: connections that fill the limit
// exactly are all kept.
TEST_F(HttpFewDescriptors, NoConnectionMakesRoomForNobody) {
  std::this_thread::sleep_for(1200ms);  // the set-up's connection has gone
  std::vector<std::unique_ptr<Raw>> silent;
  for (int i = 0; i < 64; ++i) {
    silent.push_back(std::make_unique<Raw>(server->port()));
    ASSERT_TRUE(silent.back()->connected());
    std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(300ms);
  for (std::size_t i = 0; i < silent.size(); ++i) {
    EXPECT_FALSE(silent[i]->closed()) << "connection " << i << " of 64 was closed";
  }
}

// A connection whose call is under way, or whose request is arriving, never makes room: with
// every connection taken by such ones, a new client waits, and the call is answered.
TEST_F(HttpFewDescriptors, ACallUnderWayNeverMakesRoom) {
  Raw waiting(server->port());
  ASSERT_TRUE(waiting.send(bridge_request("stall", "{}")));
  std::this_thread::sleep_for(100ms);  // read by now: the worker has the call
  std::vector<std::unique_ptr<Raw>> arriving;
  const auto partial = bridge_request("echo", R"({"n":1})");
  for (int i = 0; i < 80; ++i) {
    arriving.push_back(std::make_unique<Raw>(server->port()));
    ASSERT_TRUE(arriving.back()->send(partial.substr(0, partial.size() - 2)));
    std::this_thread::sleep_for(2ms);  // read, so that it holds a request, before the next
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(waiting.closed()) << "the waiting call made room";
  open_gate();
  const auto answered = waiting.answer(3s);
  ASSERT_TRUE(answered) << "the waiting call was closed";
  EXPECT_EQ(*answered, (std::pair<int, std::string>{200, "\"released\""}));
}

// A connection idle after an answer makes room before those still waiting for their first
// request, even those opened before it.
TEST_F(HttpFewDescriptors, AConnectionIdleAfterAnAnswerMakesRoomFirst) {
  std::vector<std::unique_ptr<Raw>> fresh;
  for (int i = 0; i < 10; ++i) fresh.push_back(std::make_unique<Raw>(server->port()));
  Raw answered(server->port());
  ASSERT_TRUE(answered.send("GET / HTTP/1.1\r\nHost: " + self() + "\r\n\r\n"));
  ASSERT_TRUE(answered.answer(3s));
  for (int i = 0; i < 100 && !answered.closed(); ++i) {
    fresh.push_back(std::make_unique<Raw>(server->port()));
    ASSERT_TRUE(fresh.back()->connected());
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(answered.closed()) << "no room was ever made";
  EXPECT_FALSE(fresh.front()->closed()) << "a connection yet to be asked anything made room first";
}

}  // namespace
}  // namespace shell

namespace shell {
namespace {

// Requests written byte by byte as clients may send them: framing, pipelining, the end of a
// peer's sending, and what is refused from the head alone.
TEST_F(HttpBridge, ReadsRequestsAsTheyAreFramed) {
  struct Case {
    const char* what;
    std::string bytes;  // "HOST" and "TOKEN" are filled in
    bool stop_sending;  // the client shuts its sending side after the bytes
    std::vector<int> statuses;
    std::string last_body;  // checked when not empty
    bool closes;            // the server closes the connection after its answers
  };
  const std::string post = "POST /ipc/echo HTTP/1.1\r\nHost: HOST\r\nX-Voluk-Token: TOKEN\r\n";
  const std::string get = "GET / HTTP/1.1\r\nHost: HOST\r\n\r\n";
  const std::vector<Case> cases = {
      {"whole request, then the client stops sending",
       post + "Content-Length: 7\r\n\r\n{\"a\":1}",
       true,
       {200},
       R"({"a":1})",
       true},
      {"chunked with an extension and a trailer",
       post + "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\n{\"a\r\n4\r\n\":2}\r\n0\r\nT: 1\r\n\r\n",
       false,
       {200},
       R"({"a":2})",
       false},
      {"two requests in one write",
       get + post + "Content-Length: 2\r\n\r\n{}",
       false,
       {200, 200},
       "{}",
       false},
      {"an empty line before the request", "\r\n" + get, false, {200}, "", false},
      {"lines ended by LF alone", "GET / HTTP/1.1\nHost: HOST\n\n", false, {200}, "", false},
      {"HTTP/1.0 without keep-alive",
       "GET / HTTP/1.0\r\nHost: HOST\r\n\r\n",
       false,
       {200},
       "",
       true},
      {"Connection: close",
       "GET / HTTP/1.1\r\nHost: HOST\r\nConnection: close\r\n\r\n",
       false,
       {200},
       "",
       true},
      {"Connection: close among other options, then a pipelined request",
       "GET / HTTP/1.1\r\nHost: HOST\r\nConnection: close, keep-alive\r\n\r\n" + get,
       false,
       {200},
       "",
       true},
      {"Connection: close after keep-alive, then a pipelined request",
       "GET / HTTP/1.1\r\nHost: HOST\r\nConnection: keep-alive, close\r\n\r\n" + get,
       false,
       {200},
       "",
       true},
      {"Connection: Close, TE, then a pipelined request",
       "GET / HTTP/1.1\r\nHost: HOST\r\nConnection: Close, TE\r\n\r\n" + get,
       false,
       {200},
       "",
       true},
      {"HTTP/1.0 with keep-alive among other options",
       "GET / HTTP/1.0\r\nHost: HOST\r\nConnection: TE, Keep-Alive\r\n\r\n" + get,
       false,
       {200, 200},
       "",
       false},
      {"waits for 100 Continue",
       post + "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n",
       false,
       {100},
       "",
       false},
      {"head over 64 KiB",
       "GET / HTTP/1.1\r\nHost: HOST\r\nX-Big: " + std::string(70000, 'a'),
       false,
       {400},
       "",
       true},
      {"request line without a version", "GET /\r\nHost: HOST\r\n\r\n", false, {400}, "", true},
      {"unknown version", "GET / HTTP/2.0\r\nHost: HOST\r\n\r\n", false, {400}, "", true},
      {"header line without a colon",
       "GET / HTTP/1.1\r\nHost: HOST\r\nBroken\r\n\r\n",
       false,
       {400},
       "",
       true},
      {"two Host lines",
       "GET / HTTP/1.1\r\nHost: HOST\r\nHost: evil.example\r\n\r\n",
       false,
       {403},
       "",
       true},
      {"compressed body",
       post + "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}",
       false,
       {415},
       "",
       true},
      {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, {400}, "", true},
      // Refused however it arrives, not only when its end is slow to come.
      {"a chunk-size line over 4 KiB",
       post + "Transfer-Encoding: chunked\r\n\r\n" + std::string(5000, '0') +
           "2\r\n{}\r\n0\r\n\r\n",
       false,
       {400},
       "",
       true},
      // Chunk framing that a strict parser reads otherwise.
      {"chunk lines ended by LF alone",
       post + "Transfer-Encoding: chunked\r\n\r\n2\n{}\n0\n\n",
       false,
       {400},
       "",
       true},
      {"the last chunk's line ended by LF alone",
       post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\n\r\n",
       false,
       {400},
       "",
       true},
      {"a CR in a chunk extension",
       post + "Transfer-Encoding: chunked\r\n\r\n2;a\r\r\n{}\r\n0\r\n\r\n",
       false,
       {400},
       "",
       true},
      {"a CR taken as chunk data, then LF as the chunk's end",
       post + "Transfer-Encoding: chunked\r\n\r\n3\r\n{}\r\n0\r\n\r\n",
       false,
       {400},
       "",
       true},
      {"chunks over 1 MiB",
       post + "Transfer-Encoding: chunked\r\n\r\n100001\r\n",
       false,
       {413},
       "",
       true},
      {"GET with a body",
       "GET / HTTP/1.1\r\nHost: HOST\r\nContent-Length: 1\r\n\r\nx",
       false,
       {400},
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = filled(c.bytes);
    Raw raw(server->port());
    // The end of sending arrives with the request, read by the server in one go.
    ASSERT_TRUE(raw.send(bytes, c.stop_sending));
    if (c.stop_sending) raw.stop_sending();
    std::optional<std::pair<int, std::string>> answer;
    for (const int status : c.statuses) {
      answer = raw.answer(5s);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->first, status);
    }
    if (!c.last_body.empty()) {
      EXPECT_EQ(answer->second, c.last_body);
    }
    if (c.closes) {
      EXPECT_FALSE(raw.answer(3s)) << "more than the answers expected";
      EXPECT_TRUE(raw.closed());
    } else {
      EXPECT_FALSE(raw.closed());
    }
  }
}

}  // namespace
}  // namespace shell

namespace shell {
namespace {

// The head of an answer, "" when it has not come whole.
std::string head_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(0, end + 2);
}

// The value of a header line of `head`, nullopt when it has none.
std::optional<std::string> header(const std::string& head, const std::string& name) {
  const auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + 2 + name.size() + 2;
  return head.substr(from, head.find("\r\n", from) - from);
}

// Whatever the answer, the page's address (and its token) is not sent on as a referrer, no
// other page may frame this one, and no answer is read as another type than it says.
TEST_F(HttpBridge, EveryAnswerKeepsItsReferrerAndRefusesFramingAndSniffing) {
  struct Case {
    const char* what;
    std::string request;  // "HOST" and "TOKEN" are filled in
    int status;
  };
  const std::string post = "POST /ipc/echo HTTP/1.1\r\nHost: HOST\r\nConnection: close\r\n";
  const Case cases[] = {
      {"the page", "GET /?token=TOKEN HTTP/1.1\r\nHost: HOST\r\nConnection: close\r\n\r\n", 200},
      {"an asset, compressed",
       "GET /app.js HTTP/1.1\r\nHost: HOST\r\nAccept-Encoding: br\r\nConnection: close\r\n\r\n",
       200},
      {"a bridge answer", post + "X-Voluk-Token: TOKEN\r\nContent-Length: 2\r\n\r\n{}", 200},
      {"a failed command",
       "POST /ipc/fail HTTP/1.1\r\nHost: HOST\r\nX-Voluk-Token: TOKEN\r\nConnection: close\r\n"
       "Content-Length: 2\r\n\r\n{}",
       400},
      {"a refusal without the token", post + "Content-Length: 2\r\n\r\n{}", 403},
      {"a malformed request", "GET /\r\n\r\n", 400},
      {"an unknown method", "PUT / HTTP/1.1\r\nHost: HOST\r\n\r\n", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string request = filled(c.request);
    Raw raw(server->port());
    ASSERT_TRUE(raw.send(request));
    const auto answer = raw.until_closed(5s);
    ASSERT_TRUE(answer);
    const auto head = head_of(*answer);
    ASSERT_FALSE(head.empty()) << *answer;
    EXPECT_EQ(std::atoi(head.c_str() + 9), c.status);
    EXPECT_EQ(header(head, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(header(head, "Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(header(head, "X-Frame-Options"), "DENY");
    EXPECT_EQ(header(head, "X-Content-Type-Options"), "nosniff");
  }
}

// A file goes out as it is stored, Brotli-compressed, to a client that takes Brotli, and
// decoded to any other; its length is what is sent, for HEAD too.
TEST_F(HttpBridge, FilesGoOutAsStoredToClientsThatTakeBrotli) {
  struct Case {
    const char* accept;  // the Accept-Encoding line, none when null
    bool brotli;
  };
  const Case cases[] = {
      {"br", true},      {"gzip, deflate, br, zstd", true}, {"br;q=0.1", true},
      {"br;q=0", false}, {"gzip, deflate", false},          {nullptr, false},
  };
  const std::pair<std::string, std::string> files[] = {{"/", "<html>page</html>"},
                                                       {"/app.js", "let a = 1"}};
  for (const auto& c : cases) {
    for (const auto& [path, text] : files) {
      for (const std::string method : {"GET", "HEAD"}) {
        SCOPED_TRACE(std::string(c.accept ? c.accept : "no Accept-Encoding") + ", " + method + ' ' +
                     path);
        Raw raw(server->port());
        ASSERT_TRUE(raw.send(method + ' ' + path + " HTTP/1.1\r\nHost: " + self() +
                             (c.accept ? std::string("\r\nAccept-Encoding: ") + c.accept : "") +
                             "\r\nConnection: close\r\n\r\n"));
        const auto answer = raw.until_closed(5s);
        ASSERT_TRUE(answer);
        const auto head = head_of(*answer);
        ASSERT_FALSE(head.empty());
        const auto body = answer->substr(head.size() + 2);
        const auto stored = test::brotli_compress(text);
        const auto sent_size = c.brotli ? stored.size() : text.size();
        EXPECT_EQ(header(head, "Content-Length"), std::to_string(sent_size));
        EXPECT_EQ(header(head, "Content-Encoding"),
                  c.brotli ? std::optional<std::string>("br") : std::nullopt);
        EXPECT_EQ(header(head, "Vary"), "Accept-Encoding");
        if (method == "HEAD") {
          EXPECT_EQ(body, "");
        } else if (c.brotli) {
          EXPECT_EQ(
              decode_brotli({reinterpret_cast<const unsigned char*>(body.data()), body.size()}),
              text);
        } else {
          EXPECT_EQ(body, text);
        }
      }
    }
  }
}

// A path that names a file the page does not have is not found, whatever it asks for; the
// page's own routes (no extension) still get the page. Answers that do not depend on
// Accept-Encoding say nothing of it.
TEST_F(HttpBridge, AMissingFileIsNotFoundAndAPageRouteIsThePage) {
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  };
  const Case cases[] = {
      {"/no/such/file.js", 404, "text/plain", "not found"},
      {"/no/such/style.css", 404, "text/plain", "not found"},
      {"/app.js.map", 404, "text/plain", "not found"},
      {"/app.js", 200, "text/javascript", "let a = 1"},
      {"/some/route", 200, "text/html", "<html>page</html>"},
      {"/some/route/", 200, "text/html", "<html>page</html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const char* accept : {"", "Accept-Encoding: gzip\r\n"}) {
      Raw raw(server->port());
      ASSERT_TRUE(raw.send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: " + self() + "\r\n" +
                           accept + "Connection: close\r\n\r\n"));
      const auto answer = raw.until_closed(5s);
      ASSERT_TRUE(answer);
      const auto head = head_of(*answer);
      EXPECT_EQ(std::atoi(head.c_str() + 9), c.status);
      EXPECT_EQ(header(head, "Content-Type"), c.type);
      EXPECT_EQ(answer->substr(head.size() + 2), c.body);
      EXPECT_EQ(header(head, "Vary"),
                c.status == 200 ? std::optional<std::string>("Accept-Encoding") : std::nullopt);
    }
  }
  const auto bridge = post("echo", "{}", good_headers());
  ASSERT_TRUE(bridge);
  EXPECT_FALSE(bridge->has_header("Vary"));
}

// This process's resident memory in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The bytes the system holds for the connections to `port`: those that the server's sockets
// have taken and not seen acknowledged, and those that the clients' sockets have received and
// not read.
std::size_t queued_bytes(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column names
  std::size_t total = 0;
  const auto port_of = [](const std::string& address) {
    return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
  };
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto colon = queues.find(':');
    if (port_of(local) == port) total += std::stoul(queues.substr(0, colon), nullptr, 16);
    if (port_of(remote) == port) total += std::stoul(queues.substr(colon + 1), nullptr, 16);
  }
  return total;
}

// Clients that ask for a large file and read nothing of it cost the serving thread no decoding
// and no copy of the file each: the page is served at once, and the memory they hold stays far
// below one copy each.
TEST(HttpFlood, UnreadAnswersHoldUpNobodyAndCopyNothing) {
  constexpr std::size_t file_size = std::size_t{1} << 20;
  constexpr int flooding = 300;
  // Letters drawn at random: the file neither shrinks much nor decodes in no time.
  std::string script(file_size, 'a');
  std::uint32_t seed = 1;
  for (auto& c : script) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (seed >> 24) % 26);
  }
  std::string stored(BrotliEncoderMaxCompressedSize(script.size()), '\0');
  std::size_t stored_size = stored.size();
  ASSERT_TRUE(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, script.size(),
                                    reinterpret_cast<const std::uint8_t*>(script.data()),
                                    &stored_size, reinterpret_cast<std::uint8_t*>(stored.data())));
  stored.resize(stored_size);
  const test::AssetTable table({{"index.html", "<html>page</html>"}}, {{"big.js", stored}});
  Builder builder;
  auto app = test::build(builder, table.span());
  auto bound = HttpServer::bind(*app, HttpOptions{});
  ASSERT_TRUE(bound) << bound.error();
  auto& server = **bound;
  std::thread serving([&] { server.run(); });
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  {
    // One whole answer first, so that the file's one decoding is not counted below.
    Raw first(server.port());
    ASSERT_TRUE(first.send("GET /big.js HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    const auto answer = first.answer(10s);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->second, script);
  }
  const auto before = resident_bytes();
  std::vector<std::unique_ptr<Raw>> flood;
  for (int i = 0; i < flooding; ++i) {
    flood.push_back(std::make_unique<Raw>(server.port()));
    ASSERT_TRUE(flood.back()->send("GET /big.js HTTP/1.1\r\nHost: " + host +
                                   (i % 2 ? "\r\nAccept-Encoding: br" : "") + "\r\n\r\n"));
  }
  Raw page(server.port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(page.send("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
  const auto served = page.answer(10s);
  const auto waited = std::chrono::steady_clock::now() - start;
  const auto grown = resident_bytes() - std::min(before, resident_bytes());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->first, 200);
  EXPECT_LT(waited, 1s);
  // A copy of the file for each would be 300 MiB.
  EXPECT_LT(grown, 64u << 20) << "the flood holds " << (grown >> 20) << " MiB";
  // The system takes of each answer what the peer's window holds and a little more, not all
  // (about 300 KiB here; most of the file, 800 KiB, without a bound).
  const auto queued = queued_bytes(server.port()) / flooding;
  EXPECT_LT(queued, 512u << 10) << "the system holds " << (queued >> 10) << " KiB a connection";
  flood.clear();
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace shell

namespace shell {
namespace {

// A connection silent after an answer is closed 5 s later, while a new one that has sent
// nothing yet is kept and its first request, later than that, answered; a request that trickles
// in is cut 10 s after its first byte, however busy its sender keeps it.
TEST_F(HttpBridge, SilentAndTricklingConnectionsAreClosed) {
  Raw silent(server->port());
  ASSERT_TRUE(silent.send("GET / HTTP/1.1\r\nHost: " + self() + "\r\n\r\n"));
  ASSERT_TRUE(silent.answer(5s));
  const auto start = std::chrono::steady_clock::now();
  Raw fresh(server->port());
  Raw trickling(server->port());
  ASSERT_TRUE(trickling.send("GET / HTTP/1.1\r\nHost: " + self() + "\r\nX-Slow: "));
  std::optional<std::chrono::steady_clock::duration> silent_closed;
  std::optional<std::pair<int, std::string>> cut;
  std::optional<std::pair<int, std::string>> late_first;
  bool late_sent = false;
  std::chrono::steady_clock::duration cut_after{};
  while (std::chrono::steady_clock::now() - start < 15s && !(silent_closed && cut)) {
    if (!late_sent && std::chrono::steady_clock::now() - start >= 5500ms) {
      late_sent = true;
      ASSERT_TRUE(fresh.send(bridge_request("echo", R"({"late":1})")))
          << "the new connection was closed before its first request";
      late_first = fresh.answer(2s);
    }
    if (!cut) {
      trickling.send("a");
      if ((cut = trickling.answer(200ms))) cut_after = std::chrono::steady_clock::now() - start;
    } else {
      std::this_thread::sleep_for(200ms);
    }
    if (!silent_closed && silent.closed()) silent_closed = std::chrono::steady_clock::now() - start;
  }
  ASSERT_TRUE(silent_closed) << "the silent connection was kept";
  EXPECT_GT(*silent_closed, 4s);
  EXPECT_LT(*silent_closed, 8s);
  ASSERT_TRUE(late_first) << "a first request 5.5 s after connecting was not answered";
  EXPECT_EQ(*late_first, (std::pair<int, std::string>{200, R"({"late":1})"}));
  ASSERT_TRUE(cut) << "the trickling request was not cut";
  EXPECT_EQ(cut->first, 408);
  EXPECT_GT(cut_after, 9s);
  EXPECT_LT(cut_after, 13s);
  EXPECT_FALSE(trickling.answer(2s));
  EXPECT_TRUE(trickling.closed());
}

// A connection has 100 answers at most: the last says it closes and the server then closes it;
// the one before it leaves the connection open.
TEST_F(HttpBridge, TheLastAnswerOfAConnectionClosesIt) {
  Raw c(server->port());
  const std::string page = "GET / HTTP/1.1\r\nHost: " + self() + "\r\n\r\n";
  for (int i = 1; i < 100; ++i) {
    ASSERT_TRUE(c.send(page)) << "request " << i;
    const auto served = c.answer(5s);
    ASSERT_TRUE(served) << "request " << i;
    ASSERT_EQ(served->first, 200);
  }
  EXPECT_FALSE(c.answer(300ms));
  EXPECT_FALSE(c.closed()) << "closed after 99 answers";
  ASSERT_TRUE(c.send(page));
  const auto last = c.until_closed(3s);
  ASSERT_TRUE(last) << "the connection was kept after its last answer";
  EXPECT_EQ(header(head_of(*last), "Connection"), "close");
  EXPECT_TRUE(last->ends_with("<html>page</html>"));
}

}  // namespace
}  // namespace shell

namespace shell {
namespace {

std::string joined(const std::string& first, const std::vector<std::vector<std::string>>& batches) {
  std::string text = first;
  for (const auto& batch : batches) {
    for (const auto& piece : batch) text += piece;
  }
  return text;
}

// A reply made in pieces arrives byte for byte, to a plain connection (which then takes the
// next request) and to a library client; a producer that fails before anything is sent
// answers as a failed command, one that fails later closes the connection.
TEST_F(HttpBridge, RepliesInPiecesArriveWhole) {
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back(std::string(",").append(std::to_string(i * 7919)));
  const std::vector<std::string> some(many.begin(), many.begin() + 100);
  std::string large(std::size_t{12} << 20, ' ');  // beyond any socket buffer, and no two
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  struct Case {
    const char* name;
    std::string first;
    std::vector<std::vector<std::string>> batches;
    std::optional<std::size_t> fail_after;
    int status;  // 0: the connection closes after a cut answer
  };
  const std::vector<Case> cases{
      {"empty", "", {}, {}, 200},
      {"first only", "[1]", {}, {}, 200},
      {"one piece", "", {{"[1,2]"}}, {}, 200},
      {"empty pieces among others", "[", {{"", "1"}, {""}, {",2]"}}, {}, 200},
      {"many pieces in many batches", "[0", {some, many, {"", "]"}, some}, {}, 200},
      {"a piece larger than the socket buffer", "\"", {{"a"}, {large, "\""}}, {}, 200},
      {"fails at once", "[", {{"1]"}}, 0, 400},
      {"fails after the first batch", "[", {{"1"}, {",2"}, {"]"}}, 1, 0},
      {"fails after a large batch", "", {{large}, {"x"}}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(gate_mutex);
      first_piece = c.first;
      batches = c.batches;
      fail_after = c.fail_after;
    }
    const auto text = joined(c.first, c.batches);
    Raw raw(server->port());
    ASSERT_TRUE(raw.send(bridge_request("pieces", "{}")));
    const auto answer = raw.answer(10s);
    if (c.status == 0) {
      EXPECT_FALSE(answer) << "a cut answer was taken for a whole one";
      EXPECT_TRUE(raw.received().starts_with("HTTP/1.1 200 OK\r\n"))
          << raw.received().substr(0, 80);
      EXPECT_TRUE(raw.closed());
    } else {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->first, c.status);
      EXPECT_EQ(answer->second, c.status == 200 ? text : "\"Other\"");
      ASSERT_TRUE(raw.send(bridge_request("echo", "{\"next\":1}")));
      const auto next = raw.answer(5s);
      ASSERT_TRUE(next) << "the connection was not kept";
      EXPECT_EQ(next->second, R"({"next":1})");
      auto library_client = client();
      library_client.set_read_timeout(10);
      const auto library =
          library_client.Post("/ipc/pieces", good_headers(), "{}", "application/json");
      ASSERT_TRUE(library);
      EXPECT_EQ(library->status, c.status);
      if (c.status == 200) {
        EXPECT_EQ(library->body, text);
      }
    }
  }
  // An HTTP/1.0 client gets the text up to the end of the connection.
  {
    std::lock_guard lock(gate_mutex);
    first_piece = "[";
    batches = {{"1", ",2"}, {"]"}};
    fail_after.reset();
  }
  // Even one that asks to keep the connection: nothing else could tell it where the text ends.
  for (const std::string keep : {"", "Connection: keep-alive\r\n"}) {
    SCOPED_TRACE(keep);
    Raw old(server->port());
    ASSERT_TRUE(old.send("POST /ipc/pieces HTTP/1.0\r\nHost: " + self() + "\r\nX-Voluk-Token: " +
                         server->token() + "\r\n" + keep + "Content-Length: 0\r\n\r\n"));
    const auto got = old.until_closed(3s);
    ASSERT_TRUE(got) << "the connection was kept";
    EXPECT_TRUE(got->starts_with("HTTP/1.1 200 OK\r\n")) << *got;
    EXPECT_EQ(got->find("Content-Length"), std::string::npos) << *got;
    EXPECT_NE(got->find("Connection: close\r\n"), std::string::npos) << *got;
    EXPECT_EQ(got->substr(got->find("\r\n\r\n") + 4), "[1,2]");
  }
}

// An answer reaches the page whole only once its last byte is written: a client that leaves
// after any batch, or a batch that fails, leaves it unsaid (the command's changes are undone),
// and so does a failure before anything is sent.
TEST_F(HttpBridge, AnAnswerIsDeliveredOnlyWhenItsLastByteIsWritten) {
  constexpr std::size_t count = 4;
  // Beyond the socket buffers, and the batches before the last failing one within what a
  // stream holds before its client takes them.
  const std::string batch(std::size_t{5} << 19, 'b');
  struct Case {
    std::string name;
    std::optional<std::size_t> fail_after;
    std::optional<std::size_t> leave_after;  // bytes of the answer's body read
    bool whole;
  };
  std::vector<Case> cases{{"read whole", {}, {}, true}};
  for (std::size_t k = 0; k < count; ++k) {
    cases.push_back({"fails after " + std::to_string(k), k, {}, false});
    cases.push_back({"leaves after " + std::to_string(k), {}, k * batch.size() + 1, false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(gate_mutex);
      first_piece = "\"";
      batches.assign(count, {batch});
      // More than the socket buffers hold is left when the client goes.
      batches.push_back({std::string(std::size_t{16} << 20, 't'), "\""});
      fail_after = c.fail_after;
      settled.clear();
    }
    if (!c.leave_after && !c.fail_after) {
      auto reader = client();
      reader.set_read_timeout(60);
      const auto read = reader.Post("/ipc/pieces", good_headers(), "{}", "application/json");
      ASSERT_TRUE(read) << "the answer did not arrive whole";
      EXPECT_EQ(read->body.size(), 2 + count * batch.size() + (std::size_t{16} << 20));
    }
    // A client that stays while its answer fails, or one that leaves part way.
    std::optional<Raw> raw;
    if (c.leave_after || c.fail_after) {
      raw.emplace(server->port());
      ASSERT_TRUE(raw->send(bridge_request("pieces", "{}")));
    }
    if (c.leave_after) {
      while (raw->received().size() < *c.leave_after && raw->read_some(5s) > 0) {
      }
      raw.reset();
    }
    const auto whole = next_settled();
    ASSERT_TRUE(whole.has_value()) << "the answer never settled";
    EXPECT_EQ(*whole, c.whole);
  }
}

// A client that reads a large answer slowly or not at all delays only itself: another client's
// call is answered at once, and a third reads a large answer of its own whole meanwhile.
TEST_F(HttpBridge, ASlowReaderHoldsUpOnlyItself) {
  {
    std::lock_guard lock(gate_mutex);
    first_piece = "\"";
    batches.assign(48, {std::string(std::size_t{1} << 20, 's')});
    batches.push_back({"\""});
  }
  Raw stalled(server->port());
  ASSERT_TRUE(stalled.send(bridge_request("pieces", "{}")));
  ASSERT_GT(stalled.read_some(5s), 0) << "the stalled answer did not begin";
  std::this_thread::sleep_for(300ms);  // its stream is full by now
  for (int round = 0; round < 3; ++round) {
    EXPECT_LT(timed_echo(R"({"beside":1})"), 1s) << "round " << round;
  }
  // Before the stalled client's write timeout (5 s) could end its hold, were there one.
  const auto start = std::chrono::steady_clock::now();
  auto reader = client();
  reader.set_read_timeout(20);
  const auto large = reader.Post("/ipc/pieces", good_headers(), "{}", "application/json");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->body.size(), 2 + (std::size_t{48} << 20));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "it waited for the stalled answer";
}

// A client that reads a large answer slowly but steadily gets it whole, however long that
// takes; beside it, one that takes nothing of its answer is closed with its answer cut.
TEST_F(HttpBridge, ASteadySlowReaderGetsItsAnswerWhole) {
  constexpr std::size_t count = 8;
  {
    std::lock_guard lock(gate_mutex);
    first_piece = "\"";
    batches.assign(count, {std::string(std::size_t{1} << 20, 'r')});
    batches.push_back({"\""});
  }
  const std::size_t text_size = 2 + (count << 20);
  Raw slow(server->port());
  Raw still(server->port());
  ASSERT_TRUE(slow.send(bridge_request("pieces", "{}")));
  ASSERT_TRUE(still.send(bridge_request("pieces", "{}")));
  // About 16 KB a second, for longer than a client that takes nothing is given (60 s).
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 64s) {
    ASSERT_NE(slow.read_some(1s), 0) << "closed while reading";
    std::this_thread::sleep_for(250ms);
  }
  const auto cut = still.until_closed(5s);
  ASSERT_TRUE(cut) << "the client that took nothing was kept";
  EXPECT_LT(cut->size(), text_size);
  // The rest read as it comes, and the chunks taken apart once at the end.
  while (!slow.received().ends_with("\r\n0\r\n\r\n") && slow.read_some(10s) > 0) {
  }
  const auto answer = slow.answer(1s);
  ASSERT_TRUE(answer) << "the slow reader's answer was cut after " << slow.received().size()
                      << " bytes";
  EXPECT_EQ(answer->second.size(), text_size);
}

// While a large answer's pieces are being made, other connections are served; a client that
// leaves before the end stops the making, and the worker answers the next call.
TEST_F(HttpBridge, ALargeAnswerInPiecesHoldsUpNobody) {
  {
    std::lock_guard lock(gate_mutex);
    first_piece = "\"";
    batches.assign(200, {std::string(std::size_t{1} << 20, 'y')});
    hold_after = 2;
  }
  auto leaving = std::make_unique<Raw>(server->port());
  ASSERT_TRUE(leaving->send(bridge_request("pieces", "{}")));
  Raw page(server->port());
  ASSERT_TRUE(page.send("GET / HTTP/1.1\r\nHost: " + self() + "\r\n\r\n"));
  const auto served = page.answer(5s);
  ASSERT_TRUE(served) << "the page waited for the answer's pieces";
  EXPECT_EQ(served->second, "<html>page</html>");
  open_gate();
  // The producer now runs ahead of a client that reads nothing, up to its bound, and stops
  // once the client has gone.
  std::this_thread::sleep_for(200ms);
  leaving.reset();
  // Not only once the idle connection's write timeout (5 s) has run out.
  EXPECT_LT(timed_echo(R"({"after":1})"), 3s) << "the worker still makes the abandoned answer";
}

}  // namespace
}  // namespace shell

namespace shell {
namespace {

// An answer whose first pieces are ready only once the server has stopped is not made any
// further: the command worker is free, and the application closes.
TEST_F(HttpBridge, AnAnswerLeftByAStoppedServerIsNotMade) {
  {
    std::lock_guard lock(gate_mutex);
    first_piece = "\"";
    batches.assign(100, {std::string(std::size_t{1} << 20, 'z')});
    hold_after = 0;
  }
  Raw waiting(server->port());
  ASSERT_TRUE(waiting.send(bridge_request("pieces", "{}")));
  std::this_thread::sleep_for(100ms);  // the worker is now making the first batch
  server->stop();
  thread.join();
  open_gate();
  std::atomic<bool> answered{false};
  app->dispatch(Request{"echo", Json::object()}, [&](Answer) { answered = true; });
  for (int i = 0; i < 300 && !answered; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(answered) << "the worker still makes the answer nobody sends";
}

}  // namespace
}  // namespace shell

namespace shell {
namespace {

// A stream's text in `count` batches of one MiB (the first text is "").
AnswerText::More mib_batches(std::size_t count) {
  auto made = std::make_shared<std::size_t>(0);
  return [made, count] {
    if (*made == count) return std::vector<std::string>{};
    ++*made;
    return std::vector<std::string>{std::string(std::size_t{1} << 20, 'm')};
  };
}

// Waits until `held` stays the same for a while (the producers have stopped), and gives it.
std::size_t settled_value(const std::function<std::size_t()>& held) {
  auto last = held();
  for (int still = 0, i = 0; still < 10 && i < 500; ++i) {
    std::this_thread::sleep_for(20ms);
    const auto now = held();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

// A stream that nobody takes from holds about two batches, not its whole text; streams together
// hold no more than their common budget; bytes written (or gone) let every stream go on to its
// end; a stream cancelled gives back what it held.
TEST(AnswerStreams, HoldWhatTheirBudgetsAllow) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  constexpr std::size_t threads = 2;
  auto mailbox = Mailbox::open();
  ASSERT_TRUE(mailbox);
  auto producers = Producers::start(threads, *mailbox);
  ASSERT_TRUE(producers) << producers.error();
  auto& pool = **producers;

  const auto alone = pool.open(1, "", mib_batches(100));
  const auto held = settled_value([&] { return alone->held(); });
  EXPECT_GE(held, stream_budget) << "stopped before its budget";
  EXPECT_LE(held, stream_budget + mib) << "held " << held / mib << " MiB";

  std::vector<std::shared_ptr<Stream>> streams{alone};
  for (std::uint64_t id = 2; id <= 20; ++id) streams.push_back(pool.open(id, "", mib_batches(24)));
  const auto together = settled_value([&] { return pool.held(); });
  EXPECT_GE(together, total_budget) << "stopped before the common budget";
  EXPECT_LE(together, total_budget + threads * mib) << "held " << together / mib << " MiB";

  // Written as they come, every stream but the first reaches its end, within the budgets.
  std::size_t most = 0;
  std::vector<bool> ended(streams.size(), false);
  ended[0] = true;
  for (int round = 0; round < 2000 && std::ranges::count(ended, false) > 0; ++round) {
    for (std::size_t i = 1; i < streams.size(); ++i) {
      most = std::max(most, pool.held());
      auto taken = pool.take(streams[i]);
      ASSERT_FALSE(taken.failed);
      if (taken.finished) ended[i] = true;
    }
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(std::ranges::count(ended, false), 0) << "streams left waiting for room";
  EXPECT_LE(most, total_budget + threads * mib);
  alone->cancel();
  EXPECT_EQ(settled_value([&] { return pool.held(); }), 0u);
}

// The CPU time the process has used.
std::chrono::nanoseconds process_cpu() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A stream cancelled while a producer makes its batch is made no further: the producers go idle
// rather than taking it up again and again.
TEST(AnswerStreams, ACancelledStreamLeavesTheProducersIdle) {
  std::atomic<bool> making{false};
  auto mailbox = Mailbox::open();
  ASSERT_TRUE(mailbox);
  auto producers = Producers::start(2, *mailbox);
  ASSERT_TRUE(producers) << producers.error();
  const auto stream = (*producers)->open(1, "", [&making] {
    making = true;
    std::this_thread::sleep_for(100ms);
    return std::vector<std::string>{"x"};
  });
  for (int i = 0; i < 500 && !making; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(making);
  stream->cancel();
  std::this_thread::sleep_for(200ms);  // the batch under way is made by now
  const auto before = process_cpu();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(process_cpu() - before, 200ms) << "a producer kept taking up the cancelled stream";
}

}  // namespace
}  // namespace shell
