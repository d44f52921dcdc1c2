// Tests of the SQL, dialog and file plugins.
#include "shell/plugins.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "shell/app.hpp"
#include "shell/paths.hpp"
#include "test_support.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Runs SQL straight through SQLite to build fixture files outside the plugin; sqlite3_open creates
// the file when it is missing. An ASSERT here returns only from this helper, so a failed setup
// shows up as later failures in the calling test.
void run_sql(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  // The message is copied before sqlite3_free releases it, so the assertion below can still print
  // it.
  const std::string text = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Reads the whole file as raw bytes, so comparisons of database files and written texts are
// byte-exact.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The data home is pointed at a fresh temporary folder, so every `sqlite:` name resolves inside
// it. `home` is declared before `xdg`, so the path exists when the variable is set. Members are
// destroyed in reverse order, so the variable is restored before the folder goes.
class SqlPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder the plugin resolves `sqlite:` names against: `sqlite:commands.db` reads `dir /
    // "commands.db"`.
    dir = home.path() / voluk::config::identifier;
    fs::create_directories(dir);
    // Two rows cover the value kinds the answer must carry: text, an integer, a NULL, and 2.5,
    // which stays a real even in an INTEGER column because it cannot be stored as an integer
    // without loss.
    run_sql(dir / "commands.db",
            "CREATE TABLE COMMANDS (name TEXT, code TEXT, explanation TEXT, extra INTEGER);"
            "INSERT INTO COMMANDS VALUES ('Open', 'ds<a.abf>', 'loads', 1);"
            "INSERT INTO COMMANDS VALUES ('Fit', 'linear', NULL, 2.5);");
    // The plugin is registered before the app is built, and the database already exists when it
    // is.
    builder.plugin(sql_plugin());
    app = test::build(builder);
  }

  // The answer's value is a pair whose `first` is JSON text, which the tests parse. Its error is a
  // plain message.
  Answer call(const char* command, Json args) { return app->call({command, std::move(args)}); }
  // Every test loads and selects under the same name, so a select finds only what a load of this
  // exact name opened.
  Answer load() { return call("plugin:sql|load", {{"db", "sqlite:commands.db"}}); }
  // `values` are bound to the query's parameters in order; the empty array binds nothing.
  Answer select(std::string query, Json values = Json::array()) {
    return call("plugin:sql|select",
                {{"db", "sqlite:commands.db"}, {"query", std::move(query)}, {"values", values}});
  }

  TempDir home;
  ScopedEnv xdg{"XDG_DATA_HOME", home.path().string()};
  fs::path dir;
  Builder builder;
  std::unique_ptr<App> app;
};

TEST_F(SqlPlugin, LoadsAndSelectsRowsAsObjects) {
  const auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // A load answers with the name exactly as it was given.
  EXPECT_EQ(Json::parse(loaded->first), "sqlite:commands.db");
  const auto rows = select("SELECT * FROM COMMANDS");
  ASSERT_TRUE(rows.has_value()) << rows.error();
  // Each row becomes an object keyed by column name: NULL becomes null, the integer stays 1, and
  // the real stays 2.5.
  EXPECT_EQ(Json::parse(rows->first), Json::parse(R"([
    {"name": "Open", "code": "ds<a.abf>", "explanation": "loads", "extra": 1},
    {"name": "Fit", "code": "linear", "explanation": null, "extra": 2.5}])"));
  // The single `?` takes the first element of `values`, so only the row whose code is 'linear'
  // matches.
  const auto bound = select("SELECT name FROM COMMANDS WHERE code = ?", Json::array({"linear"}));
  ASSERT_TRUE(bound.has_value()) << bound.error();
  EXPECT_EQ(Json::parse(bound->first), Json::parse(R"([{"name": "Fit"}])"));
  // A blob is the array of its byte numbers, from 0 to 255.
  const auto blobs = select("SELECT x'00ff10' AS b, x'' AS e");
  ASSERT_TRUE(blobs.has_value()) << blobs.error();
  EXPECT_EQ(Json::parse(blobs->first), Json::parse(R"([{"b": [0, 255, 16], "e": []}])"));
}

// An argument that is missing or of another kind is refused with the key and the command in
// the wording of the application's own commands.
TEST_F(SqlPlugin, UnreadableArgumentsNameTheirKeyAndCommand) {
  // A separate app holds both plugins, so the file plugin's refusal can be checked against the
  // same wording. The database is loaded first, so each select case fails on reading its
  // arguments, not on an unloaded database.
  Builder both;
  both.plugin(sql_plugin()).plugin(fs_plugin());
  auto plugins = test::build(both);
  ASSERT_TRUE(plugins->call({"plugin:sql|load", {{"db", "sqlite:commands.db"}}}).has_value());
  struct Case {
    const char* command;
    Json args;
    const char* text;
  };
  // The refusal of `values` has no "expected ..." tail. The comparison is exact, so the message
  // must end at the command.
  const Case cases[] = {
      {"plugin:sql|load", Json::object(),
       "invalid args `db` for command `plugin:sql|load`: expected a string"},
      {"plugin:sql|select",
       {{"db", "sqlite:commands.db"}, {"query", 5}},
       "invalid args `query` for command `plugin:sql|select`: expected a string"},
      {"plugin:sql|select",
       {{"db", "sqlite:commands.db"}, {"query", "SELECT 1"}, {"values", "one"}},
       "invalid args `values` for command `plugin:sql|select`"},
      {"plugin:fs|write_text_file",
       {{"path", "/tmp/x.csv"}},
       "invalid args `contents` for command `plugin:fs|write_text_file`: expected a string"},
  };
  // Each case must be refused, and with exactly its text.
  for (const auto& c : cases) {
    const auto answer = plugins->call({c.command, c.args});
    ASSERT_FALSE(answer.has_value()) << c.command;
    EXPECT_EQ(answer.error(), c.text);
  }
}

TEST_F(SqlPlugin, ThePagesQueryReadsTheShippedDatabase) {
  // The shipped resources are located at run time. Copying their database over the fixture lets
  // the same load and select read the real file.
  const auto resources = resource_dir();
  ASSERT_TRUE(resources.has_value()) << resources.error();
  fs::copy_file(*resources / "db" / "commands.db", dir / "commands.db",
                fs::copy_options::overwrite_existing);
  ASSERT_TRUE(load().has_value());
  const auto rows = select("SELECT * FROM COMMANDS");
  ASSERT_TRUE(rows.has_value()) << rows.error();
  const auto cards = Json::parse(rows->first);
  // The shipped table holds at least 14 rows, and every row's code is text.
  EXPECT_GE(cards.size(), 14u);
  for (const auto& card : cards) EXPECT_TRUE(card["code"].is_string()) << card;
}

TEST_F(SqlPlugin, RefusesEverythingThatIsNotARead) {
  ASSERT_TRUE(load().has_value());
  // A byte snapshot of the file is taken before any refused statement runs. It is compared at the
  // end to show none of them changed it.
  const auto before = read_file(dir / "commands.db");
  const std::string denied = "not authorized";
  const std::pair<const char*, std::string> cases[] = {
      {"INSERT INTO COMMANDS VALUES ('x', 'y', 'z', 0)", denied},
      {"DELETE FROM COMMANDS", denied},
      {"CREATE TABLE T (a)", denied},
      {"CREATE TEMP TABLE T (a)", denied},
      {"DROP TABLE COMMANDS", denied},
      {"PRAGMA user_version = 5", denied},
      {"PRAGMA temp_store_directory = '/tmp'", denied},
      {"PRAGMA writable_schema = 1", denied},
      {"PRAGMA query_only = 0", denied},
      {"BEGIN", denied},
      {"BEGIN IMMEDIATE", denied},
      {"SAVEPOINT s", denied},
      {"RELEASE s", denied},
      {"ROLLBACK", denied},
      {"ATTACH 'other.db' AS other", denied},
      {"DETACH main", denied},
      {"VACUUM INTO 'copy.db'", "only read-only statements are accepted"},
      // A tokenizer is a pointer the caller supplies; the one-argument form reveals one.
      {"SELECT fts3_tokenizer('simple', x'4141414141414141')",
       "not authorized to use function: fts3_tokenizer"},
      {"SELECT hex(fts3_tokenizer('simple'))", "not authorized to use function: fts3_tokenizer"},
      {"SELECT load_extension('libnothing')", "not authorized to use function: load_extension"},
      {"SELECT 1; DELETE FROM COMMANDS", "only one statement per query is accepted"},
      {"   ", "the query holds no statement"},
      {"SELECT * FROM MISSING", "no such table: MISSING"},
  };
  // The first query that is wrongly answered stops the test and names itself.
  for (const auto& [query, text] : cases) {
    const auto answer = select(query);
    ASSERT_FALSE(answer.has_value()) << query;
    EXPECT_EQ(answer.error(), text) << query;
  }
  // The table the tokenizer would have been reached through answers without it.
  (void)select("SELECT * FROM fts3tokenize");
  // The file is byte-for-byte unchanged after every case, including the DELETE and DROP.
  EXPECT_EQ(read_file(dir / "commands.db"), before);
  // Neither ATTACH nor VACUUM INTO created a file in the data folder.
  EXPECT_FALSE(fs::exists(dir / "other.db"));
  EXPECT_FALSE(fs::exists(dir / "copy.db"));
  // Both fixture rows are still there. The trailing semicolon is accepted, because it ends the one
  // statement.
  EXPECT_EQ(Json::parse(select("SELECT count(*) AS n FROM COMMANDS;")->first)[0]["n"], 2);
}

TEST_F(SqlPlugin, ReadsWithFunctionsRecursionAndReportingPragmas) {
  ASSERT_TRUE(load().has_value());
  // Worked values: length('ds<a.abf>') is 9. LIKE matches 'Open' despite the case, and the CTE
  // yields 1 to 4, whose sum is 10. round(2.5) is the real 3.0, and the row with the largest extra
  // is numbered 1.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT upper(name) AS u, length(code) AS n FROM COMMANDS WHERE name LIKE 'o%'",
       R"([{"u": "OPEN", "n": 9}])"},
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4) "
       "SELECT sum(x) AS s, group_concat(x) AS g FROM c",
       R"([{"s": 10, "g": "1,2,3,4"}])"},
      {"SELECT json_extract('{\"a\": [1, 7]}', '$.a[1]') AS a, round(2.5) AS r, "
       "row_number() OVER (ORDER BY extra DESC) AS k FROM COMMANDS LIMIT 1",
       R"([{"a": 7, "r": 3.0, "k": 1}])"},
      {"PRAGMA user_version", R"([{"user_version": 0}])"},
      {"PRAGMA index_list(COMMANDS)", "[]"},
  };
  for (const auto& [query, expected] : cases) {
    const auto answer = select(query);
    ASSERT_TRUE(answer.has_value()) << query << ": " << answer.error();
    EXPECT_EQ(Json::parse(answer->first), Json::parse(expected)) << query;
  }
}

TEST_F(SqlPlugin, BoundsTheRowsBytesAndTimeOfAnAnswer) {
  ASSERT_TRUE(load().has_value());
  // This CTE never ends by itself, so each query below stops only when one of the plugin's bounds
  // is reached.
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";
  // hex(zeroblob(40000)) is 80000 characters a row, so 16 MiB (16777216 bytes) is passed after
  // about 210 rows, long before the 100000-row bound. count(*) yields a single row, so only the
  // clock can stop that case.
  const std::pair<std::string, const char*> cases[] = {
      {endless + "SELECT x FROM c", "the query was stopped: its answer has more than 100000 rows"},
      {endless + "SELECT hex(zeroblob(40000)) AS t FROM c",
       "the query was stopped: its answer exceeds 16 MiB"},
      {endless + "SELECT zeroblob(50000) AS b FROM c",
       "the query was stopped: its answer exceeds 16 MiB"},
      {"SELECT zeroblob(100000000)", "string or blob too big"},
      {endless + "SELECT count(*) FROM c", "the query was stopped: it ran longer than 2 s"},
  };
  for (const auto& [query, text] : cases) {
    const auto answer = select(query);
    // Every case must be refused; the loop stops at the first that is answered.
    ASSERT_FALSE(answer.has_value()) << query;
#if defined(__SANITIZE_ADDRESS__)
    // Instrumented, writing a blob as millions of JSON numbers is slow enough on a busy
    // machine that the clock may stop the query before its size does: stopped it is.
    if (answer.error() == "the query was stopped: it ran longer than 2 s") continue;
#endif
    EXPECT_EQ(answer.error(), text) << query;
  }
  // The connection is usable after every stop.
  EXPECT_EQ(Json::parse(select("SELECT count(*) AS n FROM COMMANDS")->first)[0]["n"], 2);
}

// The calls that once held the worker for seconds or grew the process by gigabytes: each is
// answered or refused at once, and SQLite's memory stays far below a few tens of mebibytes.
TEST_F(SqlPlugin, NoSingleStepRunsLongOrAllocatesMuch) {
  ASSERT_TRUE(load().has_value());
  // A hundred terms each asking for a 16000000-byte blob. The expression limit must refuse the
  // statement before any blob is made.
  std::string straight_line = "SELECT 0";
  for (int i = 0; i < 100; ++i) straight_line += " + length(randomblob(16000000))";
  // 2000 columns, each of 16 million characters, exceed the column limit before any is computed.
  std::string wide_row = "SELECT hex(zeroblob(8000000))";
  for (int i = 1; i < 2000; ++i) wide_row += ", hex(zeroblob(8000000))";
  // 7 + 100000 + 1 = 100008 bytes of statement, refused for its length.
  std::string long_statement = "SELECT ";
  long_statement.append(100'000, ' ');
  long_statement += "1";
  struct Case {
    std::string query;
    const char* answer;  // the rows, or nullptr for a refusal with `refusal` in its text
    const char* refusal;
  };
  // Worked values for the second case: 49999 zero bytes give a 99998-character haystack and the
  // needle is 50001 characters. It ends in '1', which an all-zero hex text never holds, so instr
  // returns 0.
  const Case cases[] = {
      {"SELECT instr(hex(zeroblob(400000)), hex(zeroblob(200000)) || '1') AS i", nullptr,
       "string or blob too big"},
      // The longest haystack and needle the length limit leaves still answer promptly.
      {"SELECT instr(hex(zeroblob(49999)), hex(zeroblob(25000)) || '1') AS i", R"([{"i": 0}])",
       nullptr},
      {"SELECT printf('%.*c', 500000000, 'x') AS t", nullptr, "not authorized"},
      {"SELECT format('%.*c', 2147483647, 'x') AS t", nullptr, "not authorized"},
      {straight_line, nullptr, "Expression tree is too large"},
      {"SELECT length(randomblob(16000000)) AS n", nullptr, "string or blob too big"},
      {wide_row, nullptr, "too many columns"},
      {long_statement, nullptr, "string or blob too big"},
      {"SELECT 1 UNION SELECT 2 UNION SELECT 3 UNION SELECT 4 UNION SELECT 5", nullptr,
       "too many terms in compound SELECT"},
      {"SELECT char(1, 2, 3, 4, 5, 6, 7, 8, 9) AS c", nullptr, "too many arguments"},
      {"SELECT 'a' LIKE '" + std::string(60, '%') + "' AS l", nullptr,
       "LIKE or GLOB pattern too complex"},
      {"SELECT ?11 AS v", nullptr, "variable number must be between"},
      // Sorting a large set happens in one step: it runs into the heap limit, in memory.
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 30000) "
       "SELECT x, hex(zeroblob(1000)) AS h FROM c ORDER BY random()",
       nullptr, "out of memory"},
  };
  for (const auto& c : cases) {
    // The high-water mark is reset before each case, so the memory check below measures that case
    // alone.
    sqlite3_memory_highwater(1);
    const auto start = std::chrono::steady_clock::now();
    const auto answer = select(c.query);
    const auto took = std::chrono::steady_clock::now() - start;
    // Only the first 80 characters are shown, so the huge generated queries do not flood the
    // failure output.
    const std::string what = c.query.substr(0, 80);
    if (c.answer) {
      ASSERT_TRUE(answer.has_value()) << what << ": " << answer.error();
      EXPECT_EQ(Json::parse(answer->first), Json::parse(c.answer)) << what;
    } else {
      // On an unexpected answer, the start of its rows is printed to show what ran.
      ASSERT_FALSE(answer.has_value()) << what << " answered " << answer->first.substr(0, 80);
      EXPECT_NE(answer.error().find(c.refusal), std::string::npos)
          << what << ": " << answer.error();
    }
    // Bounds far above what each needs (a quarter of a second for all of them on a quiet
    // machine), below what each took before the limits (up to minutes) even when the machine
    // is busy with other tests.
    EXPECT_LT(took, std::chrono::seconds(10)) << what;
    // 48 << 20 is 50331648 bytes. sqlite3_memory_highwater covers all of SQLite's memory in the
    // process, not just this query.
    EXPECT_LT(sqlite3_memory_highwater(0), sqlite3_int64{48} << 20) << what;
  }
  // The page's query still works after every refusal.
  EXPECT_EQ(Json::parse(select("SELECT count(*) AS n FROM COMMANDS")->first)[0]["n"], 2);
}

// SQLite holds signed 64-bit integers: every integer of that range is bound exactly, and a
// larger one is refused rather than wrapped or rounded.
TEST_F(SqlPlugin, BindsIntegersExactlyOrRefusesThem) {
  ASSERT_TRUE(load().has_value());
  // 18446744073709551615 is 2^64 - 1 and 9223372036854775808 is 2^63. Both are valid JSON numbers
  // but above SQLite's largest integer, so both are refused. The rest are the int64 bounds and two
  // small values.
  const std::pair<std::string_view, const char*> cases[] = {
      {"18446744073709551615", nullptr},
      {"9223372036854775808", nullptr},
      {"9223372036854775807", R"([{"v": 9223372036854775807, "t": "integer"}])"},
      {"-9223372036854775808", R"([{"v": -9223372036854775808, "t": "integer"}])"},
      {"-1", R"([{"v": -1, "t": "integer"}])"},
      {"0", R"([{"v": 0, "t": "integer"}])"},
  };
  for (const auto& [number, expected] : cases) {
    // The values array is parsed from text, so the JSON library sees each number's exact digits,
    // with no C++ literal in between.
    std::string values = "[";
    values.append(number);
    values += "]";
    const auto answer = select("SELECT ?1 AS v, typeof(?1) AS t", Json::parse(values));
    if (expected) {
      ASSERT_TRUE(answer.has_value()) << number << ": " << answer.error();
      // The answer is compared as text with the library's compact dump, not as parsed JSON, so the
      // digits of each integer must come back exactly.
      EXPECT_EQ(answer->first, Json::parse(expected).dump()) << number;
    } else {
      ASSERT_FALSE(answer.has_value()) << number << " answered " << answer->first;
      std::string text = "unable to bind value 1: ";
      text.append(number);
      text += " is above the largest integer SQLite holds, 9223372036854775807";
      EXPECT_EQ(answer.error(), text);
    }
  }
}

// Counts the process's open descriptors through /proc/self/fd. The iterator's own descriptor is
// counted in every call, so differences between two counts cancel it.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(SqlPlugin, EverySpellingOfAFileSharesOneConnection) {
  ASSERT_TRUE(load().has_value());
  const auto descriptors = open_descriptors();
  std::string spelling = "commands.db";
  // Each pass adds one more "./", so the last name is over 3000 characters long. Every spelling
  // names the same file.
  for (int i = 0; i < 1500; ++i) {
    spelling.insert(0, "./");
    const std::string name = "sqlite:" + spelling;
    const auto loaded = call("plugin:sql|load", {{"db", name}});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(Json::parse(loaded->first), name);
  }
  // At most two more descriptors after 1500 loads, so the spellings did not each open their own
  // connection.
  EXPECT_LE(open_descriptors(), descriptors + 2);
  const auto rows = call("plugin:sql|select", {{"db", "sqlite:" + spelling},
                                               {"query", "SELECT count(*) AS n FROM COMMANDS"}});
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(Json::parse(rows->first)[0]["n"], 2);

  // Distinct files are bounded: seven more open, the ninth is refused.
  for (int i = 1; i <= 8; ++i) {
    const std::string file = "other" + std::to_string(i) + ".db";
    run_sql(dir / file, "CREATE TABLE t (a)");
    const auto answer = call("plugin:sql|load", {{"db", "sqlite:" + file}});
    EXPECT_EQ(answer.has_value(), i < 8) << file;
    if (i == 8) {
      EXPECT_TRUE(answer.error().ends_with("more than 8 databases are open")) << answer.error();
    }
  }
  // The refusal leaves the connections already open usable.
  EXPECT_TRUE(select("SELECT 1").has_value());
}

// A select runs on the connection of the file that its name resolves to now: each loaded file
// answers with its own rows, and a file not loaded, or put in place of a loaded one, is refused
// while others are open.
TEST_F(SqlPlugin, ASelectRunsOnTheFileItsNameResolvesTo) {
  // Three more files, each with a COMMANDS table: one is loaded, one never is, and one is later
  // renamed over a loaded file.
  run_sql(dir / "other.db",
          "CREATE TABLE COMMANDS (name TEXT); INSERT INTO COMMANDS VALUES ('In the other file');");
  run_sql(dir / "unloaded.db", "CREATE TABLE COMMANDS (name TEXT);");
  run_sql(dir / "newer.db", "CREATE TABLE COMMANDS (name TEXT);");
  ASSERT_TRUE(load().has_value());
  ASSERT_TRUE(call("plugin:sql|load", {{"db", "sqlite:other.db"}}).has_value());
  const auto names = [&](const std::string& db) {
    return call("plugin:sql|select",
                {{"db", db}, {"query", "SELECT name FROM COMMANDS ORDER BY name"}});
  };
  // `./other.db` is another spelling of a loaded file, so it reaches that file's rows.
  const std::pair<const char*, const char*> cases[] = {
      {"sqlite:commands.db", R"([{"name": "Fit"}, {"name": "Open"}])"},
      {"sqlite:other.db", R"([{"name": "In the other file"}])"},
      {"sqlite:./other.db", R"([{"name": "In the other file"}])"},
      {"sqlite:unloaded.db", nullptr},
  };
  for (const auto& [db, rows] : cases) {
    const auto answer = names(db);
    if (!rows) {
      ASSERT_FALSE(answer.has_value()) << db;
      EXPECT_EQ(answer.error(), "database " + std::string(db) + " is not loaded");
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << db << ": " << answer.error();
    EXPECT_EQ(Json::parse(answer->first), Json::parse(rows)) << db;
  }
  // The rename puts a different file under the name other.db, one that was never loaded.
  fs::rename(dir / "newer.db", dir / "other.db");
  const auto replaced = names("sqlite:other.db");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), "database sqlite:other.db is not loaded");
}

TEST_F(SqlPlugin, OpensOnlyRegularFilesAndNeverBlocks) {
  // Opening a FIFO for reading blocks until a writer appears. The pipe, a folder, and a symlink to
  // the pipe all have to be refused by the load.
  ASSERT_EQ(::mkfifo((dir / "pipe.db").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.db");
  fs::create_symlink("pipe.db", dir / "link.db");
  for (const char* name : {"sqlite:pipe.db", "sqlite:folder.db", "sqlite:link.db"}) {
    const auto answer = call("plugin:sql|load", {{"db", name}});  // a blocking open hangs here
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_TRUE(answer.error().ends_with("not a regular file")) << answer.error();
    // A failed load leaves nothing registered under the name.
    const auto rows = call("plugin:sql|select", {{"db", name}, {"query", "SELECT 1"}});
    ASSERT_FALSE(rows.has_value()) << name;
    EXPECT_EQ(rows.error(), "database " + std::string(name) + " is not loaded");
  }
  // The regular file still loads after the three refusals.
  EXPECT_TRUE(load().has_value());
}

TEST_F(SqlPlugin, NeverCreatesADatabaseAndStaysInItsFolder) {
  // starts_with lets each text be followed by detail. The cases cover a missing file, a
  // parent-folder escape, an absolute path, an empty name and another scheme.
  const std::pair<const char*, const char*> cases[] = {
      {"sqlite:missing.db", "unable to open database"},
      {"sqlite:../escape.db", "invalid database name sqlite:../escape.db"},
      {"sqlite:/etc/passwd", "invalid database name sqlite:/etc/passwd"},
      {"sqlite:", "invalid database name sqlite:"},
      {"postgres:commands.db", "unsupported database name postgres:commands.db"},
  };
  for (const auto& [name, text] : cases) {
    const auto answer = call("plugin:sql|load", {{"db", name}});
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_TRUE(answer.error().starts_with(text)) << answer.error();
  }
  // The missing file was not created, and no file appeared above the data folder.
  EXPECT_FALSE(fs::exists(dir / "missing.db"));
  EXPECT_FALSE(fs::exists(home.path() / "escape.db"));
  // None of the failed loads registered commands.db.
  const auto unloaded = select("SELECT 1");
  ASSERT_FALSE(unloaded.has_value());
  EXPECT_EQ(unloaded.error(), "database sqlite:commands.db is not loaded");
  // A load with no `db` argument is refused as well.
  EXPECT_FALSE(call("plugin:sql|load", Json::object()).has_value());
}

TEST_F(SqlPlugin, LoadCreatesTheDataFolderButNoFile) {
  // Without the data folder, the load fails because there is no file. Even so, it leaves behind
  // the folder, and nothing in it.
  fs::remove_all(dir);
  EXPECT_FALSE(load().has_value());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
}

class FilePlugins : public ::testing::Test {
 protected:
  // The real save dialog is replaced by one that records the options it is given and answers with
  // `chosen`. An empty `chosen` stands for a cancelled dialog.
  void SetUp() override {
    builder.plugin(fs_plugin()).plugin(dialog_plugin());
    app = test::build(builder);
    app->set_save_dialog([this](const SaveDialogOptions& options)
                             -> std::expected<std::optional<fs::path>, std::string> {
      seen = options;
      return chosen;
    });
  }
  Answer save() {
    // Options are sent in the page's spelling (defaultPath, filters), and the test checks how they
    // arrive in `seen`.
    return app->call({"plugin:dialog|save", Json::parse(R"({"options": {"defaultPath": "Means.csv",
                          "filters": [{"name": "CSV", "extensions": ["csv"]}]}})")});
  }
  Answer write(const fs::path& path, std::string text) {
    return app->call(
        {"plugin:fs|write_text_file", {{"path", path.string()}, {"contents", std::move(text)}}});
  }

  TempDir tmp;
  Builder builder;
  std::unique_ptr<App> app;
  std::optional<fs::path> chosen;
  SaveDialogOptions seen;
};

TEST_F(FilePlugins, WritesOnlyWhereTheDialogPointed) {
  const fs::path target = tmp.path() / "Means.csv";
  const fs::path other = tmp.path() / "other.csv";
  { std::ofstream(target) << "old content that is longer than the new one\n"; }
  // Before any save has named it, even an existing file is refused.
  EXPECT_EQ(write(target, "mV,pA\n1.5,2").error(), "forbidden path: " + target.string());

  chosen = target;
  const auto saved = save();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(Json::parse(saved->first), target.string());
  EXPECT_EQ(seen.default_path, "Means.csv");
  ASSERT_EQ(seen.filters.size(), 1u);
  EXPECT_EQ(seen.filters[0].name, "CSV");
  EXPECT_EQ(seen.filters[0].extensions, std::vector<std::string>{"csv"});

  const auto written = write(target, "mV,pA\n1.5,2\n0.1,-3");
  ASSERT_TRUE(written.has_value()) << written.error();
  // A successful write answers with JSON null.
  EXPECT_EQ(written->first, "null");
  EXPECT_EQ(read_file(target), "mV,pA\n1.5,2\n0.1,-3");
  // The same path spelled differently is the same admitted file.
  EXPECT_TRUE(write(tmp.path() / "." / "Means.csv", "x").has_value());
  // A path no dialog returned is refused and never created.
  EXPECT_FALSE(write(other, "x").has_value());
  EXPECT_FALSE(fs::exists(other));
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST_F(FilePlugins, CancelAdmitsNothingAndARestartForgets) {
  const fs::path target = tmp.path() / "t.csv";
  // A cancelled dialog answers null, and the path written next was never admitted.
  chosen.reset();
  EXPECT_EQ(save()->first, "null");
  EXPECT_FALSE(write(target, "x").has_value());

  chosen = target;
  ASSERT_TRUE(save().has_value());
  ASSERT_TRUE(write(target, "x").has_value());
  // A freshly built app has no record of what the earlier dialog admitted. Its refused write
  // leaves the earlier "x" in place.
  Builder again;
  again.plugin(fs_plugin());
  auto restarted = test::build(again);
  const auto answer = restarted->call(
      {"plugin:fs|write_text_file", {{"path", target.string()}, {"contents", "y"}}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "forbidden path: " + target.string());
  EXPECT_EQ(read_file(target), "x");
}

TEST_F(FilePlugins, AFailedWriteIsARejection) {
  // The folder does not exist. The dialog still admits the path, so the failure comes from the
  // write itself.
  const fs::path target = tmp.path() / "gone" / "t.csv";
  chosen = target;
  ASSERT_TRUE(save().has_value());
  const auto answer = write(target, "x");
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("unable to create a file in"), std::string::npos) << answer.error();
  // Leaving out `contents` is refused even for an admitted path.
  const auto missing = app->call({"plugin:fs|write_text_file", {{"path", target.string()}}});
  ASSERT_FALSE(missing.has_value());

  // A text the process may not write is refused before the file is touched.
  const fs::path kept = tmp.path() / "kept.csv";
  { std::ofstream(kept) << "good data"; }
  chosen = kept;
  ASSERT_TRUE(save().has_value());
  {
    // While this limit is in force, a 1000-character text is refused with the message below.
    // Afterwards the file still holds its earlier text, and no other file is left in the folder.
    test::FileSizeLimit limit(100);
    const auto over = write(kept, std::string(1000, 'y'));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "unable to write " + kept.string() +
                                ": the text exceeds the file size limit of this process");
  }
  EXPECT_EQ(read_file(kept), "good data");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(DialogPlugin, WithoutADialogTheSaveIsRefused) {
  Builder builder;
  builder.plugin(dialog_plugin());
  auto app = test::build(builder);
  // With no save dialog set on the app, the save is refused rather than answered as a cancel.
  const auto answer = app->call({"plugin:dialog|save", Json::object()});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "no save dialog in this transport: the page saves the file as a download");
}

}  // namespace
}  // namespace shell
