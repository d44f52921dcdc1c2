// Opening a recording that another program cuts short and rewrites while it is being read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

// Each open must give the whole, correct recording (read before a cut, or after the rewrite)
// or an error; a mapping of the file faults instead when the file shrinks under it.
TEST(Open, SurvivesTheFileBeingCutWhileItIsRead) {
  abf::testing::AbfSpec spec;
  for (int c = 0; c < 2; ++c)
    spec.channels.push_back(abf::test::unnamed(abf::test::ramp(3'000'000, std::int16_t(c * 7))));
  const std::vector<std::uint8_t> bytes = abf::test::bytes_of(spec);
  ASSERT_FALSE(bytes.empty());
  const auto dir = std::filesystem::temp_directory_path() / "abf_truncation_test";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / ("cut" + std::to_string(::getpid()) + ".abf")).string();
  ASSERT_FALSE(abf::testing::write_abf2_file(spec, path));

  // Each open must check the same content; the file spans several of the reader's pieces.
  const auto check = [](const abf::AbfFile& f) {
    ASSERT_EQ(f.channels.size(), 2u);
    for (std::uint32_t c = 0; c < 2; ++c) {
      const auto& data = *f.channels.at(c).data;
      ASSERT_EQ(data.size(), 3'000'000u);
      for (std::size_t i = 0; i < data.size(); i += 4099)
        ASSERT_EQ(data[i], static_cast<std::int16_t>(c * 7 + i)) << c << " " << i;
      EXPECT_EQ(data.back(), static_cast<std::int16_t>(c * 7 + 3'000'000 - 1));
    }
  };
  const auto whole = abf::abf_open(path);
  ASSERT_TRUE(whole.has_value()) << abf::message(whole.error());
  check(*whole);

  // A copy over the file: cut to nothing, then written again, as cp does.
  std::atomic<bool> stop = false;
  std::thread cutter([&] {
    while (!stop) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) continue;
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
  });
  int opened = 0;
  for (int i = 0; i < 40; ++i) {
    const auto f = abf::abf_open(path);
    if (!f) continue;
    ++opened;
    check(*f);
  }
  stop = true;
  cutter.join();
  std::filesystem::remove(path);
  RecordProperty("opened", opened);
}

}  // namespace
