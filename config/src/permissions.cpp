// The page's command grants and the admission rule that checks a call.
#include "config/permissions.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace voluk::config {

namespace {

struct PluginGrants {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// Granted whether or not the page calls them; the shell provides only those it uses.
const std::array<PluginGrants, 13>& granted_commands() {
  // Built once on the first call and then reused; the 13 rows hold 107 command names in all.
  static const std::array<PluginGrants, 13> grants{{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        "shell_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file",
        "read_text_file_lines", "read_text_file_lines_next", "write", "write_file",
        "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"sql", {"close", "execute", "load", "select"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  }};
  return grants;
}

// A grant applies only when its origin equals the caller's and at least one web-view pattern
// matches the web-view label or one window pattern matches the window label. An empty pattern list
// matches nothing, so the grants of permission_table, which have no web-view patterns, are decided
// by the window label alone.
bool applies(const CommandGrant& grant, const Caller& caller) {
  if (grant.origin != caller.origin) return false;
  auto matches = [](const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return glob_match(p, label); });
  };
  return matches(grant.webview_patterns, caller.webview_label) ||
         matches(grant.window_patterns, caller.window_label);
}

}  // namespace

PermissionTable permission_table() {
  PermissionTable table;
  // Each plugin command becomes one "plugin:<plugin>|<command>" key with a single grant for window
  // "main", local origin and no scope. A command listed twice under one plugin would add a second
  // grant to the same key.
  for (const auto& plugin : granted_commands()) {
    for (auto command : plugin.commands) {
      table.allowed[plugin_command_name(plugin.plugin, command)].push_back(
          CommandGrant{{"main"}, {}, Origin::Local, std::nullopt});
    }
  }
  table.plugin_scopes["fs"] = PluginScope{};
  return table;
}

std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto bar = name.find('|');
  // A name with the prefix but no '|' is still a plugin command, with the whole rest as plugin and
  // an empty command: "plugin:sql" gives plugin "sql".
  if (bar == std::string_view::npos) return PluginCommand{name, {}};
  return PluginCommand{name.substr(0, bar), name.substr(bar + 1)};
}

std::string plugin_command_name(std::string_view plugin, std::string_view command) {
  std::string name = "plugin:";
  name += plugin;
  name += '|';
  name += command;
  return name;
}

AdmissionResult admit(const PermissionTable& table, std::string_view command,
                      const Caller& caller) {
  // Names without the plugin prefix skip every check unless checks_app_commands is set. After
  // that, a denied entry refuses by exact name alone, before the caller or the allowed grants are
  // looked at.
  if (!split_plugin_command(command) && !table.checks_app_commands) {
    return {Admission::AppCommand, {}};
  }
  if (table.denied.contains(command)) return {Admission::NotAllowed, {}};
  AdmissionResult result;
  // Names match exactly and case-sensitively, so "plugin:SQL|load" finds no entry. The result
  // carries only the grants that apply to this caller, and none means NotAllowed.
  if (const auto found = table.allowed.find(command); found != table.allowed.end()) {
    for (const auto& grant : found->second) {
      if (applies(grant, caller)) result.grants.push_back(grant);
    }
  }
  result.kind = result.grants.empty() ? Admission::NotAllowed : Admission::Granted;
  return result;
}

std::string not_allowed_text(std::string_view command) {
  // For example, "plugin:fs|remove" gives "plugin:fs|remove not allowed".
  return std::string(command) + " not allowed";
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last '*': linear in practice.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  // On a mismatch the matcher returns to just after the last '*' and lets that star swallow one
  // more text character. For "a*b*c" against "axxbyy", the second star keeps absorbing until the
  // text ends, the pattern still holds "c", and the match fails.
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match the empty rest, which is why "*" matches "". An empty pattern matches
  // only empty text.
  return p == pattern.size();
}

}  // namespace voluk::config
