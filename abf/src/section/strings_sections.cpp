// Reading the strings section: the zero-separated texts of the recording.
#include "abf/strings_sections.hpp"

#include <cstdint>

namespace abf {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes UTF-8, replacing each maximal invalid subpart by U+FFFD (the Unicode
// recommendation, as lossy decoders commonly do).
std::u32string decode_lossy(const std::uint8_t* p, std::size_t n) {
  std::u32string out;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(replacement);
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len; ++k) {
      if (i + k >= n) break;
      const std::uint8_t c = p[i + k];
      const std::uint8_t l = k == 1 ? lo : 0x80;
      const std::uint8_t h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k == len) {
      out.push_back(cp);
    } else {
      out.push_back(replacement);  // the valid prefix is one subpart
    }
    i += k;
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
