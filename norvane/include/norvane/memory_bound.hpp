#pragma once
// The bound on results whose size is known before they are allocated.
#include <cstdint>

namespace norvane {

// Whether count elements of element_size bytes fit into the machine's physical memory: a result
// that does not could never be made, so the operation refuses it with its own error. One that
// would fit the machine but not what the process can still get now throws std::bad_alloc
// (measurement::admit_memory), before any part of it is allocated.
bool fits_in_memory(std::uint64_t count, std::uint64_t element_size);

}  // namespace norvane
