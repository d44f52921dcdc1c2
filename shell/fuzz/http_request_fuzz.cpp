// A request's bytes are what any local process sends before its token is checked: reading them
// must never crash, and bytes fed in pieces, cut anywhere, must read exactly as when they come
// whole, with the server's limits and with limits small enough for the input to reach them.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "request_reading.hpp"

namespace {

void same_in_pieces(std::string_view bytes, const shell::RequestLimits& limits,
                    std::uint32_t seed) {
  const auto whole = shell::fuzzing::read_requests(bytes, {}, limits);
  // Byte by byte.
  const std::vector<std::size_t> ones(bytes.size(), 1);
  if (shell::fuzzing::read_requests(bytes, ones, limits) != whole) __builtin_trap();
  // Pieces of 1 to 64 bytes, their sizes drawn from the input.
  std::vector<std::size_t> pieces;
  for (std::size_t total = 0; total < bytes.size();) {
    seed = seed * 1664525u + 1013904223u;
    pieces.push_back(1 + (seed >> 16) % 64);
    total += pieces.back();
  }
  if (shell::fuzzing::read_requests(bytes, pieces, limits) != whole) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::uint32_t seed = 2166136261u;
  for (const unsigned char c : bytes) seed = (seed ^ c) * 16777619u;
  same_in_pieces(bytes, shell::RequestLimits{}, seed);
  const shell::RequestLimits small{
      .head_bytes = size / 2 + 1,
      .body_bytes = size / 4 + 1,
      .wire_bytes = size / 3 + 1,
      .line_bytes = size / 8 + 1,
  };
  same_in_pieces(bytes, small, seed);
  return 0;
}
