#pragma once
// The statistics tables of "eval": per-row means or deviations of a recording, by column label.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "measurement/measurement.hpp"
#include "norvane/data/recording.hpp"

namespace voluk {

// Column label → one value per row. A hash map for the lookups of a recording with many
// sweeps, that also keeps the insertion order (group by group, sweep by sweep) for the JSON.
// A label met twice keeps both columns: the later one gets " (2)", " (3)", ... so no
// statistics are lost.
class StatsTable {
 public:
  using Entry = std::pair<std::string, std::vector<double>>;

  StatsTable() = default;
  StatsTable(std::initializer_list<Entry> entries);

  // Adds the column under label, or under the first free "label (n)".
  void insert(std::string label, std::vector<double> values);
  // Room for `columns` columns in all, for a table of a known size (one column per sweep).
  void reserve(std::size_t columns);

  std::size_t size() const { return entries_.size(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool contains(const std::string& label) const;

 private:
  std::vector<Entry> entries_;
  // The hash of each label → its column: the labels themselves are held once, in entries_.
  std::unordered_multimap<std::size_t, std::size_t> index_;
};

StatsTable stats_map(const norvane::RecordingStats& stats);
void insert_stats_entries(StatsTable& table, const measurement::Measurement1D& values);
void insert_sweep_stats(StatsTable& table, const std::vector<measurement::Measurement1D>& sweeps);

}  // namespace voluk
