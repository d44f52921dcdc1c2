#include "voluk/command_args.hpp"

#include <charconv>
#include <map>
#include <variant>

#include "measurement/measurement.hpp"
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
  for (auto it = object.begin(); it != object.end(); ++it) members[it.key()] = &it.value();
  return members;
}

}  // namespace

std::expected<Zoom, std::string> read_zoom(const json& value) {
  constexpr std::string_view two = "struct Zoom with 2 elements";
  if (value.is_array()) {
    if (value.empty()) return std::unexpected(invalid_length(0, two));
    auto start = read_f64(value[0]);
    if (!start) return std::unexpected(start.error());
    if (value.size() == 1) return std::unexpected(invalid_length(1, two));
    auto end = read_f64(value[1]);
    if (!end) return std::unexpected(end.error());
    if (value.size() > 2)
      return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    return Zoom{*start, *end};
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Zoom"));
  std::optional<double> start, end;
  for (const auto& [name, member] : sorted_members(value)) {
    if (name == "start" || name == "end") {
      auto v = read_f64(*member);
      if (!v) return std::unexpected(v.error());
      (name == "start" ? start : end) = *v;
    }
  }
  if (!start) return std::unexpected(missing_field("start"));
  if (!end) return std::unexpected(missing_field("end"));
  return Zoom{*start, *end};
}

std::expected<ZoomInfo, std::string> read_zoom_info(const json& value) {
  auto zoom_of = [](const json& v) -> std::expected<Zoom, std::string> {
    if (!v.is_array() && !v.is_object()) return std::unexpected(invalid_type(v, "struct Zoom"));
    return read_zoom(v);
  };
  constexpr std::string_view two = "struct ZoomInfo with 2 elements";
  if (value.is_array()) {
    if (value.empty()) return std::unexpected(invalid_length(0, two));
    auto zoom = zoom_of(value[0]);
    if (!zoom) return std::unexpected(zoom.error());
    if (value.size() == 1) return std::unexpected(invalid_length(1, two));
    auto flag = read_bool(value[1]);
    if (!flag) return std::unexpected(flag.error());
    if (value.size() > 2)
      return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    return ZoomInfo{*zoom, *flag};
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct ZoomInfo"));
  std::optional<Zoom> zoom;
  std::optional<bool> in_percentage;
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
  if (!zoom) return std::unexpected(missing_field("zoom"));
  if (!in_percentage) return std::unexpected(missing_field("in_percentage"));
  return ZoomInfo{*zoom, *in_percentage};
}

std::string invalid_argument(std::string_view key, std::string_view command,
                             std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(message);
}

std::string missing_argument(std::string_view key, std::string_view command) {
  return invalid_argument(
      key, command,
      "command " + std::string(command) + " missing required key " + std::string(key));
}

std::expected<std::string, std::string> expr_arg(const json& args) {
  if (!args.is_object() || !args.contains("expr"))
    return std::unexpected(missing_argument("expr", "eval"));
  const json& expr = args.at("expr");
  if (!expr.is_string())
    return std::unexpected(invalid_argument("expr", "eval", invalid_type(expr, "a string")));
  return expr.get<std::string>();
}

std::expected<ZoomInfo, std::string> zoom_info_arg(const json& args) {
  if (!args.is_object() || !args.contains("zoomInfo"))
    return std::unexpected(missing_argument("zoomInfo", "react_to_zoom"));
  auto info = read_zoom_info(args.at("zoomInfo"));
  if (!info) return std::unexpected(invalid_argument("zoomInfo", "react_to_zoom", info.error()));
  return *info;
}

namespace {

void insert_entry(StatsTable& table, std::string label, const measurement::Measurement1D& m) {
  std::vector<double> values(m.data->data(), m.data->data() + m.data->size());
  std::string unique = label;
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const auto& [existing, _] : table) taken = taken || existing == unique;
    if (!taken) break;
    unique = label + " (" + std::to_string(n) + ")";
  }
  table.emplace_back(std::move(unique), std::move(values));
}

}  // namespace

void insert_stats_entries(StatsTable& table, const measurement::Measurement1D& values) {
  insert_entry(table, measurement::measurement1d_unit_label(values), values);
}

void insert_sweep_stats(StatsTable& table, const std::vector<measurement::Measurement1D>& sweeps) {
  for (std::size_t i = 0; i < sweeps.size(); ++i)
    insert_entry(
        table, measurement::measurement1d_unit_label(sweeps[i]) + " sweep " + std::to_string(i + 1),
        sweeps[i]);
}

StatsTable stats_map(const norvane::RecordingStats& stats) {
  StatsTable table;
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, measurement::Measurement1D>) {
          insert_stats_entries(table, s);
        } else if constexpr (std::is_same_v<T, norvane::SweepsStats>) {
          insert_sweep_stats(table, s);
        } else if constexpr (std::is_same_v<T, std::pair<measurement::Measurement1D,
                                                         measurement::Measurement1D>>) {
          insert_stats_entries(table, s.first);
          insert_stats_entries(table, s.second);
        } else {
          insert_sweep_stats(table, s.first);
          insert_sweep_stats(table, s.second);
        }
      },
      stats);
  return table;
}

EvalResponse eval_response_new(Options options, std::optional<std::string> fs,
                               const std::optional<norvane::RecordingStats>& means,
                               const std::optional<norvane::RecordingStats>& stds) {
  EvalResponse r{std::move(options), std::move(fs), std::nullopt, std::nullopt};
  if (means) r.means = stats_map(*means);
  if (stds) r.stds = stats_map(*stds);
  return r;
}

namespace {

void append_table(std::string& out, const std::optional<StatsTable>& table) {
  if (!table) return json_null(out);
  out += '{';
  bool first = true;
  for (const auto& [label, values] : *table) {
    if (!first) out += ',';
    first = false;
    json_string(out, label);
    out += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out += ',';
      json_number(out, values[i]);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

std::string eval_response_serialize(const EvalResponse& response) {
  std::string out = "{\"options\":";
  append_json(out, response.options);
  out += ",\"fs\":";
  if (response.fs)
    json_string(out, *response.fs);
  else
    json_null(out);
  out += ",\"means\":";
  append_table(out, response.means);
  out += ",\"stds\":";
  append_table(out, response.stds);
  out += '}';
  return out;
}

std::string frequency_text(const measurement::Measurement& rate) {
  const measurement::Measurement shown = measurement::auto_prefix(rate);
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, shown.value, std::chars_format::fixed);
  std::string number = ec == std::errc{} ? std::string(buf, end) : std::string("nan");
  return number + measurement::measurement_unit_label(shown);
}

CommandAnswer respond_eval(const std::expected<EvalResponse, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return eval_response_serialize(*result);
}

CommandAnswer respond_options(const std::optional<Options>& chart) {
  if (!chart) return std::string("null");
  return to_json(*chart);
}

}  // namespace voluk
