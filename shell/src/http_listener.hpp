#pragma once
// The listener of the HTTP transport: the loopback socket it binds and the connections it
// accepts, each set up so that a peer that reads nothing costs little.
#include <chrono>
#include <cstddef>
#include <expected>

#include "support/unique_fd.hpp"

namespace shell::http {

// Open connections at most: half the descriptors the process may open (so that commands keep
// theirs), between 64 and `worker_connections`; beyond it the one silent for longest makes room.
inline constexpr std::size_t worker_connections = 4096;
std::size_t connection_limit();
// Connections accepted at one readiness of the listener, so that a flood of them does not
// starve the others; and how long accepting pauses when descriptors run out with none to close.
inline constexpr int accept_batch = 256;
inline constexpr auto accept_pause = std::chrono::milliseconds(100);
// The system takes no more of an answer than the peer's window and this much ahead of it: a
// peer that reads nothing costs the serving thread that copy and no more.
inline constexpr int unsent_ahead = 128 << 10;

class Listener {
 public:
  // 127.0.0.1:`port` (0: a free one) without sharing the port; the errno of the step that failed.
  static std::expected<Listener, int> open(int port);

  int fd() const { return socket_.get(); }
  int port() const { return port_; }
  // The next connection, non-blocking and set up; or the errno (EAGAIN: none is waiting).
  std::expected<support::UniqueFd, int> accept() const;
  // Whether a connection is waiting to be accepted.
  bool has_waiting() const;

 private:
  support::UniqueFd socket_;
  int port_ = 0;
};

}  // namespace shell::http
