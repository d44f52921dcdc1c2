#pragma once
// The data section: 16-bit samples interleaved by channel (entry k belongs to channel k mod n).
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <vector>

#include "abf/conversion_util.hpp"
#include "abf/error.hpp"
#include "memory/large_block.hpp"

namespace abf {

// A channel's raw samples: large arrays, placed by the allocator for large blocks.
using SampleArray = std::vector<std::int16_t, memory::LargeBlockAllocator<std::int16_t>>;
using Samples = std::shared_ptr<const SampleArray>;

// Every channel's samples in file order, keyed by channel index 0 .. channel_count - 1.
// The first (entries mod channel_count) channels hold one sample more than the others.
[[nodiscard]] std::expected<std::map<std::uint32_t, Samples>, AbfError> read_data_section(
    Bytes content, const SectionInfo& section, std::uint32_t channel_count);

}  // namespace abf
