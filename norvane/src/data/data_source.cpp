// Data sources: one recording file or a folder of them, and merging.
#include "norvane/data/data_source.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <utility>

#include "measurement/uom.hpp"
#include "memory/memory.hpp"
#include "norvane/data/gapfree.hpp"
#include "norvane/data/stack_rows.hpp"
#include "put_rows.hpp"

namespace norvane {

namespace fs = std::filesystem;
using measurement::Matrix;
using measurement::Measurement2D;

namespace {

bool same_rate(const GapFreeTwoUom& a, const GapFreeTwoUom& b) {
  return measurement::value_in_hertz(a.sampling_rate) ==
         measurement::value_in_hertz(b.sampling_rate);
}

// Whether b can be stacked below a at all: same rate, same units, same sample count.
bool compatible(const GapFreeTwoUom& a, const GapFreeTwoUom& b) {
  if (!same_rate(a, b)) return false;
  if (!measurement::uom_eq(a.first.uom, b.first.uom) ||
      !measurement::uom_eq(a.second.uom, b.second.uom))
    return false;
  return a.first.data->cols() == b.first.data->cols() &&
         a.second.data->cols() == b.second.data->cols();
}

// Whether the stacked row counts of the two groups still make a pair.
bool rows_pair(Eigen::Index rows_first, Eigen::Index rows_second) {
  return two_uom_rows_pair(static_cast<std::size_t>(rows_first),
                           static_cast<std::size_t>(rows_second));
}

// Whether b can join the running result a, which has the given row counts so far.
bool joins(const GapFreeTwoUom& a, Eigen::Index& rows_first, Eigen::Index& rows_second,
           const GapFreeTwoUom& b) {
  if (!compatible(a, b)) return false;
  rows_first += b.first.data->rows();
  rows_second += b.second.data->rows();
  return rows_pair(rows_first, rows_second);
}

std::uint64_t samples(Eigen::Index rows, Eigen::Index cols) {
  return static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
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
  if (!memory::admit_array(samples(rows_first, firsts.front().data->cols()) +
                               samples(rows_second, seconds.front().data->cols()),
                           sizeof(double)))
    return std::nullopt;
  auto first = stack_rows(std::move(firsts));
  auto second = first ? stack_rows(std::move(seconds)) : std::nullopt;
  if (!second) return std::nullopt;
  return two_uom_new(std::move(*first), std::move(*second), std::move(rate));
}

// Both groups of g below the rows of the folder's first recording, in its prefixes.
void put_pair(Matrix& first, Eigen::Index at_first, Matrix& second, Eigen::Index at_second,
              const GapFreeTwoUom& g, const GapFreeTwoUom& front) {
  put_rows(first, at_first, g.first.data.read(),
           measurement::prefix_ratio(g.first.prefix, front.first.prefix));
  put_rows(second, at_second, g.second.data.read(),
           measurement::prefix_ratio(g.second.prefix, front.second.prefix));
}

// How a file after the first loaded one took part in the merge.
enum class Fit {
  Skipped,  // it loaded nothing
  InPlace,  // its rows were written into its place in the merged matrices
  Apart,    // it has other row counts: its rows are kept until the matrices are assembled
  Refused,  // it cannot be stacked with the first: the folder loads nothing
};

struct Slot {
  Fit fit = Fit::Skipped;
  Eigen::Index rows_first = 0;
  Eigen::Index rows_second = 0;
  std::optional<GapFreeTwoUom> apart;
};

// The files of a folder, in sorted order, loaded in parallel and merged as merging them one
// after another would. The files of a folder are nearly always alike, so each file's place in
// the merged matrices is taken to be the one that the first loaded file's row counts give it,
// and its rows go straight there as soon as it is loaded; only when a file is skipped or has
// other row counts are the matrices assembled once more from those places, in order.
std::optional<Recording> load_folder(const std::vector<fs::path>& paths) {
  std::size_t next = 0;
  std::optional<Recording> head;
  while (!head && next < paths.size()) head = load_recording_file(paths[next++].string());
  if (!head) return std::nullopt;
  const std::vector<fs::path> rest(paths.begin() + static_cast<std::ptrdiff_t>(next), paths.end());
  if (rest.empty()) return head;

  const auto* front = std::get_if<GapFreeTwoUom>(&*head);
  const Eigen::Index places = static_cast<Eigen::Index>(rest.size()) + 1;
  const Eigen::Index rows_first = front ? front->first.data->rows() : 0;
  const Eigen::Index rows_second = front ? front->second.data->rows() : 0;
  const Eigen::Index cols = front ? front->first.data->cols() : 0;
  // A first recording of another kind, or places that would not fit: the plain way.
  if (!front ||
      !memory::admit_array(samples(places, rows_first + rows_second), cols * sizeof(double)))
    return merge_recordings(std::move(*head), load_recordings(rest));

  Matrix first(places * rows_first, cols);
  Matrix second(places * rows_second, cols);
  put_pair(first, 0, second, 0, *front, *front);
  std::vector<Slot> slots(rest.size());
  std::atomic<bool> refused{false};
  tbb::parallel_for(std::size_t{0}, rest.size(), [&](std::size_t i) {
    // Once one file is refused the folder loads nothing, whatever the others hold.
    if (refused.load(std::memory_order_relaxed)) return;
    auto r = load_recording_file(rest[i].string());
    if (!r) return;
    Slot& slot = slots[i];
    auto* g = std::get_if<GapFreeTwoUom>(&*r);
    if (!g || !compatible(*front, *g)) {
      slot.fit = Fit::Refused;
      refused.store(true, std::memory_order_relaxed);
      return;
    }
    slot.rows_first = g->first.data->rows();
    slot.rows_second = g->second.data->rows();
    if (slot.rows_first == rows_first && slot.rows_second == rows_second) {
      const auto place = static_cast<Eigen::Index>(i) + 1;
      put_pair(first, place * rows_first, second, place * rows_second, *g, *front);
      slot.fit = Fit::InPlace;
    } else {
      slot.fit = Fit::Apart;
      slot.apart = std::move(*g);
    }
  });
  if (refused.load()) return std::nullopt;

  // The row counts must pair after every file, as when the files are merged one by one.
  Eigen::Index total_first = rows_first;
  Eigen::Index total_second = rows_second;
  bool in_place = true;
  std::size_t loaded = 0;
  for (const Slot& slot : slots) {
    if (slot.fit == Fit::Skipped) {
      in_place = false;
      continue;
    }
    ++loaded;
    total_first += slot.rows_first;
    total_second += slot.rows_second;
    if (!rows_pair(total_first, total_second)) return std::nullopt;
    in_place &= slot.fit == Fit::InPlace;
  }
  if (loaded == 0) return head;
  if (!memory::admit_array(samples(total_first, cols) + samples(total_second, cols),
                           sizeof(double)))
    return std::nullopt;

  if (!in_place) {
    // Each loaded file's rows move from its place (or from where they were kept) to where
    // the files before it end.
    Matrix packed_first(total_first, cols);
    Matrix packed_second(total_second, cols);
    packed_first.topRows(rows_first) = first.topRows(rows_first);
    packed_second.topRows(rows_second) = second.topRows(rows_second);
    std::vector<std::pair<Eigen::Index, Eigen::Index>> at(slots.size());
    Eigen::Index at_first = rows_first;
    Eigen::Index at_second = rows_second;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      at[i] = {at_first, at_second};
      at_first += slots[i].rows_first;
      at_second += slots[i].rows_second;
    }
    tbb::parallel_for(std::size_t{0}, slots.size(), [&](std::size_t i) {
      Slot& slot = slots[i];
      if (slot.fit == Fit::Apart) {
        put_pair(packed_first, at[i].first, packed_second, at[i].second, *slot.apart, *front);
        slot.apart.reset();
      } else if (slot.fit == Fit::InPlace) {
        const auto place = static_cast<Eigen::Index>(i) + 1;
        packed_first.middleRows(at[i].first, rows_first) =
            first.middleRows(place * rows_first, rows_first);
        packed_second.middleRows(at[i].second, rows_second) =
            second.middleRows(place * rows_second, rows_second);
      }
    });
    first = std::move(packed_first);
    second = std::move(packed_second);
  }
  auto merged = two_uom_new(Measurement2D{measurement::SharedMatrix(std::move(first)),
                                          front->first.prefix, front->first.uom},
                            Measurement2D{measurement::SharedMatrix(std::move(second)),
                                          front->second.prefix, front->second.uom},
                            front->sampling_rate);
  if (!merged) return std::nullopt;
  return std::move(*merged);
}

}  // namespace

std::optional<fs::path> abf_entry_path(fs::path entry) {
  const std::string name = entry.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "abf") != 0)
    return std::nullopt;
  return entry;
}

std::optional<fs::path> abf_entry_path(const fs::directory_entry& entry) {
  return abf_entry_path(entry.path());
}

std::expected<std::vector<fs::path>, std::error_code> abf_entries(const ListingStep& next) {
  std::vector<fs::path> paths;
  for (;;) {
    auto entry = next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return paths;
    if (auto path = abf_entry_path(std::move(**entry))) paths.push_back(std::move(*path));
  }
}

std::expected<std::vector<fs::path>, std::error_code> list_abf_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  bool started = false;
  return abf_entries([&]() -> std::expected<std::optional<fs::path>, std::error_code> {
    if (started) it.increment(ec);
    started = true;
    if (ec) return std::unexpected(ec);
    if (it == fs::directory_iterator()) return std::nullopt;
    return it->path();
  });
}

std::vector<Recording> load_recordings(const std::vector<fs::path>& paths) {
  // Each file is loaded into its own place, so the order is the paths' whatever finishes first.
  std::vector<std::optional<Recording>> loaded(paths.size());
  tbb::parallel_for(std::size_t{0}, paths.size(),
                    [&](std::size_t i) { loaded[i] = load_recording_file(paths[i].string()); });
  std::vector<Recording> out;
  out.reserve(paths.size());
  for (auto& r : loaded)
    if (r) out.push_back(std::move(*r));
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
  return load_folder(*paths);
}

}  // namespace norvane
