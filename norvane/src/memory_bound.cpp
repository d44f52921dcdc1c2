// The machine's physical memory as the bound of results sized before they are allocated.
#include "norvane/memory_bound.hpp"

#include <unistd.h>

#include <limits>

namespace norvane {

std::uint64_t physical_memory_bytes() {
  constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return unknown;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages),
                             static_cast<std::uint64_t>(page_size), &bytes))
    return unknown;
  return bytes;
}

bool fits_in_memory(std::uint64_t count, std::uint64_t element_size) {
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, element_size, &bytes)) return false;
  return bytes <= physical_memory_bytes();
}

}  // namespace norvane
