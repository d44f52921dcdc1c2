#pragma once
// Readers of the command arguments: "expr" of "eval", "zoomInfo" of "react_to_zoom", and the
// shell's rejection texts around a reader's message.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "voluk/zoom_info.hpp"

namespace voluk {

// Reads a ZoomInfo from its object form {"zoom": ..., "in_percentage": ...} or its array form
// [zoom, in_percentage]; a Zoom is {"start": s, "end": e} or [s, e]. The error is the
// reader's message ("invalid type: ...", "invalid length ...", "missing field `...`").
std::expected<ZoomInfo, std::string> read_zoom_info(const nlohmann::json& value);
std::expected<Zoom, std::string> read_zoom(const nlohmann::json& value);

// The shell's rejection texts around a reader's message.
std::string invalid_argument(std::string_view key, std::string_view command,
                             std::string_view message);
std::string missing_argument(std::string_view key, std::string_view command);

// The argument "expr" of "eval", or the rejection text.
std::expected<std::string, std::string> expr_arg(const nlohmann::json& args);
// The argument "zoomInfo" of the arguments object, or the rejection text.
std::expected<ZoomInfo, std::string> zoom_info_arg(const nlohmann::json& args);

}  // namespace voluk
