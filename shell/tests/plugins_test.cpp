#include "shell/plugins.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "test_support.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

void run_sql(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  const std::string text = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SqlPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = home.path() / voluk::config::identifier;
    fs::create_directories(dir);
    run_sql(dir / "commands.db",
            "CREATE TABLE COMMANDS (name TEXT, code TEXT, explanation TEXT, extra INTEGER);"
            "INSERT INTO COMMANDS VALUES ('Open', 'ds<a.abf>', 'loads', 1);"
            "INSERT INTO COMMANDS VALUES ('Fit', 'linear', NULL, 2.5);");
    builder.plugin(sql_plugin());
    app = test::build(builder);
  }

  Answer call(const char* command, Json args) { return app->call({command, std::move(args)}); }
  Answer load() { return call("plugin:sql|load", {{"db", "sqlite:commands.db"}}); }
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
  EXPECT_EQ(Json::parse(loaded->json), "sqlite:commands.db");
  const auto rows = select("SELECT * FROM COMMANDS");
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(Json::parse(rows->json), Json::parse(R"([
    {"name": "Open", "code": "ds<a.abf>", "explanation": "loads", "extra": 1},
    {"name": "Fit", "code": "linear", "explanation": null, "extra": 2.5}])"));
  const auto bound = select("SELECT name FROM COMMANDS WHERE code = ?", Json::array({"linear"}));
  ASSERT_TRUE(bound.has_value()) << bound.error();
  EXPECT_EQ(Json::parse(bound->json), Json::parse(R"([{"name": "Fit"}])"));
}

TEST_F(SqlPlugin, RefusesEverythingThatIsNotOneReadOnlyStatement) {
  ASSERT_TRUE(load().has_value());
  const auto before = read_file(dir / "commands.db");
  const std::pair<const char*, const char*> cases[] = {
      {"INSERT INTO COMMANDS VALUES ('x', 'y', 'z', 0)", "only read-only statements are accepted"},
      {"DELETE FROM COMMANDS", "only read-only statements are accepted"},
      {"CREATE TABLE T (a)", "only read-only statements are accepted"},
      {"DROP TABLE COMMANDS", "only read-only statements are accepted"},
      {"PRAGMA user_version = 5", "only read-only statements are accepted"},
      {"SELECT 1; DELETE FROM COMMANDS", "only one statement per query is accepted"},
      {"ATTACH 'other.db' AS other", "too many attached databases - max 0"},
      {"   ", "the query holds no statement"},
      {"SELECT * FROM MISSING", "no such table: MISSING"},
  };
  for (const auto& [query, text] : cases) {
    const auto answer = select(query);
    ASSERT_FALSE(answer.has_value()) << query;
    EXPECT_EQ(answer.error(), text) << query;
  }
  EXPECT_EQ(read_file(dir / "commands.db"), before);
  EXPECT_FALSE(fs::exists(dir / "other.db"));
  EXPECT_EQ(Json::parse(select("SELECT count(*) AS n FROM COMMANDS;")->json)[0]["n"], 2);
}

TEST_F(SqlPlugin, NeverCreatesADatabaseAndStaysInItsFolder) {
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
  EXPECT_FALSE(fs::exists(dir / "missing.db"));
  EXPECT_FALSE(fs::exists(home.path() / "escape.db"));
  const auto unloaded = select("SELECT 1");
  ASSERT_FALSE(unloaded.has_value());
  EXPECT_EQ(unloaded.error(), "database sqlite:commands.db is not loaded");
  EXPECT_FALSE(call("plugin:sql|load", Json::object()).has_value());
}

TEST_F(SqlPlugin, LoadCreatesTheDataFolderButNoFile) {
  fs::remove_all(dir);
  EXPECT_FALSE(load().has_value());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
}

class FilePlugins : public ::testing::Test {
 protected:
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
  EXPECT_EQ(write(target, "mV,pA\n1.5,2").error(), "forbidden path: " + target.string());

  chosen = target;
  const auto saved = save();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(Json::parse(saved->json), target.string());
  EXPECT_EQ(seen.default_path, "Means.csv");
  ASSERT_EQ(seen.filters.size(), 1u);
  EXPECT_EQ(seen.filters[0].name, "CSV");
  EXPECT_EQ(seen.filters[0].extensions, std::vector<std::string>{"csv"});

  const auto written = write(target, "mV,pA\n1.5,2\n0.1,-3");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->json, "null");
  EXPECT_EQ(read_file(target), "mV,pA\n1.5,2\n0.1,-3");
  // The same path spelled differently is the same admitted file.
  EXPECT_TRUE(write(tmp.path() / "." / "Means.csv", "x").has_value());
  EXPECT_FALSE(write(other, "x").has_value());
  EXPECT_FALSE(fs::exists(other));
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST_F(FilePlugins, CancelAdmitsNothingAndARestartForgets) {
  const fs::path target = tmp.path() / "t.csv";
  chosen.reset();
  EXPECT_EQ(save()->json, "null");
  EXPECT_FALSE(write(target, "x").has_value());

  chosen = target;
  ASSERT_TRUE(save().has_value());
  ASSERT_TRUE(write(target, "x").has_value());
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
  const fs::path target = tmp.path() / "gone" / "t.csv";
  chosen = target;
  ASSERT_TRUE(save().has_value());
  const auto answer = write(target, "x");
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("unable to create a file in"), std::string::npos) << answer.error();
  const auto missing = app->call({"plugin:fs|write_text_file", {{"path", target.string()}}});
  ASSERT_FALSE(missing.has_value());
}

TEST(DialogPlugin, WithoutADialogTheSaveIsRefused) {
  Builder builder;
  builder.plugin(dialog_plugin());
  auto app = test::build(builder);
  const auto answer = app->call({"plugin:dialog|save", Json::object()});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "no save dialog in this transport: the page saves the file as a download");
}

}  // namespace
}  // namespace shell
