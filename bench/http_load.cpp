// bench_http_load: how long the page (GET /) and an eval wait while other local processes hold
// voluk-server's connections: IDLE kept-alive connections that say nothing (half of them after
// one tokenless asset request, half from the start, each reopened when the server closes it) and
// POLLERS clients that fetch the favicon every 3 s on a kept-alive connection.
//   bench_http_load [--server BINARY] [--idle 500] [--pollers 64] [--rounds 20]
// Prints the longest and the median wait of each, in milliseconds, and of connect() alone;
// first, before any load, the same for ten small calls on one kept-alive connection.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback.hpp"
#include "testing/server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void send_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
  std::vector<double> waits;
  int failed = 0;
  void print(const char* what) {
    std::ranges::sort(waits);
    if (waits.empty()) return;
    std::printf("%-10s longest %9.1f ms   median %8.1f ms   (%zu, %d failed)\n", what, waits.back(),
                waits[waits.size() / 2], waits.size(), failed);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string binary = VOLUK_SERVER_BINARY;
  int idle = 500, pollers = 64, rounds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--server")
      binary = argv[i + 1];
    else if (arg == "--idle")
      idle = std::atoi(argv[i + 1]);
    else if (arg == "--pollers")
      pollers = std::atoi(argv[i + 1]);
    else if (arg == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  const auto home =
      std::filesystem::temp_directory_path() / ("voluk-http-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  std::string error;
  auto server = voluk::testing::ServerProcess::start(binary, home, 120s, error);
  if (!server) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const int port = server->port;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string asset_request =
      "GET /favicon.png HTTP/1.1\r\nHost: " + host + "\r\nConnection: keep-alive\r\n\r\n";
  std::atomic<bool> stop{false};
  const httplib::Headers bridge_headers{{"Host", host}, {"X-Voluk-Token", server->token}};

  Figures kept_alive;
  {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // as browsers send their requests
    for (int i = 0; i < 10; ++i) {
      const auto start = Clock::now();
      const auto answer =
          client.Post("/ipc/eval", bridge_headers, R"({"expr":"ds<"})", "application/json");
      kept_alive.waits.push_back(millis(Clock::now() - start));
      if (!answer || answer->status != 400) ++kept_alive.failed;
    }
  }

  // The idle holders: one thread keeps `idle` connections open, reopening what is closed.
  std::thread holder([&] {
    std::vector<pollfd> fds;
    const auto open_one = [&](std::size_t i) {
      const int fd = voluk::testing::connect_loopback(port);
      if (fd >= 0 && i % 2 == 0) send_all(fd, asset_request);
      return fd;
    };
    for (int i = 0; i < idle && !stop; ++i) {
      fds.push_back({open_one(static_cast<std::size_t>(i)), POLLIN, 0});
    }
    char sink[65536];
    while (!stop) {
      ::poll(fds.data(), fds.size(), 100);
      for (std::size_t i = 0; i < fds.size() && !stop; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          if (fds[i].fd >= 0 && ::recv(fds[i].fd, sink, sizeof sink, MSG_DONTWAIT) > 0) continue;
          if (fds[i].fd >= 0) ::close(fds[i].fd);
          fds[i].fd = open_one(i);
        }
      }
    }
    for (auto& p : fds) {
      if (p.fd >= 0) ::close(p.fd);
    }
  });

  std::vector<std::thread> polling;
  for (int i = 0; i < pollers; ++i) {
    polling.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_read_timeout(60);
      std::this_thread::sleep_for(std::chrono::milliseconds(3000 * i / std::max(pollers, 1)));
      while (!stop) {
        client.Get("/favicon.png", {{"Host", host}});
        for (int t = 0; t < 30 && !stop; ++t) std::this_thread::sleep_for(100ms);
      }
    });
  }

  std::this_thread::sleep_for(3s);
  Figures connects, pages, evals;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    const int fd = voluk::testing::connect_loopback(port);
    connects.waits.push_back(millis(Clock::now() - start));
    if (fd >= 0) ::close(fd);
    if (fd < 0) ++connects.failed;

    httplib::Client page("127.0.0.1", port);
    page.set_read_timeout(30);
    start = Clock::now();
    const auto got = page.Get("/", {{"Host", host}});
    pages.waits.push_back(millis(Clock::now() - start));
    if (!got || got->status != 200) ++pages.failed;

    httplib::Client call("127.0.0.1", port);
    call.set_read_timeout(30);
    start = Clock::now();
    const auto answer =
        call.Post("/ipc/eval", bridge_headers, R"({"expr":"ds<"})", "application/json");
    evals.waits.push_back(millis(Clock::now() - start));
    if (!answer || answer->status != 400) ++evals.failed;
    std::this_thread::sleep_for(500ms);
  }
  stop = true;
  holder.join();
  for (auto& t : polling) t.join();
  std::printf("%d idle connections, %d pollers, %s\n", idle, pollers, binary.c_str());
  kept_alive.print("kept-alive");
  connects.print("connect");
  pages.print("page");
  evals.print("eval");
  server.reset();
  std::filesystem::remove_all(home);
  return 0;
}
