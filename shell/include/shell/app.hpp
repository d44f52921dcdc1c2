#pragma once
// The application shell: a builder that takes the plugins, the setup hook and the command
// handler, and the application it builds, which composes the plugin list, the state registry,
// the folders and the save dialog (each in a header of its own) with one command dispatcher
// that runs the application's commands on one worker thread and the plugin commands on another.
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "shell/folders.hpp"
#include "shell/plugin_list.hpp"
#include "shell/save_dialog.hpp"
#include "shell/state_registry.hpp"
#include "support/answer_text.hpp"
#include "support/last_failure.hpp"

namespace shell {

using Json = nlohmann::json;

// A command's answer: JSON text, whole or in batches, with its delivery, or a rejection text
// (support/answer_text.hpp). A command may choose its own key order (nlohmann::ordered_json) or
// write its text itself.
using support::Answer;
using support::AnswerText;

// The answer that is `value`'s text; text that is not UTF-8 is written with replacement
// characters instead of failing.
AnswerText json_answer(const nlohmann::json& value);
AnswerText json_answer(const nlohmann::ordered_json& value);

struct Request {
  std::string command;
  Json args = Json::object();
  std::string window_label = "main";
  std::string webview_label = "main";
  voluk::config::Origin origin = voluk::config::Origin::Local;
};

class App;
class CommandWorker;  // shell/command_worker.hpp

// A plugin answers its own commands (the part after "plugin:<name>|"); nullopt means it has
// no such command.
struct Plugin {
  std::string name;
  std::function<std::optional<Answer>(App&, std::string_view command, const Json& args)> invoke;
};

// The application's own command handler; nullopt means "not handled".
using CommandHandler =
    std::function<std::optional<Answer>(App&, std::string_view command, const Json& args)>;
using SetupHook = std::function<std::expected<void, std::string>(App&)>;

class Builder {
 public:
  // A later registration of the same name replaces the earlier one (and goes to the end).
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // An error when the command worker cannot be started.
  std::expected<std::unique_ptr<App>, std::string> build(voluk::config::AppContext context);

 private:
  PluginList plugins_;
  SetupHook setup_;
  CommandHandler handler_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const voluk::config::AppContext& context() const { return context_; }
  std::vector<std::string> plugin_names() const { return plugins_.names(); }

  // Runs the setup hook once; later calls return the first result.
  std::expected<void, std::string> run_setup();

  // Queues a command for its worker (plugin commands and the application's commands each have
  // one, each in arrival order); `done` runs on that worker thread with the answer.
  void dispatch(Request request, std::function<void(Answer)> done);
  // Queues a command and waits for its answer (for transport threads; never the worker).
  Answer call(Request request);
  // For the developer, never sent: why the last command answered "Other" failed (the
  // exception's text, after the command and a colon); empty while none has. Each such cause is
  // also written as one line on standard error when it is kept.
  std::string last_failure() const { return failures_->text(); }
  // The record of it, which the application's own state shares.
  const std::shared_ptr<support::LastFailure>& failure_record() const { return failures_; }

  // Registers `value` unless a value of that type is already registered; true when stored
  // (shell/state_registry.hpp).
  template <class T>
  bool manage(T value) {
    return states_.manage(std::move(value));
  }
  template <class T>
  T* state() const {
    return states_.state<T>();
  }

  // The per-user data folder: $XDG_DATA_HOME (or ~/.local/share) joined with the identifier.
  std::expected<std::filesystem::path, std::string> data_dir() const { return folders_.data_dir(); }
  // The folder of the shipped resources (holds db/commands.db).
  std::expected<std::filesystem::path, std::string> resource_dir() const {
    return folders_.resource_dir();
  }

  // The save dialog of the running transport; without one the dialog plugin refuses. A path it
  // returns is admitted: the file plugin writes only those (shell/save_dialog.hpp).
  void set_save_dialog(SaveDialog dialog) { dialogs_.set(std::move(dialog)); }
  std::expected<std::optional<std::filesystem::path>, std::string> save_dialog(
      const SaveDialogOptions& options) {
    return dialogs_.ask(options);
  }
  bool path_admitted(const std::filesystem::path& path) const { return dialogs_.admitted(path); }

 private:
  friend class Builder;
  App(voluk::config::AppContext context, PluginList plugins, SetupHook setup,
      CommandHandler handler);
  Answer run_command(const Request& request);

  voluk::config::AppContext context_;
  PluginList plugins_;
  SetupHook setup_;
  CommandHandler handler_;
  std::once_flag setup_once_;
  std::expected<void, std::string> setup_result_;

  std::shared_ptr<support::LastFailure> failures_ = std::make_shared<support::LastFailure>();

  StateRegistry states_;
  Folders folders_;
  SaveDialogHost dialogs_;

  std::unique_ptr<CommandWorker> worker_;         // the application's commands
  std::unique_ptr<CommandWorker> plugin_worker_;  // stopped first
};

}  // namespace shell
