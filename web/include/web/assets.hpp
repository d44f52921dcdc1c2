#pragma once
// The page's files, compiled into the program: one Brotli stream (quality 11) per file of the
// page's build output, keyed by its URL path without the leading slash ("index.html").
// The table is generated at build time by web/CMakeLists.txt (target voluk_assets); a build
// without the page (VOLUK_WEB=OFF) has an empty table. It lives in the configuration's
// namespace because the application context carries it as its asset record.
#include <span>
#include <string_view>

namespace voluk::config {

struct EmbeddedAsset {
  std::string_view path;                  // "index.html", "_app/immutable/..."
  std::span<const unsigned char> brotli;  // compressed contents
};

// The whole table, sorted by path. Looking it up allocates nothing.
std::span<const EmbeddedAsset> embedded_assets() noexcept;

}  // namespace voluk::config
