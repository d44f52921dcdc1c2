// Opening an ABF2 recording: header, section map and the sections it reads.
#include "abf/abf_v2.hpp"

#include <algorithm>
#include <cstring>

#include "abf/adc_section.hpp"
#include "abf/data_section.hpp"
#include "abf/strings_sections.hpp"

namespace abf {

namespace {

constexpr std::uint64_t off_episodes = 12;
constexpr std::uint64_t off_data_format = 30;
constexpr std::uint64_t off_protocol = 76;
constexpr std::uint64_t off_adc = 92;
constexpr std::uint64_t off_strings = 220;
constexpr std::uint64_t off_data = 236;

// nDataFormat of 32-bit float samples; every other value is read as 16-bit integers.
constexpr std::int16_t data_format_float = 1;
// nOperationMode of event-driven, variable-length acquisition: its sweeps differ in length.
constexpr std::int16_t operation_mode_variable_length = 1;

bool signature_is(Bytes content, const char (&sig)[5]) {
  return content.size() >= 4 && std::memcmp(content.data(), sig, 4) == 0;
}

// A section entry of a header of at least header_bytes. The data section's entry ends 4 bytes
// past them: in a header cut there, its count is the low half that is present.
SectionInfo header_section(Bytes header, std::uint64_t offset) {
  if (const auto entry = read_section_info(header, offset)) return *entry;
  return SectionInfo{*read_u32(header, offset), *read_u32(header, offset + 4),
                     *read_u32(header, offset + 8)};
}

std::expected<ProtocolFields, AbfError> read_protocol(Bytes content, const SectionInfo& s) {
  const std::uint64_t p = s.start();
  const auto mode = read_i16(content, p);
  const auto interval = read_f32(content, p + 2);
  const auto range = read_f32(content, p + 110);
  const auto resolution = read_i32(content, p + 118);
  if (!mode || !interval || !range || !resolution) {
    return std::unexpected(AbfError::ProtocolBeyondEnd);
  }
  return ProtocolFields{*interval, *range, *resolution, *mode};
}

}  // namespace

std::optional<HeaderSizes> read_header_sizes(Bytes head) {
  if (head.size() < header_bytes || !signature_is(head, "ABF2")) return std::nullopt;
  // The header's extent is checked, so these reads succeed.
  return HeaderSizes{*read_u32(head, off_episodes), header_section(head, off_adc),
                     header_section(head, off_data)};
}

std::uint64_t layout_extent(Bytes head) {
  if (head.size() < header_bytes) return header_bytes;
  const auto end_of = [](std::uint64_t start, std::uint64_t length) {
    std::uint64_t end = 0;
    return __builtin_add_overflow(start, length, &end) ? UINT64_MAX : end;
  };
  std::uint64_t extent = header_bytes;
  // As read_protocol reads: its last field ends 122 bytes in.
  extent = std::max(extent, end_of(header_section(head, off_protocol).start(), 122));
  // As read_adc_section reads: the first 82 bytes of the last record.
  const SectionInfo adc = header_section(head, off_adc);
  if (adc.num_entries != 0) {
    std::uint64_t last = 0;
    if (__builtin_mul_overflow(adc.num_entries - 1, std::uint64_t{adc.entry_size}, &last))
      return UINT64_MAX;
    extent = std::max(extent, end_of(end_of(adc.start(), last), adc_record_bytes));
  }
  const SectionInfo strings = header_section(head, off_strings);
  return std::max(extent, end_of(strings.start(), strings.entry_size));
}

std::expected<AbfLayout, AbfError> parse_abf2_layout(Bytes head, std::uint64_t file_size,
                                                     const std::string& path) {
  const Bytes content = head;
  if (content.size() < header_bytes) return std::unexpected(AbfError::HeaderTooShort);
  // The header's extent is checked, so these reads succeed.
  const std::uint32_t episodes = *read_u32(content, off_episodes);
  const std::uint32_t sweep_count = episodes == 0 ? 1 : episodes;
  // 32-bit float samples read as 16-bit integers would be plainly wrong values.
  if (*read_i16(content, off_data_format) == data_format_float) {
    return std::unexpected(AbfError::FloatSamples);
  }
  const SectionInfo protocol_section = header_section(content, off_protocol);
  const SectionInfo adc_section = header_section(content, off_adc);
  const SectionInfo strings_section = header_section(content, off_strings);
  const SectionInfo data_section = header_section(content, off_data);

  // The ADC records are read before the samples: they bound the channel count by the file's
  // size, and a damaged count then costs nothing.
  const auto records = read_adc_section(content, adc_section);
  if (!records) return std::unexpected(records.error());
  if (records->size() > UINT32_MAX) return std::unexpected(AbfError::AdcRecordBeyondEnd);
  const auto n = static_cast<std::uint32_t>(records->size());

  const auto protocol = read_protocol(content, protocol_section);
  if (!protocol) return std::unexpected(protocol.error());
  // Cutting such samples into sweeps of equal length would give plainly wrong sweeps; the
  // fixed-length event-driven mode (2) has sweeps of one length and is read.
  if (protocol->nOperationMode == operation_mode_variable_length) {
    return std::unexpected(AbfError::VariableLengthSweeps);
  }
  const auto strings = read_strings_section(content, strings_section);
  if (!strings) return std::unexpected(strings.error());

  // The samples' extent is the whole file's to hold, as read_data_section checks it.
  std::uint64_t extent = 0;
  if (__builtin_mul_overflow(std::uint64_t{data_section.entry_size}, data_section.num_entries,
                             &extent) ||
      data_section.start() > file_size || extent > file_size - data_section.start()) {
    return std::unexpected(AbfError::DataBeyondEnd);
  }
  if (data_section.entry_size < 2) return std::unexpected(AbfError::DataEntryTooSmall);

  AbfLayout layout;
  AbfFile& file = layout.file;
  file.path = path;
  file.sample_rate = 1000000.0f / protocol->fADCSequenceInterval;
  const std::vector<float> scales = channel_scales(*records, *protocol);
  const std::vector<float> offsets = channel_offsets(*records);
  file.channels = build_channels({}, *records, scales, offsets, *strings, sweep_count);
  file.channel_count = n;
  file.sweep_count = sweep_count;
  file.version = 2;
  layout.data = data_section;
  return layout;
}

std::expected<AbfFile, AbfError> parse_abf2(Bytes content, const std::string& path) {
  auto layout = parse_abf2_layout(content, content.size(), path);
  if (!layout) return std::unexpected(layout.error());
  const auto samples = read_data_section(content, layout->data, layout->file.channel_count);
  if (!samples) return std::unexpected(samples.error());
  for (auto& [index, channel] : layout->file.channels)
    if (const auto found = samples->find(index); found != samples->end() && found->second)
      channel.data = found->second;
  return std::move(layout->file);
}

std::optional<AbfError> signature_error(Bytes head) {
  if (signature_is(head, "ABF2")) return std::nullopt;
  if (signature_is(head, "ABF ")) return AbfError::Version1;
  return AbfError::IncorrectFileType;
}

}  // namespace abf
