#pragma once
// The small system files the memory rule reads, read without the heap: admission runs beside
// allocations that may be failing.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace memory {

// The whole of a small file, in buf; empty when it cannot be read.
std::string_view read_small(const char* path, std::span<char> buf);
// A figure in kB as bytes; none when it has none or it is too large for bytes.
std::optional<std::uint64_t> bytes_of_kib(std::optional<std::uint64_t> kib);

}  // namespace memory
