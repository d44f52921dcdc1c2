// The string list: splitting at zero bytes, lossy UTF-8, Unicode trimming, dropping three.
#include <gtest/gtest.h>

#include "abf/strings_sections.hpp"

namespace {

std::expected<std::vector<std::string>, abf::AbfError> strings_of(const std::string& region) {
  // The region starts at block 1; block 0 is filler.
  std::vector<std::uint8_t> content(512, 0xEE);
  content.insert(content.end(), region.begin(), region.end());
  const abf::SectionInfo s{1, static_cast<std::uint32_t>(region.size()), 1};
  return abf::read_strings_section(abf::Bytes(content.data(), content.size()), s);
}

TEST(StringList, SplitDecodeTrimAndDrop) {
  using S = std::string;
  struct Case {
    S region;
    std::vector<S> want;
  };
  const S pre("a\0b\0c\0", 6);  // three texts that are dropped
  const Case cases[] = {
      {S("\0\0A\0 B \0C\0D\0pA\0", 15), {"D", "pA"}},
      // The bytes after the last zero byte are a piece too.
      {pre + "mV", {"mV"}},
      // White space alone becomes an empty text that keeps its position.
      {pre + S(" \t\0pA\0", 6), {"", "pA"}},
      // Unicode white space: no-break space, ideographic space, line separator.
      {pre + "\xC2\xA0mV\xE3\x80\x80" + S("\0", 1) + "\xE2\x80\xA8pA", {"mV", "pA"}},
      // Invalid sequences: a lone continuation byte, a truncated sequence, an overlong form,
      // a surrogate; each maximal invalid part becomes one U+FFFD.
      {pre + "\x80" + "A",
       {"\xEF\xBF\xBD"
        "A"}},
      {pre + "\xE2\x82" + "B",
       {"\xEF\xBF\xBD"
        "B"}},
      {pre + "\xC0\xAF", {"\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {pre + "\xED\xA0\x80", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      // Valid multi-byte text passes unchanged.
      {pre + "\xCE\xBC"
             "V",
       {"\xCE\xBC"
        "V"}},
      {pre + "\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80"}},
      {pre, {}},
  };
  for (const auto& c : cases) {
    const auto got = strings_of(c.region);
    ASSERT_TRUE(got.has_value()) << c.region;
    EXPECT_EQ(*got, c.want) << c.region;
  }
}

TEST(StringList, FewerThanThreeTextsAndShortRegionsAreRefused) {
  for (const std::string& region : {std::string(), std::string("a\0\0\0b", 5)}) {
    const auto got = strings_of(region);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), abf::AbfError::TooFewStrings);
  }
  std::vector<std::uint8_t> content(600, 'x');
  const abf::SectionInfo past{1, 89, 1};  // one byte beyond the end
  const auto got = abf::read_strings_section(abf::Bytes(content.data(), content.size()), past);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), abf::AbfError::StringsBeyondEnd);
}

}  // namespace
