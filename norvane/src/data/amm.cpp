// The debug form of the matrix type.
#include "norvane/data/amm.hpp"

namespace norvane {

std::string debug_string(const Amm& a) {
  return "Amm(" + measurement::debug_string(a.matrix) + ")";
}

}  // namespace norvane
