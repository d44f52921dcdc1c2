#pragma once
// A recording of many sweeps on two channels (mV, pA) for the tests of charts answered in
// batches: 96 sweeps of 2,000 samples draw 768,000 numbers.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "abf/testing/abf_writer.hpp"

namespace voluk::testing {

// Writes it into the temporary folder under a name of this process; empty on failure.
inline std::filesystem::path write_sweeps_file(const std::string& name) {
  abf::testing::AbfSpec spec;
  spec.episodes = 96;
  spec.channels = {{.name = "Vm", .units = "mV", .samples = {}},
                   {.name = "Im", .units = "pA", .samples = {}}};
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 96 * 2000; ++i) {
      spec.channels[c].samples.push_back(
          static_cast<std::int16_t>(static_cast<int>((i * (7 + c)) % 3001) - 1500));
    }
  }
  const auto path =
      std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".abf");
  if (abf::testing::write_abf2_file(spec, path.string())) return {};
  return path;
}

}  // namespace voluk::testing
