// The string list: splitting at zero bytes, lossy UTF-8, Unicode trimming, dropping three;
// the test writer's strings section laid out as recordings of acquisition software lay it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "abf/abf_v2.hpp"
#include "abf/strings_sections.hpp"
#include "abf/testing/abf_parse.hpp"
#include "abf/testing/abf_writer.hpp"
#include "testing/shared_data.hpp"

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

namespace strings_layout {

// What a file's strings section says about itself: the fields of the block before the texts
// and whether they agree with the texts, the section map and the first channel's name.
struct Facts {
  std::string signature;
  std::uint32_t version = 0;
  bool count_is_texts = false;    // the count equals the zero-terminated texts after the block
  bool count_is_entries = false;  // and the section map's entry count
  bool longest_is_longest = false;
  bool size_is_text_bytes = false;  // the size field equals the section's bytes after the block
  bool padding_is_zero = false;
  bool ends_with_zero = false;
  bool name_counts_from_creator = false;  // name position k is the k-th text, the creator 1st
};

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 |
         std::uint32_t{b.at(at + 2)} << 16 | std::uint32_t{b.at(at + 3)} << 24;
}

Facts facts_of(const std::vector<std::uint8_t>& file) {
  constexpr std::size_t block = abf::testing::strings_header_size;
  const std::size_t start = std::size_t{u32(file, abf::testing::strings_entry_offset)} * 512;
  const std::uint32_t bytes = u32(file, abf::testing::strings_entry_offset + 4);
  const std::uint32_t entries = u32(file, abf::testing::strings_entry_offset + 8);
  const std::vector<std::uint8_t> s(file.begin() + static_cast<std::ptrdiff_t>(start),
                                    file.begin() + static_cast<std::ptrdiff_t>(start + bytes));
  std::vector<std::string> texts;
  std::string piece;
  for (std::size_t i = block; i < s.size(); ++i) {
    if (s[i] != 0) {
      piece.push_back(static_cast<char>(s[i]));
      continue;
    }
    texts.push_back(piece);
    piece.clear();
  }
  std::size_t longest = 0;
  for (const auto& t : texts) longest = std::max(longest, t.size());
  const std::size_t adc = std::size_t{u32(file, abf::testing::adc_entry_offset)} * 512;
  const auto name = static_cast<std::int32_t>(u32(file, adc + 74));

  Facts f;
  f.signature.assign(s.begin(), s.begin() + 4);
  f.version = u32(s, 4);
  f.count_is_texts = u32(s, 8) == texts.size();
  f.count_is_entries = u32(s, 8) == entries;
  f.longest_is_longest = u32(s, 12) == longest;
  f.size_is_text_bytes = u32(s, 16) == s.size() - block;
  f.padding_is_zero = std::all_of(s.begin() + 20, s.begin() + block, [](auto c) { return c == 0; });
  f.ends_with_zero = s.back() == 0;
  // Our reader's channel name is the text at that position, counted from the creator as 1.
  const auto opened = abf::testing::abf_parse(abf::Bytes(file.data(), file.size()), "memory.abf");
  f.name_counts_from_creator =
      opened.has_value() && name >= 1 && static_cast<std::size_t>(name) <= texts.size() &&
      texts[static_cast<std::size_t>(name) - 1] == opened->channels.at(0).name;
  return f;
}

void expect_same(const Facts& ours, const Facts& real) {
  EXPECT_EQ(ours.signature, real.signature);
  EXPECT_EQ(ours.version, real.version);
  EXPECT_EQ(ours.count_is_texts, real.count_is_texts);
  EXPECT_EQ(ours.count_is_entries, real.count_is_entries);
  EXPECT_EQ(ours.longest_is_longest, real.longest_is_longest);
  EXPECT_EQ(ours.size_is_text_bytes, real.size_is_text_bytes);
  EXPECT_EQ(ours.padding_is_zero, real.padding_is_zero);
  EXPECT_EQ(ours.ends_with_zero, real.ends_with_zero);
  EXPECT_EQ(ours.name_counts_from_creator, real.name_counts_from_creator);
}

}  // namespace strings_layout

TEST(WriterStrings, LaidOutAsRecordingsOfAcquisitionSoftware) {
  const std::filesystem::path dir = "../shared/data/abf";
  // Recordings whose longest-text field is exact (two others give one more than the longest).
  const char* const recordings[] = {"14o16001_vc_pair_step.abf", "16d22006_kim_gapfree.abf",
                                    "17o05024_vc_steps.abf"};
  if (!voluk::testing::shared_data({dir})) return;

  abf::testing::AbfSpec spec;
  spec.channels = {{.name = "Potential", .units = "mV", .samples = {1, 2}},
                   {.name = "", .units = "pA", .samples = {3, 4}},
                   {.name = "a channel with a much longer name", .units = "", .samples = {5, 6}}};
  const auto ours_bytes = abf::testing::write_abf2(spec);
  ASSERT_TRUE(ours_bytes.has_value());
  const auto ours = strings_layout::facts_of(*ours_bytes);
  EXPECT_EQ(ours.signature, "SSCH");
  EXPECT_TRUE(ours.name_counts_from_creator);

  for (const char* name : recordings) {
    SCOPED_TRACE(name);
    std::ifstream in(dir / name, std::ios::binary);
    const std::vector<std::uint8_t> real{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(real.size(), 512u);
    strings_layout::expect_same(ours, strings_layout::facts_of(real));
  }
}

TEST(WriterStrings, OurReaderFindsEveryChannelsTexts) {
  using abf::testing::ChannelSpec;
  struct Case {
    std::vector<ChannelSpec> channels;
    std::vector<std::pair<std::string, std::string>> want;  // name, units per channel
  };
  const Case cases[] = {
      {{{.name = "Im", .units = "pA", .samples = {1}}}, {{"Im", "pA"}}},
      {{{.name = "", .units = "mV", .samples = {1}}, {.name = "IN 1", .units = "", .samples = {2}}},
       {{"nan", "mV"}, {"IN 1", "nan"}}},
      // Fields past 255 spread over two bytes of their field and stay one piece each.
      {{{.name = std::string(300, 'n'), .units = "V", .samples = {1}}},
       {{std::string(300, 'n'), "V"}}},
  };
  for (const auto& c : cases) {
    abf::testing::AbfSpec spec;
    spec.channels = c.channels;
    const auto b = abf::testing::write_abf2(spec);
    ASSERT_TRUE(b.has_value());
    const auto f = abf::testing::abf_parse(abf::Bytes(b->data(), b->size()), "memory.abf");
    ASSERT_TRUE(f.has_value());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(f->channels.at(static_cast<std::uint32_t>(i)).name, c.want[i].first) << i;
      EXPECT_EQ(f->channels.at(static_cast<std::uint32_t>(i)).units, c.want[i].second) << i;
    }
  }
  abf::testing::AbfSpec too_long;
  too_long.channels = {{.name = std::string(70000, 'x'), .units = "", .samples = {1}}};
  EXPECT_FALSE(abf::testing::write_abf2(too_long).has_value());
}

}  // namespace
