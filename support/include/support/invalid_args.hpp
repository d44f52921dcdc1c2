#pragma once
// The rejection text of a command argument that is missing or cannot be read: one wording for
// the application's commands and the shell's plugins.
#include <string>
#include <string_view>

namespace support {

// "invalid args `<key>` for command `<command>`", followed by ": " and `cause` unless the cause
// is empty.
inline std::string invalid_args(std::string_view key, std::string_view command,
                                std::string_view cause = {}) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += '`';
  if (!cause.empty()) {
    text += ": ";
    text += cause;
  }
  return text;
}

}  // namespace support
