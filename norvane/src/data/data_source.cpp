// Data sources: one recording file or a folder of them, and merging.
#include "norvane/data/data_source.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "measurement/uom.hpp"
#include "norvane/data/amm.hpp"
#include "norvane/data/gapfree.hpp"
#include "norvane/memory_bound.hpp"

namespace norvane {

namespace fs = std::filesystem;
using measurement::Matrix;
using measurement::Measurement2D;

namespace {

// "x.abf" and "x.y.abf" qualify; "x.ABF", "x.abf2", "x.abf." and ".abf" do not.
bool has_abf_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 &&
         name.compare(dot + 1, std::string::npos, "abf") == 0;
}

bool same_rate(const GapFreeTwoUom& a, const GapFreeTwoUom& b) {
  const auto ra = measurement::measurement_to_prefix(a.sampling_rate, measurement::Prefix::None);
  const auto rb = measurement::measurement_to_prefix(b.sampling_rate, measurement::Prefix::None);
  return ra.value == rb.value;
}

// Whether b can join the running result a, which has the given row counts so far: same rate,
// same units, same sample count, and the stacked row counts still pair.
bool joins(const GapFreeTwoUom& a, Eigen::Index& rows_first, Eigen::Index& rows_second,
           const GapFreeTwoUom& b) {
  if (!same_rate(a, b)) return false;
  if (!measurement::uom_eq(a.first.uom, b.first.uom) ||
      !measurement::uom_eq(a.second.uom, b.second.uom))
    return false;
  if (a.first.data->cols() != b.first.data->cols() ||
      a.second.data->cols() != b.second.data->cols())
    return false;
  rows_first += b.first.data->rows();
  rows_second += b.second.data->rows();
  return rows_first == 1 || rows_second == 1 || rows_first == rows_second;
}

std::optional<GapFreeTwoUom> merge_all(std::vector<GapFreeTwoUom> parts) {
  Eigen::Index rows_first = parts.front().first.data->rows();
  Eigen::Index rows_second = parts.front().second.data->rows();
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (!joins(parts.front(), rows_first, rows_second, parts[i])) return std::nullopt;
  measurement::Measurement rate = parts.front().sampling_rate;
  std::vector<Measurement2D> firsts, seconds;
  firsts.reserve(parts.size());
  seconds.reserve(parts.size());
  for (GapFreeTwoUom& p : parts) {
    firsts.push_back(std::move(p.first));
    seconds.push_back(std::move(p.second));
  }
  // Both groups are refused before either is stacked when together they exceed the memory.
  const auto samples = [](Eigen::Index rows, const Measurement2D& m) {
    return static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(m.data->cols());
  };
  if (!fits_in_memory(samples(rows_first, firsts.front()) + samples(rows_second, seconds.front()),
                      sizeof(double)))
    return std::nullopt;
  auto first = stack_rows(std::move(firsts));
  auto second = first ? stack_rows(std::move(seconds)) : std::nullopt;
  if (!second) return std::nullopt;
  return two_uom_new(std::move(*first), std::move(*second), std::move(rate));
}

}  // namespace

std::optional<std::vector<fs::path>> list_abf_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> paths;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (has_abf_extension(p.filename().string())) paths.push_back(p);
  }
  return paths;
}

std::vector<Recording> load_recordings(const std::vector<fs::path>& paths) {
  std::vector<Recording> out;
  for (const fs::path& p : paths) {
    auto r = load_recording_file(p.string());
    if (r) out.push_back(std::move(*r));
  }
  return out;
}

std::optional<GapFreeTwoUom> merge_two_uom(GapFreeTwoUom a, GapFreeTwoUom b) {
  std::vector<GapFreeTwoUom> parts;
  parts.push_back(std::move(a));
  parts.push_back(std::move(b));
  return merge_all(std::move(parts));
}

std::optional<Recording> merge_recording_pair(Recording a, Recording b) {
  auto* ga = std::get_if<GapFreeTwoUom>(&a);
  auto* gb = std::get_if<GapFreeTwoUom>(&b);
  if (!ga || !gb) return std::nullopt;
  auto merged = merge_two_uom(std::move(*ga), std::move(*gb));
  if (!merged) return std::nullopt;
  return std::move(*merged);
}

std::optional<Recording> merge_recordings(Recording first, std::vector<Recording> following) {
  if (following.empty()) return first;
  // All files are stacked at once: the result equals merging them pair by pair in order,
  // without copying the accumulated rows again for every file.
  std::vector<GapFreeTwoUom> parts;
  parts.reserve(following.size() + 1);
  auto take = [&](Recording& r) {
    auto* g = std::get_if<GapFreeTwoUom>(&r);
    if (!g) return false;
    parts.push_back(std::move(*g));
    return true;
  };
  if (!take(first)) return std::nullopt;
  for (Recording& r : following)
    if (!take(r)) return std::nullopt;
  auto merged = merge_all(std::move(parts));
  if (!merged) return std::nullopt;
  return std::move(*merged);
}

std::optional<Recording> load_data_source(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return load_recording_file(path);
  auto paths = list_abf_files(path);
  if (!paths) return std::nullopt;
  // Path order compares component by component, byte by byte: the code-point order of UTF-8.
  std::stable_sort(paths->begin(), paths->end());
  std::vector<Recording> recordings = load_recordings(*paths);
  if (recordings.empty()) return std::nullopt;
  Recording first = std::move(recordings.front());
  std::vector<Recording> following(std::make_move_iterator(recordings.begin() + 1),
                                   std::make_move_iterator(recordings.end()));
  return merge_recordings(std::move(first), std::move(following));
}

}  // namespace norvane
