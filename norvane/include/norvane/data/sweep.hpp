#pragma once
// Sweeps of one unit group: one matrix per sweep (a row per channel), in sweep-index order.
#include <string>
#include <vector>

#include "measurement/measurement.hpp"
#include "measurement/measurement2d.hpp"
#include "norvane/data/data_kind/two_uom.hpp"

namespace norvane {

struct Sweep {
  measurement::Measurement2D data;
  measurement::Measurement sampling_rate;
};

struct SweepSet {
  std::vector<Sweep> sweeps;
  // The first sweep's rate; 0 Hz for a set without sweeps.
  measurement::Measurement sampling_rate;
};

// Copies: the unit lists are copied, the sample arrays shared until written.
inline SweepSet sweep_set_clone(const SweepSet& s) {
  return s;
}
inline SweepSet two_uom_second_sweep_set(const TwoUom<SweepSet>& t) {
  return t.second;
}
inline measurement::Measurement2D measurement2d_clone(const measurement::Measurement2D& m) {
  return m;
}

// The set of the given sweeps with the first one's rate (0 Hz when there is none).
SweepSet collect_sweep_set(std::vector<Sweep> sweeps);
// (rows, columns) of the first sweep; (0, 0) without sweeps.
measurement::Shape sweep_set_shape(const SweepSet& s);
// Unit text of the first sweep, such as "pA"; "unknown" without sweeps.
std::string sweep_set_unit_text(const SweepSet& s);
// Every sweep in the first sweep's prefix and carrying the set's rate.
SweepSet sweep_set_common_prefix(SweepSet s);
// Largest and smallest sample over all sweeps, in the prefix of the first sweep holding it.
// The set must hold at least one sweep.
measurement::Measurement sweep_set_max(const SweepSet& s);
measurement::Measurement sweep_set_min(const SweepSet& s);

// Prefix symbol followed by the unit text ("mV"); only the unit text for no prefix.
std::string measurement2d_unit_text(const measurement::Measurement2D& m);

}  // namespace norvane
