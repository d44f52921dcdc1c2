#pragma once
// Which commands the page may call: the grants as data, and the admission rule that checks a
// request's command name, window label, web-view label and origin against them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voluk::config {

// Local: the page came from the program's own embedded assets.
enum class Origin { Local, Remote };

struct CommandGrant {
  std::vector<std::string> window_patterns;   // glob patterns over the window label
  std::vector<std::string> webview_patterns;  // glob patterns over the web-view label
  Origin origin = Origin::Local;
  std::optional<std::uint64_t> scope;  // key into PermissionTable::command_scopes
};

struct PluginScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::uint64_t, PluginScope> command_scopes;
  std::map<std::string, PluginScope, std::less<>> plugin_scopes;
  bool checks_app_commands = false;
};

// The grants of the window "main": 107 plugin commands of 13 plugins, local page only.
PermissionTable permission_table();

// Plugin commands travel as "plugin:<plugin>|<command>"; every other name is an app command.
struct PluginCommand {
  std::string_view plugin;
  std::string_view command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view name);
std::string plugin_command_name(std::string_view plugin, std::string_view command);

struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  Origin origin = Origin::Local;
};

enum class Admission { AppCommand, Granted, NotAllowed };
struct AdmissionResult {
  Admission kind = Admission::NotAllowed;
  std::vector<CommandGrant> grants;  // the grants that apply, for a granted plugin command
};
AdmissionResult admit(const PermissionTable& table, std::string_view command, const Caller& caller);

// The refusal text of a command that no grant admits.
std::string not_allowed_text(std::string_view command);

// '*' matches any run of characters, '?' one character; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace voluk::config
