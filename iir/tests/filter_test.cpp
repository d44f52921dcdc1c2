// Tests of the IIR filters: construction, sections and cascades.
#include "iir/filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <deque>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "iir/butter_biquads.hpp"
#include "iir/order_n.hpp"

namespace iir {
namespace {

std::vector<double> noise(std::size_t n, unsigned seed, double offset = 0.0) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> d(offset, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = d(rng);
  return v;
}

// The section recursion written with double-ended queues, newest first: the ring buffers
// must give exactly these bits.
std::vector<double> deque_reference(const std::vector<double>& a, const std::vector<double>& b,
                                    const std::vector<double>& input, double x0 = 0.0) {
  std::deque<double> xh(b.size(), x0), yh(a.size() - 1, x0);
  const std::size_t n = a.size() - 1;
  std::vector<double> out;
  for (const double x : input) {
    xh.push_front(x);
    xh.pop_back();
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) s = (s + b.at(j) * xh.at(j)) - a.at(j + 1) * yh.at(j);
    const double y = s + b.at(n) * xh.at(n);
    yh.push_front(y);
    yh.pop_back();
    out.push_back(y);
  }
  return out;
}

struct SectionCase {
  std::string name;
  std::vector<double> a, b;
};

void PrintTo(const SectionCase& c, std::ostream* os) {
  *os << c.name;
}

class SectionMatchesDeques : public testing::TestWithParam<SectionCase> {};

TEST_P(SectionMatchesDeques, BitForBitFromZeroAndFromReset) {
  const SectionCase& c = GetParam();
  const std::vector<double> input = noise(300, 7);
  OrderN s = order_n_new(c.a, c.b);
  EXPECT_EQ(order_n_process(s, input), deque_reference(c.a, c.b, input));
  OrderN r = order_n_reset(order_n_new(c.a, c.b), 0.75);
  EXPECT_EQ(order_n_process(r, input), deque_reference(c.a, c.b, input, 0.75));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SectionMatchesDeques,
    testing::Values(SectionCase{"biquad", {1, -1.142981, 0.412802}, {0.067455, 0.134911, 0.067455}},
                    SectionCase{"first_order_row", {1, -0.509525, 0}, {0.245237, 0.245237, 0}},
                    SectionCase{"fir_only", {1}, {0.25, 0.5, 0.25}},
                    SectionCase{"gain_only", {1}, {2.0}},
                    SectionCase{"longer_numerator", {1, -0.5}, {0.1, 0.2, 0.3, 0.4}},
                    SectionCase{
                        "fourth_order", {1, -0.9, 0.5, -0.2, 0.05}, {0.1, 0, -0.2, 0, 0.1}}),
    [](const auto& info) { return info.param.name; });

TEST(OrderN, ImpulseResponseOfABiquad) {
  const double b0 = 0.3, b1 = -0.2, b2 = 0.1, a1 = -0.6, a2 = 0.25;
  const std::vector<double> a{1, a1, a2}, b{b0, b1, b2};
  OrderN s = order_n_reset(order_n_new(a, b), 0.0);
  const std::vector<double> y = order_n_process(s, std::vector<double>{1, 0, 0});
  ASSERT_EQ(y.size(), 3u);
  EXPECT_DOUBLE_EQ(y[0], b0);
  EXPECT_DOUBLE_EQ(y[1], b1 - a1 * b0);
  EXPECT_DOUBLE_EQ(y[2], b2 - a1 * y[1] - a2 * y[0]);
}

TEST(OrderNDeathTest, BrokenSectionsStop) {
  const std::vector<double> a{1, -0.5, 0.2}, b{1, 1};
  OrderN s = order_n_new(a, b);
  EXPECT_DEATH(order_n_process(s, std::vector<double>{1.0}), "Out of bounds access");
  EXPECT_DEATH(order_n_new(std::vector<double>{}, b), "Out of bounds access");
  OrderN empty;
  EXPECT_DEATH(order_n_process(empty, std::vector<double>{1.0}), "Out of bounds access");
}

TEST(FilterDeathTest, OutputOfAnotherLengthStops) {
  Filter f = filter_new(2, 1000.0, 100.0, FilterKind::LowPass);
  const std::vector<double> in{1.0, 2.0, 3.0};
  for (std::size_t length : {std::size_t{2}, std::size_t{4}}) {
    std::vector<double> out(length, -1.0);
    EXPECT_DEATH(filter_process_into(f, in, out), "the output must be as long as the input")
        << length;
  }
}

TEST(FilterNew, ExplicitFirstOrderLowPassIsTheUnwarpedShortcut) {
  const Filter f = filter_new(1, 1000.0, 100.0, FilterKind::LowPass);
  ASSERT_TRUE(std::holds_alternative<FirstOrder>(f));
  const FirstOrder& fo = std::get<FirstOrder>(f);
  EXPECT_NEAR(fo.b0, 0.239057, 5e-7);
  EXPECT_NEAR(fo.b1, 0.239057, 5e-7);
  EXPECT_NEAR(fo.a1, -0.521886, 5e-7);
  EXPECT_EQ(fo.a0, 1.0);
  EXPECT_EQ(fo.x_prev, 0.0);
  EXPECT_EQ(fo.y_prev, 0.0);
  // Its −3 dB point lies near 96.89 Hz, not at fc.
  const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * 96.89 / 1000.0);
  const double gain = std::abs((fo.b0 + fo.b1 * z) / (1.0 + fo.a1 * z));
  EXPECT_NEAR(gain, std::sqrt(0.5), 1e-4);
}

TEST(FilterNew, EverythingElseIsTheDesignedCascade) {
  const struct {
    std::size_t order;
    FilterKind kind;
    std::size_t sections;
  } cases[] = {{1, FilterKind::NotGiven, 1}, {1, FilterKind::HighPass, 1},
               {2, FilterKind::LowPass, 1},  {3, FilterKind::NotGiven, 2},
               {8, FilterKind::HighPass, 4}, {0, FilterKind::LowPass, 0}};
  for (const auto& c : cases) {
    const Filter f = filter_new(c.order, 1000.0, 100.0, c.kind);
    ASSERT_TRUE(std::holds_alternative<ButterBiquads>(f)) << c.order;
    const auto& sections = std::get<ButterBiquads>(f).sections;
    ASSERT_EQ(sections.size(), c.sections) << c.order;
    const butterworth::ButterworthSections sos =
        butterworth::butterworth_sos(c.order, 1000.0, 100.0, static_cast<std::uint8_t>(c.kind));
    for (std::size_t l = 0; l < sections.size(); ++l) {
      EXPECT_EQ(*sections[l].b, std::vector<double>(sos.b[l].begin(), sos.b[l].end()));
      EXPECT_EQ(*sections[l].a, std::vector<double>(sos.a[l].begin() + 1, sos.a[l].end()));
      EXPECT_EQ(sections[l].x_history.size(), 3u);
      EXPECT_EQ(sections[l].y_history.size(), 2u);
    }
  }
}

// Each form of the filter, for the behaviours every form must share.
struct FormCase {
  std::string name;
  Filter filter;
  bool low_pass;
};

std::vector<FormCase> forms() {
  const std::vector<double> a{1, -1.142981, 0.412802}, b{0.067455, 0.134911, 0.067455};
  return {{"first_order", filter_new(1, 1000, 100, FilterKind::LowPass), true},
          {"single_section", order_n_new(a, b), true},
          {"order1_cascade", filter_new(1, 1000, 100, FilterKind::NotGiven), true},
          {"order4_low", filter_new(4, 1000, 50, FilterKind::LowPass), true},
          {"order7_low", filter_new(7, 20000, 1500, FilterKind::NotGiven), true},
          {"order3_high", filter_new(3, 1000, 100, FilterKind::HighPass), false},
          {"order6_high", filter_new(6, 20000, 300, FilterKind::HighPass), false}};
}

void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.name;
}

class EveryForm : public testing::TestWithParam<FormCase> {};

TEST_P(EveryForm, SplitProcessingEqualsOneCall) {
  const std::vector<double> input = noise(1000, 3, 0.5);
  Filter whole = filter_reset(GetParam().filter, 0.2);
  const std::vector<double> expected = filter_process(whole, input);
  for (const std::size_t cut : {0u, 1u, 2u, 3u, 517u, 999u, 1000u}) {
    Filter split = filter_reset(GetParam().filter, 0.2);
    std::vector<double> got = filter_process(split, std::span(input).first(cut));
    const std::vector<double> rest = filter_process(split, std::span(input).subspan(cut));
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, expected) << "cut at " << cut;
  }
}

TEST_P(EveryForm, EmptyInputLeavesTheStateAlone) {
  const std::vector<double> input = noise(50, 5);
  Filter f = GetParam().filter;
  filter_process(f, std::vector<double>(input.begin(), input.begin() + 10));
  Filter g = f;
  EXPECT_TRUE(filter_process(f, std::vector<double>{}).empty());
  const std::vector<double> tail(input.begin() + 10, input.end());
  EXPECT_EQ(filter_process(f, tail), filter_process(g, tail));
}

TEST_P(EveryForm, ResetToAConstantIsSteadyStateForLowPassOnly) {
  const double c = -3.25;
  Filter f = filter_reset(GetParam().filter, c);
  const std::vector<double> y = filter_process(f, std::vector<double>(200, c));
  ASSERT_EQ(y.size(), 200u);
  if (GetParam().low_pass) {
    for (std::size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], c, 1e-12) << i;
  } else {
    // Zero gain at DC: the output leaves c and decays towards 0.
    EXPECT_LT(std::abs(y.back()), 0.5 * std::abs(c));
  }
}

TEST_P(EveryForm, ResetForgetsEarlierInput) {
  const std::vector<double> input = noise(64, 9);
  Filter used = GetParam().filter;
  filter_process(used, noise(100, 11));
  Filter a = filter_reset(used, 1.5);
  Filter b = filter_reset(GetParam().filter, 1.5);
  EXPECT_EQ(filter_process(a, input), filter_process(b, input));
}

TEST_P(EveryForm, CopiesRunIndependently) {
  const std::vector<double> first = noise(40, 1), second = noise(40, 2);
  Filter original = GetParam().filter;
  filter_process(original, first);
  Filter copy = original;
  Filter twin = original;
  // Running the copy must not move the original's state.
  filter_process(copy, noise(500, 4));
  EXPECT_EQ(filter_process(original, second), filter_process(twin, second));
}

INSTANTIATE_TEST_SUITE_P(Forms, EveryForm, testing::ValuesIn(forms()),
                         [](const auto& info) { return info.param.name; });

TEST(ButterBiquads, CopiesShareCoefficientsButNotHistories) {
  const Filter f = filter_new(4, 1000, 100, FilterKind::LowPass);
  Filter g = f;
  const auto& fs = std::get<ButterBiquads>(f).sections;
  const auto& gs = std::get<ButterBiquads>(g).sections;
  ASSERT_EQ(fs.size(), 2u);
  for (std::size_t l = 0; l < fs.size(); ++l) {
    EXPECT_EQ(fs[l].a.get(), gs[l].a.get());
    EXPECT_EQ(fs[l].b.get(), gs[l].b.get());
  }
  filter_process(g, std::vector<double>{1.0, 2.0});
  EXPECT_EQ(fs[0].x_history[0], 0.0);
  EXPECT_EQ(gs[0].x_history[0], 2.0);
}

// Cascades of every layout against the queue recursion run section after section, from a
// reset state and for lengths around the pipelining's start-up.
TEST(ButterBiquads, CascadeIsSectionAfterSection) {
  const std::vector<double> fir{0.25, 0.5, 0.25}, one{1.0};
  const std::vector<double> a4{1, -0.9, 0.5, -0.2, 0.05}, b4{0.1, 0, -0.2, 0, 0.1};
  ButterBiquads mixed = butter_biquads_new(4, 1000, 100, FilterKind::LowPass);
  mixed.sections.insert(mixed.sections.begin() + 1, order_n_new(one, fir));
  mixed.sections.push_back(order_n_new(a4, b4));
  mixed.sections.push_back(mixed.sections.front());
  const struct {
    const char* name;
    ButterBiquads cascade;
  } cases[] = {{"one section", butter_biquads_new(2, 1000, 100, FilterKind::LowPass)},
               {"pair", butter_biquads_new(4, 1000, 100, FilterKind::LowPass)},
               {"pair and one", butter_biquads_new(5, 1000, 120, FilterKind::HighPass)},
               {"two pairs", butter_biquads_new(8, 20000, 900, FilterKind::LowPass)},
               {"mixed shapes", mixed}};
  for (const auto& c : cases) {
    for (const std::size_t length : {0u, 1u, 2u, 3u, 4u, 1000u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << length << " samples");
      std::vector<double> expected = noise(length, 21);
      ButterBiquads run = butter_biquads_reset(c.cascade, 0.3);
      const std::vector<double> got = butter_biquads_process(run, expected);
      for (const OrderN& s : c.cascade.sections) {
        std::vector<double> a{1.0};
        a.insert(a.end(), s.a->begin(), s.a->end());
        expected = deque_reference(a, *s.b, expected, 0.3);
      }
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(ButterBiquads, OrderZeroHasNothingToRun) {
  Filter f = filter_reset(filter_new(0, 1000, 100, FilterKind::NotGiven), 2.0);
  ASSERT_TRUE(std::get<ButterBiquads>(f).sections.empty());
  const std::vector<double> input = noise(10, 13);
  EXPECT_EQ(filter_process(f, input), input);
}

}  // namespace
}  // namespace iir
