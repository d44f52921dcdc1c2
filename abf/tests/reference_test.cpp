// Every shared recording against the values of an independent reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "abf/abf_v2.hpp"
#include "testing/shared_data.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path data_dir = "../shared/data/abf";
const fs::path reference_dir = "../shared/reference/abf";

double mean_of(const abf::SweepValues& v) {
  double s = 0.0;
  for (float x : v) s += x;
  return s / static_cast<double>(v.size());
}

double std_of(const abf::SweepValues& v, double mean) {
  double s = 0.0;
  for (float x : v) s += (x - mean) * (x - mean);
  return std::sqrt(s / static_cast<double>(v.size() - 1));
}

void expect_matches(const abf::AbfFile& file, const nlohmann::json& ref) {
  EXPECT_EQ(file.sample_rate, ref["sample_rate_hz_float32"].get<float>());
  ASSERT_EQ(file.channel_count, ref["channel_count"].get<std::uint32_t>());
  ASSERT_EQ(file.sweep_count, ref["sweep_count"].get<std::uint32_t>());
  ASSERT_EQ(file.channels.size(), file.channel_count);
  for (const auto& rc : ref["channels"]) {
    const auto index = rc["index"].get<std::uint32_t>();
    SCOPED_TRACE("channel " + std::to_string(index));
    const abf::AbfChannel& ch = file.channels.at(index);
    EXPECT_EQ(ch.name, rc["name"].get<std::string>());
    EXPECT_EQ(ch.units, rc["units"].get<std::string>());
    // The channel's range: what its 16-bit counts span in physical units.
    const double tol = 1e-5 * std::abs(static_cast<double>(ch.scale)) * 65536.0;
    ASSERT_EQ(rc["sweeps"].size(), file.sweep_count);
    for (std::uint32_t s = 0; s < file.sweep_count; ++s) {
      SCOPED_TRACE("sweep " + std::to_string(s));
      const auto& rs = rc["sweeps"][s];
      const auto v = abf::channel_sweep(ch, s);
      ASSERT_TRUE(v.has_value());
      ASSERT_EQ(v->size(), rs["points"].get<std::size_t>());
      for (std::size_t i = 0; i < rs["first"].size(); ++i) {
        EXPECT_NEAR((*v)[i], rs["first"][i].get<double>(), tol);
      }
      EXPECT_NEAR(v->back(), rs["last"].get<double>(), tol);
      const double m = mean_of(*v);
      EXPECT_NEAR(m, rs["mean"].get<double>(), tol);
      EXPECT_NEAR(std_of(*v, m), rs["std"].get<double>(), tol);
    }
  }
}

TEST(SharedRecordings, MatchReferenceOrAreRefused) {
  if (!voluk::testing::shared_data({data_dir, reference_dir})) return;
  int matched = 0, refused = 0;
  for (const auto& entry : fs::directory_iterator(data_dir)) {
    if (entry.path().extension() != ".abf") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const auto file = abf::abf_open(entry.path().string());
    const fs::path ref_path = reference_dir / (entry.path().stem().string() + ".json");
    if (!fs::exists(ref_path)) {
      // Only the version-1 recording has no reference.
      ASSERT_FALSE(file.has_value());
      EXPECT_EQ(file.error().kind, abf::AbfError::Version1);
      ++refused;
      continue;
    }
    std::ifstream in(ref_path);
    const nlohmann::json ref = nlohmann::json::parse(in);
    if (ref["data_format"] != "int16") {
      ASSERT_FALSE(file.has_value());
      EXPECT_EQ(file.error().kind, abf::AbfError::FloatSamples);
      ++refused;
      continue;
    }
    ASSERT_TRUE(file.has_value()) << abf::message(file.error());
    EXPECT_EQ(file->path, entry.path().string());
    EXPECT_EQ(file->version, 2u);
    expect_matches(*file, ref);
    ++matched;
  }
  EXPECT_GT(matched, 0);
  EXPECT_EQ(refused, 2);  // the ABF1 and the float-format recordings
}

}  // namespace
