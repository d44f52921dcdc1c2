#pragma once
// Serving the embedded page: URL path normalisation, lookup with fallbacks to "index.html" for
// paths without a file extension, Brotli decoding and the content type.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/assets.hpp"

namespace shell {

// "%" and two hexadecimal digits become that byte; everything else is kept as it is.
std::string percent_decode(std::string_view text);

// The decoded bytes, or nullopt when the stream is not valid Brotli.
std::optional<std::string> decode_brotli(std::span<const unsigned char> stream);

// The URL path (query and fragment allowed, left undecoded) as the table key it asks for:
// one trailing "/" off, percent escapes decoded, the leading "/" off, "" as "index.html".
std::string normalize_asset_path(std::string_view url_path);

// "image/svg+xml" for ".svg", then a known file signature, then the path's last extension.
std::string content_type_for(std::string_view path, std::string_view bytes);

// The answer to a request for an embedded file, its bytes shared rather than copied: the stored
// stream (valid as long as the table) and the decoded bytes.
struct SharedAsset {
  std::span<const unsigned char> brotli;
  std::shared_ptr<const std::string> body;
  std::string content_type;
};

// Serves a table, each entry decoded once, on its first request, and kept: later requests cost
// no decoding and no copy. For one thread at a time.
class AssetCache {
 public:
  explicit AssetCache(std::span<const voluk::config::EmbeddedAsset> table);
  // The answer to a request for `url_path`; nullopt when a path with a file extension names no
  // entry that decodes, or when the fallback "index.html" itself is missing.
  std::optional<SharedAsset> serve(std::string_view url_path);

 private:
  std::span<const voluk::config::EmbeddedAsset> table_;
  // By entry: not decoded yet, or its bytes (null when the stream is not valid Brotli).
  std::vector<std::optional<std::shared_ptr<const std::string>>> decoded_;
};

}  // namespace shell
