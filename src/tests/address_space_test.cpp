// voluk-server under an address-space cap gives back what each command took: after large evals
// of every kind, answered or refused, a small recording answers as on a fresh server, and the
// address space is back near where it rested.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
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

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::string& name)
      : path(fs::temp_directory_path() /
             ("voluk-address-space-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
};

// A recording of two channels (mV and pA): `sweeps` sweeps of `samples` samples each, or one
// gap-free stretch of `samples` when sweeps is 0.
void write_recording(const fs::path& path, std::uint32_t sweeps, std::size_t samples) {
  abf::testing::AbfSpec spec;
  spec.episodes = sweeps;
  spec.channels.resize(2);
  spec.channels[0].name = "Vm";
  spec.channels[0].units = "mV";
  spec.channels[1].name = "Im";
  spec.channels[1].units = "pA";
  const std::size_t total = samples * std::max<std::uint32_t>(sweeps, 1);
  for (auto& c : spec.channels) c.samples.resize(total);
  for (std::size_t i = 0; i < total; ++i) {
    const std::size_t sweep = i / samples;
    spec.channels[0].samples[i] =
        static_cast<std::int16_t>(1000 * std::sin(0.01 * double(i % samples)) + sweep % 100);
    spec.channels[1].samples[i] = static_cast<std::int16_t>((i * 7919) % 4000 - 2000);
  }
  ASSERT_FALSE(abf::testing::write_abf2_file(spec, path.string()));
}

std::unique_ptr<ServerProcess> start_capped(const fs::path& home, std::uint64_t cap) {
  std::string error;
  auto server = voluk::testing::start_capped_server(VOLUK_SERVER_BINARY, home, cap, error);
  EXPECT_NE(server, nullptr) << error;
  return server;
}

// The address space of the process's mappings of no file (its heap, stacks and blocks): beyond
// the libraries it loaded.
std::uint64_t anonymous_size(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::uint64_t total = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, path;
    std::uint64_t inode = 0;
    fields >> range >> perms >> offset >> device >> inode >> path;
    if (inode != 0) continue;
    const std::size_t dash = range.find('-');
    total += std::stoull(range.substr(dash + 1), nullptr, 16) -
             std::stoull(range.substr(0, dash), nullptr, 16);
  }
  return total;
}

// An eval's status and, for a large answer, only its first bytes and its length: the test
// reads answers of hundreds of megabytes as a page would, without keeping them.
struct Answer {
  int status = 0;  // 0: no answer at all
  std::string head;
  std::size_t bytes = 0;
  std::string body;  // whole only when small
};

Answer eval(const ServerProcess& server, const std::string& expr) {
  httplib::Client client("127.0.0.1", server.port);
  client.set_connection_timeout(30);
  client.set_read_timeout(300);
  httplib::Request req;
  req.method = "POST";
  req.path = "/ipc/eval";
  req.headers = {{"X-Voluk-Token", server.token},
                 {"Host", "127.0.0.1:" + std::to_string(server.port)},
                 {"Content-Type", "application/json"}};
  req.body = Json{{"expr", expr}}.dump();
  Answer a;
  req.content_receiver = [&a](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
    if (a.head.size() < 64) a.head.append(data, std::min<std::size_t>(n, 64 - a.head.size()));
    if (a.bytes + n <= 4 * mib) a.body.append(data, n);
    a.bytes += n;
    return true;
  };
  auto res = client.send(req);
  if (!res) return {};
  a.status = res->status;
  return a;
}

bool is_chart(const Answer& a) {
  return a.status == 200 && a.head.starts_with("{") && a.head.find("\"options\"") != a.head.npos;
}

bool is_other(const Answer& a) {
  return a.status == 400 && a.body == "\"Other\"";
}

TEST(AddressSpace, AfterLargeEvalsUnderACapASmallRecordingAnswersAsOnAFreshServer) {
  if (!voluk::testing::address_space_caps_work())
    GTEST_SKIP() << "an address-space cap cannot hold AddressSanitizer's shadow memory";
  TempFolder folder("recordings");
  const fs::path small = folder.path / "small.abf";
  const fs::path sweeps = folder.path / "sweeps.abf";
  const fs::path medium = folder.path / "medium.abf";
  const fs::path gapfree = folder.path / "gapfree.abf";
  write_recording(small, 0, 100'000);
  write_recording(sweeps, 1000, 20'000);  // 76 MiB of samples; its chart is some 380 MB
  write_recording(medium, 0, 16 * mib);
  write_recording(gapfree, 0, 64 * mib);  // 256 MiB of samples, almost two hours at 10 kHz
  auto ds = [](const fs::path& p) { return "ds<" + p.string() + ">"; };
  // Six of different kinds; the last, its two channels loaded twice over, needs more than either
  // cap leaves.
  const std::vector<std::string> large = {
      ds(sweeps),
      ds(sweeps) + " | filter(4, 10000, 1000)",
      ds(gapfree) + " | xy(1000000)",
      "(" + ds(medium) + " | only(V)) U (" + ds(medium) + " | only(A))",
      ds(gapfree) + " | filter(4, 10000, 1000)",
      "(" + ds(gapfree) + " | only(V)) U (" + ds(gapfree) + " | only(A))",
  };
  for (const std::uint64_t cap : {1536 * mib, 2048 * mib}) {
    SCOPED_TRACE(::testing::Message() << "cap " << (cap >> 20) << " MiB");
    TempFolder home("home");
    const auto server = start_capped(home.path, cap);
    ASSERT_NE(server, nullptr);
    const std::uint64_t rest = settled_size(server->pid());
    EXPECT_LE(anonymous_size(server->pid()), 256 * mib);
    const Answer fresh = eval(*server, ds(small));
    ASSERT_TRUE(is_chart(fresh)) << fresh.status << " " << fresh.head;
    int refused = 0;
    for (const std::string& expr : large) {
      SCOPED_TRACE(expr);
      const Answer a = eval(*server, expr);
      EXPECT_TRUE(is_chart(a) || is_other(a)) << a.status << " " << a.head;
      refused += is_other(a) ? 1 : 0;
    }
    EXPECT_GE(refused, 1);
    const Answer after = eval(*server, ds(small));
    EXPECT_EQ(after.status, fresh.status);
    EXPECT_EQ(after.body, fresh.body);
    // Back within 64 MiB of where it rested, the small recording's value kept beside it.
    EXPECT_LE(settled_size(server->pid()), rest + 64 * mib)
        << "at rest: " << (rest >> 20) << " MiB";
    EXPECT_TRUE(server->running());
  }
}

}  // namespace
}  // namespace voluk
