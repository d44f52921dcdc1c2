#pragma once
// Per-row mean and sample standard deviation of a matrix.
#include <cstddef>
#include <span>

#include "measurement/measurement.hpp"
#include "norvane/data/amm.hpp"

namespace norvane {

// The one order of the tables' sums, shared by every form that makes them: a row is summed in
// blocks of row_sum_block samples, each block left to right from 0, then the block sums left to
// right. The same bits for any number of threads; a row of one block sums as a plain loop.
inline constexpr std::size_t row_sum_block = std::size_t{1} << 15;
// The sum of a block's samples v, of (v − mean)² with a mean; `from` is the sum of the samples
// before them in the block, so that a block summed in pieces in order has the same bits.
double block_sum(std::span<const double> block, double from = 0.0);
double block_square_sum(std::span<const double> block, double mean, double from = 0.0);
// The row's sum from its blocks' sums, in order.
double blocks_sum(std::span<const double> block_sums);
// The mean of n samples of the sum, and their sample deviation of the sum of squares about it:
// NaN without samples, and a deviation of one sample is NaN (0 / 0).
double mean_of_sum(double sum, std::size_t n);
double std_of_square_sum(double square_sum, std::size_t n);

// Per-row mean and sample standard deviation (n − 1), in the matrix's prefix and unit. A row
// without samples has mean and deviation NaN; a row of one sample has deviation NaN. The sums
// run in parallel and equal the same sums for any number of threads.
measurement::Measurement1D row_means(const Amm& a);
measurement::Measurement1D row_stds(const Amm& a);

}  // namespace norvane
