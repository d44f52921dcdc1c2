#pragma once
// The one JSON writer of the chart records: it walks each record's `fields` (declared beside
// the record, in the order of its keys) and writes every value by its type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "voluk/json.hpp"
#include "voluk/serie.hpp"

namespace voluk::record_writer {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_left_out : std::false_type {};
template <class T>
struct is_left_out<LeftOutWhenAbsent<T>> : std::true_type {};

template <class Record>
void write_record(std::string& out, const Record& record);

template <class T>
void write_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    json_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    json_bool(out, value);
  } else if constexpr (std::is_same_v<T, double>) {
    json_number(out, value);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    json_integer(out, value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (value < 0) out += '-';
    json_integer(
        out, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
  } else if constexpr (is_optional<T>::value) {
    if (value) {
      write_value(out, *value);
    } else {
      json_null(out);
    }
  } else if constexpr (is_vector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) out += ',';
      write_value(out, value[i]);
    }
    out += ']';
  } else if constexpr (std::is_same_v<T, SerieData>) {
    append_json(out, value);
  } else {
    write_record(out, value);
  }
}

// `"key":value`, led by a comma unless it is the record's first; a field that is left out
// while absent writes nothing then.
template <class T>
void write_field(std::string& out, bool& first, std::string_view key, const T& value) {
  if constexpr (is_left_out<T>::value) {
    if (!value.value) return;
  }
  out += first ? "\"" : ",\"";
  first = false;
  out += key;
  out += "\":";
  if constexpr (is_left_out<T>::value) {
    write_value(out, *value.value);
  } else {
    write_value(out, value);
  }
}

template <class Record>
void write_record(std::string& out, const Record& record) {
  out += '{';
  bool first = true;
  fields(record,
         [&](std::string_view key, const auto& value) { write_field(out, first, key, value); });
  out += '}';
}

}  // namespace voluk::record_writer
