// mmap of this test program in place of the C library's: the library's calls reach it by the
// usual symbol lookup, and it maps through the system call itself unless this thread is told
// to fail. The C library's own allocator maps through its internal entry, never this one.
#include "failing_mapping.hpp"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace memory::testing {
namespace {

thread_local bool failing = false;
thread_local int refused_count = 0;

}  // namespace

FailedMappings::FailedMappings() {
  failing = true;
  refused_count = 0;
}

FailedMappings::~FailedMappings() {
  failing = false;
}

int FailedMappings::refused() const {
  return refused_count;
}

}  // namespace memory::testing

extern "C" void* mmap(void* addr, std::size_t length, int prot, int flags, int fd,
                      off_t offset) noexcept {
  if (memory::testing::failing) {
    ++memory::testing::refused_count;
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return reinterpret_cast<void*>(::syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}
