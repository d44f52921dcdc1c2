#pragma once
// Reading a recording file through one descriptor: its first block, a caller's admission
// step, its sections, then its samples, whole or a window of columns of chosen channels.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "abf/abf_v2.hpp"
#include "memory/large_block.hpp"

namespace abf {

class FileDescriptor;

// Told the file's first block (fewer bytes for a shorter file) and its size before anything
// else is read; may throw (std::bad_alloc) to refuse the file.
using Admission = std::function<void(Bytes head, std::uint64_t file_size)>;

// Columns [begin, end) of each of `sweeps` sweeps of `sweep_length` samples per channel.
struct ColumnRange {
  std::uint64_t sweeps = 1;
  std::uint64_t sweep_length = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

class AbfReader {
 public:
  // Opens the regular file at path (never blocking), reads its first block, runs admit, then
  // reads and parses everything but the samples. The errors are abf_open's.
  static std::expected<AbfReader, OpenError> open(const std::string& path, const Admission& admit);

  // The channels (without samples) and where the samples lie.
  const AbfLayout& layout() const noexcept { return layout_; }

  // The whole file read and parsed as abf_open does.
  [[nodiscard]] std::expected<AbfFile, OpenError> read_all() const;

  // For each of `channels` (indices below the channel count), its samples in the columns of
  // `range`, sweep after sweep, read piece by piece; the other channels' samples are skipped.
  // DataBeyondEnd when the range is not inside the data section or the file ends before it.
  [[nodiscard]] std::expected<std::vector<Samples>, OpenError> read_columns(
      std::span<const std::uint32_t> channels, const ColumnRange& range) const;

 private:
  using Prefix = std::vector<std::uint8_t, memory::LargeBlockAllocator<std::uint8_t>>;
  AbfReader(std::shared_ptr<const FileDescriptor> file, Prefix prefix, AbfLayout layout) noexcept;

  std::shared_ptr<const FileDescriptor> file_;
  Prefix prefix_;  // the bytes the layout was parsed from
  AbfLayout layout_;
};

}  // namespace abf
