// The plugins the page uses: SQL, dialog and file.
#include "shell/plugins.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "shell/app.hpp"
#include "shell/paths.hpp"
#include "sql_rows.hpp"
#include "support/invalid_args.hpp"
#include "support/unique_fd.hpp"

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
  return support::invalid_args(key, command, "expected a string");
}

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Database = std::unique_ptr<sqlite3, SqliteClose>;
using Statement = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

// What one query may cost: more rows, more answer bytes or more time is a rejection.
constexpr std::size_t max_rows = 100'000;
constexpr std::size_t max_answer_bytes = std::size_t{16} << 20;
constexpr auto max_query_time = std::chrono::seconds(2);
// The time limit is checked between steps of SQLite's machine, so one step must stay short:
// a string or blob of at most 100,000 bytes keeps even a quadratic built-in (instr of a long
// needle in a long haystack) well under a second.
constexpr int max_value_bytes = 100'000;
// All memory SQLite holds in this process, shared by every connection. The plugin runs one
// query at a time and each query's memory is returned when it ends, so a query that runs
// into the limit fails alone and the next one finds the memory again.
constexpr sqlite3_int64 max_sqlite_heap = sqlite3_int64{32} << 20;
// Open files at once; a connection lives as long as the plugin.
constexpr std::size_t max_databases = 8;

// A database file by identity, so that every spelling of its name shares one connection.
struct FileKey {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileKey&) const = default;
};

struct SqlState {
  std::map<FileKey, Database> open;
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

std::string open_error(const fs::path& path, std::string_view why) {
  return "unable to open database " + path.string() + ": " + std::string(why);
}

// The identity of the regular file at `path`, by which a load files its connection and a select
// finds it. The probe opens without blocking, so that a named pipe or a device under the name
// never stalls the command worker.
std::expected<FileKey, std::string> regular_file(const fs::path& path) {
  const support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return reject(open_error(path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return reject(open_error(path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return reject(open_error(path, "not a regular file"));
  return FileKey{st.st_dev, st.st_ino};
}

// Functions a read may call: SQLite's core, date, aggregate, window, math and JSON functions.
// Everything else (fts3_tokenizer, load_extension, the R-tree and FTS debugging functions)
// is refused when the statement is prepared. printf and format are refused too: a %c with a
// large precision repeats its character once per unit of precision, well after the result
// has outgrown the length limit, so one call can run for half a minute in a single step.
bool function_allowed(std::string_view name) {
  static const std::set<std::string, std::less<>> allowed = {
      "abs", "char", "coalesce", "concat", "concat_ws", "glob", "hex", "ifnull", "iif", "instr",
      "length", "like", "likelihood", "likely", "lower", "ltrim", "max", "min", "nullif",
      "octet_length", "quote", "random", "randomblob", "replace", "round", "rtrim", "sign",
      "soundex", "sqlite_version", "substr", "substring", "trim", "typeof", "unhex", "unicode",
      "unlikely", "upper", "zeroblob",
      // dates
      "date", "time", "datetime", "julianday", "unixepoch", "strftime", "timediff", "current_date",
      "current_time", "current_timestamp",
      // aggregates and windows
      "avg", "count", "group_concat", "string_agg", "sum", "total", "row_number", "rank",
      "dense_rank", "percent_rank", "cume_dist", "ntile", "lag", "lead", "first_value",
      "last_value", "nth_value",
      // mathematics
      "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos", "cosh",
      "degrees", "exp", "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow", "power",
      "radians", "sin", "sinh", "sqrt", "tan", "tanh", "trunc",
      // JSON
      "json", "json_array", "json_array_length", "json_extract", "json_insert", "json_object",
      "json_patch", "json_quote", "json_remove", "json_replace", "json_set", "json_type",
      "json_valid", "json_group_array", "json_group_object", "->", "->>"};
  return allowed.contains(name);
}

// Pragmas that only report: those that take a table or index name, and those that answer
// a setting only when they are given no value.
bool pragma_allowed(std::string_view name, const char* value) {
  static const std::set<std::string, std::less<>> naming = {
      "table_info", "table_xinfo", "index_list", "index_info", "index_xinfo", "foreign_key_list"};
  static const std::set<std::string, std::less<>> reporting = {
      "table_list", "user_version", "application_id", "schema_version",
      "encoding",   "page_size",    "page_count"};
  return naming.contains(name) || (value == nullptr && reporting.contains(name));
}

// Allows what a read needs and refuses everything else: no transaction or savepoint, no
// ATTACH, no state-changing pragma, no function outside the list above.
int authorize(void*, int action, const char* first, const char* second, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return second && function_allowed(second) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_PRAGMA:
      return first && pragma_allowed(first, second) ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

// Locks a fresh connection down to reading before any statement runs.
std::expected<void, std::string> harden(sqlite3* db, const fs::path& path) {
  const std::pair<int, int> settings[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
  };
  for (const auto& [option, value] : settings) {
    if (sqlite3_db_config(db, option, value, nullptr) != SQLITE_OK) {
      return reject(open_error(path, "unable to restrict the connection"));
    }
  }
  // Sorting and temporary tables stay in memory, under the heap limit, not in files.
  if (sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return reject(open_error(path, "unable to restrict the connection"));
  }
  // The limits SQLite advises for untrusted SQL, so that no single step of a query can run
  // long or allocate much. ATTACH counts as read-only for SQLite; refusing it keeps every
  // other file out of reach.
  const std::pair<int, int> limits[] = {
      {SQLITE_LIMIT_ATTACHED, 0},
      {SQLITE_LIMIT_LENGTH, max_value_bytes},
      {SQLITE_LIMIT_SQL_LENGTH, 100'000},
      {SQLITE_LIMIT_COLUMN, 100},
      {SQLITE_LIMIT_EXPR_DEPTH, 10},
      {SQLITE_LIMIT_COMPOUND_SELECT, 3},
      {SQLITE_LIMIT_VDBE_OP, 25'000},
      {SQLITE_LIMIT_FUNCTION_ARG, 8},
      {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50},
      {SQLITE_LIMIT_VARIABLE_NUMBER, 10},
      {SQLITE_LIMIT_TRIGGER_DEPTH, 10},
      {SQLITE_LIMIT_WORKER_THREADS, 0},
  };
  for (const auto& [limit, value] : limits) sqlite3_limit(db, limit, value);
  if (sqlite3_set_authorizer(db, authorize, nullptr) != SQLITE_OK) {
    return reject(open_error(path, "unable to restrict the connection"));
  }
  return {};
}

Answer sql_load(App& app, SqlState& state, const Json& args) {
  const auto name = string_arg(args, "db");
  if (!name) return reject(missing_arg("plugin:sql|load", "db"));
  const auto path = database_path(app, *name);
  if (!path) return std::unexpected(path.error());
  // Checked before SQLite opens the name (SQLite takes no descriptor, and its open blocks
  // on a pipe); a file swapped in between is caught by the second check below.
  const auto key = regular_file(*path);
  if (!key) return std::unexpected(key.error());
  if (state.open.contains(*key)) return json_answer(Json(*name));
  if (state.open.size() >= max_databases) {
    return reject(
        open_error(*path, "more than " + std::to_string(max_databases) + " databases are open"));
  }

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path->c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) {
    return reject(open_error(*path, db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
  }
  // What SQLite opened must be the file checked above, not one put there meanwhile.
  if (const auto now = regular_file(*path); !now || *now != *key) {
    return reject(open_error(*path, "the file changed while it was opened"));
  }
  if (auto hardened = harden(db.get(), *path); !hardened) {
    return std::unexpected(hardened.error());
  }
  state.open.emplace(*key, std::move(db));
  return json_answer(Json(*name));
}

std::expected<void, std::string> bind_value(sqlite3_stmt* stmt, int index, const Json& value) {
  int rc = SQLITE_OK;
  if (value.is_null()) {
    rc = sqlite3_bind_null(stmt, index);
  } else if (value.is_boolean()) {
    rc = sqlite3_bind_int(stmt, index, value.get<bool>() ? 1 : 0);
  } else if (value.is_number_unsigned() &&
             value.get<std::uint64_t>() >
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    // SQLite's integers are signed 64-bit. A real would round most such numbers (every odd
    // one above 2^53) and turn even the exact ones into reals, so the value is refused.
    return reject("unable to bind value " + std::to_string(index) + ": " + value.dump() +
                  " is above the largest integer SQLite holds, 9223372036854775807");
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

// The connection that a load of `name` opened, looked up by the file the name resolves to.
sqlite3* loaded_database(App& app, const SqlState& state, std::string_view name) {
  const auto path = database_path(app, name);
  if (!path) return nullptr;
  const auto key = regular_file(*path);
  if (!key) return nullptr;
  const auto found = state.open.find(*key);
  return found == state.open.end() ? nullptr : found->second.get();
}

// The one statement of `query`, prepared on `db`, and only when it reads.
std::expected<Statement, std::string> prepare_one_read(sqlite3* db, const std::string& query) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v2(db, query.c_str(), static_cast<int>(query.size() + 1), &raw, &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return reject(sqlite3_errmsg(db));
  if (!stmt) return reject("the query holds no statement");
  for (const char* p = tail; p && *p; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
      return reject("only one statement per query is accepted");
    }
  }
  if (!sqlite3_stmt_readonly(stmt.get())) return reject("only read-only statements are accepted");
  return stmt;
}

// Binds the select's "values" (none when missing) to the statement's parameters, in order.
std::expected<void, std::string> bind_values(sqlite3_stmt* stmt, const Json& args) {
  const auto values = args.contains("values") ? args.at("values") : Json::array();
  if (!values.is_array()) return reject(support::invalid_args("values", "plugin:sql|select"));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto bound = bind_value(stmt, static_cast<int>(i + 1), values[i]); !bound) return bound;
  }
  return {};
}

// Stops a statement that has run past its deadline.
int past_deadline(void* deadline) {
  return std::chrono::steady_clock::now() >
         *static_cast<const std::chrono::steady_clock::time_point*>(deadline);
}

// Stops the statements of `db` that run past `limit` from now, for as long as it lives.
class QueryDeadline {
 public:
  QueryDeadline(sqlite3* db, std::chrono::steady_clock::duration limit)
      : db_(db), deadline_(std::chrono::steady_clock::now() + limit) {
    sqlite3_progress_handler(db_, 100, past_deadline, &deadline_);
  }
  ~QueryDeadline() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  QueryDeadline(const QueryDeadline&) = delete;
  QueryDeadline& operator=(const QueryDeadline&) = delete;

 private:
  sqlite3* db_;
  std::chrono::steady_clock::time_point deadline_;
};

// Steps the statement to its end, each row converted as it comes, within an answer's bounds of
// rows, bytes and time.
std::expected<Json, std::string> collect_rows(sqlite3* db, sqlite3_stmt* stmt) {
  Json rows = Json::array();
  std::size_t bytes = 2;
  for (;;) {
    const int step = sqlite3_step(stmt);
    if (step == SQLITE_DONE) return rows;
    if (step == SQLITE_INTERRUPT) {
      return reject("the query was stopped: it ran longer than " +
                    std::to_string(max_query_time.count()) + " s");
    }
    if (step != SQLITE_ROW) return reject(sqlite3_errmsg(db));
    if (rows.size() == max_rows) {
      return reject("the query was stopped: its answer has more than " + std::to_string(max_rows) +
                    " rows");
    }
    auto row = row_object(stmt, bytes, max_answer_bytes);
    if (!row) {
      return reject("the query was stopped: its answer exceeds " +
                    std::to_string(max_answer_bytes >> 20) + " MiB");
    }
    rows.push_back(std::move(*row));
  }
}

Answer sql_select(App& app, SqlState& state, const Json& args) {
  const auto name = string_arg(args, "db");
  if (!name) return reject(missing_arg("plugin:sql|select", "db"));
  const auto query = string_arg(args, "query");
  if (!query) return reject(missing_arg("plugin:sql|select", "query"));
  sqlite3* db = loaded_database(app, state, *name);
  if (!db) return reject("database " + *name + " is not loaded");
  auto stmt = prepare_one_read(db, *query);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = bind_values(stmt->get(), args); !bound) return std::unexpected(bound.error());
  const QueryDeadline deadline(db, max_query_time);
  const auto rows = collect_rows(db, stmt->get());
  if (!rows) return std::unexpected(rows.error());
  return json_answer(*rows);
}

}  // namespace

Plugin sql_plugin() {
  static std::once_flag heap_limited;
  std::call_once(heap_limited, [] { sqlite3_hard_heap_limit64(max_sqlite_heap); });
  auto state = std::make_shared<SqlState>();
  return Plugin{
      "sql",
      [state](App& app, std::string_view command, const Json& args) -> std::optional<Answer> {
        if (command == "load") return sql_load(app, *state, args);
        if (command == "select") return sql_select(app, *state, args);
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
        return json_answer(Json(nullptr));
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
        // The chosen path is admitted for the file plugin's write.
        const auto chosen = app.save_dialog(options);
        if (!chosen) return std::unexpected(chosen.error());
        if (!*chosen) return json_answer(Json(nullptr));
        return json_answer(Json((*chosen)->string()));
      }};
}

}  // namespace shell
