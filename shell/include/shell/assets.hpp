#pragma once
// Serving the embedded page: URL path normalisation, lookup with fallbacks to "index.html",
// Brotli decoding and the content type.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "web/assets.hpp"

namespace shell {

struct ServedAsset {
  std::string body;
  std::string content_type;
};

// "%" and two hexadecimal digits become that byte; everything else is kept as it is.
std::string percent_decode(std::string_view text);

// The decoded bytes, or nullopt when the stream is not valid Brotli.
std::optional<std::string> decode_brotli(std::span<const unsigned char> stream);

// A table entry's decoded bytes; nullopt when the key is absent or does not decode.
std::optional<std::string> lookup_asset(std::span<const voluk::config::EmbeddedAsset> table,
                                        std::string_view key);

// The URL path (query and fragment allowed, left undecoded) as the table key it asks for:
// one trailing "/" off, percent escapes decoded, the leading "/" off, "" as "index.html".
std::string normalize_asset_path(std::string_view url_path);

// "image/svg+xml" for ".svg", then a known file signature, then the path's last extension.
std::string content_type_for(std::string_view path, std::string_view bytes);

// The answer to a request for `url_path`; nullopt only when "index.html" itself is missing.
std::optional<ServedAsset> serve_asset(std::span<const voluk::config::EmbeddedAsset> table,
                                       std::string_view url_path);

}  // namespace shell
