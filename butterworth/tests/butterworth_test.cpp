// Tests of the analog prototype and the Butterworth section design.
#include "butterworth/butterworth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace butterworth {
namespace {

constexpr std::uint8_t kLow = 0, kHigh = 1, kNotGiven = 2;

struct RowsCase {
  std::size_t n;
  std::uint8_t kind;
  std::vector<SectionRow> b, a;
};

class ReferenceRows : public testing::TestWithParam<RowsCase> {};

TEST_P(ReferenceRows, MatchToSixDecimals) {
  const RowsCase& c = GetParam();
  const ButterworthSections sos = butterworth_sos(c.n, 1000.0, 100.0, c.kind);
  ASSERT_EQ(sos.b.size(), c.b.size());
  ASSERT_EQ(sos.a.size(), c.a.size());
  for (std::size_t r = 0; r < c.b.size(); ++r) {
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(sos.b[r][i], c.b[r][i], 5e-7) << "b row " << r << " col " << i;
      EXPECT_NEAR(sos.a[r][i], c.a[r][i], 5e-7) << "a row " << r << " col " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fs1000Fc100, ReferenceRows,
    testing::Values(RowsCase{1, kLow, {{0.245237, 0.245237, 0}}, {{1, -0.509525, 0}}},
                    RowsCase{2, kLow, {{0.067455, 0.134911, 0.067455}}, {{1, -1.142981, 0.412802}}},
                    RowsCase{3,
                             kLow,
                             {{0.073802, 0.147603, 0.073802}, {0.245237, 0.245237, 0}},
                             {{1, -1.250516, 0.545723}, {1, -0.509525, 0}}},
                    RowsCase{1, kHigh, {{0.754763, -0.754763, 0}}, {{1, -0.509525, 0}}},
                    RowsCase{
                        2, kHigh, {{0.638946, -1.277891, 0.638946}}, {{1, -1.142981, 0.412802}}}));

bool same_rows(const ButterworthSections& x, const ButterworthSections& y) {
  return x.b == y.b && x.a == y.a;
}

TEST(ButterworthSos, KindByteParityPicksTheDesign) {
  for (std::size_t n : {1u, 2u, 5u}) {
    const ButterworthSections low = butterworth_sos(n, 1000.0, 100.0, kLow);
    const ButterworthSections high = butterworth_sos(n, 1000.0, 100.0, kHigh);
    EXPECT_FALSE(same_rows(low, high)) << n;
    EXPECT_TRUE(same_rows(butterworth_sos(n, 1000.0, 100.0, kNotGiven), low)) << n;
    EXPECT_TRUE(same_rows(butterworth_sos(n, 1000.0, 100.0, 4), low)) << n;
    EXPECT_TRUE(same_rows(butterworth_sos(n, 1000.0, 100.0, 3), high)) << n;
    EXPECT_TRUE(same_rows(butterworth_sos(n, 1000.0, 100.0, 255), high)) << n;
  }
}

// Every section has unit gain at DC (low-pass) or at Nyquist (high-pass), and an odd order
// ends with a first-order row.
TEST(ButterworthSos, SectionsAreNormalisedForEveryOrder) {
  for (std::size_t n = 1; n <= 12; ++n) {
    for (const auto& [fs, fc] : {std::pair{1000.0, 100.0}, {20000.0, 3000.0}, {48000.0, 20.0}}) {
      for (const std::uint8_t kind : {kLow, kHigh}) {
        const ButterworthSections sos = butterworth_sos(n, fs, fc, kind);
        ASSERT_EQ(sos.b.size(), (n + 1) / 2);
        ASSERT_EQ(sos.a.size(), (n + 1) / 2);
        const double j = kind == kHigh ? -1.0 : 1.0;
        for (std::size_t r = 0; r < sos.a.size(); ++r) {
          const SectionRow& b = sos.b[r];
          const SectionRow& a = sos.a[r];
          EXPECT_EQ(a[0], 1.0);
          const double num = b[0] + j * b[1] + b[2];
          const double den = a[0] + j * a[1] + a[2];
          EXPECT_NEAR(num, den, 1e-12 * std::abs(den) + 1e-15) << n << " row " << r;
        }
        if (n % 2 == 1) {
          EXPECT_EQ(sos.b.back()[2], 0.0) << n;
          EXPECT_EQ(sos.a.back()[2], 0.0) << n;
        }
      }
    }
  }
}

TEST(ButterworthSos, OrderOneLowPassIsTheWarpedBilinearLowPass) {
  const double w = 2.0 * std::tan(std::numbers::pi * 100.0 / 1000.0);
  const ButterworthSections sos = butterworth_sos(1, 1000.0, 100.0, kLow);
  ASSERT_EQ(sos.b.size(), 1u);
  EXPECT_NEAR(sos.b[0][0], w / (w + 2), 1e-15);
  EXPECT_NEAR(sos.b[0][1], w / (w + 2), 1e-15);
  EXPECT_NEAR(sos.a[0][1], (w - 2) / (w + 2), 1e-15);
}

TEST(ButterworthSos, OrderZeroGivesNoRows) {
  for (const std::uint8_t kind : {kLow, kHigh, kNotGiven}) {
    const ButterworthSections sos = butterworth_sos(0, 1000.0, 100.0, kind);
    EXPECT_TRUE(sos.b.empty());
    EXPECT_TRUE(sos.a.empty());
  }
}

// Angle in [0, 2π), so the left half plane is one increasing run from π/2 to 3π/2.
double angle(std::complex<double> z) {
  const double t = std::arg(z);
  return t < 0 ? t + 2 * std::numbers::pi : t;
}

TEST(AnalogPrototype, PolesLieOnTheWarpedCircleInTheLeftHalfPlane) {
  const double w = 2.0 * std::tan(std::numbers::pi * 100.0 / 1000.0);
  for (std::size_t n = 1; n <= 9; ++n) {
    const AnalogPrototype p = butterworth_analog_prototype(n, 1000.0, 100.0);
    EXPECT_TRUE(p.zeros.empty());
    ASSERT_EQ(p.poles.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(std::abs(p.poles[k]), w, 1e-14) << n << " " << k;
      EXPECT_LT(p.poles[k].real(), 0.0);
      if (k > 0) {
        EXPECT_GT(angle(p.poles[k]), angle(p.poles[k - 1])) << n << " " << k;
      }
    }
    // The real pole of an odd order is exactly real, so its section is exactly first-order.
    if (n % 2 == 1) {
      EXPECT_EQ(p.poles[n / 2].imag(), 0.0) << n;
    }
  }
}

}  // namespace
}  // namespace butterworth
