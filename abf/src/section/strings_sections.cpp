// Reading the strings section: the zero-separated texts of the recording.
#include "abf/strings_sections.hpp"

#include <cstdint>
#include <string_view>

#include "support/utf8.hpp"

namespace abf {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes UTF-8, replacing each maximal invalid subpart by U+FFFD (the Unicode
// recommendation, as lossy decoders commonly do).
std::u32string decode_lossy(const std::uint8_t* p, std::size_t n) {
  std::u32string out;
  std::string_view rest(reinterpret_cast<const char*>(p), n);
  while (!rest.empty()) {
    if (const auto c = support::utf8_decode(rest)) {
      out.push_back(c->code_point);
      rest.remove_prefix(c->length);
    } else {
      out.push_back(replacement);
      rest.remove_prefix(support::utf8_maximal_subpart(rest));
    }
  }
  return out;
}

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void append_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::expected<std::vector<std::string>, AbfError> read_strings_section(Bytes content,
                                                                       const SectionInfo& section) {
  const std::uint64_t start = section.start();
  if (!fits(content, start, section.entry_size)) {
    return std::unexpected(AbfError::StringsBeyondEnd);
  }
  const std::uint8_t* p = content.data() + start;
  const std::size_t n = section.entry_size;

  std::vector<std::string> texts;
  std::size_t piece = 0;
  for (std::size_t i = 0; i <= n; ++i) {
    if (i < n && p[i] != 0) continue;
    // A piece ends at each zero byte; the bytes after the last one form one more piece.
    const std::u32string decoded = decode_lossy(p + piece, i - piece);
    piece = i + 1;
    if (decoded.empty()) continue;
    std::size_t b = 0, e = decoded.size();
    while (b < e && is_space(decoded[b])) ++b;
    while (e > b && is_space(decoded[e - 1])) --e;
    std::string text;
    for (std::size_t k = b; k < e; ++k) append_utf8(text, decoded[k]);
    texts.push_back(std::move(text));
  }
  if (texts.size() < 3) return std::unexpected(AbfError::TooFewStrings);
  texts.erase(texts.begin(), texts.begin() + 3);
  return texts;
}

}  // namespace abf
