// The failure of an invariant check.
#include "support/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace support {

void check_failed(const char* condition, const char* message, std::source_location where) noexcept {
  std::fprintf(stderr, "%s:%u: check failed: %s: %s\n", where.file_name(),
               static_cast<unsigned>(where.line()), condition, message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace support
