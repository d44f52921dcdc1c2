#include "abf/data_section.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <bit>
#include <cstring>

namespace abf {

namespace {

// Frames (one entry of every channel) per task: large enough to amortise scheduling.
constexpr std::uint64_t frames_per_task = 1u << 15;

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

  // Each channel's array is preallocated; frame j of the file holds sample j of every channel
  // (the last frame may be partial), so workers over disjoint frame runs write disjoint
  // positions and every array ends up in file order.
  std::vector<std::vector<std::int16_t>> arrays(n);
  std::vector<std::int16_t*> dst(n);
  for (std::uint64_t c = 0; c < n; ++c) {
    arrays[c].resize(count / n + (c < count % n ? 1 : 0));
    dst[c] = arrays[c].data();
  }
  const std::uint8_t* base = content.data() + start;
  const std::uint64_t full_frames = count / n;
  const std::uint64_t frames = full_frames + (count % n != 0 ? 1 : 0);

  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, frames, frames_per_task),
                    [&](const tbb::blocked_range<std::uint64_t>& r) {
                      const std::uint64_t lo = r.begin();
                      const std::uint64_t hi = std::min(r.end(), full_frames);
                      if (size == 2 && n == 1 && std::endian::native == std::endian::little) {
                        std::memcpy(dst[0] + lo, base + lo * 2, (hi - lo) * 2);
                      } else if (size == 2 && n == 2) {
                        std::int16_t* a = dst[0];
                        std::int16_t* b = dst[1];
                        for (std::uint64_t j = lo; j < hi; ++j) {
                          a[j] = sample_at(base + j * 4);
                          b[j] = sample_at(base + j * 4 + 2);
                        }
                      } else {
                        const std::uint64_t stride = n * size;
                        for (std::uint64_t j = lo; j < hi; ++j) {
                          const std::uint8_t* frame = base + j * stride;
                          for (std::uint64_t c = 0; c < n; ++c)
                            dst[c][j] = sample_at(frame + c * size);
                        }
                      }
                      // The partial last frame, when this run reaches it.
                      if (r.end() > full_frames) {
                        const std::uint8_t* frame = base + full_frames * n * size;
                        for (std::uint64_t c = 0; c < count % n; ++c) {
                          dst[c][full_frames] = sample_at(frame + c * size);
                        }
                      }
                    });

  for (std::uint64_t c = 0; c < n; ++c) {
    out.emplace(static_cast<std::uint32_t>(c),
                std::make_shared<const std::vector<std::int16_t>>(std::move(arrays[c])));
  }
  return out;
}

}  // namespace abf
