// Every recording of the shared test data, loaded and compared with an independent reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "norvane/data/data_source.hpp"
#include "norvane/data/row_statistics.hpp"
#include "testing/shared_data.hpp"

namespace norvane {
namespace {

const std::filesystem::path data_dir = "../shared/data/abf";
const std::filesystem::path reference_dir = "../shared/reference/abf";

struct Expected {
  const char* file;
  int kind;                 // index in Recording; -1: loads nothing
  std::vector<int> first;   // reference channel of each row of the (first) group
  std::vector<int> second;  // of the second group
};

// Current groups first; in a gap-free file the group that sorts last (dB after V) is first.
const std::vector<Expected> expected = {
    {"16d22006_kim_gapfree.abf", 0, {0}, {1}},
    {"2020_07_29_0062.abf", 0, {1}, {0}},
    {"test_0001.abf", -1, {}, {}},  // volt, ampere and coulomb: three groups
    {"17o05024_vc_steps.abf", 2, {0}, {}},
    {"17o05028_ic_steps.abf", 2, {0}, {}},
    {"14o16001_vc_pair_step.abf", 2, {0, 1}, {}},
    {"2020_03_02_0000.abf", 3, {1}, {0}},
    {"171116sh_0015-ATFwaveform.abf", 2, {0}, {}},
    {"File_axon_7.abf", -1, {}, {}},       // float samples
    {"05210017_vc_abf1.abf", -1, {}, {}},  // version 1
};

// Relative to the channel's spread: the reader computes in single precision.
void expect_close(double got, double want, double scale, const std::string& what) {
  EXPECT_NEAR(got, want, 1e-5 * scale + 1e-12) << what;
}

// Row i of m against reference channel sweep `ref`: length, ends, mean and deviation.
void compare(const measurement::Measurement2D& m, Eigen::Index i, const nlohmann::json& ref,
             double mean, double std, const std::string& what) {
  const double want_mean = ref["mean"];
  const double want_std = ref["std"];
  const double scale = std::fabs(want_mean) + want_std;
  ASSERT_EQ(m.data->cols(), ref["points"].get<Eigen::Index>()) << what;
  for (std::size_t j = 0; j < ref["first"].size(); ++j)
    expect_close((*m.data)(i, Eigen::Index(j)), ref["first"][j], scale, what + " first");
  expect_close((*m.data)(i, m.data->cols() - 1), ref["last"], scale, what + " last");
  expect_close(mean, want_mean, scale, what + " mean");
  expect_close(std, want_std, scale, what + " std");
}

void compare_group(const measurement::Measurement2D& m, const std::vector<int>& channels,
                   const nlohmann::json& ref, std::size_t sweep, const std::string& what) {
  ASSERT_EQ(m.data->rows(), Eigen::Index(channels.size())) << what;
  const auto means = row_means(Amm{m});
  const auto stds = row_stds(Amm{m});
  for (std::size_t r = 0; r < channels.size(); ++r) {
    const auto& ch = ref["channels"][std::size_t(channels[r])];
    EXPECT_EQ(measurement2d_unit_text(m), ch["units"].get<std::string>()) << what;
    compare(m, Eigen::Index(r), ch["sweeps"][sweep], (*means.data)[Eigen::Index(r)],
            (*stds.data)[Eigen::Index(r)], what + " row " + std::to_string(r));
  }
}

void compare_set(const SweepSet& set, const std::vector<int>& channels, const nlohmann::json& ref,
                 const std::string& what) {
  ASSERT_EQ(set.sweeps.size(), ref["sweep_count"].get<std::size_t>()) << what;
  for (std::size_t s = 0; s < set.sweeps.size(); ++s)
    compare_group(set.sweeps[s].data, channels, ref, s, what + " sweep " + std::to_string(s));
}

TEST(SharedRecordings, LoadLikeAnIndependentReader) {
  if (!voluk::testing::shared_data({data_dir, reference_dir})) return;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.file);
    const auto r = load_data_source((data_dir / e.file).string());
    ASSERT_EQ(r.has_value(), e.kind >= 0);
    if (!r) continue;
    ASSERT_EQ(static_cast<int>(r->index()), e.kind);
    std::ifstream in(reference_dir / (std::filesystem::path(e.file).stem().string() + ".json"));
    const nlohmann::json ref = nlohmann::json::parse(in);
    const float rate = ref["sample_rate_hz_float32"];
    EXPECT_EQ(recording_sampling_rate(*r).value, static_cast<double>(rate));
    const std::size_t points = ref["channels"][std::size_t(e.first[0])]["sweeps"][0]["points"];
    EXPECT_EQ(recording_shape(*r), (measurement::Shape{e.first.size(), points}));

    if (auto* g = std::get_if<GapFreeTwoUom>(&*r)) {
      compare_group(g->first, e.first, ref, 0, "first");
      compare_group(g->second, e.second, ref, 0, "second");
    } else if (auto* s = std::get_if<SweepsOneUom>(&*r)) {
      compare_set(s->data, e.first, ref, "set");
    } else if (auto* t = std::get_if<SweepsTwoUom>(&*r)) {
      compare_set(t->first, e.first, ref, "first");
      compare_set(t->second, e.second, ref, "second");
    } else {
      compare_group(std::get<GapFreeOneUom>(*r).data, e.first, ref, 0, "group");
    }
  }
}

}  // namespace
}  // namespace norvane
