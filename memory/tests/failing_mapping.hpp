#pragma once
// For tests of the allocator's failed mappings: while a FailedMappings lives, every mapping that
// its thread asks of the kernel through mmap fails as the kernel fails one it cannot make.

namespace memory::testing {

class FailedMappings {
 public:
  FailedMappings();
  ~FailedMappings();
  FailedMappings(const FailedMappings&) = delete;
  FailedMappings& operator=(const FailedMappings&) = delete;
  // How many mappings were refused so far.
  int refused() const;
};

}  // namespace memory::testing
