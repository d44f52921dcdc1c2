// Bounds-checked little-endian field readers over a file's bytes.
#include "abf/conversion_util.hpp"

#include <bit>
#include <cstring>

namespace abf {

bool fits(Bytes content, std::uint64_t offset, std::uint64_t size) noexcept {
  const std::uint64_t n = content.size();
  return offset <= n && size <= n - offset;
}

namespace {

// Assembled byte by byte, so the result is little-endian on any host.
template <class U>
std::optional<U> read_unsigned(Bytes content, std::uint64_t offset) noexcept {
  if (!fits(content, offset, sizeof(U))) return std::nullopt;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    v = static_cast<U>(v | static_cast<U>(static_cast<U>(content[offset + i]) << (8 * i)));
  }
  return v;
}

template <class T, class U>
std::optional<T> read_as(Bytes content, std::uint64_t offset) noexcept {
  const auto u = read_unsigned<U>(content, offset);
  if (!u) return std::nullopt;
  return std::bit_cast<T>(*u);
}

}  // namespace

std::optional<std::uint8_t> read_u8(Bytes content, std::uint64_t offset) noexcept {
  return read_unsigned<std::uint8_t>(content, offset);
}
std::optional<std::int8_t> read_i8(Bytes content, std::uint64_t offset) noexcept {
  return read_as<std::int8_t, std::uint8_t>(content, offset);
}
std::optional<std::int16_t> read_i16(Bytes content, std::uint64_t offset) noexcept {
  return read_as<std::int16_t, std::uint16_t>(content, offset);
}
std::optional<std::uint32_t> read_u32(Bytes content, std::uint64_t offset) noexcept {
  return read_unsigned<std::uint32_t>(content, offset);
}
std::optional<std::int32_t> read_i32(Bytes content, std::uint64_t offset) noexcept {
  return read_as<std::int32_t, std::uint32_t>(content, offset);
}
std::optional<std::uint64_t> read_u64(Bytes content, std::uint64_t offset) noexcept {
  return read_unsigned<std::uint64_t>(content, offset);
}
std::optional<float> read_f32(Bytes content, std::uint64_t offset) noexcept {
  return read_as<float, std::uint32_t>(content, offset);
}

std::optional<SectionInfo> read_section_info(Bytes content, std::uint64_t offset) noexcept {
  if (!fits(content, offset, 16)) return std::nullopt;
  return SectionInfo{*read_u32(content, offset), *read_u32(content, offset + 4),
                     *read_u64(content, offset + 8)};
}

}  // namespace abf
