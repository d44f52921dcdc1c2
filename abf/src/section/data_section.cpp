// Reading the data section: 16-bit samples interleaved by channel.
#include "abf/data_section.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <bit>
#include <cstring>

namespace abf {

namespace {}  // namespace

std::expected<std::map<std::uint32_t, Samples>, AbfError> read_data_section(
    Bytes content, const SectionInfo& section, std::uint32_t channel_count) {
  const std::uint64_t start = section.start();
  const std::uint64_t size = section.entry_size;
  const std::uint64_t count = section.num_entries;
  std::uint64_t extent = 0;
  if (__builtin_mul_overflow(size, count, &extent) || !fits(content, start, extent)) {
    return std::unexpected(AbfError::DataBeyondEnd);
  }
  if (size < 2) return std::unexpected(AbfError::DataEntryTooSmall);

  std::map<std::uint32_t, Samples> out;
  const std::uint64_t n = channel_count;
  if (n == 0) return out;

  // Channel c holds entries c, c + n, c + 2n, ... in file order. Every channel's array is
  // sized first (not zero-filled) and then gathered in parallel runs, each writing its own
  // positions, so the arrays equal those of a sequential pass.
  const std::uint8_t* base = content.data() + start;
  const std::uint64_t stride = n * size;
  std::vector<SampleArray> arrays(n);
  for (std::uint64_t c = 0; c < n; ++c) arrays[c].resize(count / n + (c < count % n ? 1 : 0));
  tbb::parallel_for(std::uint64_t{0}, n, [&](std::uint64_t c) {
    const std::uint8_t* first = base + c * size;
    std::int16_t* out = arrays[c].data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, arrays[c].size(), std::size_t{1} << 16),
                      [first, stride, out](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t j = r.begin(); j != r.end(); ++j)
                          out[j] = sample_at(first + j * stride);
                      });
  });

  for (std::uint64_t c = 0; c < n; ++c) {
    out.emplace(static_cast<std::uint32_t>(c),
                std::make_shared<const SampleArray>(std::move(arrays[c])));
  }
  return out;
}

}  // namespace abf
