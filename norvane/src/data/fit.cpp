// The linear fit of each row against the sample times.
#include "norvane/data/fit.hpp"

#include <cstddef>
#include <utility>

namespace norvane {

measurement::Vector sample_index_array(std::uint64_t a, std::uint64_t b) {
  if (b <= a) return measurement::Vector(0);
  measurement::Vector v(static_cast<Eigen::Index>(b - a));
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    v[i] = static_cast<double>(a + static_cast<std::uint64_t>(i));
  }
  return v;
}

std::optional<LinearFit> linear_fit(Amm matrix, const measurement::Measurement& sampling_rate) {
  const measurement::Matrix& y = matrix.matrix.data.read();
  const Eigen::Index cols = y.cols();
  // The one place that decides what a fit needs: a column, for the time mean.
  if (cols == 0) return std::nullopt;
  const double fs = measurement::value_in_hertz(sampling_rate);
  const double p = 1.0 / fs;
  measurement::Vector t = sample_index_array(0, static_cast<std::uint64_t>(cols));
  for (double& v : t) v *= p;
  const double c = static_cast<double>(cols);

  // The centred time axis and its square sum are shared by every row.
  double t_sum = 0.0;
  for (double v : t) t_sum += v;
  const double t_mean = t_sum / c;
  measurement::Vector u = t.array() - t_mean;
  double uu = 0.0;
  for (double v : u) uu += v * v;

  const measurement::Prefix prefix = matrix.matrix.prefix;
  const measurement::Uom& unit = matrix.matrix.uom;
  const measurement::Uom slope_unit =
      measurement::uom_mul_units(unit, measurement::uom_of(measurement::BaseUnit::Second, -1));
  std::vector<Linear> coeffs;
  coeffs.reserve(static_cast<std::size_t>(y.rows()));
  for (Eigen::Index r = 0; r < y.rows(); ++r) {
    const double* row = y.row(r).data();
    double y_sum = 0.0;
    for (Eigen::Index i = 0; i < cols; ++i) y_sum += row[i];
    const double y_mean = y_sum / c;
    double s = 0.0;
    for (Eigen::Index i = 0; i < cols; ++i) s += u[i] * (row[i] - y_mean);
    const double slope = s / uu;
    const double intercept = y_mean - slope * t_mean;
    coeffs.push_back(Linear{measurement::Measurement{slope, prefix, slope_unit},
                            measurement::Measurement{intercept, prefix, unit}});
  }
  return LinearFit{std::move(matrix), std::move(coeffs)};
}

}  // namespace norvane
