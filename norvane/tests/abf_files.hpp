#pragma once
// Synthetic ABF2 files in a per-test temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "abf/conversion_util.hpp"
#include "abf/testing/abf_writer.hpp"

namespace norvane::test {

class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ =
        std::filesystem::temp_directory_path() / ("norvane-" + std::to_string(::getpid()) + "-" +
                                                  info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Writes the recording under name and gives its path.
  std::string write(const std::string& name, const abf::testing::AbfSpec& spec) const {
    const std::string p = file(name);
    const auto ec = abf::testing::write_abf2_file(spec, p);
    EXPECT_FALSE(ec) << name << ": " << ec.message();
    return p;
  }

 private:
  std::filesystem::path path_;
};

inline abf::testing::ChannelSpec channel(std::string units, std::vector<std::int16_t> samples) {
  abf::testing::ChannelSpec c;
  c.name = "ch";
  c.units = std::move(units);
  c.samples = std::move(samples);
  return c;
}

// n samples: start, start + 1, ...
inline std::vector<std::int16_t> counting(std::size_t n, std::int16_t start = 0) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::int16_t>(start + static_cast<int>(i % 20000));
  return v;
}

// The first block of a file of `channels` pA channels as the writer makes it, with its sweep
// Samples that differ from one another, so that a shifted window or run, or a lost state, shows.
inline std::vector<std::int16_t> noise(std::size_t n, unsigned seed) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::int16_t>(((i + seed) * 2654435761u >> 13) & 0x7FFF) - 16000;
  return v;
}

// A channel of noise whose scale and offsets make single-precision rounding visible.
inline abf::testing::ChannelSpec scaled(std::string units, std::size_t n, unsigned seed) {
  auto c = channel(std::move(units), noise(n, seed));
  c.instrument_scale_factor = 0.37f + 0.01f * static_cast<float>(seed);
  c.instrument_offset = 0.1f * static_cast<float>(seed);
  c.signal_offset = 0.03f;
  return c;
}

// count and sample count replaced; the samples start at block 4.
inline std::vector<std::uint8_t> claimed_header(std::uint32_t channels, std::uint32_t sweeps,
                                                std::uint64_t entries) {
  abf::testing::AbfSpec s;
  for (std::uint32_t c = 0; c < channels; ++c) s.channels.push_back(channel("pA", counting(4)));
  s.episodes = 2;
  auto bytes = *abf::testing::write_abf2(s);
  std::memcpy(bytes.data() + 12, &sweeps, sizeof sweeps);
  std::memcpy(bytes.data() + abf::testing::data_entry_offset + 8, &entries, sizeof entries);
  bytes.resize(abf::block_size);
  return bytes;
}

}  // namespace norvane::test
