// Readers of the command arguments ("expr", "zoomInfo") and their rejection texts.
#include "voluk/command_args.hpp"

#include <map>

#include "support/invalid_args.hpp"
#include "voluk/json.hpp"

namespace voluk {
namespace {

using nlohmann::json;

// The reader's description of a JSON value found where another was expected.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float: {
      std::string text = "floating point `";
      json_number(text, v.get<double>());
      return text + "`";
    }
    case json::value_t::string:
      return "string " +
             json(v.get<std::string>()).dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For example, read_f64 of the JSON string "a" gives: invalid type: string "a", expected f64.
std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::expected<double, std::string> read_f64(const json& v) {
  // is_number accepts integers too, so 3 is read as 3.0 and never rejected as an integer.
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

std::expected<bool, std::string> read_bool(const json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// Members of an object in ascending order of their names, as the reader visits them.
std::map<std::string, const json*> sorted_members(const json& object) {
  std::map<std::string, const json*> members;
  // A std::map yields the members sorted by name, so of two bad members the one whose name sorts
  // first is reported, whatever their order in the text.
  for (auto it = object.begin(); it != object.end(); ++it) members[it.key()] = &it.value();
  return members;
}

// The positional form [a, b] of a two-field struct, read element by element so that the first
// failure is the one reported: a missing element, a wrong one, then one too many.
template <class T, class ReadA, class ReadB>
std::expected<T, std::string> read_pair(const json& array, std::string_view two, ReadA read_a,
                                        ReadB read_b) {
  // Traced: [] fails with invalid length 0, [1] with invalid length 1, [x, 1] with x's own error,
  // and [1, 2, 3] with invalid length 3, expected fewer elements in array.
  if (array.empty()) return std::unexpected(invalid_length(0, two));
  auto a = read_a(array[0]);
  if (!a) return std::unexpected(a.error());
  if (array.size() == 1) return std::unexpected(invalid_length(1, two));
  auto b = read_b(array[1]);
  if (!b) return std::unexpected(b.error());
  if (array.size() > 2)
    return std::unexpected(invalid_length(array.size(), "fewer elements in array"));
  return T{*a, *b};
}

}  // namespace

std::expected<Zoom, std::string> read_zoom(const json& value) {
  // Both the positional [start, end] form and the object form are read; members of the object
  // other than start and end are ignored.
  if (value.is_array())
    return read_pair<Zoom>(value, "struct Zoom with 2 elements", read_f64, read_f64);
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Zoom"));
  std::optional<double> start, end;
  // Since "end" sorts before "start", a bad end is reported even when start is bad as well.
  for (const auto& [name, member] : sorted_members(value)) {
    if (name == "start" || name == "end") {
      auto v = read_f64(*member);
      if (!v) return std::unexpected(v.error());
      (name == "start" ? start : end) = *v;
    }
  }
  // Absent fields are checked only after every present one was read, start before end.
  if (!start) return std::unexpected(missing_field("start"));
  if (!end) return std::unexpected(missing_field("end"));
  return Zoom{*start, *end};
}

std::expected<ZoomInfo, std::string> read_zoom_info(const json& value) {
  auto zoom_of = [](const json& v) -> std::expected<Zoom, std::string> {
    // Any value that is neither array nor object is rejected against "struct Zoom" before
    // read_zoom sees it.
    if (!v.is_array() && !v.is_object()) return std::unexpected(invalid_type(v, "struct Zoom"));
    return read_zoom(v);
  };
  if (value.is_array())
    return read_pair<ZoomInfo>(value, "struct ZoomInfo with 2 elements", zoom_of, read_bool);
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct ZoomInfo"));
  std::optional<Zoom> zoom;
  std::optional<bool> in_percentage;
  // "in_percentage" sorts before "zoom", so a bad flag is reported before a bad window.
  for (const auto& [name, member] : sorted_members(value)) {
    if (name == "in_percentage") {
      auto flag = read_bool(*member);
      if (!flag) return std::unexpected(flag.error());
      in_percentage = *flag;
    } else if (name == "zoom") {
      auto z = zoom_of(*member);
      if (!z) return std::unexpected(z.error());
      zoom = *z;
    }
  }
  // The missing-field checks run zoom first, the opposite of the visiting order.
  if (!zoom) return std::unexpected(missing_field("zoom"));
  if (!in_percentage) return std::unexpected(missing_field("in_percentage"));
  return ZoomInfo{*zoom, *in_percentage};
}

std::string invalid_argument(std::string_view key, std::string_view command,
                             std::string_view message) {
  return support::invalid_args(key, command, message);
}

std::string missing_argument(std::string_view key, std::string_view command) {
  // The message reads, for example, command eval missing required key expr.
  return invalid_argument(
      key, command,
      "command " + std::string(command) + " missing required key " + std::string(key));
}

std::expected<std::string, std::string> expr_arg(const json& args) {
  // Arguments that are not an object are treated as if the key were missing.
  if (!args.is_object() || !args.contains("expr"))
    return std::unexpected(missing_argument("expr", "eval"));
  const json& expr = args.at("expr");
  if (!expr.is_string())
    return std::unexpected(invalid_argument("expr", "eval", invalid_type(expr, "a string")));
  return expr.get<std::string>();
}

std::expected<ZoomInfo, std::string> zoom_info_arg(const json& args) {
  // As for expr, a non-object argument list counts as a missing zoomInfo.
  if (!args.is_object() || !args.contains("zoomInfo"))
    return std::unexpected(missing_argument("zoomInfo", "react_to_zoom"));
  auto info = read_zoom_info(args.at("zoomInfo"));
  // The reader's message, such as a missing field `start`, is wrapped with the key and the command
  // through support::invalid_args.
  if (!info) return std::unexpected(invalid_argument("zoomInfo", "react_to_zoom", info.error()));
  return *info;
}

}  // namespace voluk
