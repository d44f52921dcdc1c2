#pragma once
// The browser transport: the embedded page and the command bridge over loopback HTTP.
// Bridge: POST /ipc/<command> with the JSON arguments as body; the answer is the JSON result
// (200) or the rejection as a JSON string (400) (shell/bridge.hpp). Every bridge request needs
// the run's token in X-Voluk-Token, a Host of 127.0.0.1 or localhost with the server's port and,
// when present, an Origin of the server itself (403 otherwise); bodies over 1 MiB get 413. All
// of that is decided from the request's head, before any of its body is read. One thread serves
// every connection without waiting on any: a call waits for the command worker while the page
// and its assets are still served. Each request must arrive whole within 10 s of its first
// byte; a new connection is closed when its first request has not begun within 60 s, and one
// silent between requests after 5 s; when too many are open, those idle after an answer make
// room before those still waiting for their first request; a client must keep taking its
// answer (one that takes nothing of it for 60 s, or less than 1 KiB a second on average after
// that, is closed), and a call waits at most 5 minutes for its command. The page's files go out
// as stored, Brotli-compressed, to a client whose Accept-Encoding takes br; every answer keeps
// the page's address from referrers and refuses framing and type sniffing.
#include <expected>
#include <memory>
#include <ostream>
#include <string>

#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/http_args.hpp"

namespace shell {

class HttpServer {
 public:
  // Binds 127.0.0.1 only, without sharing the port: a port held by another process gives
  // "unable to listen on 127.0.0.1:N: " and the system's reason. The app's assets and
  // commands are served once run() is called.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind(App& app,
                                                                      const HttpOptions& options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  const std::string& token() const;
  std::string url() const;  // http://127.0.0.1:PORT/?token=TOKEN

  void run();   // serves until stop()
  void stop();  // callable from any thread

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Runs setup, binds, writes "Voluk at <url>" as one line on `out` and serves until stopped.
std::expected<void, std::string> serve_http(App& app, const HttpOptions& options,
                                            std::ostream& out);

}  // namespace shell
