// Results sized before they are allocated, bounded by the machine and admitted by the one
// memory rule.
#include "norvane/memory_bound.hpp"

#include <limits>

#include "measurement/large_block.hpp"
#include "measurement/memory.hpp"

namespace norvane {

bool fits_in_memory(std::uint64_t count, std::uint64_t element_size) {
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, element_size, &bytes)) return false;
  if (bytes >
      measurement::physical_memory_bytes().value_or(std::numeric_limits<std::uint64_t>::max()))
    return false;
  // Smaller results are not worth the reading of the system's figures, as for large blocks.
  if (bytes >= measurement::large_block_threshold) measurement::admit_memory(bytes);
  return true;
}

}  // namespace norvane
