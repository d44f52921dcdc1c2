#pragma once
// Small recordings written for the tests of failing commands, so that each command makes few
// allocations: gap-free and episodic, two channels (mV, pA) each.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "abf/testing/abf_writer.hpp"

namespace voluk::testing {

// `episodes` sweeps (0: gap-free) of `samples` samples per channel, written into the temporary
// folder under `name` and this process's id; empty on failure.
inline std::filesystem::path write_small_recording(const std::string& name, std::uint32_t episodes,
                                                   std::size_t samples) {
  abf::testing::AbfSpec spec;
  spec.episodes = episodes;
  spec.channels = {{.name = "Vm", .units = "mV", .samples = {}},
                   {.name = "Im", .units = "pA", .samples = {}}};
  const std::size_t total = samples * (episodes == 0 ? 1 : episodes);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < total; ++i) {
      spec.channels[c].samples.push_back(
          static_cast<std::int16_t>(static_cast<int>((i * (5 + c)) % 2001) - 1000));
    }
  }
  const auto path =
      std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".abf");
  if (abf::testing::write_abf2_file(spec, path.string())) return {};
  return path;
}

}  // namespace voluk::testing
