// The browser transport's command line.
#include "shell/http_args.hpp"

#include <charconv>
#include <string_view>
#include <system_error>

namespace shell {

// Only "--port N" is taken, and it may repeat, the last one winning. Any other word is refused,
// with its name in the message.
std::expected<HttpOptions, std::string> parse_http_args(std::span<const char* const> args) {
  HttpOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg != "--port") return std::unexpected("unknown argument " + std::string(arg));
    if (i + 1 == args.size()) return std::unexpected(std::string("--port needs a number"));
    const std::string_view value = args[++i];
    int port = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    // The end check refuses "80x", and from_chars refuses "+80"; "-1" parses but fails the range.
    // 0 is kept, for a free port.
    if (ec != std::errc{} || end != value.data() + value.size() || port < 0 || port > 65535) {
      return std::unexpected("invalid port " + std::string(value));
    }
    options.port = port;
  }
  return options;
}

}  // namespace shell
