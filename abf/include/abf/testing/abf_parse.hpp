#pragma once
// Parsing a whole file held in memory, for tests and the fuzzer (never part of the program):
// its signature judged as the reader judges a file's first bytes, then parse_abf2.
#include <expected>
#include <string>

#include "abf/abf_v2.hpp"

namespace abf::testing {

inline std::expected<AbfFile, AbfError> abf_parse(Bytes content, const std::string& path) {
  if (const auto refused = signature_error(content)) return std::unexpected(*refused);
  return parse_abf2(content, path);
}

}  // namespace abf::testing
