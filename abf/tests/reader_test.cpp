// Reading a recording through one descriptor: the window reads give the parsed samples, the
// errors are those of parsing the whole file, and the admission sees the first block first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "abf/abf_reader.hpp"
#include "test_support.hpp"

namespace {

struct TempFile {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("abf_reader_test" + std::to_string(::getpid()) + ".abf"))
                         .string();
  ~TempFile() { std::filesystem::remove(path); }
  void write(const std::vector<std::uint8_t>& bytes) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
  }
};

// Three channels of two sweeps of 50 samples, each sample telling its channel and position;
// the entries are 4 bytes wide, so a read that takes the padding for a sample shows.
abf::testing::AbfSpec three_channels() {
  abf::testing::AbfSpec spec;
  for (int c = 0; c < 3; ++c)
    spec.channels.push_back(abf::test::unnamed(abf::test::ramp(100, std::int16_t(c * 1000))));
  spec.episodes = 2;
  spec.data_entry_size = 4;
  return spec;
}

TEST(AbfReader, ColumnsOfChosenChannelsAreTheParsedSamples) {
  TempFile file;
  file.write(abf::test::bytes_of(three_channels()));
  const auto parsed = abf::abf_open(file.path);
  ASSERT_TRUE(parsed);
  auto reader = abf::AbfReader::open(file.path, {});
  ASSERT_TRUE(reader);
  struct Case {
    std::vector<std::uint32_t> channels;
    std::uint64_t begin, end;
  };
  const Case cases[] = {
      {{0, 1, 2}, 0, 50}, {{2}, 10, 20}, {{1, 0}, 0, 1},
      {{0}, 49, 50},      {{1}, 50, 50}, {{2, 2}, 3, 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.begin) + ".." + std::to_string(c.end));
    const auto got = reader->read_columns(c.channels, {2, 50, c.begin, c.end});
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), c.channels.size());
    for (std::size_t i = 0; i < c.channels.size(); ++i) {
      std::vector<std::int16_t> expected;
      for (std::uint32_t sweep = 0; sweep < 2; ++sweep) {
        const auto view = *abf::channel_sweep_view(parsed->channels.at(c.channels[i]), sweep);
        expected.insert(expected.end(), view.begin() + c.begin, view.begin() + c.end);
      }
      EXPECT_EQ(std::vector<std::int16_t>((*got)[i]->begin(), (*got)[i]->end()), expected);
    }
  }
}

TEST(AbfReader, ColumnsOutsideTheSamplesAreRefused) {
  TempFile file;
  file.write(abf::test::bytes_of(three_channels()));
  auto reader = abf::AbfReader::open(file.path, {});
  ASSERT_TRUE(reader);
  const std::vector<std::uint32_t> first = {0};
  struct Case {
    const char* name;
    std::vector<std::uint32_t> channels;
    abf::ColumnRange range;
  };
  const Case cases[] = {
      {"the last column", first, {2, 50, 49, 50}},
      {"one past the sweep", first, {2, 50, 49, 51}},
      {"one past the first of two sweeps", first, {1, 50, 49, 51}},
      {"reversed", first, {2, 50, 20, 19}},
      {"one sweep too many", first, {3, 50, 0, 1}},
      {"sweeps one sample too long", first, {2, 51, 0, 1}},
      {"the last channel", {2}, {2, 50, 0, 1}},
      {"one channel past the last", {3}, {2, 50, 0, 1}},
  };
  for (const Case& c : cases) {
    const auto got = reader->read_columns(c.channels, c.range);
    const bool inside = std::string_view(c.name).starts_with("the last");
    EXPECT_EQ(got.has_value(), inside) << c.name;
    if (!got) {
      EXPECT_EQ(got.error().kind, abf::AbfError::DataBeyondEnd) << c.name;
    }
  }
  // Cut after it was opened: the samples no longer there are refused, not made up.
  std::filesystem::resize_file(file.path, std::filesystem::file_size(file.path) - 4);
  const auto cut = reader->read_columns(first, {2, 50, 0, 50});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, abf::AbfError::DataBeyondEnd);
  EXPECT_TRUE(reader->read_columns(first, {2, 50, 0, 49}));
}

// A file cut anywhere fails to open exactly as its bytes fail to parse: the reader reads as
// much of it as the parser would look at.
TEST(AbfReader, OpensAsTheWholeFileParses) {
  const std::vector<std::uint8_t> written = abf::test::bytes_of(three_channels());
  // As written, and with the protocol or the strings section moved into the samples' last
  // block, after everything else the parser reads.
  const auto last_block = static_cast<std::uint32_t>(written.size() / 512 - 1);
  std::vector<std::vector<std::uint8_t>> variants(3, written);
  abf::test::poke(variants[1], abf::testing::protocol_entry_offset, last_block);
  abf::test::poke(variants[2], abf::testing::strings_entry_offset, last_block);
  abf::test::poke(variants[2], abf::testing::strings_entry_offset + 4,
                  static_cast<std::uint32_t>(written.size() - std::size_t{last_block} * 512));
  TempFile file;
  const std::size_t lengths[] = {
      0, 3, 100, 247, 248, 511, 512, 700, 1100, 1600, 2100, written.size() - 1, written.size()};
  for (std::size_t v = 0; v < variants.size(); ++v) {
    for (const std::size_t length : lengths) {
      const std::vector<std::uint8_t>& bytes = variants[v];
      SCOPED_TRACE(std::to_string(v) + ": " + std::to_string(length));
      const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + length);
      file.write(head);
      const auto parsed = abf::test::parse(head);
      const auto opened = abf::abf_open(file.path);
      ASSERT_EQ(opened.has_value(), parsed.has_value());
      if (!parsed) {
        EXPECT_EQ(opened.error().kind, parsed.error());
        const auto reader = abf::AbfReader::open(file.path, {});
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error().kind, parsed.error());
      }
    }
  }
}

TEST(AbfReader, TheAdmissionSeesTheFirstBlockBeforeAnythingElse) {
  const std::vector<std::uint8_t> bytes = abf::test::bytes_of(three_channels());
  TempFile file;
  file.write(bytes);
  std::vector<std::uint8_t> seen;
  std::uint64_t size = 0;
  const auto reader = abf::AbfReader::open(file.path, [&](abf::Bytes head, std::uint64_t n) {
    seen.assign(head.begin(), head.end());
    size = n;
  });
  ASSERT_TRUE(reader);
  EXPECT_EQ(seen, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + abf::block_size));
  EXPECT_EQ(size, bytes.size());
  // An admission that refuses ends the open with its own exception.
  EXPECT_THROW((void)abf::AbfReader::open(
                   file.path, [](abf::Bytes, std::uint64_t) { throw std::bad_alloc(); }),
               std::bad_alloc);
  // A folder is refused before any admission.
  bool asked = false;
  const auto folder = abf::AbfReader::open(std::filesystem::temp_directory_path().string(),
                                           [&](abf::Bytes, std::uint64_t) { asked = true; });
  EXPECT_FALSE(folder);
  EXPECT_FALSE(asked);
}

}  // namespace
