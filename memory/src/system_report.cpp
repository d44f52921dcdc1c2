// What the system reports available, in a file of its own: a test program may link its own
// report in place of this one (memory/testing/reported_available.cpp).
#include "memory/testing/memory_report.hpp"
#include "proc_text.hpp"

namespace memory {

std::optional<std::uint64_t> reported_available() noexcept {
  char buf[8192];
  return bytes_of_kib(proc_kib_field(read_small("/proc/meminfo", buf), "MemAvailable"));
}

}  // namespace memory
