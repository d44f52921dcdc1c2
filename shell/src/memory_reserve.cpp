// The memory reserve: a block of address space, never touched, so it costs no resident memory.
#include "shell/memory_reserve.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "memory/large_block.hpp"

namespace shell {

namespace {

constexpr std::size_t reserve_size = std::size_t{64} << 20;

std::atomic<bool> installed{false};
std::atomic<void*> reserve{nullptr};

bool take_reserve() {
  if (reserve.load() != nullptr) return true;
  void* block =
      ::mmap(nullptr, reserve_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  void* expected = nullptr;
  if (!reserve.compare_exchange_strong(expected, block)) ::munmap(block, reserve_size);
  return true;
}

// First the ranges that the allocator for large blocks keeps for reuse are unmapped, and the
// allocation is tried again: under an address-space limit they may be all it lacks. When none
// are kept, the allocation that failed still fails: the command is out of memory either way,
// and the reserve is given up for what unwinding it and answering need (freeing a JSON value
// allocates).
void on_allocation_failure() {
  if (memory::large_block_unmap_kept() > 0) return;
  if (void* block = reserve.exchange(nullptr)) ::munmap(block, reserve_size);
  throw std::bad_alloc();
}

}  // namespace

void install_memory_reserve() {
  if (installed.exchange(true)) return;
  (void)take_reserve();  // without it, a failed allocation still fails as it would have
  std::set_new_handler(&on_allocation_failure);
}

bool restore_memory_reserve() {
  return !installed.load() || take_reserve();
}

}  // namespace shell
