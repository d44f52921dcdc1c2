#pragma once
// The ADC section: one record per analog input channel, of which the first 82 bytes are read.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "abf/conversion_util.hpp"
#include "abf/error.hpp"

namespace abf {

inline constexpr std::uint64_t adc_record_bytes = 82;

// The fields of one ADC record, by their published ABF2 names.
struct AdcRecord {
  std::int16_t nADCNum = 0;
  std::int16_t nTelegraphEnable = 0;
  std::int16_t nTelegraphInstrument = 0;
  float fTelegraphAdditGain = 1.0f;
  float fTelegraphFilter = 0.0f;
  float fTelegraphMembraneCap = 0.0f;
  std::int16_t nTelegraphMode = 0;
  float fTelegraphAccessResistance = 0.0f;
  std::int16_t nADCPtoLChannelMap = 0;
  std::int16_t nADCSamplingSeq = 0;
  float fADCProgrammableGain = 1.0f;
  float fADCDisplayAmplification = 1.0f;
  float fADCDisplayOffset = 0.0f;
  float fInstrumentScaleFactor = 1.0f;
  float fInstrumentOffset = 0.0f;
  float fSignalGain = 1.0f;
  float fSignalOffset = 0.0f;
  float fSignalLowpassFilter = 0.0f;
  float fSignalHighpassFilter = 0.0f;
  std::int8_t nLowpassFilterType = 0;
  std::int8_t nHighpassFilterType = 0;
  float fPostProcessLowpassFilter = 0.0f;
  std::int8_t nPostProcessLowpassFilterType = 0;
  std::uint8_t bEnabledDuringPN = 0;
  std::int16_t nStatsChannelPolarity = 0;
  std::int32_t lADCChannelNameIndex = 0;
  std::int32_t lADCUnitsIndex = 0;
};

// The record whose first byte is at offset, or nothing when its 82 bytes leave the content.
[[nodiscard]] std::optional<AdcRecord> read_adc_record(Bytes content,
                                                       std::uint64_t offset) noexcept;

// All num_entries records, in file order; record i starts at start + i * entry_size.
[[nodiscard]] std::expected<std::vector<AdcRecord>, AbfError> read_adc_section(
    Bytes content, const SectionInfo& section);

}  // namespace abf
