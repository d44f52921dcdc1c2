// The memory rule: what the process can still get from the system's texts and its limits, and
// the admission of large blocks and runs against it, under the test seam and under real
// address-space limits in child processes.
#include "memory/memory.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "failing_mapping.hpp"
#include "memory/large_block.hpp"
#include "memory/testing/address_space_cap.hpp"
#include "memory/testing/memory_report.hpp"

namespace memory {
namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;
constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

TEST(MemoryRule, WhatIsLeftIsTheLeastOfTheBoundsLessTheirMargins) {
  struct Case {
    const char* what;
    MemoryReadings readings;
    std::uint64_t left;
  };
  const std::uint64_t phys = 32 * gib;  // margin of the system's report: 64 MiB + 1 GiB
  const Case cases[] = {
      {"nothing bounds it", {}, none},
      {"the system's report less its margin", {phys, 4 * gib}, 4 * gib - 64 * mib - gib},
      {"a report below the margin leaves nothing", {phys, gib}, 0},
      {"blocks not yet written are taken already",
       {.physical = phys, .system_available = 4 * gib, .unfaulted = gib},
       3 * gib - 64 * mib - gib},
      {"the group's margin is a 32nd of its limit",
       {.physical = phys, .system_available = 8 * gib, .group = MemoryBound{4 * gib, 2 * gib}},
       2 * gib - 64 * mib - 128 * mib},
      {"a group used beyond its limit leaves nothing", {.group = MemoryBound{gib, gib + 1}}, 0},
      {"the address space less the fixed margin",
       {.physical = phys, .system_available = 8 * gib, .address_space = MemoryBound{3 * gib, gib}},
       2 * gib - 64 * mib},
      {"kept ranges count as free address space",
       {.address_space = MemoryBound{3 * gib, 3 * gib}, .kept = 512 * mib},
       448 * mib},
      {"but not as free memory",
       {.physical = phys, .system_available = 2 * gib, .kept = 512 * mib},
       gib - 64 * mib},
      {"not written blocks are in the address space already",
       {.address_space = MemoryBound{3 * gib, gib}, .unfaulted = gib},
       2 * gib - 64 * mib},
      {"blocks granted and not yet mapped are taken from the memory",
       {.physical = phys, .system_available = 4 * gib, .unfaulted = gib, .unmapped = gib},
       2 * gib - 64 * mib - gib},
      {"and from the address space",
       {.address_space = MemoryBound{3 * gib, gib}, .unmapped = gib},
       gib - 64 * mib},
      {"the data limit", {.data = MemoryBound{gib, 256 * mib}}, 704 * mib},
      {"the tightest bound wins",
       {.physical = phys,
        .system_available = 20 * gib,
        .group = MemoryBound{16 * gib, 4 * gib},
        .address_space = MemoryBound{8 * gib, 2 * gib},
        .data = MemoryBound{6 * gib, 3 * gib}},
       3 * gib - 64 * mib},
  };
  for (const Case& c : cases) EXPECT_EQ(left(c.readings), c.left) << c.what;
  EXPECT_EQ(margin(0), 64 * mib);
}

TEST(MemoryRule, FiguresAreReadFromTheProcTexts) {
  const std::string meminfo =
      "MemTotal:       24576000 kB\n"
      "MemFree:         1000000 kB\n"
      "MemAvailableX:         1 kB\n"
      "MemAvailable:    8000000 kB\n";
  const std::string status = "Name:\tvoluk\nVmPeak:\t  900 kB\nVmSize:\t  884860 kB\nVmData: 12 kB";
  struct Case {
    const std::string* text;
    const char* key;
    std::optional<std::uint64_t> kib;
  };
  const Case cases[] = {
      {&meminfo, "MemAvailable", 8000000},
      {&meminfo, "MemTotal", 24576000},
      {&meminfo, "Available", std::nullopt},  // keys match whole, at the start of a line
      {&meminfo, "SwapFree", std::nullopt},
      {&status, "VmSize", 884860},
      {&status, "VmData", 12},  // the last line, without a line end
      {&status, "Name", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(proc_kib_field(*c.text, c.key), c.kib) << c.key;
}

TEST(MemoryRule, TheControlGroupAndThoseAboveItAreFoundInProcSelfCgroup) {
  struct Case {
    const char* text;
    std::optional<GroupFolders> folders;
  };
  const Case cases[] = {
      {"0::/user.slice/app.scope\n", GroupFolders{false,
                                                  {"/sys/fs/cgroup/user.slice/app.scope",
                                                   "/sys/fs/cgroup/user.slice", "/sys/fs/cgroup"}}},
      {"0::/\n", GroupFolders{false, {"/sys/fs/cgroup"}}},
      {"12:pids:/a\n5:cpuset,memory:/docker/abc\n1:name=systemd:/a\n",
       GroupFolders{true,
                    {"/sys/fs/cgroup/memory/docker/abc", "/sys/fs/cgroup/memory/docker",
                     "/sys/fs/cgroup/memory"}}},
      // A hybrid set-up lists both; the memory controller is then v1's.
      {"0::/user.slice\n4:memory:/user.slice\n",
       GroupFolders{true, {"/sys/fs/cgroup/memory/user.slice", "/sys/fs/cgroup/memory"}}},
      {"3:cpu,cpuacct:/x\n2:memoryless:/y\n", std::nullopt},
      {"", std::nullopt},
      {"garbage without colons\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = group_folders(c.text);
    ASSERT_EQ(got.has_value(), c.folders.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->v1, c.folders->v1) << c.text;
    EXPECT_EQ(got->folders, c.folders->folders) << c.text;
  }
}

TEST(MemoryRule, AGroupsLimitAndUsageAreReadFromItsFiles) {
  struct Case {
    const char* limit;
    const char* usage;
    std::optional<std::uint64_t> limit_bytes;
    std::uint64_t used;
  };
  const Case cases[] = {
      {"max\n", "123456\n", std::nullopt, 0},                    // v2: no limit
      {"9223372036854771712\n", "4096\n", std::nullopt, 0},      // v1: no limit
      {"2147483648\n", "1073741824\n", 2147483648, 1073741824},  // v2 or v1 limit
      {"536870912", "600000000", 536870912, 600000000},          // over its limit
      {"", "", std::nullopt, 0},                                 // the files could not be read
  };
  for (const Case& c : cases) {
    const auto b = group_bound(c.limit, c.usage);
    ASSERT_EQ(b.has_value(), c.limit_bytes.has_value()) << c.limit;
    if (!b) continue;
    EXPECT_EQ(b->limit, *c.limit_bytes);
    EXPECT_EQ(b->used, c.used);
  }
}

// The seam sets what the system reports available for a test's length.
struct Reported {
  explicit Reported(std::uint64_t bytes) { set_report_for_testing(bytes); }
  ~Reported() { set_report_for_testing(std::nullopt); }
};

// Room of `bytes` above the margin of the system's report: what the rule then leaves.
std::uint64_t report_leaving(std::uint64_t bytes) {
  return margin(physical_bytes().value_or(0)) + bytes;
}

bool under_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

TEST(Admission, LargeBlocksAndRunsFitWhatTheSystemReportsAvailable) {
  const Reported reported(report_leaving(64 * mib));
  EXPECT_LE(available(), 64 * mib);
  struct Case {
    std::size_t bytes;
    bool admitted;
  };
  const Case cases[] = {
      {48 * mib, true},
      {96 * mib, false},
      {large_block_threshold - 1, true},  // below the threshold: never asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    if (!c.admitted) {
      EXPECT_THROW(large_block_allocate(c.bytes), std::bad_alloc);
      continue;
    }
    void* p = large_block_allocate(c.bytes);
    std::memset(p, 1, c.bytes);
    large_block_free(p, c.bytes);
  }
  // A run is admitted by what its arrays are expected to take together, at its first array,
  // however small that is.
  for (const Case& c : {Case{32 * mib, true}, Case{96 * mib, false}}) {
    SCOPED_TRACE(c.bytes);
    LargeBlockRun run(c.bytes);
    if (!c.admitted) {
      EXPECT_THROW(large_block_allocate(100'000), std::bad_alloc);
      continue;
    }
    void* p = large_block_allocate(100'000);
    std::memset(p, 1, 100'000);
    large_block_free(p, 100'000);
  }
}

// A result sized up front: beyond the machine it could never be made; within the machine but
// beyond what the process can still get it is refused as an allocation.
TEST(Admission, ArraysBeyondTheMachineAreNeverAdmitted) {
  const std::uint64_t machine = physical_bytes().value();
  EXPECT_THROW(admit_array(machine / 8, 8), std::bad_alloc);
  EXPECT_TRUE(admit_array(1000, 8));
  EXPECT_FALSE(admit_array(machine / 8 + 1, 8));
  EXPECT_FALSE(admit_array(std::uint64_t{1} << 62, 8));  // the product overflows
}

TEST(Admission, BlocksNotYetWrittenCountAsTaken) {
  const Reported reported(report_leaving(64 * mib));
  const std::size_t bytes = 40 * mib;
  auto* first = static_cast<unsigned char*>(large_block_allocate(bytes));
  // Not written: its pages are still to come, so a second does not fit beside it.
  EXPECT_THROW(large_block_allocate(bytes), std::bad_alloc);
  std::memset(first, 1, bytes);
  // Written: the system's report would hold it already, and the second fits.
  void* second = nullptr;
  EXPECT_NO_THROW(second = large_block_allocate(bytes));
  large_block_free(second, bytes);
  large_block_free(first, bytes);
}

// Written heap beside blocks handed out and not yet written: the blocks are counted by what they
// are, however much else the process holds.
TEST(Admission, UnwrittenBlocksCountBesideWrittenHeap) {
  const Reported reported(report_leaving(100 * mib));
  std::vector<unsigned char> heap(200 * mib, 1);
  const std::size_t bytes = 60 * mib;
  void* first = large_block_allocate(bytes);
  EXPECT_THROW(large_block_allocate(bytes), NotEnoughMemory);
  large_block_free(first, bytes);
  // Freed: its reservation is given back.
  void* again = large_block_allocate(bytes);
  large_block_free(again, bytes);
  EXPECT_EQ(heap[12345], 1);
}

// Blocks asked for at once on many threads against a set amount left: each is granted from
// what the others have not taken, so together they never pass it, and every refusal says what
// was asked and what was left.
TEST(Admission, BlocksAskedTogetherAreGrantedNoMoreThanIsLeft) {
  struct Case {
    unsigned threads;
    std::size_t ask;
    std::uint64_t left;
    unsigned granted;
  };
  const Case cases[] = {
      {8, 30 * mib, 100 * mib, 3},
      {4, 50 * mib, 100 * mib, 2},
      {16, 2 * mib, 21 * mib, 10},
      {3, 40 * mib, 30 * mib, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.threads << " x " << (c.ask >> 20) << " MiB of " << (c.left >> 20) << " MiB");
    for (int trial = 0; trial < 25; ++trial) {
      const Reported reported(report_leaving(c.left));
      std::latch start(c.threads);
      std::vector<void*> got(c.threads, nullptr);
      std::vector<std::optional<NotEnoughMemory>> refused(c.threads);
      std::vector<std::thread> threads;
      for (unsigned i = 0; i < c.threads; ++i) {
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          try {
            got[i] = large_block_allocate(c.ask);
          } catch (const NotEnoughMemory& e) {
            refused[i] = e;
          }
        });
      }
      for (std::thread& t : threads) t.join();
      unsigned granted = 0;
      for (unsigned i = 0; i < c.threads; ++i) {
        if (got[i] != nullptr) {
          ++granted;
          large_block_free(got[i], c.ask);
          continue;
        }
        ASSERT_TRUE(refused[i].has_value());
        EXPECT_EQ(refused[i]->asked(), c.ask);
        EXPECT_LT(refused[i]->left(), c.ask);
      }
      ASSERT_EQ(granted, c.granted) << "trial " << trial;
    }
  }
}

TEST(Admission, ARefusalSaysWhatWasAskedAndWhatWasLeft) {
  EXPECT_STREQ(NotEnoughMemory(gib, 50 * mib).what(),
               "not enough memory: asked 1073741824 bytes, 52428800 left");
  EXPECT_STREQ(NotEnoughMemory(none, none).what(),
               "not enough memory: asked 18446744073709551615 bytes, 18446744073709551615 left");
  const Reported reported(report_leaving(50 * mib));
  try {
    admit(gib);
    ADD_FAILURE() << "admitted";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "not enough memory: asked 1073741824 bytes, 52428800 left");
  }
}

// A block whose mapping fails after it was admitted comes from the heap, and what admission
// reserved for the mapping goes back with the failure: what is left is as before, each time.
TEST(Admission, AMappingThatFailsPastAdmissionLeavesWhatIsLeftAsItWas) {
  const Reported reported(report_leaving(256 * mib));
  const std::size_t bytes = 96 * mib;
  const auto before = static_cast<double>(available());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    void* block = nullptr;
    {
      const testing::FailedMappings failed;
      block = large_block_allocate(bytes);
      EXPECT_GT(failed.refused(), 0);
    }
    EXPECT_FALSE(large_block_is_mapped(block, bytes));
    // Not to the byte: the process's control group, when it has a limit, is read as it is.
    EXPECT_NEAR(static_cast<double>(available()), before, bytes / 4.0);
    large_block_free(block, bytes);
  }
}

// The exit status of `body` in a child under an address-space cap, or -1 when it did not exit.
template <class Body>
int exit_under_cap(std::uint64_t room, Body body) {
  const int status = testing::under_address_space_cap(room, body);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when a block of `bytes` is mapped and written, 2 when it is refused.
int take_block(std::size_t bytes) {
  try {
    auto* p = static_cast<unsigned char*>(large_block_allocate(bytes));
    std::memset(p, 1, bytes);
    const bool mapped = large_block_is_mapped(p, bytes);
    large_block_free(p, bytes);
    return mapped ? 0 : 1;
  } catch (const std::bad_alloc&) {
    return 2;
  }
}

TEST(Admission, BlocksFitTheAddressSpaceLimit) {
  if (under_sanitizer()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  struct Case {
    std::size_t bytes;
    int status;
  };
  // 256 MiB of room, less the margin.
  for (const Case& c : {Case{128 * mib, 0}, Case{200 * mib, 2}, Case{400 * mib, 2}}) {
    EXPECT_EQ(exit_under_cap(256 * mib, [&] { return take_block(c.bytes); }), c.status)
        << (c.bytes >> 20) << " MiB";
  }
}

// Under an address-space cap, what is left is what the kernel will still map, less the fixed
// margin and no more: a mapping of all of it is made, one of it and the margin besides is not.
TEST(Admission, WhatIsLeftUnderAnAddressSpaceCapIsWhatTheKernelStillMaps) {
  if (under_sanitizer()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const int status = exit_under_cap(512 * mib, [] {
    const std::uint64_t left = available();
    if (left < 256 * mib || left > 512 * mib) return 1;
    void* all = ::mmap(nullptr, left, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (all == MAP_FAILED) return 2;
    ::munmap(all, left);
    const std::uint64_t beyond = left + 80 * mib;
    void* more =
        ::mmap(nullptr, beyond, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (more != MAP_FAILED) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Ranges kept from freed blocks fill the address space; a block that fits only once they
// are gone is still mapped, since a failed mapping unmaps them and is tried again.
TEST(LargeBlock, AFailedMappingUnmapsTheKeptRangesAndIsTriedAgain) {
  if (under_sanitizer()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const int status = exit_under_cap(288 * mib, [] {
    std::vector<void*> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(large_block_allocate(64 * mib));
    for (void* b : blocks) large_block_free(b, 64 * mib);
    // 192 MiB kept of the 288: 150 MiB (with its alignment) fit only without them, and none
    // of the kept ranges is near enough its size to be taken for it.
    return take_block(150 * mib);
  });
  EXPECT_EQ(status, 0);
}

// A freed block's range is kept while the heap has nothing left: keeping it allocates
// nothing, since a failed allocation calls the new-handler, which unmaps the kept ranges.
TEST(LargeBlock, AFreedBlockIsKeptWhenTheHeapIsExhausted) {
  if (under_sanitizer()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const int status = exit_under_cap(128 * mib, [] {
    ::alarm(20);  // a deadlock ends the child by its signal
    std::set_new_handler([] {
      if (large_block_unmap_kept() == 0) throw std::bad_alloc();
    });
    constexpr int count = 40;
    void* blocks[count];
    for (void*& b : blocks) b = large_block_allocate(mib);
    // Every byte the heap could still hand out is taken, down to its smallest blocks.
    static void* volatile taken[1 << 16];  // volatile: the allocations are not optimised away
    std::size_t n = 0;
    for (std::size_t size = mib; size >= 8; size /= 2) {
      while (n < std::size(taken)) {
        void* p = std::malloc(size);
        if (p == nullptr) break;
        taken[n++] = p;
      }
    }
    for (void* b : blocks) large_block_free(b, mib);
    return large_block_unmap_kept() == count * mib ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace memory
