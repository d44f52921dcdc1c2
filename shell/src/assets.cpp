// Serving the embedded page: path normalisation, lookup, content types.
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Signature {
  std::string_view magic;
  std::size_t offset;
  std::string_view type;
};

// Signatures of the file kinds a page build may hold.
constexpr std::array<Signature, 9> signatures{{
    {"\x89PNG\r\n\x1a\n", 0, "image/png"},
    {"\xff\xd8\xff", 0, "image/jpeg"},
    {"GIF87a", 0, "image/gif"},
    {"GIF89a", 0, "image/gif"},
    {"WEBP", 8, "image/webp"},
    {std::string_view("\0\0\1\0", 4), 0, "image/vnd.microsoft.icon"},
    {"wOF2", 0, "font/woff2"},
    {"wOFF", 0, "font/woff"},
    {std::string_view("\0asm", 4), 0, "application/wasm"},
}};

// The last extension of the path's last segment, with its dot; "" when it has none.
std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

std::string_view extension_type(std::string_view path) {
  const auto ext = extension_of(path);
  if (ext.empty()) return {};
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  return {};
}

using Table = std::span<const voluk::config::EmbeddedAsset>;

// The entry filed under `key`, or the table's end.
Table::iterator find_entry(Table table, std::string_view key) {
  const auto found = std::lower_bound(
      table.begin(), table.end(), key,
      [](const voluk::config::EmbeddedAsset& a, std::string_view k) { return a.path < k; });
  return found != table.end() && found->path == key ? found : table.end();
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> decode_brotli(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  constexpr std::size_t piece = 4096;
  std::string out;
  out.reserve(stream.size());
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  std::array<std::uint8_t, piece> buffer;
  for (;;) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), piece - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not one complete stream.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream cut short
  }
}

std::string normalize_asset_path(std::string_view url_path) {
  url_path = url_path.substr(0, url_path.find_first_of("?#"));
  if (url_path.ends_with('/')) url_path.remove_suffix(1);
  std::string path = percent_decode(url_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return path;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  if (path.ends_with(".svg")) return "image/svg+xml";
  for (const auto& s : signatures) {
    if (bytes.size() >= s.offset + s.magic.size() &&
        bytes.substr(s.offset, s.magic.size()) == s.magic) {
      if (s.offset == 8 && bytes.substr(0, 4) != "RIFF") continue;
      return std::string(s.type);
    }
  }
  if (const auto type = extension_type(path); !type.empty()) return std::string(type);
  return "application/octet-stream";
}

AssetCache::AssetCache(std::span<const voluk::config::EmbeddedAsset> table)
    : table_(table), decoded_(table.size()) {}

std::optional<SharedAsset> AssetCache::serve(std::string_view url_path) {
  const std::string path = normalize_asset_path(url_path);
  // A path that names a file is that file or nothing: a page in its place would be read as the
  // file's type. The page's own routes (no extension) fall back to their document.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  const std::size_t tried = extension_of(path).empty() ? std::size(candidates) : 1;
  for (const auto& key : std::span(candidates).first(tried)) {
    const auto found = find_entry(table_, key);
    if (found == table_.end()) continue;
    auto& bytes = decoded_[static_cast<std::size_t>(found - table_.begin())];
    if (!bytes) {
      auto decoded = decode_brotli(found->brotli);
      bytes = decoded ? std::make_shared<const std::string>(std::move(*decoded)) : nullptr;
    }
    if (!*bytes) continue;
    std::string type = content_type_for(path, **bytes);
    // A path of no known kind that fell back to a document is still served as one.
    if (type == "application/octet-stream") {
      if (const auto fallback = extension_type(key); !fallback.empty()) type = fallback;
    }
    return SharedAsset{found->brotli, *bytes, std::move(type)};
  }
  return std::nullopt;
}

}  // namespace shell
