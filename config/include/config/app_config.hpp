#pragma once
// The compiled-in application configuration and the context the shell runs the program from.
// Nothing here is read from a file, the command line or the environment.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"
#include "web/assets.hpp"

namespace voluk::config {

inline constexpr std::string_view product_name = "Voluk";
inline constexpr std::string_view version_text = "0.1.0";
// Names the per-user folders; two builds with different identifiers keep separate data.
inline constexpr std::string_view identifier = "io.github.volukdevteam";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH" with decimal numbers without leading zeros; nothing else.
std::optional<SemVer> parse_semver(std::string_view text);

// The configuration's one window. Every field not listed takes the shell's default.
struct AppWindow {
  std::string label = "main";
  std::string url = "index.html";  // stands for the root of the page's origin
  std::string title = std::string(product_name);
  double width = 800;
  double height = 600;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool shadow = true;
  bool centered = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool transparent = false;
  bool drag_drop = true;
  bool devtools = false;
  bool incognito = false;
  bool zoom_hotkeys = false;
};

struct BuildConfig {
  std::string frontend_dist = "../build";
  std::string dev_url = "http://localhost:5173";  // development builds only
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: no content-security header is sent
  bool freeze_prototype = false;
  bool asset_protocol = false;  // local files cannot be loaded by URL
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<AppWindow> windows;
  BuildConfig build;
  std::vector<std::string> icons;
  SecurityConfig security;
  bool with_global_api = false;  // the page carries its own bridge client
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
};

// 32 x 32 pixels, 8-bit RGBA, rows top to bottom.
struct WindowIcon {
  static constexpr int size = 32;
  std::array<std::uint8_t, size * size * 4> rgba{};
};

// The compressed page files the program carries.
struct AssetRecord {
  std::span<const EmbeddedAsset> assets;
};

struct AppContext {
  AppConfig config;
  AssetRecord assets;
  PackageInfo package;
  WindowIcon icon;
  PermissionTable permissions;
};

enum class ContextError { BadVersion, BadDevUrl, BadWindowPattern };
std::string_view message(ContextError error);

// Built once at start; the compiled-in values always pass.
std::expected<AppContext, ContextError> create_app_context(AssetRecord assets);

// The record of the program's own page table.
AssetRecord embedded_asset_record() noexcept;

WindowIcon default_window_icon();

}  // namespace voluk::config
