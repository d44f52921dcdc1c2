#pragma once
// A row of a query's answer: the current row of a statement as a JSON object of its columns,
// and its share of the answer's bytes, counted before anything is converted.
#include <sqlite3.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>

namespace shell {

// The current row of `stmt` as {column: value}: integers, reals, text, null, and a blob as the
// array of its byte numbers. Its bytes are added to `bytes` column by column; nullopt as soon
// as they pass `max_bytes`, before that column is converted.
std::optional<nlohmann::json> row_object(sqlite3_stmt* stmt, std::size_t& bytes,
                                         std::size_t max_bytes);

}  // namespace shell
