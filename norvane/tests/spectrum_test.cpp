// Power spectra against an independent estimator, their unit and axis, and refused lengths.
#include "norvane/data/spectrum.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <vector>

#include "data/real_fft.hpp"
#include "measurement/measurement2d.hpp"
#include "memory/testing/address_space_cap.hpp"
#include "memory/testing/memory_report.hpp"
#include "testing/shared_data.hpp"

namespace {

using measurement::BaseUnit;
using measurement::Measurement;
using measurement::Measurement2D;
using measurement::Prefix;

Measurement hz(double v, Prefix p = Prefix::None) {
  return {v, p, measurement::uom_of(BaseUnit::Hertz)};
}

Measurement2D matrix(std::vector<std::vector<double>> rows, Prefix p = Prefix::Milli) {
  return measurement::measurement2d_new(std::move(rows), p, measurement::uom_of(BaseUnit::Volt))
      .value();
}

std::vector<double> row_of(const Measurement2D& m, Eigen::Index r) {
  return {m.data->row(r).data(), m.data->row(r).data() + m.data->cols()};
}

// floor: the absolute error allowed where the value itself is round-off (bins of a pure tone
// away from its frequency hold ~1e-32 where the tone's bin holds 0.05).
void expect_relative(double got, double want, double tol, double floor = 0.0) {
  EXPECT_LE(std::abs(got - want), tol * std::abs(want) + floor) << got << " vs " << want;
}

TEST(Psd, MatchesIndependentEstimator) {
  const std::filesystem::path path = "../shared/reference/psd.json";
  if (!voluk::testing::shared_data({path})) return;
  const auto ref = nlohmann::json::parse(std::ifstream(path));
  const double fs = ref["fs"];
  const auto rows = ref["rows"].get<std::vector<std::vector<double>>>();
  for (const auto& c : ref["cases"]) {
    const std::size_t n = c["n"];
    SCOPED_TRACE(n);
    const auto s = norvane::psd_measurement2d(matrix(rows), n, hz(fs));
    ASSERT_TRUE(s);
    const auto freq = c["frequency"].get<std::vector<double>>();
    ASSERT_EQ(s->frequency.data->size(), static_cast<Eigen::Index>(freq.size()));
    for (std::size_t k = 0; k < freq.size(); ++k) {
      expect_relative((*s->frequency.data)[static_cast<Eigen::Index>(k)], freq[k], 1e-15);
    }
    const auto power = c["power"].get<std::vector<std::vector<double>>>();
    ASSERT_EQ(s->power.data->rows(), static_cast<Eigen::Index>(power.size()));
    for (std::size_t r = 0; r < power.size(); ++r) {
      const auto got = row_of(s->power, static_cast<Eigen::Index>(r));
      ASSERT_EQ(got.size(), power[r].size());
      const double peak = *std::max_element(power[r].begin(), power[r].end());
      for (std::size_t k = 0; k < got.size(); ++k) {
        expect_relative(got[k], power[r][k], 1e-12, 1e-24 * peak);
      }
    }
  }
}

TEST(Psd, UnitPrefixAndFrequencyAxis) {
  std::vector<double> row(4096);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = std::sin(0.1 * double(i));
  const auto s = norvane::psd_measurement2d(matrix({row}), 1024, hz(10.0, Prefix::Kilo));
  ASSERT_TRUE(s);
  EXPECT_EQ(norvane::matrix_unit_text(*s), "mV²/Hz");
  EXPECT_EQ(s->power.prefix, Prefix::Milli);
  EXPECT_EQ(s->frequency.prefix, Prefix::None);
  EXPECT_TRUE(measurement::uom_eq(s->frequency.uom, measurement::uom_of(BaseUnit::Hertz)));
  ASSERT_EQ(s->frequency.data->size(), 512);
  EXPECT_EQ((*s->frequency.data)[0], 9.765625);
  EXPECT_EQ((*s->frequency.data)[1], 19.53125);
  // fs / n first, then times k.
  const auto seven = norvane::psd_measurement2d(matrix({row}), 7, hz(10000));
  EXPECT_EQ((*seven->frequency.data)[2], 4285.714285714286);
}

TEST(Psd, SinesConstantsAndLeftoverSamples) {
  const double fs = 1000.0;
  const std::size_t n = 64;
  const double a = 3.0;
  const double df = fs / double(n);
  std::vector<double> sine(10 * n + 3), nyquist(10 * n + 3), constant(10 * n + 3, 4.5);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] = a * std::sin(2 * std::numbers::pi * 5 * df * double(i) / fs);
  }
  for (std::size_t i = 0; i < nyquist.size(); ++i) nyquist[i] = i % 2 ? -a : a;
  const auto s = norvane::psd_measurement2d(matrix({sine, nyquist, constant}), n, hz(fs));
  ASSERT_TRUE(s);
  const auto p_sine = row_of(s->power, 0);
  const auto p_nyq = row_of(s->power, 1);
  const auto p_const = row_of(s->power, 2);
  for (std::size_t k = 1; k <= n / 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(p_sine[k - 1], k == 5 ? a * a / (2 * df) : 0.0, 1e-12);
    // The bin at fs / 2 of an even length is not doubled.
    EXPECT_NEAR(p_nyq[k - 1], k == n / 2 ? a * a / df : 0.0, 1e-12);
    EXPECT_EQ(p_const[k - 1], 0.0);
  }
  // The 3 samples past the tenth segment change nothing.
  sine.resize(10 * n);
  const auto trimmed = norvane::psd_measurement2d(matrix({sine}), n, hz(fs));
  EXPECT_EQ(row_of(trimmed->power, 0), p_sine);
  // Rows do not influence each other.
  nyquist.resize(10 * n);
  const auto alone = norvane::psd_measurement2d(matrix({nyquist}), n, hz(fs));
  EXPECT_EQ(row_of(alone->power, 0), p_nyq);
}

TEST(Psd, ShortestSegments) {
  const std::vector<double> row = {1, 3, 2, 5, 4, 4};
  // n = 2: one bin at fs / 2 per row, P1 = p1 / (2 fs), p1 = (x0 − x1)² per segment.
  const auto two = norvane::psd_measurement2d(matrix({row}), 2, hz(100));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->power.data->cols(), 1);
  EXPECT_DOUBLE_EQ((*two->power.data)(0, 0), (4.0 + 9.0 + 0.0) / 3 / 200);
  EXPECT_EQ((*two->frequency.data)[0], 50.0);
  // n = 1: rows without bins.
  const auto one = norvane::psd_measurement2d(matrix({row, row}), 1, hz(100));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->power.data->rows(), 2);
  EXPECT_EQ(one->power.data->cols(), 0);
  EXPECT_EQ(one->frequency.data->size(), 0);
}

TEST(Psd, LengthsWithoutAFullSegmentGiveNoResult) {
  const std::vector<double> row(100, 1.0);
  EXPECT_TRUE(norvane::psd_measurement2d(matrix({row}), 100, hz(1000)));
  EXPECT_FALSE(norvane::psd_measurement2d(matrix({row}), 101, hz(1000)));
  EXPECT_FALSE(norvane::psd_measurement2d(matrix({row}), 200, hz(1000)));
  EXPECT_FALSE(norvane::psd_measurement2d(matrix({row}), 0, hz(1000)));
  EXPECT_FALSE(norvane::psd_measurement2d(matrix({{}}), 1, hz(1000)));
  Measurement2D no_rows{measurement::SharedMatrix(measurement::Matrix(0, 100)), Prefix::None, {}};
  EXPECT_FALSE(norvane::psd_measurement2d(no_rows, 4, hz(1000)));
  EXPECT_FALSE(norvane::RealFft::plan(norvane::max_psd_segment + 1));
}

TEST(SpectrumNew, NeedsAMatrixOfRows) {
  measurement::Measurement1D f{measurement::uom_of(BaseUnit::Hertz), {}, Prefix::None};
  EXPECT_FALSE(norvane::spectrum_new({}, Prefix::None, {}, f));
  EXPECT_FALSE(norvane::spectrum_new({{1, 2}, {3}}, Prefix::None, {}, f));
  EXPECT_TRUE(norvane::spectrum_new({{1, 2}, {3, 4}}, Prefix::None, {}, f));
}

TEST(RealFft, RefusesBuffersOfWrongLength) {
  const auto fft = norvane::RealFft::plan(8);
  ASSERT_TRUE(fft);
  auto in = norvane::AlignedBuffer<double>::zeros(7);
  auto out = fft->make_output();
  EXPECT_EQ(fft->process(in, out).error(), norvane::FftError::InputLength);
  auto good_in = fft->make_input();
  auto bad_out = norvane::AlignedBuffer<std::complex<double>>::zeros(4);
  EXPECT_EQ(fft->process(good_in, bad_out).error(), norvane::FftError::OutputLength);
  good_in.data()[1] = 1.0;
  ASSERT_TRUE(fft->process(good_in, out));
  // A unit impulse at sample 1: X_k = e^{−2πik/8}, so X_2 = −i.
  EXPECT_NEAR(out.data()[2].real(), 0.0, 1e-15);
  EXPECT_NEAR(out.data()[2].imag(), -1.0, 1e-15);
}

// The parallel segments must give the sums of a segment-by-segment pass, across several blocks.
TEST(SpectrumRows, ParallelSegmentsEqualSequentialPass) {
  const std::size_t n = 8192;
  const std::size_t segments = 1100;  // more than one block of 1024 segments
  std::mt19937_64 gen(3);
  std::normal_distribution<double> d(0.0, 1.0);
  measurement::Matrix rows(2, static_cast<Eigen::Index>(segments * n + 5));
  for (Eigen::Index i = 0; i < rows.size(); ++i) rows.data()[i] = d(gen);
  const auto fft = norvane::RealFft::plan(n);
  const Measurement fs = hz(20000);
  const auto got = norvane::spectrum_rows(rows, n, *fft, fs);
  ASSERT_EQ(got.size(), 2u);

  const double dd = double(n) * 20000.0;
  auto in = fft->make_input();
  auto out = fft->make_output();
  for (Eigen::Index r = 0; r < 2; ++r) {
    std::vector<double> acc(n / 2, 0.0);
    for (std::size_t s = 0; s < segments; ++s) {
      const double* seg = rows.row(r).data() + s * n;
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) sum += seg[i];
      for (std::size_t i = 0; i < n; ++i) in.data()[i] = seg[i] - sum / double(n);
      ASSERT_TRUE(fft->process(in, out));
      for (std::size_t k = 1; k <= n / 2; ++k) {
        const double mag = std::hypot(out.data()[k].real(), out.data()[k].imag());
        acc[k - 1] += k == n / 2 ? mag * mag / dd : 2.0 * (mag * mag) / dd;
      }
    }
    for (double& v : acc) v /= double(segments);
    ASSERT_EQ(got[static_cast<std::size_t>(r)].size(), acc.size());
    for (std::size_t k = 0; k < acc.size(); ++k) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got[static_cast<std::size_t>(r)][k]),
                std::bit_cast<std::uint64_t>(acc[k]))
          << "row " << r << " bin " << k;
    }
  }
}

// The transforms that run side by side are as many as the memory holds beside one block of
// segment spectra and a row's sums, and no more than the threads or the segments
// of a block.
TEST(SpectrumRows, LanesAreAsManyAsTheMemoryHolds) {
  const std::size_t n = 1024;
  const auto need = norvane::fft_memory(n);
  const std::uint64_t lane = need.buffers + need.scratch;
  const std::size_t block = norvane::psd_block(n / 2);
  ASSERT_EQ(block, 8192u);
  // The spectra of min(block, segments) segments (at least one) and the row's sums, 8 bytes a bin.
  auto reserved = [&](std::size_t segments) {
    return std::min<std::uint64_t>(block, std::max<std::size_t>(segments, 1)) * 512 * 8 + 512 * 8;
  };
  const std::uint64_t plenty = std::uint64_t{1} << 50;
  struct Case {
    std::size_t length;
    std::uint64_t available;
    std::size_t threads;
    std::size_t lanes;
  };
  const Case cases[] = {
      {100 * n, reserved(100) + 3 * lane, 8, 3},
      {100 * n, reserved(100) + 3 * lane - 1, 8, 2},
      {100 * n, reserved(100) + lane - 1, 8, 0},
      {100 * n, reserved(100), 8, 0},
      {100 * n, 0, 8, 0},
      {100 * n, plenty, 2, 2},
      {3 * n, plenty, 8, 3},               // no more lanes than segments
      {n - 1, plenty, 8, 1},               // no full segment: one lane all the same
      {10000 * n, plenty, 100000, block},  // no more than one block's segments
      {10000 * n, reserved(10000) + 5 * lane, 100000, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(norvane::psd_lanes(n, c.length, c.available, c.threads), c.lanes)
        << c.length << " samples, " << c.available << " bytes, " << c.threads << " threads";
}

}  // namespace

namespace {

using memory::testing::under_address_space_cap;

}  // namespace

// FFTW ends the process when one of its own allocations fails, so its use must stay within
// the bounds that are checked before it runs: a plan and one transform of each kind of
// length run in a child whose address space holds exactly those bounds (and the memory rule's
// margin).
TEST(RealFft, StaysWithinItsMemoryBounds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#endif
  const std::size_t lengths[] = {
      1048576,  // a power of two
      4194301,  // a prime: a padded convolution, well beyond the margin
      786433,   // a prime whose planning peaks highest for its size
      131078,   // twice a prime: the plan keeps the most
      4194338,  // twice a prime, well beyond the margin
      3145728,  // three times a power of two
      16411,    // a small prime: fixed-size tables dominate
  };
  for (const std::size_t n : lengths) {
    const auto need = norvane::fft_memory(n);
    const std::uint64_t room = memory::margin(0) + need.buffers +
                               std::max(need.planning, need.plan) + (std::uint64_t{4} << 20);
    const int status = under_address_space_cap(room, [n] {
      try {
        const auto fft = norvane::RealFft::plan(n);
        if (!fft) return 1;
        auto in = fft->make_input();
        auto out = fft->make_output();
        for (std::size_t i = 0; i < n; ++i) in.data()[i] = static_cast<double>(i % 17);
        return fft->process(in, out) ? 0 : 1;
      } catch (const std::bad_alloc&) {
        return 2;
      }
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "n = " << n << ": wait status " << status
        << (WIFSIGNALED(status) ? " (FFTW ran out of the memory it was given)" : "");
  }
}

// Without the memory for its transform, psd fails as every allocation does, with
// std::bad_alloc, before FFTW allocates anything.
TEST(Psd, RefusesATransformThatDoesNotFit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#endif
  for (const std::size_t n : {std::size_t{1} << 22, std::size_t{4194301}}) {
    const auto data = matrix({std::vector<double>(n, 1.0)});
    const auto need = norvane::fft_memory(n);
    // Room for a part of what planning takes, and for a little less than the whole.
    const std::uint64_t whole =
        memory::margin(0) + need.buffers + std::max(need.planning, need.plan);
    for (const std::uint64_t room : {need.planning / 2, whole - (std::uint64_t{8} << 20)}) {
      const int status = under_address_space_cap(room, [&] {
        try {
          return norvane::psd_measurement2d(data, n, hz(1000)) ? 1 : 4;
        } catch (const std::bad_alloc&) {
          return 0;
        }
      });
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "n = " << n << ", room " << (room >> 20) << " MiB: wait status " << status;
    }
  }
}
