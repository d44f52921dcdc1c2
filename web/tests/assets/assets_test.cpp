// The generated asset table against the page folder it was made from.
#include "web/assets.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Decodes one Brotli stream, draining output in 4096-byte chunks until the decoder stops asking
// for more room; it yields nullopt unless decoding succeeds and every input byte is used, so
// trailing bytes after a valid stream count as failure.
std::optional<std::string> decode(std::span<const unsigned char> stream) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  size_t in_left = stream.size();
  const uint8_t* in = stream.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[4096];
    size_t out_left = sizeof buffer;
    uint8_t* next = buffer;
    result = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next, nullptr);
    // The decoder lowers out_left as it writes, so the difference is this round's output.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - out_left);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0) return std::nullopt;
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EmbeddedAssets, SortedByPathWithoutDuplicates) {
  const auto table = voluk::config::embedded_assets();
  // Strict less-than between neighbours proves order and uniqueness together: two equal paths
  // fail.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path) << i;
}

TEST(EmbeddedAssets, EveryBuiltFileDecodesToItsBytes) {
  const fs::path page = VOLUK_PAGE_DIR;
  const auto table = voluk::config::embedded_assets();
  // Without a built page the table must be empty.
  if (!VOLUK_WEB_BUILT) {
    EXPECT_TRUE(table.empty());
    return;
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(page))
    if (entry.is_regular_file())
      files.push_back(entry.path().lexically_relative(page).generic_string());
  // Sorting lines files up index by index with the table, whose order the test above checks.
  std::sort(files.begin(), files.end());
  ASSERT_TRUE(std::binary_search(files.begin(), files.end(), "index.html"));
  ASSERT_EQ(files.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    ASSERT_EQ(table[i].path, files[i]);
    const auto bytes = decode(table[i].brotli);
    ASSERT_TRUE(bytes.has_value()) << files[i];
    EXPECT_EQ(*bytes, read_file(page / files[i])) << files[i];
  }
}

}  // namespace
