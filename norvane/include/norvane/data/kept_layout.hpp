#pragma once
// The kept form of what the loader makes of a file: its groups' channels, sweeps and windows,
// laid out from the file's header before any sample is read, or taken from a file read whole.
#include <cstdint>
#include <optional>
#include <vector>

#include "abf/abf_reader.hpp"
#include "abf/abf_v2.hpp"
#include "norvane/data/kept_recording.hpp"
#include "norvane/data/recording.hpp"

namespace norvane {

// A kept recording with the channel indices of each group. From the header: every channel's
// samples still empty and each window a whole sweep of `sweep_length` columns; only for files
// whose channels are equally long and whose sweeps are equally long, where that is exactly the
// loader's kept form; none for the others.
struct KeptLayout {
  KeptRecording recording;
  std::vector<std::vector<std::uint32_t>> members;  // per group, its channels' indices
  std::uint64_t sweep_length = 0;
};
[[nodiscard]] std::optional<KeptLayout> kept_layout(const abf::AbfLayout& layout);

// A recording and its samples as the file holds them, for keeping it small.
struct LoadedRecording {
  Recording recording;
  KeptRecording kept;
};
// The recording of an opened file and its kept form, its samples read whole; none when the
// file no longer reads or gives no usable data.
[[nodiscard]] std::optional<LoadedRecording> load_recording_reader_kept(
    const abf::AbfReader& reader);

}  // namespace norvane
