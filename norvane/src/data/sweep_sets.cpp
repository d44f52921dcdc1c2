// Loading the sweep sets of a file of sweeps.
#include "norvane/data/sweep_sets.hpp"

#include <tbb/parallel_for.h>

#include "memory/large_block.hpp"
#include "sweep_matrix.hpp"

namespace norvane {

using measurement::Matrix;
using measurement::Measurement;
using measurement::Measurement2D;
using measurement::Prefix;

std::vector<std::uint32_t> channels_with_letter(const abf::AbfFile& file, std::string_view letter) {
  std::vector<std::uint32_t> members;
  for (const auto& [index, channel] : file.channels)
    if (channel.units.find(letter) != std::string::npos) members.push_back(index);
  return members;
}

std::optional<SweepSet> sweep_set_for_unit(const abf::AbfFile& file, std::string_view letter) {
  const auto unit = measurement::parse_uom(letter);
  if (!unit) return std::nullopt;
  std::vector<const abf::AbfChannel*> members;
  for (const std::uint32_t index : channels_with_letter(file, letter))
    members.push_back(&file.channels.at(index));
  if (members.empty()) return std::nullopt;

  const Measurement rate = measurement::hertz(static_cast<double>(file.sample_rate));
  const Prefix prefix = measurement::parse_prefix(members.front()->units);
  // The sweeps whose channels are equally long, each with its matrix still to be written.
  struct Slot {
    std::uint32_t index;
    Matrix matrix;
  };
  std::vector<Slot> slots;
  slots.reserve(file.sweep_count);
  std::size_t bytes = 0;
  for (std::uint32_t i = 0; i < file.sweep_count; ++i) {
    const auto cols = common_sweep_length(members, i);
    if (cols) bytes += *cols * members.size() * sizeof(double);
  }
  {
    // Thousands of sweeps of a few hundred kilobytes each: cut from a few mappings in huge
    // pages, since faulting in their 4 KiB heap pages one by one costs more than the loading.
    memory::LargeBlockRun run(bytes);
    for (std::uint32_t i = 0; i < file.sweep_count; ++i) {
      const auto cols = common_sweep_length(members, i);
      if (cols)
        slots.push_back({i, Matrix(static_cast<Eigen::Index>(members.size()),
                                   static_cast<Eigen::Index>(*cols))});
    }
  }
  // Each sweep is written into its own matrix, so filling them in parallel gives the values of
  // a pass in sweep order.
  tbb::parallel_for(std::size_t{0}, slots.size(), [&](std::size_t k) {
    fill_sweep_matrix(slots[k].matrix, members, slots[k].index, prefix);
  });
  if (slots.empty()) return std::nullopt;
  std::vector<Sweep> sweeps;
  sweeps.reserve(slots.size());
  for (Slot& slot : slots)
    sweeps.push_back(Sweep{
        Measurement2D{measurement::SharedMatrix(std::move(slot.matrix)), prefix, *unit}, rate});
  return collect_sweep_set(std::move(sweeps));
}

}  // namespace norvane
