#pragma once
// The sweep sets of a file of sweeps: the channels whose unit text contains a letter, a matrix
// of them per sweep.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "abf/abf_v2.hpp"
#include "norvane/data/sweep.hpp"

namespace norvane {

// The letters of a file's two sweep sets, in the order a recording holds them: currents, then
// voltages.
inline constexpr std::array<std::string_view, 2> sweep_set_letters{"A", "V"};

// The indices, in map order, of the channels whose unit text contains `letter` (an exact,
// case-sensitive substring: pA, nA and mA contain A).
std::vector<std::uint32_t> channels_with_letter(const abf::AbfFile& file, std::string_view letter);

// The set of the channels whose unit text contains `letter` ("A" or "V"); none without sweeps.
[[nodiscard]] std::optional<SweepSet> sweep_set_for_unit(const abf::AbfFile& file,
                                                         std::string_view letter);

}  // namespace norvane
