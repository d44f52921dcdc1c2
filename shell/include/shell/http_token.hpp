#pragma once
// The token that every bridge request of the browser transport carries.
#include <expected>
#include <string>

namespace shell {

// A random token of 128 bits as 32 hexadecimal digits.
std::expected<std::string, std::string> random_token();

}  // namespace shell
