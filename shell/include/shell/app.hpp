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

namespace shell {

using Json = nlohmann::json;

// A command's successful answer, kept as JSON text so that a command may choose its own key
// order (nlohmann::ordered_json) or write its text itself (Reply::raw). A large answer may
// carry its text as `json` followed by the batches of pieces that `more` makes when asked,
// in order, so that the whole text never exists at once.
struct Reply {
  // The next batch of pieces; an empty batch ends the text. It may throw; it is called on the
  // command worker, after the command has returned.
  using More = std::function<std::vector<std::string>()>;

  std::string json = "null";
  More more;  // empty: `json` is the whole text

  Reply() = default;
  // Text that is not UTF-8 is written with replacement characters instead of failing.
  Reply(const nlohmann::json& value)
      : json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {}
  Reply(const nlohmann::ordered_json& value)
      : json(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) {}
  static Reply raw(std::string text) {
    Reply reply;
    reply.json = std::move(text);
    return reply;
  }
  static Reply pieces(std::string first, More more) {
    Reply reply = raw(std::move(first));
    reply.more = std::move(more);
    return reply;
  }
  // The whole text, every piece that is still to come joined to `json`.
  std::string text() && {
    if (!more) return std::move(json);
    for (auto batch = more(); !batch.empty(); batch = more()) {
      for (const auto& piece : batch) json += piece;
    }
    more = nullptr;
    return std::move(json);
  }
};

// A success, or a rejection text (sent to the page as a JSON string).
using Answer = std::expected<Reply, std::string>;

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
  // exception's text, after the command and a colon); empty while none has.
  std::string last_failure() const;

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
  void keep_failure(std::string_view command, std::exception_ptr failure);

  voluk::config::AppContext context_;
  PluginList plugins_;
  SetupHook setup_;
  CommandHandler handler_;
  std::once_flag setup_once_;
  std::expected<void, std::string> setup_result_;

  mutable std::mutex failure_mutex_;
  std::string last_failure_;

  StateRegistry states_;
  Folders folders_;
  SaveDialogHost dialogs_;

  std::unique_ptr<CommandWorker> worker_;         // the application's commands
  std::unique_ptr<CommandWorker> plugin_worker_;  // stopped first
};

}  // namespace shell
