// Request paths and stored streams are outside input: serving must never crash on either.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The input is both a damaged stream stored under every key and the requested path.
  const voluk::config::EmbeddedAsset table[] = {
      {"a.js", {data, size}},
      {"index.html", {data, size}},
  };
  const auto served = shell::AssetCache(table).serve(input);
  if (served && (served->content_type.empty() || !served->body)) __builtin_trap();
  (void)shell::normalize_asset_path(input);
  return 0;
}
