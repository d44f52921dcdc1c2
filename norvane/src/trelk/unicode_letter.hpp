// Unicode letters (General Category L) for the grammar's unit letters.
#pragma once

#include <cstdint>

namespace norvane::trelk {

// Whether `code_point` is in Lu, Ll, Lt, Lm or Lo of Unicode 17.0.
bool is_letter(std::uint32_t code_point) noexcept;

}  // namespace norvane::trelk
