// The browser transport: the page and the command bridge over loopback HTTP.
#include "shell/http.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/thread.hpp"

namespace shell {

namespace {

// Compares without an early exit, so the time taken says nothing about the token.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool fill_random(std::span<unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done == bytes.size()) return true;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (done < bytes.size()) {
    const auto n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

// A body of known length goes out as it is: cpp-httplib would otherwise Brotli-compress it at
// its default quality 11 for every browser (seconds for a chart), and loopback gains nothing.
void send_body(httplib::Response& res, std::string body, const std::string& type) {
  if (body.empty()) {
    res.set_content(std::move(body), type);
    return;
  }
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(
      shared->size(), type,
      [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        sink.write(shared->data() + offset, length);
        return true;
      });
}

void send_answer(httplib::Response& res, BridgeAnswer answer) {
  res.status = answer.status;
  send_body(res, std::move(answer.body), "application/json");
}

using Clock = std::chrono::steady_clock;

// What one connection may cost. Every request must arrive whole within its deadline, counted
// from its first byte, and its head (request line and headers) within a few kilobytes; an idle
// connection is closed. Each connection has a thread of its own, so a slow or silent client
// holds up nobody else, and assets never wait behind a command.
constexpr auto idle_timeout = std::chrono::seconds(5);
constexpr auto request_deadline = std::chrono::seconds(10);
constexpr auto write_timeout = std::chrono::seconds(5);
constexpr auto linger_time = std::chrono::seconds(1);
constexpr auto stop_poll = std::chrono::milliseconds(100);
constexpr std::size_t max_head_bytes = std::size_t{64} << 10;
// The body's bytes on the wire: chunk framing and compression allowed for, still bounded.
constexpr std::size_t max_body_wire_bytes = 2 * max_bridge_body + (std::size_t{64} << 10);
constexpr std::size_t max_requests_per_connection = 100;
constexpr std::size_t max_connections = 64;

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, millis_until(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* any = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(fd, any, &len) : ::getsockname(fd, any, &len)) != 0) return;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(any, len, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  ip = host;
  port = std::atoi(service);
}

// The socket as cpp-httplib reads and writes it, with the limits above. Reads fail once the
// request's deadline has passed or its byte budget is spent.
class Connection final : public httplib::Stream {
 public:
  explicit Connection(int fd) : fd_(fd) {}

  // Waits for the next request's first byte; false when the peer stays silent, hangs up
  // or the server stops.
  bool await_request(const std::function<bool()>& stopping) {
    if (begin_ < end_) return true;
    const auto deadline = Clock::now() + idle_timeout;
    while (!stopping()) {
      const auto slice = std::min(deadline, Clock::now() + stop_poll);
      if (wait_for(fd_, POLLIN, slice)) return true;
      if (Clock::now() >= deadline) return false;
    }
    return false;
  }
  void begin_request() {
    deadline_ = Clock::now() + request_deadline;
    budget_ = max_head_bytes;
  }
  // The head has been read and accepted: the body may use this many more bytes.
  void allow_body(std::size_t bytes) { budget_ = bytes; }
  // Answer this request, then close: the rest of its body is never read.
  void close_after_answer() { closing_ = true; }
  bool closing() const { return closing_; }

  // Sends what is left to send, then reads and drops what the peer still sends for a moment,
  // so that closing does not reset the connection before the peer has read the answer.
  void close() {
    ::shutdown(fd_, SHUT_WR);
    const auto deadline = Clock::now() + linger_time;
    char sink[16384];
    while (wait_for(fd_, POLLIN, deadline)) {
      const auto n = ::recv(fd_, sink, sizeof sink, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    ::close(fd_);
  }

  bool is_readable() const override { return begin_ < end_ || wait_for(fd_, POLLIN, deadline_); }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, Clock::now() + write_timeout); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (begin_ == end_) {
      if (budget_ == 0 || !wait_for(fd_, POLLIN, deadline_)) return -1;
      ssize_t n = 0;
      do {
        n = ::recv(fd_, buffer_.data(), std::min(buffer_.size(), budget_), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      budget_ -= static_cast<std::size_t>(n);
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t count = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, count);
    begin_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    for (;;) {
      if (!is_writable()) return -1;
      const auto n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  Clock::time_point deadline_ = Clock::now();
  std::size_t budget_ = 0;
  bool closing_ = false;
  std::array<char, 16384> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The connection served on this thread, for the handlers that decide how it ends.
thread_local Connection* current_connection = nullptr;

void refuse_and_close(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, "text/plain");
  res.set_header("Connection", "close");
  if (current_connection) current_connection->close_after_answer();
}

// Connections, each on a thread of its own while there are fewer than the limit; the rest
// wait for a thread to come free.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < max_connections) {
      if (auto thread = start_thread("http", large_stack, [this] { work(); })) {
        threads_.push_back(std::move(*thread));
      }
    }
    if (threads_.empty()) {
      // Not even one thread: serve on the listening thread rather than never.
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      return;
    }
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<Thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// cpp-httplib's server with our own connection loop around its request parser and routing.
class Server final : public httplib::Server {
 public:
  Server() {
    new_task_queue = [] { return new ConnectionThreads; };
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    Connection connection(sock);
    current_connection = &connection;
    const auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
    bool ok = true;
    for (std::size_t served = 0; served < max_requests_per_connection; ++served) {
      if (!connection.await_request(stopping)) break;
      connection.begin_request();
      const bool last = served + 1 == max_requests_per_connection;
      bool peer_closes = false;
      ok = process_request(connection, last, peer_closes, nullptr);
      if (!ok || peer_closes || connection.closing()) break;
    }
    current_connection = nullptr;
    connection.close();
    return ok;
  }
};

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

constexpr std::string_view ipc_prefix = "/ipc/";

}  // namespace

std::expected<HttpOptions, std::string> parse_http_args(std::span<const char* const> args) {
  HttpOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg != "--port") return std::unexpected("unknown argument " + std::string(arg));
    if (i + 1 == args.size()) return std::unexpected(std::string("--port needs a number"));
    const std::string_view value = args[++i];
    int port = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc{} || end != value.data() + value.size() || port < 0 || port > 65535) {
      return std::unexpected("invalid port " + std::string(value));
    }
    options.port = port;
  }
  return options;
}

std::expected<std::string, std::string> random_token() {
  std::array<unsigned char, 16> bytes{};
  if (!fill_random(bytes)) return std::unexpected(std::string("no random source for the token"));
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token.push_back(digits[b >> 4]);
    token.push_back(digits[b & 15]);
  }
  return token;
}

struct HttpServer::Impl {
  App* app = nullptr;
  Server server;
  int port = 0;
  std::string token;

  bool host_allowed(const httplib::Request& req) const {
    const auto host = req.get_header_value("Host");
    const auto p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }
  bool origin_allowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    const auto origin = req.get_header_value("Origin");
    const auto p = std::to_string(port);
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
  }
  static bool is_bridge(const httplib::Request& req) {
    return req.method == "POST" && req.target.starts_with(ipc_prefix);
  }

  // Everything that refuses a request is decided from its head, before any of its body is
  // read, whatever the body's transfer encoding; true when `res` holds the refusal.
  bool refused(const httplib::Request& req, httplib::Response& res) const {
    // A page reached under a foreign host name (DNS rebinding) gets nothing.
    if (!host_allowed(req)) {
      refuse_and_close(res, 403, "forbidden");
      return true;
    }
    const auto lengths = req.get_header_value_count("Content-Length");
    const auto encodings = req.get_header_value_count("Transfer-Encoding");
    const auto length = req.get_header_value("Content-Length");
    if (lengths > 1 || encodings > 1 || (lengths == 1 && encodings == 1) ||
        (encodings == 1 &&
         !same_text_ignoring_case(req.get_header_value("Transfer-Encoding"), "chunked")) ||
        (lengths == 1 && (length.empty() || length.size() > 19 ||
                          length.find_first_not_of("0123456789") != std::string::npos))) {
      refuse_and_close(res, 400, "bad request");
      return true;
    }
    const bool has_body = encodings == 1 || (lengths == 1 && std::stoull(length) > 0);
    if (!is_bridge(req)) {
      if (req.method != "GET" && req.method != "HEAD") {
        refuse_and_close(res, 404, "not found");
        return true;
      }
      if (has_body) {
        refuse_and_close(res, 400, "bad request");
        return true;
      }
      return false;
    }
    if (!same_secret(req.get_header_value("X-Voluk-Token"), token) || !origin_allowed(req)) {
      refuse_and_close(res, 403, "forbidden");
      return true;
    }
    if (lengths == 1 && std::stoull(length) > max_bridge_body) {
      refuse_and_close(res, 413, "payload too large");
      return true;
    }
    return false;
  }

  httplib::Server::HandlerResponse before_routing(const httplib::Request& req,
                                                  httplib::Response& res) const {
    if (refused(req, res)) return httplib::Server::HandlerResponse::Handled;
    if (current_connection)
      current_connection->allow_body(is_bridge(req) ? max_body_wire_bytes : 0);
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void bridge(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& content) {
    // A request without Content-Length or chunked encoding has no body (not "up to the end of
    // the connection").
    std::string body;
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      bool too_large = false;
      const bool whole = content([&](const char* data, std::size_t size) {
        if (size > max_bridge_body - body.size()) {
          too_large = true;
          return false;
        }
        body.append(data, size);
        return true;
      });
      if (too_large) return refuse_and_close(res, 413, "payload too large");
      if (!whole) return refuse_and_close(res, 400, "bad request");
    }
    auto request =
        read_bridge_request(std::string_view(req.target).substr(ipc_prefix.size()), body);
    if (!request) return send_answer(res, std::move(request.error()));
    std::string().swap(body);
    send_answer(res, write_bridge_answer(app->call(std::move(*request))));
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    auto served = serve_asset(app->context().assets.assets, req.target);
    if (!served) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = 200;
    send_body(res, std::move(served->body), served->content_type);
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() {
  stop();
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(
    App& app, const HttpOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->app = &app;
  auto token = random_token();
  if (!token) return std::unexpected(token.error());
  impl->token = std::move(*token);

  Impl* self = impl.get();
  auto& server = impl->server;
  server.set_payload_max_length(max_bridge_body);
  server.set_keep_alive_max_count(max_requests_per_connection);
  server.set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(idle_timeout).count());
  // A failure in the transport itself (out of memory while sending) still answers a bridge
  // call the way a failed command does.
  server.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
        if (Impl::is_bridge(req)) {
          res.status = 400;
          res.set_content("\"Other\"", "application/json");
        } else {
          res.status = 500;
          res.set_content("internal error", "text/plain");
        }
        res.set_header("Connection", "close");
        if (current_connection) current_connection->close_after_answer();
      });
  server.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    return self->before_routing(req, res);
  });
  // A client that waits for "100 Continue" before its body gets the refusal instead.
  server.set_expect_100_continue_handler(
      [self](const httplib::Request& req, httplib::Response& res) {
        return self->refused(req, res) ? res.status : 100;
      });
  server.Post(R"(/ipc/[\s\S]*)",
              [self](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& content) { self->bridge(req, res, content); });
  server.Get(R"(.*)", [self](const httplib::Request& req, httplib::Response& res) {
    self->asset(req, res);
  });

  if (options.port == 0) {
    impl->port = server.bind_to_any_port("127.0.0.1");
  } else if (server.bind_to_port("127.0.0.1", options.port)) {
    impl->port = options.port;
  } else {
    impl->port = -1;
  }
  if (impl->port <= 0) {
    return std::unexpected("unable to listen on 127.0.0.1:" + std::to_string(options.port));
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

int HttpServer::port() const {
  return impl_->port;
}
const std::string& HttpServer::token() const {
  return impl_->token;
}
std::string HttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void HttpServer::run() {
  impl_->server.listen_after_bind();
}
void HttpServer::stop() {
  if (impl_) impl_->server.stop();
}

std::expected<void, std::string> serve_http(App& app, const HttpOptions& options,
                                            std::ostream& out) {
  if (auto ready = app.run_setup(); !ready) {
    return std::unexpected("setup failed: " + ready.error());
  }
  auto server = HttpServer::bind(app, options);
  if (!server) return std::unexpected(server.error());
  out << "Voluk at " << (*server)->url() << std::endl;
  (*server)->run();
  return {};
}

}  // namespace shell
