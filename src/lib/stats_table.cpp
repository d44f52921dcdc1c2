// The statistics tables of "eval": labels, sweep numbering and the rule for a label met twice.
#include "voluk/stats_table.hpp"

#include <algorithm>
#include <functional>
#include <type_traits>
#include <variant>

namespace voluk {

// Entries go in one by one in list order, so a repeated label gets the same numbered suffix as
// with insert.
StatsTable::StatsTable(std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) insert(e.first, e.second);
}

// index_ is keyed by the label's hash, and two labels can share a hash, so each entry in the
// hash's range is checked against the label itself.
bool StatsTable::contains(const std::string& label) const {
  const auto [first, last] = index_.equal_range(std::hash<std::string>{}(label));
  return std::any_of(first, last, [&](const auto& e) { return entries_[e.second].first == label; });
}

// A label already present is retried as "label (2)", "label (3)" and so on until one is free, e.g.
// three inserts of "V" give "V", "V (2)" and "V (3)"; a candidate that an earlier insert already
// took is also skipped.
void StatsTable::insert(std::string label, std::vector<double> values) {
  std::string unique = label;
  for (int n = 2; contains(unique); ++n) unique = label + " (" + std::to_string(n) + ")";
  index_.emplace(std::hash<std::string>{}(unique), entries_.size());
  entries_.emplace_back(std::move(unique), std::move(values));
}

void StatsTable::reserve(std::size_t columns) {
  entries_.reserve(columns);
  index_.reserve(columns);
}

namespace {

std::vector<double> numbers(const measurement::Measurement1D& m) {
  // Copies the samples into a plain vector of doubles, in storage order.
  return std::vector<double>(m.data->data(), m.data->data() + m.data->size());
}

}  // namespace

void insert_stats_entries(StatsTable& table, const measurement::Measurement1D& values) {
  table.insert(measurement::measurement1d_unit_label(values), numbers(values));
}

// Sweeps are numbered from 1 in list order, so the labels read "<unit label> sweep 1", "<unit
// label> sweep 2" and so on.
void insert_sweep_stats(StatsTable& table, const std::vector<measurement::Measurement1D>& sweeps) {
  table.reserve(table.size() + sweeps.size());
  for (std::size_t i = 0; i < sweeps.size(); ++i)
    table.insert(
        measurement::measurement1d_unit_label(sweeps[i]) + " sweep " + std::to_string(i + 1),
        numbers(sweeps[i]));
}

StatsTable stats_map(const norvane::RecordingStats& stats) {
  StatsTable table;
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        // Each alternative of the stats is added to the table in its own way, and the first part
        // always goes in before the second. A label from the second part that is already taken is
        // therefore the one that gets the suffix.
        if constexpr (std::is_same_v<T, measurement::Measurement1D>) {
          insert_stats_entries(table, s);
        } else if constexpr (std::is_same_v<T, norvane::SweepsStats>) {
          insert_sweep_stats(table, s);
        } else if constexpr (std::is_same_v<T, std::pair<measurement::Measurement1D,
                                                         measurement::Measurement1D>>) {
          insert_stats_entries(table, s.first);
          insert_stats_entries(table, s.second);
        } else {
          // Room for both sweep lists is reserved in one step, before either list is inserted.
          table.reserve(s.first.size() + s.second.size());
          insert_sweep_stats(table, s.first);
          insert_sweep_stats(table, s.second);
        }
      },
      stats);
  return table;
}

}  // namespace voluk
