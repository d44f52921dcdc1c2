// bench_large_recording PATH [MIB]: writes the two-channel (mV, pA) gap-free recording of
// bench/large_session.py at 10 kHz, MIB mebibytes of samples (default 4096, about 30 hours).
//
// The samples are those of bench::two_channel_recording of the same size, but written in
// pieces: the project's ABF writer lays out the header, protocol, ADC and strings sections for
// a short recording, its data entry count is set to the full one, and the data follow in
// chunks, so a 4 GiB file is written with a few MiB of memory.
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "abf/testing/abf_writer.hpp"
#include "synthetic_recording.hpp"
#include "tool_args.hpp"

namespace {

constexpr std::size_t channels = 2;
constexpr std::size_t chunk_samples = std::size_t{1} << 20;  // per channel

// The same samples as bench::two_channel_recording: sample i of either channel.
std::int16_t sample(std::size_t i) {
  return static_cast<std::int16_t>((i * 2654435761u) >> 16);
}

void put_u64(std::uint8_t* at, std::uint64_t v) {
  for (int b = 0; b < 8; ++b) at[b] = static_cast<std::uint8_t>(v >> (8 * b));
}

std::uint32_t get_u32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  for (int b = 3; b >= 0; --b) v = (v << 8) | at[b];
  return v;
}

// The header and sections of the file before its data, for `per_channel` samples a channel.
std::vector<std::uint8_t> head(std::size_t per_channel) {
  abf::testing::AbfSpec spec = bench::two_channel_recording(channels * 2);  // one sample each
  auto bytes = abf::testing::write_abf2(spec);
  if (!bytes) return {};
  const std::size_t data_block = get_u32(bytes->data() + abf::testing::data_entry_offset);
  bytes->resize(data_block * 512);
  put_u64(bytes->data() + abf::testing::data_entry_offset + 8, per_channel * channels);
  return std::move(*bytes);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view usage = "usage: bench_large_recording PATH [MIB]";
  if (const auto status = tools::options_exit(argc, argv, usage)) return *status;
  if (argc < 2 || argc > 3) return tools::usage_error(usage);
  const std::size_t mib = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 4096;
  if (mib == 0) {
    std::fprintf(stderr, "the size must be at least 1 MiB\n");
    return 2;
  }
  const std::size_t per_channel = (mib << 20) / 2 / channels;
  const std::vector<std::uint8_t> header = head(per_channel);
  if (header.empty()) return 1;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  std::vector<std::uint8_t> chunk(chunk_samples * channels * 2);
  for (std::size_t start = 0; ok && start < per_channel; start += chunk_samples) {
    const std::size_t n = std::min(chunk_samples, per_channel - start);
    for (std::size_t i = 0; i < n; ++i) {
      const auto u = std::bit_cast<std::uint16_t>(sample(start + i));
      for (std::size_t c = 0; c < channels; ++c) {
        chunk[(i * channels + c) * 2] = static_cast<std::uint8_t>(u);
        chunk[(i * channels + c) * 2 + 1] = static_cast<std::uint8_t>(u >> 8);
      }
    }
    const std::size_t bytes = n * channels * 2;
    ok = std::fwrite(chunk.data(), 1, bytes, f) == bytes;
  }
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", argv[1]);
  return ok ? 0 : 1;
}
