// Start-up: the shell configured with plugins, setup hook and commands.
#include "voluk/lib.hpp"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

#include "config/app_config.hpp"
#include "shell/http.hpp"
#include "shell/paths.hpp"
#include "shell/plugins.hpp"
#include "shell/thread.hpp"
#include "voluk/app_state.hpp"
#include "voluk/commands.hpp"

namespace voluk {

std::expected<void, std::string> setup(shell::App& app) {
  AppState state;
  state.failures = app.failure_record();
  app.manage(std::move(state));
  auto data = app.data_dir();
  if (!data) return std::unexpected(data.error());
  std::error_code ec;
  std::filesystem::create_directories(*data, ec);
  if (ec) return std::unexpected("cannot create " + data->string() + ": " + ec.message());
  const auto target = *data / "commands.db";
  // Anything already there is kept, also a link that points nowhere.
  if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found &&
      !ec)
    return {};
  auto resources = app.resource_dir();
  if (!resources) return std::unexpected(resources.error());
  return shell::install_if_absent(*resources / "db" / "commands.db", target);
}

shell::Builder make_builder() {
  shell::Builder builder;
  builder.plugin(shell::fs_plugin())
      .plugin(shell::sql_plugin())
      .setup(setup)
      .plugin(shell::dialog_plugin())
      .plugin(shell::fs_plugin())
      // The page opens no external link; the plugin exists with no command of its own.
      .plugin(
          shell::Plugin{"shell", [](shell::App&, std::string_view,
                                    const shell::Json&) { return std::optional<shell::Answer>{}; }})
      .invoke_handler([](shell::App& app, std::string_view command,
                         const shell::Json& args) -> std::optional<shell::Answer> {
        // A chart in batches: the transport makes each batch after the command has returned;
        // when making one fails, the page never gets the answer whole.
        return invoke_handler(app.state<AppState>(), command, args);
      });
  return builder;
}

std::expected<std::optional<shell::HttpOptions>, std::string> start_options(
    Transport transport, std::span<const char* const> args) {
  if (transport == Transport::Window) return std::optional<shell::HttpOptions>{};
  auto options = shell::parse_http_args(args);
  if (!options) return std::unexpected(options.error());
  return *options;
}

namespace {

// Whether the server's arguments ask for its usage: `--help` before the first argument that
// is refused, a port's value never read as an option.
bool asks_for_usage(std::span<const char* const> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help") return true;
    if (arg != "--port") return false;
    ++i;
  }
  return false;
}

}  // namespace

std::expected<std::optional<shell::HttpOptions>, EarlyExit> read_command_line(
    Transport transport, std::span<const char* const> args, std::ostream& out, std::ostream& err) {
  if (transport == Transport::Http && asks_for_usage(args)) {
    out << server_usage << '\n';
    return std::unexpected(EarlyExit{0});
  }
  auto options = start_options(transport, args);
  if (!options) {
    err << options.error() << '\n' << server_usage << '\n';
    return std::unexpected(EarlyExit{2});
  }
  return *options;
}

std::expected<config::AppContext, std::string> create_context_on_thread(ContextMaker make) {
  std::optional<std::expected<config::AppContext, config::ContextError>> result;
  auto thread =
      shell::start_thread("app-context", shell::large_stack, [&result, &make] { result = make(); });
  if (!thread) return std::unexpected(thread.error());
  thread->join();
  std::string cause;
  if (const auto failure = thread->failure()) {
    cause = shell::exception_text(failure);
  } else if (!*result) {
    cause = config::message(result->error());
  } else {
    return std::move(**result);
  }
  std::ranges::replace(cause, '\n', ' ');  // the message is one line
  return std::unexpected("the generated application context failed during its creation: " + cause);
}

namespace {

// Starts every worker of the data-parallel pool now. The pool would start them on first use,
// when a large recording may already hold the memory their stacks need, and a thread that
// cannot be created there ends the process. Each task waits until all have begun, so that no
// worker can take two of them; the wait is bounded in case the system gives fewer threads.
void start_worker_pool() {
  // Set before the first worker starts, and kept for the process's life.
  static const tbb::global_control worker_stacks(tbb::global_control::thread_stack_size,
                                                 shell::small_stack);
  const int workers = tbb::this_task_arena::max_concurrency();
  std::atomic<int> begun{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  tbb::parallel_for(
      0, workers,
      [&](int) {
        begun.fetch_add(1);
        while (begun.load() < workers && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
      },
      tbb::simple_partitioner());
}

}  // namespace

int run(Transport transport, std::span<const char* const> args, WindowLoop window) {
  // Read first, so that a usage or a mistyped option answers before anything starts.
  const auto command_line = read_command_line(transport, args, std::cout, std::cerr);
  if (!command_line) return command_line.error().status;
  const std::optional<shell::HttpOptions> http = *command_line;
  try {
    start_worker_pool();
  } catch (const std::exception& e) {
    // The pool starts what it can; commands then run on fewer threads.
    std::cerr << "the worker threads did not all start: " << e.what() << '\n';
  }
  shell::Builder builder = make_builder();
  auto context = create_context_on_thread(
      [assets = config::embedded_asset_record()] { return config::create_app_context(assets); });
  if (!context) {
    std::cerr << context.error() << '\n';
    return 101;
  }
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::cerr << "error while running the application: " << app.error() << '\n';
    return 101;
  }
  auto served = http     ? shell::serve_http(**app, *http, std::cout)
                : window ? window(**app)
                         : std::expected<void, std::string>(std::unexpected("no window here"));
  if (!served) {
    std::cerr << "error while running the application: " << served.error() << '\n';
    return 101;
  }
  return 0;
}

}  // namespace voluk
