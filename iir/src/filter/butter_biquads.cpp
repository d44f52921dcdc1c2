// A Butterworth filter run as a cascade of direct-form sections.
#include "iir/butter_biquads.hpp"

#include "kernel.hpp"

namespace iir {

ButterBiquads butter_biquads_new(std::size_t order, double fs, double fc, FilterKind kind) {
  // The kind is passed as its byte value, whose parity selects the design: LowPass 0 and NotGiven
  // 2 both give a low-pass, HighPass 1 a high-pass.
  const butterworth::ButterworthSections sos =
      butterworth::butterworth_sos(order, fs, fc, static_cast<std::uint8_t>(kind));
  return ButterBiquads{sections_from_coefficients(sos.a, sos.b)};
}

std::vector<OrderN> sections_from_coefficients(std::span<const butterworth::SectionRow> a,
                                               std::span<const butterworth::SectionRow> b) {
  std::vector<OrderN> sections;
  // Only as many sections as the shorter row list are built; extra rows on either side are
  // ignored.
  const std::size_t rows = a.size() < b.size() ? a.size() : b.size();
  sections.reserve(rows);
  for (std::size_t l = 0; l < rows; ++l) sections.push_back(order_n_new(a[l], b[l]));
  return sections;
}

std::vector<double> butter_biquads_process(ButterBiquads& cascade, std::span<const double> input) {
  std::vector<double> out;
  detail::run_sections(cascade.sections, input, out);
  return out;
}

ButterBiquads butter_biquads_reset(ButterBiquads cascade, double x0) {
  // Every section's histories take x0 while its shared coefficient lists are kept.
  for (OrderN& section : cascade.sections) section = order_n_reset(std::move(section), x0);
  return cascade;
}

}  // namespace iir
