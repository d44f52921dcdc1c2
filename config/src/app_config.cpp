// The compiled-in application configuration and the run context.
#include "config/app_config.hpp"

#include <charconv>
#include <cmath>

namespace voluk::config {

namespace {

// Accepts one decimal component. Empty text and a leading zero are refused ("0" passes, "01" does
// not). from_chars for an unsigned type takes no sign, so "-1" fails, and a value beyond the
// uint64 range returns an error code. The end check refuses trailing text such as "1x".
std::optional<std::uint64_t> parse_component(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An http(s) address with a non-empty host; enough for the development-server setting.
bool is_http_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.starts_with(scheme)) {
      const auto rest = url.substr(scheme.size());
      const auto host = rest.substr(0, rest.find_first_of(":/?#"));
      return !host.empty();
    }
  }
  return false;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  const auto first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = parse_component(text.substr(0, first));
  const auto minor = parse_component(text.substr(first + 1, second - first - 1));
  const auto patch = parse_component(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return SemVer{*major, *minor, *patch};
}

std::string_view message(ContextError error) {
  switch (error) {
    case ContextError::BadVersion:
      return "the version is not a semantic version";
    case ContextError::BadDevUrl:
      return "the development-server address is not a URL";
    case ContextError::BadWindowPattern:
      return "a window pattern of the permissions is empty";
  }
  // Reached only for a value outside the three enumerators.
  return "unknown configuration error";
}

WindowIcon default_window_icon() {
  // A dark-blue disc with a light trace across it, drawn here so the icon needs no file.
  WindowIcon icon;
  constexpr int n = WindowIcon::size;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      auto* px = &icon.rgba[static_cast<std::size_t>((y * n + x) * 4)];
      // Pixel centres sit at +0.5, so the disc has centre (16, 16) and radius 15. At x = 16 the
      // trace row is 16 − 6·sin(7.425) ≈ 10.55, so rows 9 to 11 of that column are painted light.
      const double dx = x + 0.5 - n / 2.0, dy = y + 0.5 - n / 2.0;
      const bool inside = dx * dx + dy * dy <= (n / 2.0 - 1) * (n / 2.0 - 1);
      const double trace = n / 2.0 - 6.0 * std::sin((x + 0.5) * 0.45);
      const bool on_trace = inside && std::abs(y + 0.5 - trace) < 1.6;
      px[0] = on_trace ? 0xf2 : 0x1f;
      px[1] = on_trace ? 0xf2 : 0x3b;
      px[2] = on_trace ? 0xf2 : 0x73;
      px[3] = inside ? 0xff : 0x00;
    }
  }
  return icon;
}

// The checks run in this order and the first failure returns at once, so a context is either
// complete or not produced. Only the window patterns of the allowed grants are checked, not
// web-view patterns or denied entries.
std::expected<AppContext, ContextError> create_app_context(AssetRecord assets) {
  AppContext context;
  AppConfig& config = context.config;
  config.product_name = std::string(product_name);
  config.version = std::string(version_text);
  config.identifier = std::string(identifier);
  config.windows.push_back(AppWindow{});
  if (!is_http_url(config.build.dev_url)) return std::unexpected(ContextError::BadDevUrl);
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};

  const auto version = parse_semver(config.version);
  if (!version) return std::unexpected(ContextError::BadVersion);
  context.package = PackageInfo{std::string(product_name), *version, "team@voluk.example.org",
                                "Electrophisiology application for offline data analysis"};

  context.permissions = permission_table();
  for (const auto& [name, grants] : context.permissions.allowed) {
    for (const auto& grant : grants) {
      for (const auto& pattern : grant.window_patterns) {
        if (pattern.empty()) return std::unexpected(ContextError::BadWindowPattern);
      }
    }
  }
  context.icon = default_window_icon();
  // The record holds a span, so the asset table it views must outlive the context.
  context.assets = assets;
  return context;
}

AssetRecord embedded_asset_record() noexcept {
  return AssetRecord{embedded_assets()};
}

}  // namespace voluk::config
