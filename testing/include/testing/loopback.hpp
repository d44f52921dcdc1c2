#pragma once
// Plain TCP sockets on 127.0.0.1, for tests and benchmarks that speak to a server byte by byte
// or take its port away from it.
#include "support/unique_fd.hpp"

namespace voluk::testing {

// The connected socket (the caller closes it), or -1.
int connect_loopback(int port);

// A socket listening on a free port of 127.0.0.1, letting other sockets share the port
// (SO_REUSEPORT) when `share_port`; an empty socket when the system refuses any step.
struct HeldPort {
  support::UniqueFd socket;
  int port = 0;
};
HeldPort hold_loopback_port(bool share_port);

}  // namespace voluk::testing
