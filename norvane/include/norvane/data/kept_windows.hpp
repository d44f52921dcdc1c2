#pragma once
// Reading a kept layout's windows from the file: only the samples the windows keep.
#include <optional>

#include "abf/abf_reader.hpp"
#include "norvane/data/kept_layout.hpp"
#include "norvane/data/kept_recording.hpp"

namespace norvane {

// The layout's recording with its windows' samples read from the file (one window shared by
// every matrix, as the windows of such a layout stay), each group's channels holding just
// those samples; none when the file no longer holds them. std::bad_alloc, before anything is
// read, when the samples do not fit.
[[nodiscard]] std::optional<KeptRecording> read_kept_windows(const abf::AbfReader& reader,
                                                             KeptLayout layout);

}  // namespace norvane
