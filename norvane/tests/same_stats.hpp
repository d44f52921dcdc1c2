/*
 * Decides whether two recording statistics are identical bit for bit, by shape: a variant must
 * hold the same alternative, pairs and sweep lists match element by element, and each measurement
 * must agree in prefix, units and raw bytes.
 */
#pragma once
// Tables compared bit for bit: the same prefix, unit and bits of every entry, by kind.
#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

#include "norvane/data/recording.hpp"

namespace norvane::test {

inline bool same_stats(const measurement::Measurement1D& a, const measurement::Measurement1D& b) {
  const auto& x = a.data.read();
  const auto& y = b.data.read();
  // Bytes, not values: 0.0 and -0.0 differ and identical NaN match; size zero skips memcmp
  // entirely.
  return a.prefix == b.prefix && a.uom.units == b.uom.units && x.size() == y.size() &&
         (x.size() == 0 || std::memcmp(x.data(), y.data(), sizeof(double) * x.size()) == 0);
}

inline bool same_stats(const SweepsStats& a, const SweepsStats& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_stats(a[i], b[i])) return false;
  return true;
}

template <class T>
bool same_stats(const std::pair<T, T>& a, const std::pair<T, T>& b) {
  return same_stats(a.first, b.first) && same_stats(a.second, b.second);
}

inline bool same_stats(const RecordingStats& a, const RecordingStats& b) {
  // The index check runs first, so std::get on b never throws.
  return a.index() == b.index() &&
         std::visit(
             [&](const auto& x) { return same_stats(x, std::get<std::decay_t<decltype(x)>>(b)); },
             a);
}

}  // namespace norvane::test
