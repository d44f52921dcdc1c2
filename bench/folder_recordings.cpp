// Writes a folder of small two-group gap-free recordings for the folder benchmark
// (bench/folder_jobs.py): `count` files of 1.2 MiB of samples each, two channels (mV, pA) with
// the scaling of the benchmarks' synthetic recording, and samples that differ from file to file
// but are the same on every run.
//
//   bench_folder_recordings <folder> <count>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "synthetic_recording.hpp"
#include "tool_args.hpp"

namespace {

constexpr std::size_t file_data_bytes = std::size_t{12} * (std::size_t{1} << 20) / 10 / 4 * 4;

std::string file_name(std::size_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "rec" + digits + ".abf";
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view usage = "usage: bench_folder_recordings FOLDER COUNT";
  if (const auto status = tools::options_exit(argc, argv, usage)) return *status;
  std::size_t count = 0;
  if (argc != 3 ||
      std::from_chars(argv[2], argv[2] + std::char_traits<char>::length(argv[2]), count).ec !=
          std::errc{})
    return tools::usage_error(usage);
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  auto spec = bench::two_channel_recording(file_data_bytes);
  for (std::size_t f = 0; f < count; ++f) {
    for (std::size_t c = 0; c < spec.channels.size(); ++c) {
      auto& samples = spec.channels[c].samples;
      const std::size_t seed = f * 7919 + c * 104729;
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(((i + seed) * 2654435761u) >> 16);
    }
    const auto path = (folder / file_name(f)).string();
    if (const auto err = abf::testing::write_abf2_file(spec, path)) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), err.message().c_str());
      return 1;
    }
  }
  return 0;
}
