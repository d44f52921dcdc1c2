// The designs against an independent Butterworth implementation: section layouts may differ,
// so the whole cascade is compared, by its output from zero state and by its gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <vector>

#include "iir/butter_biquads.hpp"
#include "iir/filter.hpp"
#include "testing/shared_data.hpp"

namespace iir {
namespace {

constexpr const char* kPath = "../shared/reference/butterworth.json";

std::optional<nlohmann::json> load() {
  std::ifstream in(kPath);
  if (!in) return std::nullopt;
  return nlohmann::json::parse(in);
}

double cascade_gain(const ButterBiquads& c, double hz, double fs) {
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / fs);
  std::complex<double> h = 1.0;
  for (const OrderN& s : c.sections) {
    std::complex<double> num = 0.0, den = 1.0, zk = 1.0;
    for (std::size_t k = 0; k < s.b->size(); ++k, zk *= z1) num += (*s.b)[k] * zk;
    zk = z1;
    for (std::size_t k = 0; k < s.a->size(); ++k, zk *= z1) den += (*s.a)[k] * zk;
    h *= num / den;
  }
  return std::abs(h);
}

TEST(ButterworthReference, CascadesAgreeWithTheIndependentDesigns) {
  if (!voluk::testing::shared_data({kPath})) return;
  const std::optional<nlohmann::json> ref = load();
  ASSERT_TRUE(ref) << kPath;
  const std::vector<double> signal = (*ref)["signal"].get<std::vector<double>>();
  ASSERT_FALSE(signal.empty());
  ASSERT_EQ((*ref)["cases"].size(), 8u);
  for (const nlohmann::json& c : (*ref)["cases"]) {
    const auto order = c["order"].get<std::size_t>();
    const auto fs = c["fs"].get<double>();
    const auto fc = c["fc"].get<double>();
    const bool high = c["kind"].get<std::string>() == "high";
    SCOPED_TRACE(testing::Message()
                 << "order " << order << " fs " << fs << " fc " << fc << (high ? " high" : " low"));

    const ButterBiquads design =
        butter_biquads_new(order, fs, fc, high ? FilterKind::HighPass : FilterKind::NotGiven);
    ButterBiquads run = design;
    const std::vector<double> got = butter_biquads_process(run, signal);
    const std::vector<double> want = c["output_from_zero_state"].get<std::vector<double>>();
    ASSERT_EQ(got.size(), want.size());
    double scale = 0.0;
    for (const double w : want) scale = std::max(scale, std::abs(w));
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_NEAR(got[i], want[i], 1e-12 * scale) << "sample " << i;
    }

    for (const nlohmann::json& g : c["gain_at"]) {
      const double hz = g["hz"].get<double>();
      EXPECT_NEAR(cascade_gain(design, hz, fs), g["gain"].get<double>(), 1e-12) << hz << " Hz";
    }
    EXPECT_NEAR(cascade_gain(design, fc, fs), 1.0 / std::sqrt(2.0), 1e-12);
  }
}

}  // namespace
}  // namespace iir
