#pragma once
// A data source: one recording file, or a folder whose ".abf" entries are loaded (in parallel,
// with the result of loading them one after another in path order) and merged by stacking their
// rows group by group.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "norvane/data/recording.hpp"

namespace norvane {

// The recording of the path, or nothing when it loads nothing. Reports no error of its own.
[[nodiscard]] std::optional<Recording> load_data_source(const std::string& path);

// The path of one listing entry when its extension is exactly "abf" (x.abf, x.y.abf; not x.ABF,
// x.abf2, x.abf. or .abf); nothing otherwise. Whether it is a file or a folder is not looked at.
[[nodiscard]] std::optional<std::filesystem::path> abf_entry_path(std::filesystem::path entry);
[[nodiscard]] std::optional<std::filesystem::path> abf_entry_path(
    const std::filesystem::directory_entry& entry);

// Entries of `folder` whose extension is exactly "abf", in listing order; the system's error
// when the folder cannot be listed, also when the listing fails part way.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::error_code> list_abf_files(
    const std::filesystem::path& folder);
// One step of a folder listing: the next entry's path, nothing past the last one, or the error
// that stopped the listing.
using ListingStep =
    std::function<std::expected<std::optional<std::filesystem::path>, std::error_code>()>;
// The paths that `next` gives whose extension is exactly "abf" (abf_entry_path), in that order;
// the first error of a step, whatever came before it.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::error_code> abf_entries(
    const ListingStep& next);
// The same, named for the listing it is given.
[[nodiscard]] inline std::expected<std::vector<std::filesystem::path>, std::error_code>
list_abf_files(const ListingStep& listing) {
  return abf_entries(listing);
}
// The recordings of the paths that load, in order; the files are loaded in parallel.
std::vector<Recording> load_recordings(const std::vector<std::filesystem::path>& paths);
// Merges the following recordings into the first, in order; nothing when a merge fails.
[[nodiscard]] std::optional<Recording> merge_recordings(Recording first,
                                                        std::vector<Recording> following);
// Both must be GapFreeTwoUom with equal sampling rates and equal group units.
[[nodiscard]] std::optional<Recording> merge_recording_pair(Recording a, Recording b);
[[nodiscard]] std::optional<GapFreeTwoUom> merge_two_uom(GapFreeTwoUom a, GapFreeTwoUom b);

}  // namespace norvane
