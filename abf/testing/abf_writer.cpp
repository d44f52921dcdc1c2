// The small ABF2 writer for tests, tools and benchmarks.
#include "abf/testing/abf_writer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>

namespace abf::testing {

namespace {

constexpr std::size_t block = 512;
constexpr std::size_t adc_record_size = 128;

std::size_t blocks_for(std::size_t bytes) {
  return (bytes + block - 1) / block;
}

template <class T>
void put(std::vector<std::uint8_t>& out, std::size_t at, T value) {
  auto u = std::bit_cast<std::conditional_t<
      sizeof(T) == 1, std::uint8_t,
      std::conditional_t<sizeof(T) == 2, std::uint16_t,
                         std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

void put_section(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t block_index,
                 std::uint32_t bytes, std::uint64_t entries) {
  put(out, at, block_index);
  put(out, at + 4, bytes);
  put(out, at + 8, entries);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> write_abf2(const AbfSpec& spec) {
  const std::size_t n = spec.channels.size();
  std::size_t total = 0;
  for (const auto& c : spec.channels) total += c.samples.size();
  for (std::size_t c = 0; c < n; ++c) {
    if (spec.channels[c].samples.size() != total / n + (c < total % n ? 1 : 0)) {
      return std::nullopt;
    }
  }
  if (spec.data_entry_size < 2) return std::nullopt;

  // Strings: the block that acquisition software writes first (strings_header_size bytes:
  // "SSCH", version 1, the number of texts, the longest text's length and the bytes of the
  // texts, then zeros), then the zero-terminated texts: creator, protocol, then name and units
  // of every channel. Other readers find the texts after that block and count a channel's
  // positions from 1 at the creator; ours drops the first three non-empty pieces (signature,
  // count, longest length), so the fourth, the size field, is its position 0 and the creator
  // its position 1. Both agree while each field is one piece: below 65,536 and not 0.
  std::vector<std::uint8_t> strings;
  std::vector<std::int32_t> name_pos(n, -1), unit_pos(n, -1);
  std::uint32_t string_count = 1;
  if (spec.raw_strings) {
    strings = *spec.raw_strings;
  } else {
    strings.assign(strings_header_size, 0);
    std::int32_t next = 1;
    std::size_t longest = 0;
    const auto add = [&](const std::string& s) {
      strings.insert(strings.end(), s.begin(), s.end());
      strings.push_back(0);
      longest = std::max(longest, s.size());
      return next++;
    };
    add("Voluk test writer");
    add("protocol");
    for (std::size_t c = 0; c < n; ++c) {
      if (!spec.channels[c].name.empty()) name_pos[c] = add(spec.channels[c].name);
      if (!spec.channels[c].units.empty()) unit_pos[c] = add(spec.channels[c].units);
    }
    const std::size_t text_bytes = strings.size() - strings_header_size;
    if (text_bytes > 0xFFFF) return std::nullopt;
    string_count = static_cast<std::uint32_t>(next - 1);
    std::memcpy(strings.data(), "SSCH", 4);
    put<std::uint32_t>(strings, 4, 1);
    put<std::uint32_t>(strings, 8, string_count);
    put<std::uint32_t>(strings, 12, static_cast<std::uint32_t>(longest));
    put<std::uint32_t>(strings, 16, static_cast<std::uint32_t>(text_bytes));
  }

  const std::size_t protocol_block = 1;
  const std::size_t adc_block = 2;
  const std::size_t strings_block = adc_block + blocks_for(n * adc_record_size);
  const std::size_t data_block = strings_block + blocks_for(strings.size());
  const std::size_t data_bytes = total * spec.data_entry_size;
  std::vector<std::uint8_t> out(data_block * block + data_bytes, 0);

  // Header.
  std::memcpy(out.data(), "ABF2", 4);
  const std::uint8_t version[4] = {0, 0, 9, 2};  // 2.9.0.0, stored lowest part first
  std::memcpy(out.data() + 4, version, 4);
  put<std::uint32_t>(out, 8, block);  // uFileInfoSize
  put<std::uint32_t>(out, 12, spec.episodes);
  put<std::int16_t>(out, 30, spec.data_format);
  put_section(out, protocol_entry_offset, protocol_block, block, 1);
  put_section(out, adc_entry_offset, adc_block, adc_record_size, n);
  put_section(out, strings_entry_offset, strings_block, static_cast<std::uint32_t>(strings.size()),
              string_count);
  put_section(out, data_entry_offset, data_block, spec.data_entry_size, total);

  // Protocol.
  const std::size_t p = protocol_block * block;
  const std::int16_t mode = spec.episodes > 1 ? 5 : 3;            // episodic, gap-free
  put<std::int16_t>(out, p, spec.operation_mode.value_or(mode));  // nOperationMode
  put<float>(out, p + 2, spec.sequence_interval_us);
  put<float>(out, p + 110, spec.adc_range);
  put<std::int32_t>(out, p + 118, spec.adc_resolution);

  // ADC records.
  for (std::size_t c = 0; c < n; ++c) {
    const ChannelSpec& ch = spec.channels[c];
    const std::size_t a = adc_block * block + c * adc_record_size;
    put<std::int16_t>(out, a, static_cast<std::int16_t>(c));
    put<std::int16_t>(out, a + 2, ch.telegraph_enable);
    put<float>(out, a + 6, ch.telegraph_addit_gain);
    put<float>(out, a + 28, ch.programmable_gain);
    put<float>(out, a + 32, 1.0f);  // fADCDisplayAmplification
    put<float>(out, a + 40, ch.instrument_scale_factor);
    put<float>(out, a + 44, ch.instrument_offset);
    put<float>(out, a + 48, ch.signal_gain);
    put<float>(out, a + 52, ch.signal_offset);
    put<std::int32_t>(out, a + 74, name_pos[c]);
    put<std::int32_t>(out, a + 78, unit_pos[c]);
  }

  std::memcpy(out.data() + strings_block * block, strings.data(), strings.size());

  // Data, interleaved by channel.
  std::uint8_t* d = out.data() + data_block * block;
  const std::size_t es = spec.data_entry_size;
  for (std::size_t k = 0; k < total; ++k) {
    std::uint8_t* e = d + k * es;
    const auto u = std::bit_cast<std::uint16_t>(spec.channels[k % n].samples[k / n]);
    e[0] = static_cast<std::uint8_t>(u);
    e[1] = static_cast<std::uint8_t>(u >> 8);
    if (es > 2) std::memset(e + 2, 0xAB, es - 2);
  }
  return out;
}

std::error_code write_abf2_file(const AbfSpec& spec, const std::string& path) {
  const auto bytes = write_abf2(spec);
  if (!bytes) return std::make_error_code(std::errc::invalid_argument);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return std::make_error_code(std::errc::io_error);
  f.write(reinterpret_cast<const char*>(bytes->data()),
          static_cast<std::streamsize>(bytes->size()));
  f.close();
  if (!f) return std::make_error_code(std::errc::io_error);
  return {};
}

}  // namespace abf::testing
