#pragma once
// Start-up: the shell configured with the plugins, the setup hook and the command handler,
// the application context built on a thread of its own, then the chosen transport.
#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "shell/app.hpp"
#include "shell/http.hpp"

namespace voluk {

enum class Transport { Window, Http };

// Registers the state and puts "commands.db" into the per-user data folder when nothing is
// there yet.
std::expected<void, std::string> setup(shell::App& app);

// The shell's builder with everything the program registers, in order.
shell::Builder make_builder();

// What the command line asks of the transport. The window reads no option and ignores
// every argument (a desktop launcher may pass a file); the server reads its --port option
// and refuses anything else, with a text for standard error.
std::expected<std::optional<shell::HttpOptions>, std::string> start_options(
    Transport transport, std::span<const char* const> args);

// The server's usage, as `voluk-server --help` prints it.
inline constexpr std::string_view server_usage =
    "usage: voluk-server [--port N]\n"
    "serves Voluk to a browser on this machine at http://127.0.0.1:N/ (N from 0 to 65535; 0, the\n"
    "default, takes a free port) and prints its address";

// A command line that ends the run before anything starts, with the process's exit status.
struct EarlyExit {
  int status;
};

// The command line as the programs read it. For the server, `--help` before any refused
// argument prints the usage on `out` (status 0), as the developer tools do; a refused argument
// prints its reason and the usage on `err` (status 2). Otherwise, what start_options gives.
std::expected<std::optional<shell::HttpOptions>, EarlyExit> read_command_line(
    Transport transport, std::span<const char* const> args, std::ostream& out, std::ostream& err);

// Builds the application context: `make` runs on a thread of its own with an 8 MiB stack.
// When it fails (its error or an exception), the one line for standard error reads "the
// generated application context failed during its creation: " and the cause.
using ContextMaker = std::function<std::expected<config::AppContext, config::ContextError>()>;
[[nodiscard]] std::expected<config::AppContext, std::string> create_context_on_thread(
    ContextMaker make);

// The window's loop, which the desktop program passes to run: the server never refers to the web
// view, so that it is not linked with it (loading it reserves 160 MiB of address space).
using WindowLoop = std::expected<void, std::string> (*)(shell::App& app);

// Runs the program on the transport, the window's through `window`; returns the process's exit
// status (101 on a start-up failure, after a message on standard error).
int run(Transport transport, std::span<const char* const> args, WindowLoop window = nullptr);

}  // namespace voluk
