#pragma once
// Little-endian field readers over a whole file's bytes. Every read tests its extent against
// the end of the content first; offsets are 64-bit so nothing wraps.
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace abf {

using Bytes = std::span<const std::uint8_t>;

// The 16-bit little-endian sample at p, whose two bytes the caller has checked: the inner loop
// of de-interleaving, where a checked read per sample would cost more than the copy.
inline std::int16_t sample_at(const std::uint8_t* p) noexcept {
  std::uint16_t u;
  std::memcpy(&u, p, 2);
  if constexpr (std::endian::native == std::endian::big) u = std::byteswap(u);
  return std::bit_cast<std::int16_t>(u);
}

// True when [offset, offset + size) lies wholly inside content, without overflow.
bool fits(Bytes content, std::uint64_t offset, std::uint64_t size) noexcept;

[[nodiscard]] std::optional<std::uint8_t> read_u8(Bytes content, std::uint64_t offset) noexcept;
[[nodiscard]] std::optional<std::int8_t> read_i8(Bytes content, std::uint64_t offset) noexcept;
[[nodiscard]] std::optional<std::int16_t> read_i16(Bytes content, std::uint64_t offset) noexcept;
[[nodiscard]] std::optional<std::uint32_t> read_u32(Bytes content, std::uint64_t offset) noexcept;
[[nodiscard]] std::optional<std::int32_t> read_i32(Bytes content, std::uint64_t offset) noexcept;
[[nodiscard]] std::optional<std::uint64_t> read_u64(Bytes content, std::uint64_t offset) noexcept;
[[nodiscard]] std::optional<float> read_f32(Bytes content, std::uint64_t offset) noexcept;

// One 16-byte entry of the section map.
struct SectionInfo {
  std::uint32_t block_index = 0;  // uBlockIndex: the section starts at block_index * 512
  std::uint32_t entry_size = 0;   // uBytes: bytes of one entry
  std::uint64_t num_entries = 0;  // llNumEntries, all 64 bits

  std::uint64_t start() const noexcept { return std::uint64_t{block_index} * 512u; }
};

inline constexpr std::uint64_t block_size = 512;

// The section entry at offset (uBlockIndex +0, uBytes +4, llNumEntries +8).
[[nodiscard]] std::optional<SectionInfo> read_section_info(Bytes content,
                                                           std::uint64_t offset) noexcept;

}  // namespace abf
