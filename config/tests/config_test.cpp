// Tests of the configuration, the permission table and admission.
#include <gtest/gtest.h>

#include <set>

#include "config/app_config.hpp"
#include "config/permissions.hpp"

namespace {

using namespace voluk::config;

TEST(AppContext, IdentityWindowAndPackage) {
  const auto context = create_app_context(AssetRecord{});
  // The streamed message is evaluated only when the assertion fails, so error() is read only when
  // there is no value.
  ASSERT_TRUE(context.has_value()) << message(context.error());
  const AppConfig& config = context->config;
  EXPECT_EQ(config.product_name, "Voluk");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(context->package.version, (SemVer{0, 1, 0}));
  EXPECT_EQ(context->package.name, "Voluk");
  EXPECT_EQ(context->package.description,
            "Electrophisiology application for offline data analysis");
  // The lengths pin the package text exactly, including the authors field, whose content is not
  // compared.
  EXPECT_EQ(context->package.description.size(), 55u);
  EXPECT_EQ(context->package.authors.size(), 22u);

  // Reverse-domain identifier: three non-empty labels, 22 characters.
  EXPECT_EQ(config.identifier.size(), 22u);
  const auto first = config.identifier.find('.');
  const auto second = config.identifier.find('.', first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(config.identifier.find('.', second + 1), std::string::npos);
  // These three checks make each of the three dot-separated labels non-empty: the first dot is not
  // at 0, the two dots are not adjacent, and the last dot is not the final character.
  EXPECT_GT(first, 0u);
  EXPECT_GT(second, first + 1);
  EXPECT_LT(second + 1, config.identifier.size());

  ASSERT_EQ(config.windows.size(), 1u);
  const AppWindow& w = config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Voluk");
  EXPECT_EQ(w.width, 800.0);
  EXPECT_EQ(w.height, 600.0);
  EXPECT_TRUE(w.visible && w.focused && w.resizable && w.maximizable && w.minimizable &&
              w.closable && w.decorated && w.shadow && w.drag_drop);
  EXPECT_FALSE(w.centered || w.fullscreen || w.maximized || w.always_on_top || w.transparent ||
               w.devtools || w.incognito || w.zoom_hotkeys);

  EXPECT_FALSE(config.security.csp.has_value());
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_FALSE(config.security.asset_protocol);
  EXPECT_FALSE(config.with_global_api);
  EXPECT_EQ(config.build.frontend_dist, "../build");
  EXPECT_EQ(config.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                    "icons/128x128@2x.png", "icons/icon.icns",
                                                    "icons/icon.ico"}));
  // 32 × 32 pixels × 4 channels = 4096 bytes. The second check relies on default_window_icon
  // producing the same bytes on every call.
  EXPECT_EQ(context->icon.rgba.size(), 4096u);
  EXPECT_EQ(context->icon.rgba, default_window_icon().rgba);
}

TEST(SemVer, ParsesOnlyThreeDecimalComponents) {
  const std::pair<const char*, std::optional<SemVer>> cases[] = {
      {"0.1.0", SemVer{0, 1, 0}}, {"10.20.30", SemVer{10, 20, 30}}, {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},  {"01.2.3", std::nullopt},         {"1.2.x", std::nullopt},
      {"", std::nullopt},         {"1..3", std::nullopt},           {"-1.2.3", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_semver(text), expected) << text;
  }
}

TEST(PermissionTable, GrantsPluginCommandsToMainOnly) {
  const PermissionTable table = permission_table();
  // 107 is the sum of the 13 plugins' lists (7, 3, 4, 11, 5, 22, 8, 1, 1, 4, 11, 4, 26). Since map
  // keys are unique, this also shows that no name repeats.
  EXPECT_EQ(table.allowed.size(), 107u);
  std::set<std::string> plugins;
  for (const auto& [name, grants] : table.allowed) {
    const auto split = split_plugin_command(name);
    ASSERT_TRUE(split.has_value()) << name;
    plugins.insert(std::string(split->plugin));
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webview_patterns.empty());
    EXPECT_EQ(grants[0].origin, Origin::Local);
    EXPECT_FALSE(grants[0].scope.has_value());
  }
  EXPECT_EQ(plugins.size(), 13u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  ASSERT_EQ(table.plugin_scopes.size(), 1u);
  const auto& fs = table.plugin_scopes.at("fs");
  EXPECT_TRUE(fs.allow.empty() && fs.deny.empty());
  EXPECT_FALSE(table.checks_app_commands);
}

struct AdmissionCase {
  const char* command;
  const char* window;
  Origin origin;
  Admission expected;
};

TEST(Admission, ChecksNameWindowAndOrigin) {
  const PermissionTable table = permission_table();
  // "main2" and "mai" fail because a pattern must match the whole label, and Remote fails the
  // origin check. "fs|remove" and "window|set_title" are not granted, the cased names miss the
  // exact-match lookup, and "plugin:sql" counts as a plugin command with no entry. "eval" is an
  // app command for any caller while checks_app_commands is off.
  const AdmissionCase cases[] = {
      {"plugin:sql|load", "main", Origin::Local, Admission::Granted},
      {"plugin:sql|select", "main", Origin::Local, Admission::Granted},
      {"plugin:dialog|save", "main", Origin::Local, Admission::Granted},
      {"plugin:fs|write_text_file", "main", Origin::Local, Admission::Granted},
      {"plugin:sql|load", "main2", Origin::Local, Admission::NotAllowed},
      {"plugin:sql|load", "mai", Origin::Local, Admission::NotAllowed},
      {"plugin:sql|load", "main", Origin::Remote, Admission::NotAllowed},
      {"plugin:fs|remove", "main", Origin::Local, Admission::NotAllowed},
      {"plugin:window|set_title", "main", Origin::Local, Admission::NotAllowed},
      {"plugin:SQL|load", "main", Origin::Local, Admission::NotAllowed},
      {"plugin:sql|LOAD", "main", Origin::Local, Admission::NotAllowed},
      {"plugin:sql", "main", Origin::Local, Admission::NotAllowed},
      {"eval", "main", Origin::Local, Admission::AppCommand},
      {"eval", "other", Origin::Remote, Admission::AppCommand},
      {"evaluate", "main", Origin::Local, Admission::AppCommand},
  };
  for (const auto& c : cases) {
    // The web-view label is empty. The table's grants have no web-view patterns, so only the
    // window label decides.
    const auto result = admit(table, c.command, Caller{c.window, "", c.origin});
    EXPECT_EQ(result.kind, c.expected) << c.command << " from " << c.window;
    // Grants come back exactly when the call is granted.
    EXPECT_EQ(result.grants.empty(), c.expected != Admission::Granted) << c.command;
  }
}

TEST(Admission, DeniedWinsAndAppCommandsCanBeChecked) {
  PermissionTable table = permission_table();
  // The denied entry refuses the call even though the allowed grant for "main" would apply;
  // Caller's origin defaults to Local.
  table.denied["plugin:sql|load"] = {CommandGrant{{"*"}, {}, Origin::Local, std::nullopt}};
  EXPECT_EQ(admit(table, "plugin:sql|load", Caller{"main", "main"}).kind, Admission::NotAllowed);
  table.checks_app_commands = true;
  // Once app commands are checked, "eval" needs an allowed entry like any plugin command.
  EXPECT_EQ(admit(table, "eval", Caller{"main", "main"}).kind, Admission::NotAllowed);
  table.allowed["eval"] = {CommandGrant{{}, {"m*"}, Origin::Local, std::nullopt}};
  // The window label "x" matches no pattern, but the web-view label "main" matches "m*", which is
  // enough.
  EXPECT_EQ(admit(table, "eval", Caller{"x", "main"}).kind, Admission::Granted);
}

TEST(Glob, WildcardsAndLiterals) {
  // The cases cover full-length matching, case sensitivity, '?' as one character, a star that
  // matches nothing, and backtracking across two stars.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"m*", "main", true},
      {"*", "", true},
      {"m?in", "main", true},
      {"*n", "main", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& [pattern, text, expected] : cases) {
    EXPECT_EQ(glob_match(pattern, text), expected) << pattern << " ~ " << text;
  }
}

TEST(PluginNames, SplitAndJoin) {
  // Joining and splitting are inverse for a name with one '|'; a name without the prefix splits to
  // nothing.
  EXPECT_EQ(plugin_command_name("sql", "load"), "plugin:sql|load");
  const auto split = split_plugin_command("plugin:fs|write_text_file");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->plugin, "fs");
  EXPECT_EQ(split->command, "write_text_file");
  EXPECT_FALSE(split_plugin_command("eval").has_value());
}

}  // namespace
