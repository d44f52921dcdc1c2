// The system's report of available memory as a test sets it: linked into a test program, this
// definition of reported_available stands in for the library's, which is then never linked.
#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>

#include "memory/testing/memory_report.hpp"

namespace memory {
namespace {

constexpr std::uint64_t system_own = std::numeric_limits<std::uint64_t>::max();
std::atomic<std::uint64_t> reported{system_own};

}  // namespace

void set_report_for_testing(std::optional<std::uint64_t> available) {
  reported.store(available ? std::min(*available, system_own - 1) : system_own);
}

std::optional<std::uint64_t> reported_available() noexcept {
  if (const std::uint64_t r = reported.load(); r != system_own) return r;
  try {
    std::ifstream in("/proc/meminfo");
    std::ostringstream text;
    text << in.rdbuf();
    const auto kib = proc_kib_field(text.str(), "MemAvailable");
    if (!kib) return std::nullopt;
    return *kib << 10;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace memory
