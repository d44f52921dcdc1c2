#pragma once
// Opening an ABF2 recording: the header, the section map and the protocol, ADC, strings and
// data sections, turned into channels of raw samples with their scaling.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "abf/channel.hpp"
#include "abf/conversion_util.hpp"
#include "abf/error.hpp"

namespace abf {

// An opened recording. It owns copies of everything and holds no reference to the file.
struct AbfFile {
  std::string path;
  std::map<std::uint32_t, AbfChannel> channels;  // key: position of the channel's ADC record
  std::uint32_t channel_count = 0;
  std::uint32_t sweep_count = 1;  // at least 1
  float sample_rate = 0.0f;       // samples per second of each channel
  std::uint32_t version = 2;
};

inline constexpr std::uint64_t header_bytes = 248;

// What the header says of a recording's size: its episode count (0 for a gap-free one), its
// ADC records (one per channel) and its data section.
struct HeaderSizes {
  std::uint32_t episodes = 0;
  SectionInfo adc;
  SectionInfo data;
};

// The sizes the first bytes of an ABF2 file give, read as parse_abf2 reads them; nothing
// without the "ABF2" signature or when `head` is shorter than the header.
[[nodiscard]] std::optional<HeaderSizes> read_header_sizes(Bytes head);

// What parse_abf2 makes of a file but its samples: channels without samples, and the data
// section that holds them (interleaved by channel).
struct AbfLayout {
  AbfFile file;
  SectionInfo data;
};

// How many of a file's first bytes parse_abf2_layout reads, given its header; more than the
// file holds for a damaged header.
[[nodiscard]] std::uint64_t layout_extent(Bytes head);

// parse_abf2 without the samples: `head` holds the file's first layout_extent bytes (or all of
// a shorter file), `file_size` is the whole file's; the errors are parse_abf2's.
[[nodiscard]] std::expected<AbfLayout, AbfError> parse_abf2_layout(Bytes head,
                                                                   std::uint64_t file_size,
                                                                   const std::string& path);

// Reads the whole file into memory, parses it and releases the memory before returning.
[[nodiscard]] std::expected<AbfFile, OpenError> abf_open(const std::string& path);

// What the first bytes of a file say of it: nothing for the "ABF2" signature, Version1 for
// "ABF ", IncorrectFileType for anything else.
[[nodiscard]] std::optional<AbfError> signature_error(Bytes head);

// Parses content whose signature is already known to be "ABF2".
[[nodiscard]] std::expected<AbfFile, AbfError> parse_abf2(Bytes content, const std::string& path);

}  // namespace abf
