// Reading a recording file through one descriptor: first block, admission, sections, samples.
#include "abf/abf_reader.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <utility>

#include "abf/conversion_util.hpp"
#include "file_content.hpp"

namespace abf {

namespace {

// Bytes of one read of samples: large enough to keep reads cheap, small enough that the
// pieces in flight stay a sliver of what is kept.
constexpr std::uint64_t column_piece_bytes = std::uint64_t{2} << 20;

OpenError os_error(std::error_code ec) {
  return OpenError{AbfError::Os, ec};
}

}  // namespace

AbfReader::AbfReader(std::shared_ptr<const FileDescriptor> file, Prefix prefix,
                     AbfLayout layout) noexcept
    : file_(std::move(file)), prefix_(std::move(prefix)), layout_(std::move(layout)) {}

std::expected<AbfReader, OpenError> AbfReader::open(const std::string& path,
                                                    const Admission& admit) {
  auto opened = FileDescriptor::open_regular(path);
  if (!opened) return std::unexpected(os_error(opened.error()));
  auto file = std::make_shared<const FileDescriptor>(std::move(*opened));
  const std::uint64_t size = file->size();

  Prefix prefix(static_cast<std::size_t>(std::min<std::uint64_t>(size, block_size)));
  const auto head = read_at(*file, prefix, 0);
  if (!head) return std::unexpected(os_error(head.error()));
  prefix.resize(*head);
  // The admission sees the very bytes that are parsed below, read from this descriptor.
  if (admit) admit(Bytes(prefix.data(), prefix.size()), size);

  const Bytes first(prefix.data(), prefix.size());
  if (const auto refused = signature_error(first)) return std::unexpected(OpenError{*refused});
  // A file cut meanwhile is parsed as the shorter file it has become.
  std::uint64_t known = size;
  const std::uint64_t want = std::min(size, layout_extent(first));
  if (want > prefix.size() && prefix.size() == std::min<std::uint64_t>(size, block_size)) {
    const std::size_t at = prefix.size();
    prefix.resize(static_cast<std::size_t>(want));
    const auto rest = read_at(*file, std::span(prefix).subspan(at), at);
    if (!rest) return std::unexpected(os_error(rest.error()));
    prefix.resize(at + *rest);
  }
  if (prefix.size() < want) known = prefix.size();
  auto layout = parse_abf2_layout(Bytes(prefix.data(), prefix.size()), known, path);
  if (!layout) return std::unexpected(OpenError{layout.error()});
  return AbfReader(std::move(file), std::move(prefix), std::move(*layout));
}

std::expected<AbfFile, OpenError> AbfReader::read_all() const {
  auto content = FileContent::read(*file_, prefix_);
  if (!content) return std::unexpected(os_error(content.error()));
  // The content is released when `content` leaves scope, whatever the outcome.
  auto file = parse_abf2(content->bytes(), layout_.file.path);
  if (!file) return std::unexpected(OpenError{file.error()});
  return std::move(*file);
}

std::expected<std::vector<Samples>, OpenError> AbfReader::read_columns(
    std::span<const std::uint32_t> channels, const ColumnRange& range) const {
  const std::uint64_t n = layout_.file.channel_count;
  const std::uint64_t entry = layout_.data.entry_size;
  const auto beyond = std::unexpected(OpenError{AbfError::DataBeyondEnd});
  std::uint64_t entries = 0;
  if (range.begin > range.end || range.end > range.sweep_length || n == 0 ||
      __builtin_mul_overflow(range.sweeps, range.sweep_length, &entries) ||
      __builtin_mul_overflow(entries, n, &entries) || entries > layout_.data.num_entries)
    return beyond;
  for (const std::uint32_t c : channels)
    if (c >= n) return beyond;

  // Whole sweeps lie one after another: one run of columns.
  ColumnRange r = range;
  if (r.begin == 0 && r.end == r.sweep_length) r = {1, entries / n, 0, entries / n};
  const std::uint64_t width = r.end - r.begin;
  const std::uint64_t frame = n * entry;  // one column of every channel
  const std::uint64_t per_piece = std::max<std::uint64_t>(1, column_piece_bytes / frame);
  const std::uint64_t pieces_per_sweep = (width + per_piece - 1) / per_piece;

  std::vector<SampleArray> arrays(channels.size());
  for (SampleArray& a : arrays)
    a.resize(static_cast<std::size_t>(range.sweeps * (range.end - range.begin)));
  std::atomic<int> error{0};
  std::atomic<bool> cut{false};
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, r.sweeps * pieces_per_sweep, 1),
                    [&](const tbb::blocked_range<std::uint64_t>& block) {
                      // A block of its own, given back whole when the task ends: heap pieces of
                      // this size would stay with each thread's arena, beside the kept samples.
                      // A narrow window needs no more than its own columns.
                      std::vector<std::uint8_t, memory::LargeBlockAllocator<std::uint8_t>> buffer(
                          static_cast<std::size_t>(std::min(per_piece, width) * frame));
                      for (std::uint64_t k = block.begin(); k != block.end(); ++k) {
                        const std::uint64_t sweep = k / pieces_per_sweep;
                        const std::uint64_t first = r.begin + (k % pieces_per_sweep) * per_piece;
                        const std::uint64_t columns = std::min(per_piece, r.end - first);
                        const std::uint64_t offset =
                            layout_.data.start() + (sweep * r.sweep_length + first) * frame;
                        const auto bytes =
                            std::span(buffer).first(static_cast<std::size_t>(columns * frame));
                        const auto got = read_at(*file_, bytes, offset);
                        if (!got) {
                          error.store(got.error().value());
                          return;
                        }
                        if (*got < bytes.size()) {
                          cut.store(true);
                          return;
                        }
                        const std::uint64_t at = sweep * width + (first - r.begin);
                        for (std::size_t i = 0; i < channels.size(); ++i) {
                          const std::uint8_t* src = buffer.data() + channels[i] * entry;
                          std::int16_t* out = arrays[i].data() + at;
                          for (std::uint64_t j = 0; j < columns; ++j)
                            out[j] = sample_at(src + j * frame);
                        }
                      }
                    });
  if (const int e = error.load(); e != 0)
    return std::unexpected(os_error(std::error_code(e, std::generic_category())));
  if (cut.load()) return beyond;
  std::vector<Samples> out;
  out.reserve(arrays.size());
  for (SampleArray& a : arrays) out.push_back(std::make_shared<const SampleArray>(std::move(a)));
  return out;
}

std::expected<AbfFile, OpenError> abf_open(const std::string& path) {
  auto reader = AbfReader::open(path, {});
  if (!reader) return std::unexpected(reader.error());
  return reader->read_all();
}

}  // namespace abf
