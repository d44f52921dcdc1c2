#pragma once
// The bound on results whose size is known before they are allocated: the machine's memory,
// and the memory this process can still take.
#include <cstdint>

namespace norvane {

// Physical memory of the machine in bytes (pages times page size); the largest count when the
// system does not say.
std::uint64_t physical_memory_bytes();

// Bytes this process can still allocate: the least of the memory the system reports available
// and what the address-space and data-segment limits leave. The largest count when none says.
std::uint64_t available_memory_bytes();

// Whether count elements of element_size bytes fit into physical memory. A result that does not
// could only end in the kernel's out-of-memory killer, so the operation refuses it up front.
bool fits_in_memory(std::uint64_t count, std::uint64_t element_size);

}  // namespace norvane
