#pragma once
// The strings section: zero-separated UTF-8 texts; the channel names and units index into it.
#include <expected>
#include <string>
#include <vector>

#include "abf/conversion_util.hpp"
#include "abf/error.hpp"

namespace abf {

// The string list: the non-empty pieces, trimmed of Unicode white space, without the first
// three texts (position 0 is the fourth text).
[[nodiscard]] std::expected<std::vector<std::string>, AbfError> read_strings_section(
    Bytes content, const SectionInfo& section);

}  // namespace abf
