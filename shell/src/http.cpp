#include "shell/http.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "shell/assets.hpp"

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

void send_json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  send_body(res, std::move(body), "application/json");
}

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
  httplib::Server server;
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

  void bridge(const httplib::Request& req, httplib::Response& res) {
    if (!same_secret(req.get_header_value("X-Voluk-Token"), token) || !origin_allowed(req)) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return;
    }
    Request request;
    request.command = req.matches[1];
    if (!req.body.empty()) {
      request.args = Json::parse(req.body, nullptr, false);
      if (request.args.is_discarded() || !request.args.is_object()) {
        send_json(res, 400,
                  Json("the arguments of " + request.command + " must be a JSON object").dump());
        return;
      }
    }
    const Answer answer = app->call(std::move(request));
    if (answer) {
      send_json(res, 200, answer->json);
    } else {
      send_json(res, 400,
                Json(answer.error()).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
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
  server.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    // A page reached under a foreign host name (DNS rebinding) gets nothing.
    if (self->host_allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("forbidden", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Post(R"(/ipc/([^/]+))", [self](const httplib::Request& req, httplib::Response& res) {
    self->bridge(req, res);
  });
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
