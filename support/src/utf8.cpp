// UTF-8 decoding after Unicode's table of well-formed byte sequences.
#include "support/utf8.hpp"

namespace support {
namespace {

struct Lead {
  std::size_t length = 0;  // 0: not a lead byte of a multi-byte sequence
  unsigned char second_lo = 0x80;
  unsigned char second_hi = 0xBF;
};

// The sequence a byte at or above 0x80 begins, with the allowed range of its second byte.
constexpr Lead lead_of(unsigned char b) noexcept {
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  return {};
}

// How many bytes from the start fit the sequence the lead byte begins (at most its length).
std::size_t fitting_prefix(std::string_view bytes, const Lead& lead) noexcept {
  std::size_t k = 1;
  for (; k < lead.length && k < bytes.size(); ++k) {
    const auto c = static_cast<unsigned char>(bytes[k]);
    const unsigned char lo = k == 1 ? lead.second_lo : 0x80;
    const unsigned char hi = k == 1 ? lead.second_hi : 0xBF;
    if (c < lo || c > hi) break;
  }
  return k;
}

}  // namespace

std::optional<Utf8Char> utf8_decode(std::string_view bytes) noexcept {
  if (bytes.empty()) return std::nullopt;
  const auto b = static_cast<unsigned char>(bytes[0]);
  if (b < 0x80) return Utf8Char{b, 1};
  const Lead lead = lead_of(b);
  if (lead.length == 0 || fitting_prefix(bytes, lead) != lead.length) return std::nullopt;
  char32_t cp = b & (lead.length == 2 ? 0x1F : lead.length == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < lead.length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
  return Utf8Char{cp, lead.length};
}

std::size_t utf8_maximal_subpart(std::string_view bytes) noexcept {
  if (bytes.empty()) return 0;
  const Lead lead = lead_of(static_cast<unsigned char>(bytes[0]));
  return lead.length == 0 ? 1 : fitting_prefix(bytes, lead);
}

}  // namespace support
