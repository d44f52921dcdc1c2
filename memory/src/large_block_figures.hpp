#pragma once
// What the allocator for large blocks and the memory rule beside it tell each other.
#include <cstdint>

namespace memory {

// Bytes of the mapped blocks handed out whose pages are not resident yet, leaving out the parts
// given back to the kernel (discarded, or the unused end of a finished run's mapping). Blocks
// found written since the last call stop counting here: the system's figures hold them now.
// Called by the rule with admission held, so that no block turns written between this and the
// reading of those figures.
std::uint64_t large_block_unwritten_bytes() noexcept;
// Bytes of the released ranges kept for reuse: address space holding no memory.
std::uint64_t large_block_kept_bytes() noexcept;

// Takes `bytes` for a block about to be mapped from what the process can still get, in one step
// with the check, so that blocks admitted together never pass what is left; throws
// NotEnoughMemory when they do not fit. They count as taken until end_reservation.
void reserve_for_mapping(std::uint64_t bytes);
// The reserved block is in the allocator's ledger (which counts it from then on), or was not made.
void end_reservation(std::uint64_t bytes) noexcept;

}  // namespace memory
