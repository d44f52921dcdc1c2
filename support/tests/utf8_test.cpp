// UTF-8 decoding against an independent encoder and Unicode's example of maximal subparts.
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string encode(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

TEST(Utf8, DecodesEveryScalarValueAndNothingElse) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string bytes = encode(cp);
    const auto decoded = support::utf8_decode(bytes + "x");
    ASSERT_TRUE(decoded) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(decoded->code_point, cp);
    ASSERT_EQ(decoded->length, bytes.size());
  }
  // Of all 2- and 3-byte strings, exactly the encodings of scalar values are well formed with
  // their full length: the counts tell overlong forms and surrogates apart.
  std::size_t two = 0, three = 0;
  std::string s(3, '\0');
  for (unsigned a = 0x80; a < 0x100; ++a)
    for (unsigned b = 0; b < 0x100; ++b) {
      s[0] = static_cast<char>(a), s[1] = static_cast<char>(b);
      const auto d2 = support::utf8_decode(std::string_view(s).substr(0, 2));
      if (d2 && d2->length == 2) ++two;
      for (unsigned c = 0x80; c < 0xC0; ++c) {
        s[2] = static_cast<char>(c);
        const auto d3 = support::utf8_decode(s);
        if (d3 && d3->length == 3) ++three;
      }
    }
  EXPECT_EQ(two, 0x800u - 0x80u);
  EXPECT_EQ(three, 0x10000u - 0x800u - 0x800u);
}

TEST(Utf8, RefusesIllFormedStarts) {
  const std::vector<std::string> cases = {
      "",
      "\x80",
      "\xC0\xAF",
      "\xC1\xBF",
      "\xE0\x80\xAF",
      "\xED\xA0\x80",
      "\xF0\x80\x80\xAF",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xE2\x82",
      "\xF0\x9F\x98",
      "\xFF",
  };
  for (const auto& bytes : cases) EXPECT_FALSE(support::utf8_decode(bytes)) << bytes.size();
}

TEST(Utf8, MaximalSubpartsFollowUnicodesExample) {
  // <61 F1 80 80 E1 80 C2 62 80 63 80 BF 64> decodes to
  // 61 FFFD FFFD FFFD 62 FFFD 63 FFFD FFFD 64.
  const std::string text = "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64";
  std::u32string out;
  std::string_view rest = text;
  while (!rest.empty()) {
    if (const auto c = support::utf8_decode(rest)) {
      out += c->code_point;
      rest.remove_prefix(c->length);
    } else {
      out += U'\xFFFD';
      rest.remove_prefix(support::utf8_maximal_subpart(rest));
    }
  }
  EXPECT_EQ(out, U"\x61\xFFFD\xFFFD\xFFFD\x62\xFFFD\x63\xFFFD\xFFFD\x64");
  EXPECT_EQ(support::utf8_maximal_subpart(""), 0u);
}

}  // namespace
