#pragma once
// A small ABF2 writer for tests, tools and benchmarks (target abf_testing; never part of the
// program). It writes int16 files, gap-free or episodic, with N named channels and their
// scaling and telegraph fields, laid out as the reader expects: header in block 0, protocol
// in block 1, then the ADC, strings and data sections, each starting on a 512-byte block.
//
//   abf::testing::AbfSpec spec;
//   spec.channels = {{.name = "Im", .units = "pA", .samples = {1, 2, 3}}};
//   auto bytes = abf::testing::write_abf2(spec);          // or write_abf2_file(spec, path)
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace abf::testing {

struct ChannelSpec {
  std::string name;                      // empty: no text, the reader gives "nan"
  std::string units;                     // empty: no text, the reader gives "nan"
  std::vector<std::int16_t> samples;     // every sweep, one after another
  float instrument_scale_factor = 1.0f;  // fInstrumentScaleFactor
  float signal_gain = 1.0f;              // fSignalGain
  float programmable_gain = 1.0f;        // fADCProgrammableGain
  float instrument_offset = 0.0f;        // fInstrumentOffset
  float signal_offset = 0.0f;            // fSignalOffset
  std::int16_t telegraph_enable = 0;     // nTelegraphEnable
  float telegraph_addit_gain = 1.0f;     // fTelegraphAdditGain
};

struct AbfSpec {
  std::vector<ChannelSpec> channels;
  float sequence_interval_us = 100.0f;  // fADCSequenceInterval
  float adc_range = 10.0f;              // fADCRange
  std::int32_t adc_resolution = 32768;  // lADCResolution
  std::uint32_t episodes = 0;           // uActualEpisodes: 0 or 1 gap-free, more episodic
  std::int16_t data_format = 0;         // nDataFormat: 0 int16, 1 float32 (header only)
  // nOperationMode (protocol section); unset: 5 (episodic) with episodes, else 3 (gap-free).
  std::optional<std::int16_t> operation_mode;
  std::uint32_t data_entry_size = 2;  // bytes per entry; bytes past the sample are 0xAB
  // When set, written as the strings section in place of the generated one (the block of
  // strings_header_size bytes that acquisition software writes, then the texts: creator,
  // protocol, each channel's name and units).
  std::optional<std::vector<std::uint8_t>> raw_strings;
};

// Header offsets of the section-map entries, for tests that damage a file on purpose.
inline constexpr std::size_t protocol_entry_offset = 76;
inline constexpr std::size_t adc_entry_offset = 92;
inline constexpr std::size_t strings_entry_offset = 220;
inline constexpr std::size_t data_entry_offset = 236;

// Bytes of the block before the texts of a generated strings section.
inline constexpr std::size_t strings_header_size = 44;

// The file's bytes. Entry k of the data section is sample k div N of channel k mod N, so
// channel c must hold (total div N) samples, plus one when c < total mod N; otherwise
// nothing is returned, as when the texts of the strings section exceed 65,535 bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> write_abf2(const AbfSpec& spec);

// Writes the same bytes to path; an inconsistent spec gives std::errc::invalid_argument.
std::error_code write_abf2_file(const AbfSpec& spec, const std::string& path);

}  // namespace abf::testing
