#pragma once
// The command line of the browser transport.
#include <expected>
#include <span>
#include <string>

namespace shell {

struct HttpOptions {
  int port = 0;  // 0: a free port
};

// Reads "--port N" (0 to 65535); any other argument is an error.
std::expected<HttpOptions, std::string> parse_http_args(std::span<const char* const> args);

}  // namespace shell
