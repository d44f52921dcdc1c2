// voluk-server as a browser sees it: the real program started as a child process, driven over
// loopback HTTP, evaluating the shared recordings and refusing what does not come from its page.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "sweeps_file.hpp"
#include "testing/loopback.hpp"
#include "testing/server_process.hpp"
#include "testing/shared_data.hpp"
#include "voluk/lib.hpp"
#include "web/assets.hpp"

namespace voluk {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const fs::path shared_abf = "../shared/data/abf";
const fs::path shared_reference = "../shared/reference/abf";

// Generous: under the sanitizers the server and its evaluation are several times slower.
constexpr auto start_timeout = 120s;
constexpr int request_timeout_s = 300;

using voluk::testing::ServerProcess;

class VolukServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = fs::temp_directory_path() / ("voluk-server-test-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    server_ = ServerProcess::start(VOLUK_SERVER_BINARY, home_, start_timeout, start_error_);
  }
  static void TearDownTestSuite() {
    server_.reset();
    fs::remove_all(home_);
  }
  void SetUp() override { ASSERT_NE(server_, nullptr) << start_error_; }
  void TearDown() override {
    if (server_) {
      EXPECT_TRUE(server_->running()) << "voluk-server ended during the test, wait status "
                                      << server_->exit_status().value_or(-1);
    }
  }

  static std::string self() { return "127.0.0.1:" + std::to_string(server_->port); }
  static httplib::Headers good_headers() {
    return {{"X-Voluk-Token", server_->token}, {"Host", self()}};
  }
  static httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port);
    c.set_connection_timeout(30);
    c.set_read_timeout(request_timeout_s);
    c.set_write_timeout(request_timeout_s);
    return c;
  }
  static httplib::Result post(const std::string& command, const std::string& body,
                              const httplib::Headers& headers = good_headers()) {
    return client().Post(("/ipc/" + command).c_str(), headers, body, "application/json");
  }
  // A successful answer as JSON; fails the test on anything else.
  static Json call(const std::string& command, const Json& args) {
    auto res = post(command, args.dump());
    if (!res) {
      ADD_FAILURE() << command << ": no answer (" << httplib::to_string(res.error()) << ")";
      return nullptr;
    }
    EXPECT_EQ(res->status, 200) << command << " answered " << res->body;
    return Json::parse(res->body, nullptr, false);
  }
  static std::string eval_of(const fs::path& file) {
    return "ds<" + fs::absolute(file).string() + ">";
  }

  static inline fs::path home_;
  static inline std::string start_error_;
  static inline std::unique_ptr<ServerProcess> server_;
};

// Under CI a missing folder has already failed the test when this answers false.
bool have_shared() {
  return voluk::testing::shared_data({shared_abf, shared_reference});
}

// The entries that the means and stds tables must hold, from the reference reader's figures:
// label -> one value per row.
struct ExpectedTables {
  std::map<std::string, std::vector<double>> means;
  std::map<std::string, std::vector<double>> stds;
};

ExpectedTables expected_tables(const Json& reference) {
  ExpectedTables t;
  const auto& channels = reference.at("channels");
  const bool sweeps = reference.at("sweep_count").get<int>() > 1;
  for (const auto& channel : channels) {
    const std::string units = channel.at("units");
    const auto& list = channel.at("sweeps");
    for (std::size_t s = 0; s < list.size(); ++s) {
      const std::string label = sweeps ? units + " sweep " + std::to_string(s + 1) : units;
      t.means[label].push_back(list[s].at("mean").get<double>());
      t.stds[label].push_back(list[s].at("std").get<double>());
    }
  }
  return t;
}

void expect_table(const Json& table, const std::map<std::string, std::vector<double>>& expected,
                  const char* what) {
  ASSERT_TRUE(table.is_object()) << what << ": " << table;
  ASSERT_EQ(table.size(), expected.size()) << what << ": " << table;
  for (const auto& [label, values] : expected) {
    ASSERT_TRUE(table.contains(label)) << what << " has no column " << label << ": " << table;
    const auto& got = table.at(label);
    ASSERT_EQ(got.size(), values.size()) << what << " " << label;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The program reads samples in float32; the reference computed in float64.
      EXPECT_NEAR(got[i].get<double>(), values[i], 1e-4 * (1.0 + std::fabs(values[i])))
          << what << " " << label << " row " << i;
    }
  }
}

struct RecordingCase {
  const char* file;
  const char* fs;
};

class Recordings : public VolukServer, public ::testing::WithParamInterface<RecordingCase> {};

// eval, a zoom to 1 s .. 2 s, and back to the first chart: each answer checked against the
// reference reader and against each other.
TEST_P(Recordings, EvalZoomAndRestore) {
  if (!have_shared()) GTEST_SKIP() << "../shared is absent: no recordings to evaluate";
  const fs::path file = shared_abf / GetParam().file;
  const fs::path ref_path =
      shared_reference / (fs::path(GetParam().file).stem().string() + ".json");
  std::ifstream ref_in(ref_path);
  ASSERT_TRUE(ref_in) << ref_path;
  const auto expected = expected_tables(Json::parse(ref_in));

  const Json answer = call("eval", {{"expr", eval_of(file)}});
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer.at("fs"), GetParam().fs);
  expect_table(answer.at("means"), expected.means, "means");
  expect_table(answer.at("stds"), expected.stds, "stds");
  const Json& chart = answer.at("options");
  ASSERT_TRUE(chart.is_object());
  ASSERT_FALSE(chart.at("series").empty());
  EXPECT_EQ(chart.at("dataZoom").at(0).at("startValue"), 0.0);

  const Json zoomed =
      call("react_to_zoom",
           {{"zoomInfo", {{"zoom", {{"start", 1}, {"end", 2}}}, {"in_percentage", false}}}});
  ASSERT_TRUE(zoomed.is_object()) << zoomed;
  EXPECT_EQ(zoomed.at("dataZoom").at(0).at("startValue"), 1.0);
  EXPECT_EQ(zoomed.at("dataZoom").at(0).at("endValue"), 2.0);
  ASSERT_EQ(zoomed.at("series").size(), chart.at("series").size());
  for (const auto& serie : zoomed.at("series")) {
    ASSERT_FALSE(serie.at("data").empty());
    for (const auto& point : serie.at("data")) {
      const double t = point.at(0).get<double>();
      ASSERT_TRUE(t >= 1.0 && t <= 2.0) << "a point at " << t << " s outside the window";
    }
  }

  // Twice: restoring keeps the first chart, so a second restore answers it again.
  for (int i = 0; i < 2; ++i) {
    const Json restored = call("restore_zoom", Json::object());
    EXPECT_EQ(restored, chart) << "restore " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, Recordings,
                         ::testing::Values(RecordingCase{"2020_07_29_0062.abf", "10kHz"},
                                           RecordingCase{"17o05024_vc_steps.abf", "20kHz"}),
                         [](const auto& info) {
                           return fs::path(info.param.file).stem().string().substr(0, 10) ==
                                          "2020_07_29"
                                      ? std::string("TwoGroupsGapFree")
                                      : std::string("SweepsOneGroup");
                         });

TEST_F(VolukServer, SetupCopiedTheExampleDatabase) {
  EXPECT_TRUE(fs::is_regular_file(home_ / std::string(config::identifier) / "commands.db"));
}

// Rejections are status 400 with the reason as a JSON string.
TEST_F(VolukServer, RejectionsAreJsonStrings) {
  struct Case {
    const char* name;
    std::string command;
    std::string body;
    std::string reason;  // empty: any text
  };
  const std::vector<Case> cases = {
      {"bad expression", "eval", R"({"expr":"ds<"})", "Error during parsing"},
      {"empty expression", "eval", R"({"expr":""})", "Error during parsing"},
      {"unknown command", "no_such_command", "{}", ""},
      {"unknown plugin command", "plugin:fs|remove", R"({"path":"/tmp/x"})", ""},
      {"missing expr", "eval", "{}", ""},
      {"bad zoomInfo", "react_to_zoom", R"({"zoomInfo":{}})", ""},
      {"arguments not an object", "eval", "[1]", ""},
      {"arguments not JSON", "eval", "{", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post(c.command, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    const Json reason = Json::parse(res->body, nullptr, false);
    ASSERT_TRUE(reason.is_string()) << res->body;
    EXPECT_FALSE(reason.get<std::string>().empty());
    if (!c.reason.empty()) {
      EXPECT_EQ(reason, c.reason);
    }
  }
}

TEST_F(VolukServer, RefusesRequestsNotFromItsPage) {
  const std::string port = std::to_string(server_->port);
  struct Case {
    const char* name;
    std::function<void(httplib::Headers&)> change;
    int status;
  };
  const auto set = [](std::string key, std::string value) {
    return [key, value](httplib::Headers& h) {
      h.erase(key);
      h.emplace(key, value);
    };
  };
  const std::vector<Case> cases = {
      {"all in order", [](httplib::Headers&) {}, 200},
      {"localhost", set("Host", "localhost:" + port), 200},
      {"own origin", set("Origin", "http://127.0.0.1:" + port), 200},
      {"no token", [](httplib::Headers& h) { h.erase("X-Voluk-Token"); }, 403},
      {"wrong token", set("X-Voluk-Token", std::string(32, '0')), 403},
      {"token with one more digit", set("X-Voluk-Token", server_->token + "0"), 403},
      {"foreign host", set("Host", "evil.example:" + port), 403},
      {"host without port", set("Host", "127.0.0.1"), 403},
      {"host with another port", set("Host", "127.0.0.1:" + std::to_string(server_->port + 1)),
       403},
      {"foreign origin", set("Origin", "http://evil.example"), 403},
      {"origin of another port",
       set("Origin", "http://127.0.0.1:" + std::to_string(server_->port + 1)), 403},
      {"null origin", set("Origin", "null"), 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto headers = good_headers();
    c.change(headers);
    auto res = post("restore_zoom", "{}", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
  // The page itself is not given to a foreign host name either (DNS rebinding).
  auto page = client().Get("/", {{"Host", "evil.example:" + port}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
}

TEST_F(VolukServer, BodiesOverOneMebibyteAreRefused) {
  // A parse error padded with white space to exactly the limit is still read.
  std::string body = R"({"expr":"ds<"})";
  body.resize(std::size_t{1} << 20, ' ');
  auto res = post("eval", body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"("Error during parsing")");

  body.push_back(' ');
  res = post("eval", body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
}

// Commands from several connections at once are queued, each answered whole.
TEST_F(VolukServer, ConcurrentRequestsAreAnsweredOneByOne) {
  if (!have_shared()) GTEST_SKIP() << "../shared is absent: no recordings to evaluate";
  const std::string eval_body = Json{{"expr", eval_of(shared_abf / "2020_07_29_0062.abf")}}.dump();
  const std::string zoom_body =
      Json{{"zoomInfo", {{"zoom", {0, 50}}, {"in_percentage", true}}}}.dump();
  ASSERT_EQ(post("eval", eval_body)->status, 200);
  constexpr int threads = 4;
  constexpr int rounds = 3;
  std::vector<std::vector<std::string>> failures(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      auto c = client();
      for (int r = 0; r < rounds; ++r) {
        const bool eval = (t + r) % 2 == 0;
        auto res = c.Post(eval ? "/ipc/eval" : "/ipc/react_to_zoom", good_headers(),
                          eval ? eval_body : zoom_body, "application/json");
        if (!res) {
          failures[t].push_back("no answer");
        } else if (res->status != 200 || !Json::parse(res->body, nullptr, false).is_object()) {
          failures[t].push_back(std::to_string(res->status) + " " + res->body.substr(0, 200));
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < threads; ++t) EXPECT_TRUE(failures[t].empty()) << failures[t].front();
}

// A raw connection to the server, for requests no well-behaved client sends.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // True once the server has closed its side (or the connection failed).
  bool closed() const {
    char c;
    return !connected_ || ::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
  }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // The status of the answer's first line, or 0 when none came within `timeout`.
  int status_within(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string got;
    while (got.find("\r\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
      char buf[512];
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return 0;
      got.append(buf, static_cast<std::size_t>(n));
    }
    // "HTTP/1.1 403 Forbidden"
    return got.size() > 12 ? std::atoi(got.c_str() + 9) : 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::string nested_array(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Requests an attacker makes: each is refused with a rejection text and the server lives on.
TEST_F(VolukServer, HostileArgumentsAreRefusedAndTheServerLives) {
  struct Case {
    const char* what;
    std::string command;
    std::string body;
    std::string rejection_starts;
  };
  const std::vector<Case> cases = {
      {"command name not UTF-8, body not an object", "ev%FFal", "[1]",
       "the arguments of ev\xEF\xBF\xBD"
       "al must be a JSON object"},
      {"command name not UTF-8", "ev%FFal", "{}", ""},
      {"values nested 70,000 deep", "plugin%3Asql%7Cselect",
       R"({"db":"sqlite:commands.db","query":"SELECT 1","values":)" + nested_array(70000) + "}",
       "the arguments of plugin:sql|select nest deeper than"},
      {"options nested 200,000 deep", "plugin%3Adialog%7Csave",
       R"({"options":)" + nested_array(200000) + "}",
       "the arguments of plugin:dialog|save nest deeper than"},
  };
  ASSERT_EQ(call("plugin%3Asql%7Cload", {{"db", "sqlite:commands.db"}}), "sqlite:commands.db");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = post(c.command, c.body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 400);
    const Json reason = Json::parse(res->body, nullptr, false);
    ASSERT_TRUE(reason.is_string()) << res->body;
    EXPECT_EQ(reason.get<std::string>().rfind(c.rejection_starts, 0), 0u) << reason;
    ASSERT_TRUE(server_->running());
  }
}

// Token and size are checked from the head, before the body is read, also when it is chunked:
// a refused body is never buffered.
TEST_F(VolukServer, ChunkedBodiesAreRefusedBeforeTheyAreRead) {
  const std::string chunk =
      "100000\r\n" + std::string(std::size_t{1} << 20, 'a') + "\r\n";  // 1 MiB
  struct Case {
    const char* what;
    bool token;
    int status;
  };
  for (const Case c : {Case{"no token", false, 403}, Case{"over the limit", true, 413}}) {
    SCOPED_TRACE(c.what);
    const long before = resident_kib(server_->pid());
    RawConnection connection(server_->port);
    ASSERT_TRUE(connection.connected());
    std::string head =
        "POST /ipc/eval HTTP/1.1\r\nHost: " + self() + "\r\nTransfer-Encoding: chunked\r\n";
    if (c.token) head += "X-Voluk-Token: " + server_->token + "\r\n";
    ASSERT_TRUE(connection.send(head + "\r\n"));
    // 800 MiB, sent until the server stops reading.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      for (int i = 0; i < 800 && !stop; ++i) {
        if (!connection.send(chunk)) break;
      }
    });
    const int status = connection.status_within(5s);
    stop = true;
    sender.join();
    EXPECT_EQ(status, c.status);
    EXPECT_LT(resident_kib(server_->pid()) - before, 64 * 1024) << "KiB more resident";
  }
}

// A dozen connections that trickle their headers or say nothing hold up no other request.
TEST_F(VolukServer, SlowAndSilentClientsHoldUpNobodyElse) {
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server_->port));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nHost: " + self() + "\r\nX-Slow: "));
  }
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 12; ++i) silent.push_back(std::make_unique<RawConnection>(server_->port));
  // Stopped and joined however the test ends.
  struct Trickle {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Trickle() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } trickle;
  trickle.thread = std::thread([&] {
    while (!trickle.stop) {
      for (auto& connection : slow) connection->send("a");
      std::this_thread::sleep_for(200ms);
    }
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto c = client();
    c.set_read_timeout(10);
    const auto start = std::chrono::steady_clock::now();
    auto res = c.Post("/ipc/restore_zoom", good_headers(), "{}", "application/json");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // Generous for a loaded machine; held up, it waits for as long as the clients go on.
    EXPECT_LT(waited, 3s);
    std::this_thread::sleep_for(500ms);
  }
}

// Threads that load the server until the object goes.
struct Load {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  ~Load() {
    stop = true;
    for (auto& t : threads) t.join();
  }
};

// Other local processes holding connections, or calls queued behind the command worker,
// lock nobody out: the page (and, where no command is queued, an eval) is answered at once.
TEST_F(VolukServer, HeldConnectionsAndQueuedCallsLockNobodyOut) {
  const std::string asset = "GET /favicon.png HTTP/1.1\r\nHost: " + self() + "\r\n\r\n";
  // 500 idle connections, half of them after one tokenless request, each opened again when
  // the server closes it; 64 clients fetching an asset every 3 s on a kept-alive connection.
  const auto idle_and_polling = [&](Load& load) {
    load.threads.emplace_back([&] {
      std::vector<std::unique_ptr<RawConnection>> idle;
      for (int i = 0; i < 500; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server_->port));
        if (i % 2 == 0) idle.back()->send(asset);
      }
      while (!load.stop) {
        for (std::size_t i = 0; i < idle.size() && !load.stop; ++i) {
          if (idle[i]->closed()) idle[i] = std::make_unique<RawConnection>(server_->port);
        }
        std::this_thread::sleep_for(50ms);
      }
    });
    for (int i = 0; i < 64; ++i) {
      load.threads.emplace_back([&, i] {
        auto c = client();
        c.set_keep_alive(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(3000 * i / 64));
        while (!load.stop) {
          c.Get("/favicon.png", {{"Host", self()}});
          for (int t = 0; t < 30 && !load.stop; ++t) std::this_thread::sleep_for(100ms);
        }
      });
    }
  };
  // 24 filtered evals of the largest recording and 72 more calls queued behind them.
  std::atomic<int> answered{0};
  const auto queued_calls = [&](Load& load) {
    const std::string large = Json{{"expr", eval_of(shared_abf / "14o16001_vc_pair_step.abf") +
                                                " | filter(4, 10000, 1000)"}}
                                  .dump();
    for (int i = 0; i < 96; ++i) {
      load.threads.emplace_back([&, i, large] {
        auto res = post("eval", i < 24 ? large : std::string(R"({"expr":"ds<"})"));
        if (res && res->status == (i < 24 ? 200 : 400)) ++answered;
      });
      std::this_thread::sleep_for(2ms);
    }
  };
  // 1,000 connections that each ask once, without a token, for the page's largest file (half
  // of them accepting Brotli) and read nothing of the answer.
  const auto unread_files = [&](Load& load) {
    load.threads.emplace_back([&] {
      const auto largest =
          std::ranges::max_element(config::embedded_assets(), {},
                                   [](const config::EmbeddedAsset& a) { return a.brotli.size(); });
      const std::string request =
          "GET /" + std::string(largest->path) + " HTTP/1.1\r\nHost: " + self() + "\r\n";
      std::vector<std::unique_ptr<RawConnection>> flood;
      for (int i = 0; i < 1000 && !load.stop; ++i) {
        flood.push_back(std::make_unique<RawConnection>(server_->port));
        flood.back()->send(request + (i % 2 ? "Accept-Encoding: gzip, deflate, br\r\n" : "") +
                           "\r\n");
      }
      while (!load.stop) std::this_thread::sleep_for(50ms);
    });
  };
  struct Case {
    const char* what;
    std::function<void(Load&)> start;
    bool needs_recordings;
    bool needs_page;
    bool eval_answers;  // false: the eval waits its turn behind the queued calls
  };
  const std::vector<Case> cases = {
      {"500 idle connections and 64 asset pollers", idle_and_polling, false, false, true},
      {"96 calls queued behind 24 large evals", queued_calls, true, false, false},
      {"1,000 unread answers of the largest file", unread_files, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_recordings && !have_shared()) continue;
    if (c.needs_page && config::embedded_assets().empty()) continue;
    {
      Load load;
      c.start(load);
      std::this_thread::sleep_for(1s);
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto page = client();
        page.set_read_timeout(20);
        auto start = std::chrono::steady_clock::now();
        auto res = page.Get("/", {{"Host", self()}});
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        // Built without the page (VOLUK_WEB=OFF), "not found" is its answer.
        EXPECT_EQ(res->status, config::embedded_assets().empty() ? 404 : 200);
        // Generous for a machine loaded by the other tests; held up, it waits for seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        if (c.eval_answers) {
          auto call = client();
          call.set_read_timeout(20);
          start = std::chrono::steady_clock::now();
          res = call.Post("/ipc/eval", good_headers(), R"({"expr":"ds<"})", "application/json");
          ASSERT_TRUE(res) << httplib::to_string(res.error());
          EXPECT_EQ(res->status, 400);
          EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        }
        std::this_thread::sleep_for(500ms);
      }
    }
  }
  if (have_shared()) {
    EXPECT_EQ(answered.load(), 96) << "queued calls not answered";
  }
}

// A port that another process listens on is refused with the reason and a failing exit
// status, whether that process shares its port or not.
TEST_F(VolukServer, AHeldPortIsRefused) {
  auto foreign = voluk::testing::hold_loopback_port(true);
  ASSERT_TRUE(foreign.socket);
  struct Case {
    const char* what;
    int port;
  };
  const std::vector<Case> cases = {
      {"this test's voluk-server", server_->port},
      {"a foreign listener sharing its port", foreign.port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto second_home = home_ / "second";
    fs::create_directories(second_home);
    const auto ended = voluk::testing::run_server_to_end(
        VOLUK_SERVER_BINARY, {"--port", std::to_string(c.port)}, second_home, 60s);
    ASSERT_TRUE(ended.exit_code.has_value()) << "still running on a held port";
    EXPECT_NE(*ended.exit_code, 0);
    EXPECT_NE(ended.error_output.find("unable to listen on 127.0.0.1:" + std::to_string(c.port) +
                                      ": Address already in use\n"),
              std::string::npos)
        << ended.error_output;
  }
  foreign.socket.reset();
  // The server that holds the port still answers every call itself.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(post("restore_zoom", "{}")->status, 200);
}

// What the program itself prints on its standard output for `args`, its standard error left
// out; nothing when it could not be run.
std::optional<std::string> standard_output_of(const std::vector<std::string>& args) {
  std::string command = "'" VOLUK_SERVER_BINARY "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The program's --help is its usage on standard output and success; a refused argument is the
// reason and the usage on standard error and status 2. Neither starts a server.
TEST(VolukServerCommandLine, HelpSucceedsAndRefusalsFailWithTheUsage) {
  const fs::path home =
      fs::temp_directory_path() / ("voluk-args-test-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  const std::string usage = std::string(server_usage) + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, usage, ""},
      {{"--port", "0", "--help"}, 0, usage, ""},
      {{"--bogus"}, 2, "", "unknown argument --bogus\n" + usage},
      {{"somefile.abf", "--help"}, 2, "", "unknown argument somefile.abf\n" + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto ended = voluk::testing::run_server_to_end(VOLUK_SERVER_BINARY, c.args, home, 60s);
    ASSERT_TRUE(ended.exit_code.has_value()) << "still running";
    EXPECT_EQ(*ended.exit_code, c.status);
    EXPECT_EQ(ended.error_output, c.err);
    EXPECT_EQ(standard_output_of(c.args), c.out);
  }
  fs::remove_all(home);
}

TEST_F(VolukServer, ServesThePage) {
  if (config::embedded_assets().empty()) GTEST_SKIP() << "built without the page (VOLUK_WEB=OFF)";
  auto res = client().Get("/", {{"Host", self()}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/html", 0), 0u)
      << res->get_header_value("Content-Type");
  EXPECT_FALSE(res->body.empty());
  // The page and its files go out as they are stored to a client that takes Brotli, and every
  // answer keeps the page's address from referrers and refuses framing and sniffing.
  struct Case {
    std::string path;
    const char* accept;
    const char* encoding;
  };
  const std::string script =
      "/" + std::string(std::ranges::max_element(
                            config::embedded_assets(), {},
                            [](const config::EmbeddedAsset& a) { return a.brotli.size(); })
                            ->path);
  const Case cases[] = {
      {"/", "gzip, deflate, br", "br"},
      {script, "br", "br"},
      {script, "identity", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " accepting " + c.accept);
    auto page = client();
    page.set_decompress(false);
    const auto got = page.Get(c.path, {{"Host", self()}, {"Accept-Encoding", c.accept}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->get_header_value("Content-Encoding"), c.encoding);
    EXPECT_EQ(got->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(got->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(got->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(got->get_header_value("X-Content-Type-Options"), "nosniff");
  }
}

}  // namespace
}  // namespace voluk

namespace voluk {
namespace {

// An eval whose answer the page leaves before its end changes nothing: the chart that
// "restore_zoom" answers and the value that "react_to_zoom" zooms stay those before it, while
// the same eval read whole replaces them.
TEST_F(VolukServer, AnEvalWhoseAnswerIsLeftChangesNothing) {
  if (!have_shared()) GTEST_SKIP() << "no shared recordings";
  const auto sweeps = voluk::testing::write_sweeps_file("voluk-server-left");
  ASSERT_FALSE(sweeps.empty());
  const Json zoom = {
      {"zoomInfo", {{"zoom", {{"start", 10}, {"end", 20}}}, {"in_percentage", true}}}};
  (void)call("eval", {{"expr", eval_of(shared_abf / "2020_07_29_0062.abf") + " | roi(1, 2)"}});
  const Json restored = call("restore_zoom", Json::object());
  const Json zoomed = call("react_to_zoom", zoom);
  const std::string body = Json{{"expr", eval_of(sweeps)}}.dump();
  {
    RawConnection leaving(server_->port);
    ASSERT_TRUE(leaving.send(
        "POST /ipc/eval HTTP/1.1\r\nHost: " + self() + "\r\nX-Voluk-Token: " + server_->token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body));
    ASSERT_EQ(leaving.status_within(60s), 200);
  }  // most of the answer is still to come
  // The server learns that the client has gone when it next writes to it.
  Json now;
  for (int i = 0; i < 100; ++i) {
    now = call("restore_zoom", Json::object());
    if (now == restored) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(now == restored) << "the chart of the eval whose answer was left is kept";
  EXPECT_TRUE(call("react_to_zoom", zoom) == zoomed) << "its value is kept";

  (void)call("eval", {{"expr", eval_of(sweeps)}});
  EXPECT_FALSE(call("restore_zoom", Json::object()) == restored)
      << "a whole answer changed nothing";
  fs::remove(sweeps);
}

}  // namespace
}  // namespace voluk
