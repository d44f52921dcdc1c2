// Row statistics of kept recordings, summed over samples widened a block at a time.
#include "norvane/data/kept_statistics.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "norvane/data/gapfree.hpp"
#include "norvane/data/row_statistics.hpp"
#include "support/check.hpp"

namespace norvane {

using measurement::Measurement1D;
using measurement::SharedVector;
using measurement::Vector;

namespace {

// For each row of matrix `sweep` of the group, the sum over its blocks of block(row, samples,
// sum so far), in the order of row_statistics. A block is widened a piece at a time into a
// buffer on the task's stack, its sum running on from piece to piece: the bits of the whole
// row of doubles summed, without a heap block per task.
template <class Block>
Vector row_sums(const KeptGroup& g, std::size_t sweep, Block block) {
  constexpr std::size_t piece = 2048;
  const std::size_t rows = g.channels.size();
  const ColumnWindow w = g.windows.at(sweep);
  const std::size_t cols = w.size();
  const std::size_t blocks = (cols + row_sum_block - 1) / row_sum_block;
  std::vector<double> partial(rows * blocks);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows * blocks),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      std::array<double, piece> buffer;
                      for (std::size_t k = r.begin(); k != r.end(); ++k) {
                        const std::size_t i = k / blocks;
                        const std::size_t begin = (k % blocks) * row_sum_block;
                        const std::size_t end = std::min(cols, begin + row_sum_block);
                        double sum = 0.0;
                        for (std::size_t at = begin; at < end; at += piece) {
                          const std::span<double> x(buffer.data(), std::min(piece, end - at));
                          VOLUK_CHECK(write_channel_row(g.channels[i], g.sweeps[sweep],
                                                        w.begin + at, x, g.prefix),
                                      "a kept window lies inside its sweep");
                          sum = block(i, x, sum);
                        }
                        partial[k] = sum;
                      }
                    });
  Vector sums(static_cast<Eigen::Index>(rows));
  for (std::size_t i = 0; i < rows; ++i)
    sums[static_cast<Eigen::Index>(i)] =
        blocks_sum(std::span<const double>(partial).subspan(i * blocks, blocks));
  return sums;
}

Vector means_of(const KeptGroup& g, std::size_t sweep) {
  Vector means = row_sums(g, sweep, [](std::size_t, std::span<const double> x, double from) {
    return block_sum(x, from);
  });
  const std::size_t cols = g.windows.at(sweep).size();
  for (Eigen::Index i = 0; i < means.size(); ++i) means[i] = mean_of_sum(means[i], cols);
  return means;
}

// About the row means of the matrix, found once by means_of.
Vector stds_of(const KeptGroup& g, std::size_t sweep, const Vector& means) {
  Vector stds = row_sums(g, sweep, [&](std::size_t i, std::span<const double> x, double from) {
    return block_square_sum(x, means[static_cast<Eigen::Index>(i)], from);
  });
  const std::size_t cols = g.windows.at(sweep).size();
  for (Eigen::Index i = 0; i < stds.size(); ++i) stds[i] = std_of_square_sum(stds[i], cols);
  return stds;
}

// The means of every matrix, by group and sweep.
std::vector<std::vector<Vector>> all_means(const KeptRecording& k) {
  std::vector<std::vector<Vector>> means(k.groups.size());
  for (std::size_t g = 0; g < k.groups.size(); ++g) {
    means[g].resize(k.groups[g].sweeps.size());
    tbb::parallel_for(std::size_t{0}, means[g].size(),
                      [&](std::size_t i) { means[g][i] = means_of(k.groups[g], i); });
  }
  return means;
}

// `stat(group, sweep)` gives the values of one matrix.
template <class Stat>
Measurement1D matrix_stat(const KeptRecording& k, std::size_t group, std::size_t sweep, Stat stat) {
  const KeptGroup& g = k.groups.at(group);
  return Measurement1D{g.uom, SharedVector(stat(group, sweep)), g.prefix};
}

template <class Stat>
SweepsStats per_sweep(const KeptRecording& k, std::size_t group, Stat stat) {
  SweepsStats out(k.groups.at(group).sweeps.size());
  tbb::parallel_for(std::size_t{0}, out.size(),
                    [&](std::size_t i) { out[i] = matrix_stat(k, group, i, stat); });
  return out;
}

template <class Stat>
RecordingStats kept_stats(const KeptRecording& k, Stat stat) {
  switch (k.kind) {
    case KeptKind::GapFreeOne:
      return matrix_stat(k, 0, 0, stat);
    case KeptKind::GapFreeTwo:
      return std::pair{matrix_stat(k, 0, 0, stat), matrix_stat(k, 1, 0, stat)};
    case KeptKind::SweepsOne:
      return per_sweep(k, 0, stat);
    case KeptKind::SweepsTwo:
      break;
  }
  return std::pair{per_sweep(k, 0, stat), per_sweep(k, 1, stat)};
}

}  // namespace

KeptRowStatistics kept_row_statistics(const KeptRecording& k) {
  const auto means = all_means(k);
  return {kept_stats(k, [&](std::size_t g, std::size_t sweep) { return means[g][sweep]; }),
          kept_stats(k, [&](std::size_t g, std::size_t sweep) {
            return stds_of(k.groups[g], sweep, means[g][sweep]);
          })};
}

}  // namespace norvane
