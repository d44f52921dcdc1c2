// The allocator for large blocks: placement, huge-page advice, vectors through it, and runs.
#include "memory/large_block.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace memory {
namespace {

constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;

bool on_huge_boundary(const void* p) {
  return (reinterpret_cast<std::uintptr_t>(p) & (huge_page - 1)) == 0;
}

// The VmFlags of the mapping that holds p, from /proc/self/smaps; empty when none is found.
std::string vm_flags_of(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

// How many of the pages of [p, p + bytes) are resident.
std::size_t resident_pages(const void* p, std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((bytes + page - 1) / page);
  if (::mincore(const_cast<void*>(p), bytes, in.data()) != 0) return in.size() + 1;
  std::size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

bool kernel_has_huge_pages() {
  std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(f, mode);
  return mode.find("[never]") == std::string::npos && !mode.empty();
}

TEST(LargeBlock, LargeBlocksAreMappedAdvisedAndUsable) {
  struct Case {
    std::size_t bytes;
    bool mapped;
    std::size_t alignment;
  };
  const Case cases[] = {
      {1, false, small_block_alignment}, {small_block_bytes - 1, false, small_block_alignment},
      {small_block_bytes, false, 64},    {large_block_threshold - 1, false, 64},
      {large_block_threshold, true, 64}, {(std::size_t{5} << 20) + 3, true, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto* p = static_cast<unsigned char*>(large_block_allocate(c.bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.alignment, 0u);
    EXPECT_EQ(large_block_is_mapped(p, c.bytes), c.mapped);
    EXPECT_EQ(on_huge_boundary(p), c.mapped);
    for (std::size_t i = 0; i < c.bytes; i += 4096) p[i] = static_cast<unsigned char>(i);
    p[c.bytes - 1] = 7;
    if (c.mapped && kernel_has_huge_pages()) {
      // "hg": the mapping is advised for transparent huge pages.
      EXPECT_NE(vm_flags_of(p).find(" hg"), std::string::npos) << vm_flags_of(p);
    }
    EXPECT_EQ(p[c.bytes - 1], 7);
    large_block_free(p, c.bytes);
  }
}

// A freed block's range is kept and serves the next block of at least its size and at most an
// eighth more, cut to that size and without the pages it had (kept blocks must not add to the
// resident set); anything else gets a mapping of its own.
TEST(LargeBlock, ReleasedMappingsServeTheNextBlockOfAboutTheirSize) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::size_t freed;
    std::size_t asked;
    bool served;
  };
  const Case cases[] = {
      {"the same size", 8 * mib, 8 * mib, true},
      {"an eighth smaller", 9 * mib, 8 * mib, true},
      {"a page under an eighth smaller", 9 * mib + 4096, 8 * mib, false},
      {"a quarter of it", 8 * mib, 2 * mib, false},
      {"a page larger", 8 * mib, 8 * mib + 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    large_block_unmap_kept();  // ranges kept by earlier blocks would serve these
    auto* a = static_cast<unsigned char*>(large_block_allocate(c.freed));
    for (std::size_t i = 0; i < c.freed; i += 4096) a[i] = 1;
    ASSERT_GT(resident_pages(a, c.freed), 0u);
    large_block_free(a, c.freed);
    auto* b = static_cast<unsigned char*>(large_block_allocate(c.asked));
    EXPECT_TRUE(large_block_is_mapped(b, c.asked));
    EXPECT_EQ(b == a, c.served);
    EXPECT_EQ(resident_pages(b, c.asked), 0u);
    if (c.served && c.freed > c.asked) {
      // The rest of the kept range is no longer mapped (mincore refuses an unmapped page).
      unsigned char in = 0;
      EXPECT_NE(::mincore(a + c.asked, 4096, &in), 0);
    }
    b[c.asked - 1] = 2;
    // Taken from the cache, a range is no longer among the kept ones.
    EXPECT_EQ(large_block_unmap_kept(), c.served ? 0 : c.freed);
    large_block_free(b, c.asked);
  }
}

TEST(LargeBlock, VectorsUseIt) {
  std::vector<int, LargeBlockAllocator<int>> v(1 << 20);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int>(i);
  EXPECT_TRUE(on_huge_boundary(v.data()));
  v.push_back(-1);  // grows into a new block, keeping the values
  EXPECT_EQ(v[12345], 12345);
  EXPECT_EQ(v.back(), -1);
}

// The start of the 2 MiB stretch that holds p.
std::uintptr_t huge_stretch_of(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) & ~(huge_page - 1);
}

TEST(LargeBlock, ARunCutsItsThreadsSmallBlocksFromOneMappingThatGoesBackWithTheLast) {
  large_block_unmap_kept();           // ranges kept by earlier tests would serve these blocks
  const std::size_t small = 160'000;  // a sweep of 20,000 doubles
  const std::size_t run_bytes = std::size_t{6} << 20;
  std::vector<unsigned char*> cut;
  void* other_thread = nullptr;
  void* large = nullptr;
  {
    LargeBlockRun run(run_bytes);
    for (int i = 0; i < 30; ++i)
      cut.push_back(static_cast<unsigned char*>(large_block_allocate(small - 8 * i)));
    // Other threads and blocks of the threshold or more are served as without a run.
    std::thread([&] { other_thread = large_block_allocate(small); }).join();
    large = large_block_allocate(large_block_threshold);
  }
  const std::uintptr_t base = huge_stretch_of(cut.front());
  for (std::size_t i = 0; i < cut.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cut[i]) % 64, 0u);
    EXPECT_FALSE(large_block_is_mapped(cut[i], small - 8 * i));
    if (i > 0) {
      // One after another, each past its predecessor's end: no two overlap.
      EXPECT_GE(cut[i], cut[i - 1] + (small - 8 * (i - 1)));
      EXPECT_LT(cut[i], cut[i - 1] + small + 256);
    }
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(cut[i]) - base, run_bytes + run_bytes / 16);
  }
  EXPECT_EQ(base % huge_page, 0u);
  EXPECT_EQ(vm_flags_of(cut.front()), vm_flags_of(cut.back()));
  EXPECT_GT(huge_stretch_of(other_thread) - base + run_bytes, 2 * run_bytes);
  EXPECT_TRUE(large_block_is_mapped(large, large_block_threshold));
  large_block_free(other_thread, small);
  large_block_free(large, large_block_threshold);

  // Freed on other threads and in any order, each block holds the mapping until the last goes;
  // only then is its range kept for the next block of about its size.
  for (std::size_t i = 0; i < cut.size(); ++i) cut[i][small - 8 * i - 1] = 1;
  std::thread([&] {
    for (std::size_t i = 1; i < cut.size(); i += 2) large_block_free(cut[i], small - 8 * i);
  }).join();
  void* while_held = large_block_allocate(run_bytes);
  EXPECT_NE(huge_stretch_of(while_held), base);
  large_block_free(while_held, run_bytes);
  for (std::size_t i = 0; i < cut.size(); i += 2) large_block_free(cut[i], small - 8 * i);
  void* after = large_block_allocate(run_bytes + run_bytes / 32);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(after), base);
  large_block_free(after, run_bytes + run_bytes / 32);
}

TEST(LargeBlock, ARunMapsAgainWhenABlockDoesNotFitAndANestedRunCutsItsOwn) {
  const std::size_t bytes = 100'000;
  auto take = [&] { return static_cast<unsigned char*>(large_block_allocate(bytes)); };
  std::vector<unsigned char*> outer;
  unsigned char* inner_block = nullptr;
  {
    // Told too little: its first mapping is the threshold's 1 MiB, which holds ten blocks.
    LargeBlockRun run(1000);
    for (int i = 0; i < 8; ++i) outer.push_back(take());
    {
      LargeBlockRun inner(1000);
      inner_block = take();
    }
    for (int i = 0; i < 8; ++i) outer.push_back(take());
  }
  const std::uintptr_t first = huge_stretch_of(outer.front());
  const std::uintptr_t second = huge_stretch_of(outer.back());
  EXPECT_NE(first, second);
  for (std::size_t i = 0; i < outer.size(); ++i)
    EXPECT_EQ(huge_stretch_of(outer[i]), i < 10 ? first : second) << i;
  EXPECT_EQ(outer[8] - outer[7], outer[1] - outer[0]);  // the inner run took nothing of it
  EXPECT_NE(huge_stretch_of(inner_block), first);
  EXPECT_NE(huge_stretch_of(inner_block), second);
  for (unsigned char* p : outer) p[bytes - 1] = 1;
  inner_block[bytes - 1] = 1;
  for (unsigned char* p : outer) large_block_free(p, bytes);
  large_block_free(inner_block, bytes);
}

// A million one-sample sweeps: a run leaves blocks under small_block_bytes to the heap, which
// holds one in a few dozen bytes where a cut block takes its header and 64-byte alignment.
TEST(LargeBlock, ARunLeavesTinyBlocksToTheHeap) {
  std::vector<unsigned char*> tiny;
  unsigned char* cut = nullptr;
  {
    LargeBlockRun run(std::size_t{4} << 20);
    for (std::size_t bytes : {std::size_t{8}, std::size_t{16}, small_block_bytes - 1})
      tiny.push_back(static_cast<unsigned char*>(large_block_allocate(bytes)));
    cut = static_cast<unsigned char*>(large_block_allocate(small_block_bytes));
  }
  // The run's mapping starts on the huge page that holds its first cut block and spans at
  // least what it was told.
  const std::uintptr_t slab = huge_stretch_of(cut);
  for (unsigned char* p : tiny) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    EXPECT_FALSE(at >= slab && at < slab + (std::size_t{4} << 20));
    EXPECT_EQ(at % small_block_alignment, 0u);
  }
  const std::size_t sizes[] = {8, 16, small_block_bytes - 1};
  for (std::size_t i = 0; i < tiny.size(); ++i) {
    tiny[i][sizes[i] - 1] = 1;
    large_block_free(tiny[i], sizes[i]);
  }
  cut[small_block_bytes - 1] = 1;
  large_block_free(cut, small_block_bytes);
}

// A run faults in ahead only the huge pages its arrays fill: one that the arrays end short of
// stays out of the resident set.
TEST(LargeBlock, ARunFaultsInNoPagePastItsArrays) {
  // Two blocks that end short of the second huge page, by less than the run once kept ahead
  // for headers (a 256th of its bytes).
  const std::size_t half = 1'046'000;
  unsigned char* blocks[2] = {};
  {
    LargeBlockRun run(2 * half);
    for (auto& b : blocks) b = static_cast<unsigned char*>(large_block_allocate(half));
  }
  const std::uintptr_t base = huge_stretch_of(blocks[0]);
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(blocks[1]) + half, base + huge_page);
  EXPECT_EQ(resident_pages(reinterpret_cast<void*>(base + huge_page), 4096), 0u);
  for (unsigned char* b : blocks) large_block_free(b, half);
}

// At its first array a run faults in, on the pool's threads, the huge pages that the arrays it
// was told of fill, and no page past them: the arrays' writes then find their pages in place.
TEST(LargeBlock, ARunFaultsInWhatItsArraysFillAtItsFirstArray) {
  const std::size_t stretches = 4;
  const std::size_t bytes = 100'000;
  unsigned char* first = nullptr;
  {
    LargeBlockRun run(stretches * huge_page);
    first = static_cast<unsigned char*>(large_block_allocate(bytes));
    const std::uintptr_t base = huge_stretch_of(first);
    // The mapping reaches past the arrays (room for headers), but nothing there is touched yet.
    for (std::size_t k = 0; k <= stretches; ++k) {
      SCOPED_TRACE(k);
      const void* at = reinterpret_cast<const void*>(base + k * huge_page);
      EXPECT_EQ(resident_pages(at, 4096), k < stretches ? 1u : 0u);
    }
  }
  first[bytes - 1] = 1;
  large_block_free(first, bytes);
}

}  // namespace
}  // namespace memory
