#pragma once
// A plain TCP connection to a port of 127.0.0.1, for tests and benchmarks that speak to a
// server byte by byte.
namespace voluk::testing {

// The connected socket (the caller closes it), or -1.
int connect_loopback(int port);

}  // namespace voluk::testing
