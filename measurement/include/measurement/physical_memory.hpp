#pragma once
// The machine's physical memory, as the system reports it.
#include <cstdint>
#include <optional>

namespace measurement {

// Pages times page size in bytes; nothing when the system does not say or the product overflows.
std::optional<std::uint64_t> physical_memory_bytes() noexcept;

}  // namespace measurement
