// Writing a channel's samples into a matrix row of its group.
#include "norvane/data/channel_rows.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace norvane {

void scale_row_to_prefix(std::span<double> row, const abf::AbfChannel& channel,
                         measurement::Prefix prefix) {
  // pA and nA channels share a group: the nA values are brought to the group's prefix.
  const double k = prefix_ratio(measurement::parse_prefix(channel.units), prefix);
  if (k == 1.0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, row.size(), std::size_t{1} << 16),
                    [row, k](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) row[i] *= k;
                    });
}

bool write_channel_row(const abf::AbfChannel& channel, std::uint32_t index, std::size_t from,
                       std::span<double> out, measurement::Prefix prefix) {
  if (!abf::channel_window_into(channel, index, from, out)) return false;
  scale_row_to_prefix(out, channel, prefix);
  return true;
}

}  // namespace norvane
