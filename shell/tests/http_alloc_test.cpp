// Tests of the HTTP transport while allocations fail: every thread it runs on serves on.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "shell/http.hpp"
#include "support/unique_fd.hpp"
#include "test_support.hpp"
#include "testing/loopback.hpp"

namespace {

// While `failing` is set, one allocation in `every` fails on the transport's own threads: the
// serving thread (named "serving" here) and the producers of streamed answers ("answers").
std::atomic<bool> failing{false};
std::atomic<std::uint64_t> every{7};
std::atomic<std::uint64_t> counted{0};

bool refused() {
  if (!failing.load(std::memory_order_relaxed)) return false;
  char name[16] = {};
  ::prctl(PR_GET_NAME, name);
  if (std::strcmp(name, "serving") != 0 && std::strcmp(name, "answers") != 0) return false;
  return counted.fetch_add(1, std::memory_order_relaxed) % every.load() == 0;
}

}  // namespace

// The replaced operators allocate with malloc and free with free; GCC sees through the pairs
// and takes free() for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t bytes) {
  if (refused()) throw std::bad_alloc();
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  if (refused()) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace shell {
namespace {

using namespace std::chrono_literals;

// Sends `request` and reads whatever comes until the server closes, `timeout` passes or
// `leave_after` bytes have come.
std::string exchange(int port, const std::string& request, std::chrono::milliseconds timeout,
                     std::size_t leave_after = std::string::npos) {
  const support::UniqueFd fd(voluk::testing::connect_loopback(port));
  if (!fd) return {};
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return {};
  }
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline && got.size() < leave_after) {
    timeval wait{0, 100000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const auto n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// The serving thread and the producers of streamed answers meet failed
// allocations at every point of their loops; each costs at most its own connection, and once
// allocations succeed again the page, a call and a streamed answer are served as before.
TEST(HttpFailingAllocations, EveryThreadServesOn) {
  Builder builder;
  builder.invoke_handler(
      [](App&, std::string_view name, const Json& args) -> std::optional<Answer> {
        if (name == "echo") return json_answer(args);
        if (name != "pieces") return std::nullopt;
        auto made = std::make_shared<int>(0);
        return AnswerText{
            "\"",
            [made] {
              if (*made == 40) return std::vector<std::string>{};
              return std::vector<std::string>{
                  std::string(std::size_t{256} << 10, 'a' + static_cast<char>((*made)++ % 26)),
                  *made == 40 ? "\"" : ""};
            },
            support::Delivery()};
      });
  test::AssetTable table{{{"index.html", "<html>page</html>"}, {"app.js", "let a = 1"}}};
  auto app = test::build(builder, table.span());
  auto bound = HttpServer::bind(*app, HttpOptions{});
  ASSERT_TRUE(bound) << bound.error();
  auto& server = **bound;
  std::thread serving([&] {
    ::pthread_setname_np(::pthread_self(), "serving");
    server.run();
  });
  const int port = server.port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const auto call = [&](const std::string& command, const std::string& body) {
    return "POST /ipc/" + command + " HTTP/1.1\r\nHost: " + host +
           "\r\nX-Voluk-Token: " + server.token() +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  const std::string requests[] = {
      "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
      "GET /app.js HTTP/1.1\r\nHost: " + host + "\r\nAccept-Encoding: br\r\n\r\n",
      call("echo", R"({"a":[1,2,3]})"),
      call("pieces", "{}"),
      "POST /ipc/echo HTTP/1.1\r\nHost: " + host + "\r\nX-Voluk-Token: " + server.token() +
          "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n",
  };
  for (const std::uint64_t one_in : {3, 7, 31, 257}) {
    every = one_in;
    failing = true;
    for (int round = 0; round < 15; ++round) {
      for (const auto& request : requests) exchange(port, request, 300ms);
      exchange(port, requests[3], 300ms, 100000);  // a client that leaves part way
    }
    failing = false;
  }
  const auto page = exchange(port, requests[0], 5s);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page.substr(0, 200);
  EXPECT_TRUE(page.ends_with("\r\n\r\n<html>page</html>")) << page.substr(0, 200);
  const auto echoed = exchange(port, requests[2], 5s);
  EXPECT_TRUE(echoed.ends_with("\r\n\r\n{\"a\":[1,2,3]}")) << echoed.substr(0, 200);
  const auto streamed = exchange(port, requests[3], 10s);
  EXPECT_TRUE(streamed.starts_with("HTTP/1.1 200 OK\r\n")) << streamed.substr(0, 200);
  EXPECT_TRUE(streamed.ends_with("\"\r\n0\r\n\r\n")) << "the streamed answer was cut";
  EXPECT_GT(streamed.size(), std::size_t{40} * (256 << 10));
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace shell
