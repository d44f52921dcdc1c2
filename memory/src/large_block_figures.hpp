#pragma once
// What the allocator for large blocks and the memory rule beside it tell each other. The
// allocator's ledger is the one count of what admission has granted to large blocks.
#include <cstdint>

namespace memory {

// What admission still counts as taken by large blocks, read in one step.
struct LargeBlockCounts {
  // Granted for mappings that are not made yet.
  std::uint64_t unmapped = 0;
  // Mapped blocks handed out whose pages are not resident yet, leaving out the parts given back
  // to the kernel (discarded, or the unused end of a finished run's mapping). Blocks found
  // written since the last call stop counting here: the system's figures hold them now.
  std::uint64_t unfaulted = 0;
};
// Called by the rule with admission held, so that no block turns written between this and the
// reading of the system's figures.
LargeBlockCounts large_block_counts() noexcept;
// Bytes of the freed ranges kept for reuse: address space holding no memory.
std::uint64_t large_block_kept_bytes() noexcept;

// Takes `bytes` for a block about to be mapped from what the process can still get, in one step
// with the check, so that blocks admitted together never pass what is left; throws
// NotEnoughMemory when they do not fit. The ledger counts them from then on (memory.cpp).
void reserve_for_mapping(std::uint64_t bytes);
// Enters a grant in the ledger, with admission held (large_block.cpp).
void large_block_reserve(std::uint64_t bytes) noexcept;

}  // namespace memory
