// Reading the windows of a kept layout: the columns of each chosen channel, once.
#include "norvane/data/kept_windows.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "memory/memory.hpp"
#include "support/check.hpp"

namespace norvane {

std::optional<KeptRecording> read_kept_windows(const abf::AbfReader& reader, KeptLayout layout) {
  KeptRecording& k = layout.recording;
  VOLUK_CHECK(!k.groups.empty() && !k.groups.front().windows.empty(), "a laid-out group");
  const ColumnWindow w = k.groups.front().windows.front();
  std::vector<std::uint32_t> channels;
  for (std::size_t g = 0; g < k.groups.size(); ++g) {
    for (const ColumnWindow& other : k.groups[g].windows)
      VOLUK_CHECK(other.begin == w.begin && other.end == w.end, "one window for every matrix");
    for (const std::uint32_t c : layout.members.at(g))
      if (std::find(channels.begin(), channels.end(), c) == channels.end()) channels.push_back(c);
  }
  const std::uint64_t sweeps = k.groups.front().sweeps.size();
  // The channels' arrays are made together: admitted together, before any is read.
  memory::admit(channels.size() * sweeps * w.size() * sizeof(std::int16_t));
  auto samples = reader.read_columns(channels, {sweeps, layout.sweep_length, w.begin, w.end});
  if (!samples) return std::nullopt;
  for (std::size_t g = 0; g < k.groups.size(); ++g) {
    KeptGroup& group = k.groups[g];
    for (std::size_t i = 0; i < group.channels.size(); ++i) {
      const auto at = std::find(channels.begin(), channels.end(), layout.members[g][i]);
      group.channels[i].data = (*samples)[static_cast<std::size_t>(at - channels.begin())];
      group.channels[i].sweep_count = static_cast<std::uint32_t>(sweeps);
    }
    for (ColumnWindow& window : group.windows) window = ColumnWindow{0, w.size()};
  }
  return std::move(k);
}

}  // namespace norvane
