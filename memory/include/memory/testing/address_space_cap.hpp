#pragma once
// For tests of running out of address space: a body run in a child process whose address
// space may grow by a given room and no more.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "memory/large_block.hpp"

namespace memory::testing {

// VmSize of /proc/self/status in bytes.
inline std::uint64_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::uint64_t kib = 0;
  while (status >> key) {
    if (key == "VmSize:" && status >> kib) return kib << 10;
  }
  return 0;
}

// Runs `body` in a child whose address space may grow by `room` bytes, once the ranges that
// the allocator for large blocks kept from earlier work are unmapped; the child's wait status,
// whose exit status is what `body` returned.
template <class Body>
int under_address_space_cap(std::uint64_t room, Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    large_block_unmap_kept();
    const rlim_t cap = address_space_in_use() + room;
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace memory::testing
