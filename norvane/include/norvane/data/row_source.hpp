#pragma once
// Rows of samples that need not exist whole: a matrix read where it lies, or samples widened a
// run at a time into the reader's buffer, so that an operation over them holds only its runs.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "measurement/measurement2d.hpp"
#include "measurement/prefix.hpp"
#include "measurement/uom.hpp"

namespace norvane {

struct RowSource {
  std::size_t rows = 0;
  std::size_t cols = 0;
  // The longest run a reader takes at once (the length of its buffer); 0 is taken as 1.
  std::size_t run = 0;
  // Whether `read` gives pointers into samples that exist, so that readers need no buffer.
  bool in_place = false;
  // Samples [from, from + count) of row `row`: where they lie, or written into buffer (count
  // long) and buffer itself.
  std::function<const double*(std::size_t row, std::size_t from, std::size_t count, double* buffer)>
      read;
  measurement::Prefix prefix = measurement::Prefix::None;
  measurement::Uom uom;
};

// The rows of a matrix where they lie, a whole row at once; data must outlive the source.
inline RowSource matrix_rows(const measurement::Matrix& data, measurement::Prefix prefix,
                             measurement::Uom uom) {
  const auto cols = static_cast<std::size_t>(data.cols());
  return RowSource{static_cast<std::size_t>(data.rows()),
                   cols,
                   cols,
                   true,
                   [&data](std::size_t row, std::size_t from, std::size_t, double*) {
                     return data.row(static_cast<Eigen::Index>(row)).data() + from;
                   },
                   prefix,
                   std::move(uom)};
}
inline RowSource matrix_rows(const measurement::Measurement2D& m) {
  return matrix_rows(m.data.read(), m.prefix, m.uom);
}

// A reader's buffer for runs of s: empty when s reads in place.
inline std::vector<double> run_buffer(const RowSource& s) {
  return std::vector<double>(s.in_place ? 0 : std::min(std::max<std::size_t>(s.run, 1), s.cols));
}

}  // namespace norvane
