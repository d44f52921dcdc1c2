#pragma once
// The application shell: a builder with a plugin registry and a setup hook, the state
// registry, and one command dispatcher that runs the application's commands on one worker
// thread and the plugin commands on another.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/app_config.hpp"

namespace shell {

using Json = nlohmann::json;

// A command's successful answer, kept as JSON text so that a command may choose its own key
// order (nlohmann::ordered_json) or write its text itself (Reply::raw).
struct Reply {
  std::string json = "null";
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

struct SaveDialogOptions {
  std::string default_path;  // proposed file name, may be empty
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};
// The chosen path, nullopt when the user cancelled, or an error text.
using SaveDialog = std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
    const SaveDialogOptions&)>;

class Builder {
 public:
  // A later registration of the same name replaces the earlier one (and goes to the end).
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // An error when the command worker cannot be started.
  std::expected<std::unique_ptr<App>, std::string> build(voluk::config::AppContext context);

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const voluk::config::AppContext& context() const { return context_; }
  std::vector<std::string> plugin_names() const;

  // Runs the setup hook once; later calls return the first result.
  std::expected<void, std::string> run_setup();

  // Queues a command for its worker (plugin commands and the application's commands each have
  // one, each in arrival order); `done` runs on that worker thread with the answer.
  void dispatch(Request request, std::function<void(Answer)> done);
  // Queues a command and waits for its answer (for transport threads; never the worker).
  Answer call(Request request);

  // Registers `value` unless a value of that type is already registered; true when stored.
  template <class T>
  bool manage(T value) {
    std::lock_guard lock(state_mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)))
        .second;
  }
  // The same for a type that cannot move (one holding a mutex): built in place when absent.
  template <class T, class... Args>
  bool emplace_state(Args&&... args) {
    std::lock_guard lock(state_mutex_);
    const auto key = std::type_index(typeid(T));
    if (states_.contains(key)) return false;
    states_.emplace(key, std::make_shared<T>(std::forward<Args>(args)...));
    return true;
  }
  template <class T>
  T* state() const {
    std::lock_guard lock(state_mutex_);
    const auto found = states_.find(std::type_index(typeid(T)));
    return found == states_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

  // The per-user data folder: $XDG_DATA_HOME (or ~/.local/share) joined with the identifier.
  std::expected<std::filesystem::path, std::string> data_dir() const;
  // The folder of the shipped resources (holds db/commands.db).
  std::expected<std::filesystem::path, std::string> resource_dir() const;

  // The save dialog of the running transport; without one the dialog plugin refuses.
  void set_save_dialog(SaveDialog dialog);
  std::expected<std::optional<std::filesystem::path>, std::string> save_dialog(
      const SaveDialogOptions& options);
  // Paths the save dialog returned in this run: the only ones the file plugin writes.
  void admit_path(const std::filesystem::path& path);
  bool path_admitted(const std::filesystem::path& path) const;

 private:
  friend class Builder;
  struct Worker;
  App(voluk::config::AppContext context, std::vector<Plugin> plugins, SetupHook setup,
      CommandHandler handler);
  Answer run_command(const Request& request);

  voluk::config::AppContext context_;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
  std::once_flag setup_once_;
  std::expected<void, std::string> setup_result_;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

  mutable std::mutex dialog_mutex_;
  SaveDialog save_dialog_;
  std::vector<std::filesystem::path> admitted_paths_;

  std::unique_ptr<Worker> worker_;         // the application's commands
  std::unique_ptr<Worker> plugin_worker_;  // last: stopped first
};

}  // namespace shell
