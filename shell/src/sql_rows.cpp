// The rows of a query's answer, converted column by column within its bound of bytes.
#include "sql_rows.hpp"

#include <cstring>
#include <string>

namespace shell {

namespace {

// Chooses by the value's storage type in this row, not a declared column type, so one column may
// give different JSON kinds from row to row; null lands in the default and becomes JSON null.
nlohmann::json column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // The length comes from sqlite3_column_bytes after the text is fetched, so zero bytes inside
      // the text are kept.
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      nlohmann::json array = nlohmann::json::array();
      // Each byte becomes a number from 0 to 255: the bytes 0x01 0xFF give [1,255].
      for (int i = 0, n = sqlite3_column_bytes(stmt, column); i < n; ++i) array.push_back(bytes[i]);
      return array;
    }
    default:
      return nullptr;
  }
}

// Roughly the bytes a value adds to the JSON answer.
std::size_t answer_size(sqlite3_stmt* stmt, int column) {
  // Text "ab" counts 4 with its quotes, a 3-byte blob counts 12, and any number or null counts 24.
  const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_TEXT:
      return bytes + 2;
    case SQLITE_BLOB:
      return bytes * 4;  // an array of byte numbers
    default:
      return 24;
  }
}

}  // namespace

std::optional<nlohmann::json> row_object(sqlite3_stmt* stmt, std::size_t& bytes,
                                         std::size_t max_bytes) {
  nlohmann::json row = nlohmann::json::object();
  for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
    const char* column = sqlite3_column_name(stmt, c);
    // The name adds its length plus 4 for quotes, colon and separator: an integer column "id" adds
    // 24+2+4=30. The caller's total runs on across rows.
    bytes += answer_size(stmt, c) + std::strlen(column) + 4;
    // Checked before converting, so an oversized blob is never expanded; the partial row is
    // dropped.
    if (bytes > max_bytes) return std::nullopt;
    row[column] = column_value(stmt, c);
  }
  return row;
}

}  // namespace shell
