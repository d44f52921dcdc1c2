// The machine's physical memory as the bound of results sized before they are allocated.
#include "norvane/memory_bound.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "measurement/physical_memory.hpp"

namespace norvane {

std::uint64_t physical_memory_bytes() {
  return measurement::physical_memory_bytes().value_or(std::numeric_limits<std::uint64_t>::max());
}

namespace {

// The number of kibibytes on the line of `file` that starts with `key`, or nullopt.
std::optional<std::uint64_t> kibibytes(const char* file, const char* key) {
  std::FILE* f = std::fopen(file, "re");
  if (!f) return std::nullopt;
  char line[256];
  std::optional<std::uint64_t> value;
  const std::size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kib = 0;
    if (std::strncmp(line, key, length) == 0 && std::sscanf(line + length, " %llu", &kib) == 1) {
      value = kib;
      break;
    }
  }
  std::fclose(f);
  return value;
}

// What the limit `resource` leaves beside `used` bytes.
std::uint64_t left_under(int resource, std::optional<std::uint64_t> used) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || !used)
    return std::numeric_limits<std::uint64_t>::max();
  const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return cap > *used ? cap - *used : 0;
}

}  // namespace

std::uint64_t available_memory_bytes() {
  std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
  if (const auto kib = kibibytes("/proc/meminfo", "MemAvailable:")) bytes = *kib << 10;
  const auto size = kibibytes("/proc/self/status", "VmSize:");
  const auto data = kibibytes("/proc/self/status", "VmData:");
  bytes = std::min(bytes, left_under(RLIMIT_AS, size ? std::optional(*size << 10) : size));
  bytes = std::min(bytes, left_under(RLIMIT_DATA, data ? std::optional(*data << 10) : data));
  return bytes;
}

bool fits_in_memory(std::uint64_t count, std::uint64_t element_size) {
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, element_size, &bytes)) return false;
  return bytes <= physical_memory_bytes();
}

}  // namespace norvane
