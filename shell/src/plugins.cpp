#include "shell/plugins.hpp"

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "shell/paths.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> reject(std::string text) {
  return std::unexpected(std::move(text));
}

// The text under `key`, or nullopt when it is missing or not a string.
std::optional<std::string> string_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string missing_arg(std::string_view command, const char* key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: expected a string";
}

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Database = std::unique_ptr<sqlite3, SqliteClose>;
using Statement = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

struct SqlState {
  std::map<std::string, Database, std::less<>> open;
};

// "sqlite:<relative file>" inside the data folder; nothing that climbs out of it.
std::expected<fs::path, std::string> database_path(App& app, std::string_view name) {
  constexpr std::string_view prefix = "sqlite:";
  if (!name.starts_with(prefix)) {
    return reject("unsupported database name " + std::string(name) + ": expected sqlite:<file>");
  }
  const fs::path relative(name.substr(prefix.size()));
  const bool climbs = std::any_of(relative.begin(), relative.end(),
                                  [](const fs::path& part) { return part == ".."; });
  if (relative.empty() || relative.is_absolute() || climbs) {
    return reject("invalid database name " + std::string(name));
  }
  auto dir = app.data_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return reject("unable to create " + dir->string() + ": " + ec.message());
  return *dir / relative;
}

Answer sql_load(App& app, SqlState& state, const Json& args) {
  const auto name = string_arg(args, "db");
  if (!name) return reject(missing_arg("plugin:sql|load", "db"));
  if (state.open.contains(*name)) return Reply(Json(*name));
  const auto path = database_path(app, *name);
  if (!path) return std::unexpected(path.error());

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path->c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) {
    return reject("unable to open database " + path->string() + ": " +
                  (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
  }
  // ATTACH counts as read-only for SQLite; refusing it keeps every other file out of reach.
  sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
  state.open.emplace(*name, std::move(db));
  return Reply(Json(*name));
}

std::expected<void, std::string> bind_value(sqlite3_stmt* stmt, int index, const Json& value) {
  int rc = SQLITE_OK;
  if (value.is_null()) {
    rc = sqlite3_bind_null(stmt, index);
  } else if (value.is_boolean()) {
    rc = sqlite3_bind_int(stmt, index, value.get<bool>() ? 1 : 0);
  } else if (value.is_number_integer()) {
    rc = sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
  } else if (value.is_number()) {
    rc = sqlite3_bind_double(stmt, index, value.get<double>());
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    // Arrays and objects are bound as their JSON text.
    const std::string text = value.dump();
    rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) return reject(std::string("unable to bind a value: ") + sqlite3_errstr(rc));
  return {};
}

Json column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      Json array = Json::array();
      for (int i = 0, n = sqlite3_column_bytes(stmt, column); i < n; ++i) array.push_back(bytes[i]);
      return array;
    }
    default:
      return nullptr;
  }
}

Answer sql_select(SqlState& state, const Json& args) {
  const auto name = string_arg(args, "db");
  if (!name) return reject(missing_arg("plugin:sql|select", "db"));
  const auto query = string_arg(args, "query");
  if (!query) return reject(missing_arg("plugin:sql|select", "query"));
  const auto found = state.open.find(*name);
  if (found == state.open.end()) return reject("database " + *name + " is not loaded");
  sqlite3* db = found->second.get();

  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v2(db, query->c_str(), static_cast<int>(query->size() + 1), &raw, &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return reject(sqlite3_errmsg(db));
  if (!stmt) return reject("the query holds no statement");
  for (const char* p = tail; p && *p; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
      return reject("only one statement per query is accepted");
    }
  }
  if (!sqlite3_stmt_readonly(stmt.get())) return reject("only read-only statements are accepted");

  const auto values = args.contains("values") ? args.at("values") : Json::array();
  if (!values.is_array()) return reject("invalid args `values` for command `plugin:sql|select`");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto bound = bind_value(stmt.get(), static_cast<int>(i + 1), values[i]); !bound) {
      return std::unexpected(bound.error());
    }
  }

  Json rows = Json::array();
  for (;;) {
    const int step = sqlite3_step(stmt.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return reject(sqlite3_errmsg(db));
    Json row = Json::object();
    for (int c = 0, n = sqlite3_column_count(stmt.get()); c < n; ++c) {
      row[sqlite3_column_name(stmt.get(), c)] = column_value(stmt.get(), c);
    }
    rows.push_back(std::move(row));
  }
  return Reply(rows);
}

}  // namespace

Plugin sql_plugin() {
  auto state = std::make_shared<SqlState>();
  return Plugin{
      "sql",
      [state](App& app, std::string_view command, const Json& args) -> std::optional<Answer> {
        if (command == "load") return sql_load(app, *state, args);
        if (command == "select") return sql_select(*state, args);
        return std::nullopt;
      }};
}

Plugin fs_plugin() {
  return Plugin{
      "fs", [](App& app, std::string_view command, const Json& args) -> std::optional<Answer> {
        if (command != "write_text_file") return std::nullopt;
        const auto path = string_arg(args, "path");
        if (!path) return reject(missing_arg("plugin:fs|write_text_file", "path"));
        const auto contents = string_arg(args, "contents");
        if (!contents) {
          return reject(missing_arg("plugin:fs|write_text_file", "contents"));
        }
        if (!app.path_admitted(*path)) {
          return reject("forbidden path: " + *path);
        }
        // Past the file size limit a write raises SIGXFSZ, which ends the process.
        if (rlimit limit{}; ::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                            limit.rlim_cur != RLIM_INFINITY && contents->size() > limit.rlim_cur) {
          return reject("unable to write " + *path +
                        ": the text exceeds the file size limit of this process");
        }
        if (auto written = save_file(*path, *contents); !written) {
          return std::unexpected(written.error());
        }
        return Reply(Json(nullptr));
      }};
}

Plugin dialog_plugin() {
  return Plugin{
      "dialog", [](App& app, std::string_view command, const Json& args) -> std::optional<Answer> {
        if (command != "save") return std::nullopt;
        SaveDialogOptions options;
        const Json opts =
            args.is_object() && args.contains("options") && args.at("options").is_object()
                ? args.at("options")
                : Json::object();
        if (const auto path = string_arg(opts, "defaultPath")) options.default_path = *path;
        if (opts.contains("filters") && opts.at("filters").is_array()) {
          for (const auto& f : opts.at("filters")) {
            SaveDialogOptions::Filter filter;
            if (const auto n = string_arg(f, "name")) filter.name = *n;
            if (f.is_object() && f.contains("extensions") && f.at("extensions").is_array()) {
              for (const auto& e : f.at("extensions")) {
                if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
              }
            }
            options.filters.push_back(std::move(filter));
          }
        }
        const auto chosen = app.save_dialog(options);
        if (!chosen) return std::unexpected(chosen.error());
        if (!*chosen) return Reply(Json(nullptr));
        app.admit_path(**chosen);
        return Reply(Json((*chosen)->string()));
      }};
}

}  // namespace shell
