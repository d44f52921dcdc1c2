// The application shell: the builder, the setup hook, the command dispatch and the JSON answers.
#include "shell/app.hpp"

#include <future>

#include "shell/command_worker.hpp"
#include "shell/thread.hpp"

namespace shell {

AnswerText json_answer(const nlohmann::json& value) {
  return {value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr, {}};
}

AnswerText json_answer(const nlohmann::ordered_json& value) {
  return {
      value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), nullptr, {}};
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.add(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(voluk::config::AppContext context) {
  try {
    std::unique_ptr<App> app(
        new App(std::move(context), std::move(plugins_), std::move(setup_), std::move(handler_)));
    const auto run = [raw = app.get()](const Request& request) {
      return raw->run_command(request);
    };
    auto worker = CommandWorker::start("commands", run, app->failures_);
    if (!worker) return std::unexpected(worker.error());
    app->worker_ = std::move(*worker);
    auto plugin_worker = CommandWorker::start("plugins", run, app->failures_);
    if (!plugin_worker) return std::unexpected(plugin_worker.error());
    app->plugin_worker_ = std::move(*plugin_worker);
    return app;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

App::App(voluk::config::AppContext context, PluginList plugins, SetupHook setup,
         CommandHandler handler)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      folders_(context_.config.identifier) {}

App::~App() {
  // The commands that run now end before anything they may use goes.
  plugin_worker_.reset();
  worker_.reset();
}

std::expected<void, std::string> App::run_setup() {
  std::call_once(setup_once_, [&] {
    try {
      setup_result_ = setup_ ? setup_(*this) : std::expected<void, std::string>{};
    } catch (const std::exception& e) {
      setup_result_ = std::unexpected(std::string(e.what()));
    } catch (...) {
      setup_result_ = std::unexpected(std::string(support::other_rejection));
    }
  });
  return setup_result_;
}

void App::dispatch(Request request, std::function<void(Answer)> done) {
  // Plugin commands have a worker of their own, so that a slow query never holds up an eval.
  CommandWorker& worker =
      voluk::config::split_plugin_command(request.command) ? *plugin_worker_ : *worker_;
  worker.push(std::move(request), std::move(done));
}

Answer App::call(Request request) {
  // Out of memory before the command is queued, or an answer lost on its way (the worker could
  // not hand it over): the caller still gets an answer.
  std::string command;
  try {
    command = request.command;
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatch(std::move(request),
             [promise](Answer answer) { promise->set_value(std::move(answer)); });
    return future.get();
  } catch (...) {
    failures_->keep(command, std::current_exception());
    return std::unexpected(std::string(support::other_rejection));
  }
}

Answer App::run_command(const Request& request) {
  // The command boundary: no failure of a command, not even running out of memory, escapes
  // into the worker; the page gets "Other".
  try {
    using voluk::config::Admission;
    const auto admission =
        voluk::config::admit(context_.permissions, request.command,
                             {request.window_label, request.webview_label, request.origin});
    if (admission.kind == Admission::NotAllowed) {
      return std::unexpected(voluk::config::not_allowed_text(request.command));
    }
    if (const auto split = voluk::config::split_plugin_command(request.command)) {
      const Plugin* plugin = plugins_.find(split->plugin);
      if (!plugin) return std::unexpected("plugin " + std::string(split->plugin) + " not found");
      if (auto answer = plugin->invoke(*this, split->command, request.args)) {
        return std::move(*answer);
      }
      return std::unexpected(request.command + " is not available in this application");
    }
    if (handler_) {
      if (auto answer = handler_(*this, request.command, request.args)) return std::move(*answer);
    }
    return std::unexpected("command " + request.command + " not found");
  } catch (...) {
    failures_->keep(request.command, std::current_exception());
    return std::unexpected(std::string(support::other_rejection));
  }
}

}  // namespace shell
