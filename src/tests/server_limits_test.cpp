// voluk-server at the edge of its resources: under an address-space cap with a large recording
// loaded, and with SQL built to stall or exhaust. The process lives, answers every call, and
// a plain eval is not held up by a slow query.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "abf/testing/abf_writer.hpp"
#include "testing/capped_server.hpp"
#include "testing/server_process.hpp"

namespace voluk {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using voluk::testing::ServerProcess;
using voluk::testing::settled_size;
using voluk::testing::status_bytes;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

struct TempHome {
  fs::path path = fs::temp_directory_path() / ("voluk-limits-test-" + std::to_string(::getpid()));
  TempHome() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempHome() { fs::remove_all(path); }
};

std::unique_ptr<ServerProcess> start_server(const fs::path& home, std::uint64_t cap) {
  std::string error;
  auto server = voluk::testing::start_capped_server(VOLUK_SERVER_BINARY, home, cap, error);
  EXPECT_NE(server, nullptr) << error;
  return server;
}

struct Answer {
  int status = 0;  // 0: no answer at all
  std::string body;
};

Answer post(const ServerProcess& server, const std::string& command, const Json& args) {
  httplib::Client client("127.0.0.1", server.port);
  client.set_connection_timeout(30);
  client.set_read_timeout(600);
  const httplib::Headers headers = {{"X-Voluk-Token", server.token},
                                    {"Host", "127.0.0.1:" + std::to_string(server.port)}};
  auto res = client.Post(("/ipc/" + command).c_str(), headers, args.dump(), "application/json");
  if (!res) return {};
  return {res->status, res->body};
}

Answer eval(const ServerProcess& server, const std::string& expr) {
  return post(server, "eval", {{"expr", expr}});
}

bool is_chart(const Answer& a) {
  if (a.status != 200) return false;
  const Json j = Json::parse(a.body, nullptr, false);
  return j.is_object() && j.contains("options");
}

std::string rejection(const Answer& a) {
  if (a.status == 200 || a.status == 0) return {};
  const Json j = Json::parse(a.body, nullptr, false);
  return j.is_string() ? j.get<std::string>() : std::string{};
}

void write_recording(const fs::path& path, std::size_t samples_per_channel) {
  abf::testing::AbfSpec spec;
  spec.channels.resize(2);
  spec.channels[0].name = "Vm";
  spec.channels[0].units = "mV";
  spec.channels[1].name = "Im";
  spec.channels[1].units = "pA";
  for (auto& c : spec.channels) c.samples.resize(samples_per_channel);
  for (std::size_t i = 0; i < samples_per_channel; ++i) {
    spec.channels[0].samples[i] = static_cast<std::int16_t>(1000 * std::sin(0.01 * double(i)));
    spec.channels[1].samples[i] = static_cast<std::int16_t>(i % 2000);
  }
  ASSERT_FALSE(abf::testing::write_abf2_file(spec, path.string()));
}

// After a large recording is loaded, a spectrum of a prime and of a power-of-two length under
// caps that leave 0.3 to 1.8 GiB beside the server at rest: each answers with the spectrum or
// "Other", and the server lives.
TEST(ServerLimits, SpectraUnderAnAddressSpaceCap) {
  if (!voluk::testing::address_space_caps_work())
    GTEST_SKIP() << "no address-space cap under AddressSanitizer";
  TempHome home;
  const fs::path file = home.path / "large.abf";
  write_recording(file, 17'000'000);  // 68 MB, two channels
  const std::string source = "ds<" + file.string() + ">";
  for (const double gib : {0.3, 0.8, 1.3, 1.8}) {
    auto server = start_server(home.path, 0);
    ASSERT_NE(server, nullptr);
    const auto cap =
        status_bytes(server->pid(), "VmSize") + static_cast<std::uint64_t>(gib * 1024) * mib;
    server = start_server(home.path, cap);
    ASSERT_NE(server, nullptr);
    const Answer loaded = eval(*server, source);
    EXPECT_TRUE(is_chart(loaded) || rejection(loaded) == "Other")
        << gib << " GiB: " << loaded.status;
    for (const char* n : {"16777213", "16777216"}) {
      const Answer a = eval(*server, source + " | only(V) | psd(" + n + ")");
      EXPECT_TRUE(is_chart(a) || rejection(a) == "Other")
          << gib << " GiB, psd(" << n << "): status " << a.status << " " << a.body.substr(0, 80);
      ASSERT_TRUE(server->running())
          << gib << " GiB, psd(" << n << "): the server ended, wait status "
          << server->exit_status().value_or(-1);
    }
  }
}

// The first parallel command after start-up, on files that leave less and less of the cap:
// the reader's worker threads are there already, and no command ends the process.
TEST(ServerLimits, FirstParallelCommandUnderAnAddressSpaceCap) {
  if (!voluk::testing::address_space_caps_work())
    GTEST_SKIP() << "no address-space cap under AddressSanitizer";
  TempHome home;
  const std::uint64_t cap = 1434 * mib;  // 1.4 GiB
  for (std::uint64_t left = 0; left <= 200 * mib; left += 20 * mib) {
    auto server = start_server(home.path, cap);
    ASSERT_NE(server, nullptr);
    const std::uint64_t used = status_bytes(server->pid(), "VmSize");
    ASSERT_GT(cap, used + left);
    const fs::path file = home.path / "filler.bin";
    std::ofstream(file).close();
    fs::resize_file(file, cap - used - left);  // sparse: it takes no disk
    const Answer a = eval(*server, "ds<" + file.string() + ">");
    const std::string text = rejection(a);
    EXPECT_TRUE(text == "Unable to correctly open the file" || text == "Other")
        << (left >> 20) << " MiB left: status " << a.status << " " << a.body.substr(0, 80);
    ASSERT_TRUE(server->running()) << (left >> 20) << " MiB left: the server ended, wait status "
                                   << server->exit_status().value_or(-1);
  }
}

// An episodic recording of `sweeps` sweeps of 20,000 samples on two channels (mV, pA).
void write_sweeps(const fs::path& path, std::uint32_t sweeps) {
  constexpr std::size_t samples = 20'000;
  abf::testing::AbfSpec spec;
  spec.episodes = sweeps;
  spec.channels.resize(2);
  spec.channels[0].name = "Vm";
  spec.channels[0].units = "mV";
  spec.channels[1].name = "Im";
  spec.channels[1].units = "pA";
  for (auto& c : spec.channels) c.samples.resize(sweeps * samples);
  for (std::size_t k = 0; k < sweeps * samples; ++k) {
    spec.channels[0].samples[k] = static_cast<std::int16_t>((k * 2654435761u >> 16) & 0x1FFF);
    spec.channels[1].samples[k] = static_cast<std::int16_t>(k % 4000);
  }
  ASSERT_FALSE(abf::testing::write_abf2_file(spec, path.string()));
}

// The address space that a larger eval mapped and freed is given back when the next one needs
// it: under a cap that holds one recording of sweeps, it answers in a fresh server, and again
// after an eval of a recording four times as large that does not fit and a plain one.
TEST(ServerLimits, FreedAddressSpaceServesTheNextEvalUnderACap) {
  if (!voluk::testing::address_space_caps_work())
    GTEST_SKIP() << "no address-space cap under AddressSanitizer";
  TempHome home;
  const fs::path file = home.path / "sweeps.abf";
  write_sweeps(file, 400);  // 32 MB of samples, 122 MiB as doubles
  // Arithmetic lets a refused operand go before the next is made, so "one + one + ..." would
  // hold one recording at a time: the larger eval is a larger recording.
  const fs::path larger = home.path / "larger.abf";
  write_sweeps(larger, 1600);
  const fs::path small = home.path / "small.abf";
  write_recording(small, 10'000);
  std::uint64_t at_rest = 0;
  {
    auto server = start_server(home.path, 0);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(is_chart(eval(*server, "ds<" + small.string() + ">")));
    at_rest = settled_size(server->pid());
  }
  const std::string one = "ds<" + file.string() + ">";
  auto server = start_server(home.path, at_rest + 640 * mib);
  ASSERT_NE(server, nullptr);
  const Answer first = eval(*server, one);
  ASSERT_TRUE(is_chart(first)) << first.status << " " << first.body.substr(0, 80);
  const Answer four = eval(*server, "ds<" + larger.string() + ">");
  EXPECT_EQ(rejection(four), "Other") << four.status;
  const Answer plain = eval(*server, "ds<" + small.string() + ">");
  EXPECT_TRUE(is_chart(plain)) << plain.status << " " << plain.body.substr(0, 80);
  const Answer again = eval(*server, one);
  EXPECT_TRUE(is_chart(again)) << again.status << " " << again.body.substr(0, 80);
  EXPECT_TRUE(server->running());
}

// Queries that once held the command worker for seconds or grew the server by gigabytes: each
// is answered or refused promptly, the server's peak memory stays within 64 MiB of where it
// was, and an eval sent while a query runs to its time limit is answered first.
TEST(ServerLimits, SqlNeitherStallsNorExhaustsNorHoldsAnEval) {
  TempHome home;
  const fs::path small = home.path / "small.abf";
  write_recording(small, 10'000);
  auto server = start_server(home.path, 0);
  ASSERT_NE(server, nullptr);
  const Json db = "sqlite:commands.db";
  ASSERT_EQ(post(*server, "plugin:sql|load", {{"db", db}}).status, 200);
  const auto select = [&](const std::string& query, Json values = Json::array()) {
    return post(*server, "plugin:sql|select", {{"db", db}, {"query", query}, {"values", values}});
  };
  ASSERT_TRUE(is_chart(eval(*server, "ds<" + small.string() + ">")));

  std::string straight_line = "SELECT 0";
  for (int i = 0; i < 100; ++i) straight_line += " + length(randomblob(16000000))";
  std::string wide_row = "SELECT hex(zeroblob(8000000))";
  for (int i = 1; i < 2000; ++i) wide_row += ", hex(zeroblob(8000000))";
  const std::string queries[] = {
      "SELECT instr(hex(zeroblob(400000)), hex(zeroblob(200000)) || '1') AS i",
      "SELECT printf('%.*c', 500000000, 'x') AS t",
      "SELECT printf('%.*c', 2147483647, 'x') AS t",
      straight_line,
      wide_row,
  };
  const std::uint64_t peak_before = status_bytes(server->pid(), "VmHWM");
  for (const auto& query : queries) {
    const auto start = std::chrono::steady_clock::now();
    const Answer a = select(query);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(a.status, 0) << query.substr(0, 60);
    EXPECT_LT(took, 10s) << query.substr(0, 60);  // refused at once; before, up to minutes
  }
  EXPECT_LT(status_bytes(server->pid(), "VmHWM"), peak_before + 64 * mib);

  // A query that runs until it is stopped, and an eval sent meanwhile.
  auto slow = std::async(std::launch::async, [&] {
    return select(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
        "SELECT count(*) FROM c");
  });
  std::this_thread::sleep_for(200ms);
  const Answer evaluated = eval(*server, "ds<" + small.string() + ">");
  EXPECT_TRUE(is_chart(evaluated)) << evaluated.status;
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout)
      << "the eval was answered only after the slow query";
  EXPECT_EQ(rejection(slow.get()), "the query was stopped: it ran longer than 2 s");

  // An integer above the signed range is refused, not wrapped; the page's query still works.
  EXPECT_EQ(rejection(select("SELECT ? AS v", Json::parse("[18446744073709551615]"))),
            "unable to bind value 1: 18446744073709551615 is above the largest integer SQLite "
            "holds, 9223372036854775807");
  const Answer page = select("SELECT * FROM COMMANDS");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_FALSE(Json::parse(page.body).empty());
  EXPECT_TRUE(server->running());
}

}  // namespace
}  // namespace voluk
