#include "abf/data_section.hpp"

#include <tbb/parallel_for.h>

#include <bit>
#include <cstring>

#include "index_iterator.hpp"

namespace abf {

namespace {

inline std::int16_t sample_at(const std::uint8_t* p) noexcept {
  std::uint16_t u;
  std::memcpy(&u, p, 2);
  if constexpr (std::endian::native == std::endian::big) u = std::byteswap(u);
  return std::bit_cast<std::int16_t>(u);
}

}  // namespace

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

  // Channel c holds entries c, c + n, c + 2n, ... in file order. The channels are gathered in
  // parallel, each into its own array, so the arrays equal those of a sequential pass.
  const std::uint8_t* base = content.data() + start;
  const std::uint64_t stride = n * size;
  std::vector<std::vector<std::int16_t>> arrays(n);
  tbb::parallel_for(std::uint64_t{0}, n, [&](std::uint64_t c) {
    const std::uint8_t* first = base + c * size;
    const auto entry = [first, stride](std::size_t j) { return sample_at(first + j * stride); };
    arrays[c] = generate_vector<std::int16_t>(entry, count / n + (c < count % n ? 1 : 0));
  });

  for (std::uint64_t c = 0; c < n; ++c) {
    out.emplace(static_cast<std::uint32_t>(c),
                std::make_shared<const std::vector<std::int16_t>>(std::move(arrays[c])));
  }
  return out;
}

}  // namespace abf
