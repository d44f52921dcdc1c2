// Stacking the rows of matrices into one copy.
#include "norvane/data/stack_rows.hpp"

#include <cstdint>
#include <utility>

#include "memory/memory.hpp"
#include "put_rows.hpp"

namespace norvane {

using measurement::Matrix;
using measurement::Measurement2D;
using measurement::SharedMatrix;

std::optional<Measurement2D> stack_rows(std::vector<Measurement2D> parts) {
  if (parts.empty()) return std::nullopt;
  const Eigen::Index cols = parts.front().data->cols();
  std::uint64_t rows = 0;
  for (const Measurement2D& p : parts) {
    if (p.data->cols() != cols) return std::nullopt;
    rows += static_cast<std::uint64_t>(p.data->rows());
  }
  if (!memory::admit_array(rows, static_cast<std::uint64_t>(cols) * sizeof(double)))
    return std::nullopt;
  const measurement::Prefix prefix = parts.front().prefix;
  Matrix out(static_cast<Eigen::Index>(rows), cols);
  Eigen::Index at = 0;
  for (Measurement2D& p : parts) {
    const Matrix& m = p.data.read();
    put_rows(out, at, m, measurement::prefix_ratio(p.prefix, prefix));
    at += m.rows();
    p.data = SharedMatrix();  // release each part once it is copied
  }
  return Measurement2D{SharedMatrix(std::move(out)), prefix, std::move(parts.front().uom)};
}

std::optional<Measurement2D> stack_rows(Measurement2D a, Measurement2D b) {
  std::vector<Measurement2D> parts;
  parts.push_back(std::move(a));
  parts.push_back(std::move(b));
  return stack_rows(std::move(parts));
}

}  // namespace norvane
