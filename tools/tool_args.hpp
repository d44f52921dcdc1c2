#pragma once
// The options rule the developer tools share: `--help` prints the usage on stdout (exit 0);
// any other argument that starts with '-' and is not one of the tool's options prints the
// usage on stderr (exit 2), so that a mistyped option never becomes a file name.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace tools {

// Prints the usage on stderr; the exit status of a wrong command line.
inline int usage_error(std::string_view usage) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(usage.size()), usage.data());
  return 2;
}

// The exit status when the arguments end the run before the tool's work, else nothing.
// `options` are the tool's own options, each followed by one value that is not checked.
inline std::optional<int> options_exit(int argc, char** argv, std::string_view usage,
                                       std::initializer_list<std::string_view> options = {}) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fprintf(stdout, "%.*s\n", static_cast<int>(usage.size()), usage.data());
      return 0;
    }
    if (std::ranges::find(options, arg) != options.end()) {
      ++i;
      continue;
    }
    if (arg.starts_with('-')) return usage_error(usage);
  }
  return std::nullopt;
}

}  // namespace tools
