#pragma once
// What the allocator for large blocks holds, for the memory rule beside it.
#include <cstdint>

namespace memory {

// Bytes of the mapped blocks handed out and not freed, less the parts given back to the kernel
// (discarded, or the unused end of a finished run's mapping): what may be resident or become so.
std::uint64_t large_block_live_bytes() noexcept;
// Bytes of the released ranges kept for reuse: address space holding no memory.
std::uint64_t large_block_kept_bytes() noexcept;

}  // namespace memory
