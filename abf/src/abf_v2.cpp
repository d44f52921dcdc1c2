// Opening an ABF2 recording: header, section map and the sections it reads.
#include "abf/abf_v2.hpp"

#include <cstring>

#include "abf/adc_section.hpp"
#include "abf/data_section.hpp"
#include "abf/strings_sections.hpp"
#include "file_content.hpp"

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

std::expected<AbfFile, AbfError> parse_abf2(Bytes content, const std::string& path) {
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

  const auto samples = read_data_section(content, data_section, n);
  if (!samples) return std::unexpected(samples.error());

  AbfFile file;
  file.path = path;
  file.sample_rate = 1000000.0f / protocol->fADCSequenceInterval;
  const std::vector<float> scales = channel_scales(*records, *protocol);
  const std::vector<float> offsets = channel_offsets(*records);
  file.channels = build_channels(*samples, *records, scales, offsets, *strings, sweep_count);
  file.channel_count = n;
  file.sweep_count = sweep_count;
  file.version = 2;
  return file;
}

std::expected<AbfFile, AbfError> abf_parse(Bytes content, const std::string& path) {
  if (signature_is(content, "ABF2")) return parse_abf2(content, path);
  if (signature_is(content, "ABF ")) return std::unexpected(AbfError::Version1);
  return std::unexpected(AbfError::IncorrectFileType);
}

std::expected<AbfFile, OpenError> abf_open(const std::string& path) {
  const std::string owned = path;
  // Read, not mapped: a file cut short by another program while it loads then parses as the
  // shorter file it has become, where a mapping would fault.
  auto content = FileContent::read(owned);
  if (!content) return std::unexpected(OpenError{AbfError::Os, content.error()});
  // The content is released when `content` leaves scope, whatever the outcome.
  auto file = abf_parse(content->bytes(), owned);
  if (!file) return std::unexpected(OpenError{file.error(), {}});
  return std::move(*file);
}

}  // namespace abf
