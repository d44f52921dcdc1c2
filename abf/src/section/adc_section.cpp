// Reading the ADC section: one record per analog input channel.
#include "abf/adc_section.hpp"

namespace abf {

std::optional<AdcRecord> read_adc_record(Bytes content, std::uint64_t offset) noexcept {
  if (!fits(content, offset, adc_record_bytes)) return std::nullopt;
  // The extent is checked once above, so every field below is inside the content.
  const auto i16 = [&](std::uint64_t at) { return *read_i16(content, offset + at); };
  const auto f32 = [&](std::uint64_t at) { return *read_f32(content, offset + at); };
  const auto i8 = [&](std::uint64_t at) { return *read_i8(content, offset + at); };
  const auto i32 = [&](std::uint64_t at) { return *read_i32(content, offset + at); };
  AdcRecord r;
  r.nADCNum = i16(0);
  r.nTelegraphEnable = i16(2);
  r.nTelegraphInstrument = i16(4);
  r.fTelegraphAdditGain = f32(6);
  r.fTelegraphFilter = f32(10);
  r.fTelegraphMembraneCap = f32(14);
  r.nTelegraphMode = i16(18);
  r.fTelegraphAccessResistance = f32(20);
  r.nADCPtoLChannelMap = i16(24);
  r.nADCSamplingSeq = i16(26);
  r.fADCProgrammableGain = f32(28);
  r.fADCDisplayAmplification = f32(32);
  r.fADCDisplayOffset = f32(36);
  r.fInstrumentScaleFactor = f32(40);
  r.fInstrumentOffset = f32(44);
  r.fSignalGain = f32(48);
  r.fSignalOffset = f32(52);
  r.fSignalLowpassFilter = f32(56);
  r.fSignalHighpassFilter = f32(60);
  r.nLowpassFilterType = i8(64);
  r.nHighpassFilterType = i8(65);
  r.fPostProcessLowpassFilter = f32(66);
  r.nPostProcessLowpassFilterType = i8(70);
  r.bEnabledDuringPN = *read_u8(content, offset + 71);
  r.nStatsChannelPolarity = i16(72);
  r.lADCChannelNameIndex = i32(74);
  r.lADCUnitsIndex = i32(78);
  return r;
}

std::expected<std::vector<AdcRecord>, AbfError> read_adc_section(Bytes content,
                                                                 const SectionInfo& section) {
  const std::uint64_t count = section.num_entries;
  if (count == 0) return std::vector<AdcRecord>{};
  // Narrower records would overlap; with a width of 0 a damaged count could name billions
  // of records at one offset.
  if (section.entry_size < adc_record_bytes) return std::unexpected(AbfError::AdcRecordTooSmall);
  const std::uint64_t start = section.start();
  // With records of at least 82 bytes the last one bounds them all; checking it first keeps a
  // damaged count from allocating anything. Only its first 82 bytes need to be in the file.
  std::uint64_t last = 0;
  if (__builtin_mul_overflow(count - 1, std::uint64_t{section.entry_size}, &last) ||
      __builtin_add_overflow(start, last, &last) || !fits(content, last, adc_record_bytes)) {
    return std::unexpected(AbfError::AdcRecordBeyondEnd);
  }
  std::vector<AdcRecord> records;
  records.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto r = read_adc_record(content, start + i * section.entry_size);
    if (!r) return std::unexpected(AbfError::AdcRecordBeyondEnd);
    records.push_back(*r);
  }
  return records;
}

}  // namespace abf
