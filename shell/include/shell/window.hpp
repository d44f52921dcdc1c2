#pragma once
// The desktop transport: one GTK window with a web view that shows the embedded page from the
// custom scheme "voluk://localhost/" and carries the command bridge (POST /ipc/<command> to the
// same scheme). Commands run on the app's worker; the GTK thread never waits for them.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace shell {

inline constexpr std::string_view window_scheme = "voluk";
inline constexpr std::string_view window_origin = "voluk://localhost";

struct WindowOptions {
  // Called on the GTK thread whenever the page's title changes; true closes the window.
  // For tests and tools that drive the window; the program leaves it empty.
  std::function<bool(std::string_view title)> on_title;
  // Closes the window after this many seconds and reports it as an error; 0: never.
  int timeout_seconds = 0;
};

// Opens the window of the configuration, runs setup, loads the page and runs the GTK main
// loop until the window closes. An error when there is no display or setup fails.
std::expected<void, std::string> run_window(App& app, const WindowOptions& options = {});

}  // namespace shell
