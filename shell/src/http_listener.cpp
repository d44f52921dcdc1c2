// The listener: binding 127.0.0.1 and accepting connections.
#include "http_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace shell::http {

std::size_t connection_limit() {
  rlimit limit{};
  // A getrlimit failure or no limit gives the full `worker_connections`. Otherwise a soft limit of
  // 1024 gives 512, and one of 100 is raised to 64.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return worker_connections;
  }
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, 64,
                                 worker_connections);
}

std::expected<Listener, int> Listener::open(int port) {
  Listener listener;
  // Address reuse lets a new server take its port while the last one's connections are in
  // TIME_WAIT; no port sharing, so a port that another process listens on is refused.
  listener.socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.socket_) return std::unexpected(errno);
  const int one = 1;
  ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // Only the loopback address; htons and htonl give network byte order.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd(), SOMAXCONN) != 0) {
    return std::unexpected(errno);
  }
  socklen_t length = sizeof address;
  // Reads back the bound port, which the kernel chose when `port` was 0.
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(errno);
  }
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

std::expected<support::UniqueFd, int> Listener::accept() const {
  // Non-blocking and close-on-exec are set at accept, so no command started later inherits the
  // socket.
  support::UniqueFd peer(::accept4(fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!peer) return std::unexpected(errno);
  const int one = 1;
  ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent_ahead, sizeof unsent_ahead);
  return peer;
}

bool Listener::has_waiting() const {
  // A zero timeout only looks: an error or nothing waiting gives false.
  pollfd waiting{fd(), POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

}  // namespace shell::http
