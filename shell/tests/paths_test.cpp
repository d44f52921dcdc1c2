#include "shell/paths.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "test_support.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(UserDataDir, XdgDataHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/id.example.app"},
      {"relative/data", "/home/u", "/home/u/.local/share/id.example.app"},
      {"", "/home/u", "/home/u/.local/share/id.example.app"},
      {std::nullopt, "/home/u", "/home/u/.local/share/id.example.app"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    const auto dir = user_data_dir("id.example.app");
    if (c.expected) {
      ASSERT_TRUE(dir.has_value()) << dir.error();
      EXPECT_EQ(*dir, fs::path(*c.expected));
    } else {
      EXPECT_FALSE(dir.has_value());
    }
  }
}

TEST(ResourceDir, InstalledTreeAndBuildTree) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "usr/bin");
  fs::create_directories(tmp.path() / "usr/share/voluk/db");
  fs::create_directories(tmp.path() / "build/src");
  fs::create_directories(tmp.path() / "build/shell/tests");
  fs::create_directories(tmp.path() / "build/resources/db");
  EXPECT_EQ(resource_dir_for(tmp.path() / "usr/bin/voluk").value(), tmp.path() / "usr/share/voluk");
  EXPECT_EQ(resource_dir_for(tmp.path() / "build/src/voluk").value(),
            tmp.path() / "build/resources");
  EXPECT_EQ(resource_dir_for(tmp.path() / "build/shell/tests/shell_tests").value(),
            tmp.path() / "build/resources");
  EXPECT_FALSE(resource_dir_for(tmp.path() / "elsewhere/voluk").has_value());
}

TEST(ResourceDir, TheBuiltDatabaseHoldsTheExampleCommands) {
  const auto dir = resource_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2((*dir / "db" / "commands.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
      SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT name, code, explanation FROM COMMANDS", -1, &stmt, nullptr),
      SQLITE_OK);
  std::string all_code;
  int rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < 3; ++c) {
      ASSERT_NE(sqlite3_column_text(stmt, c), nullptr);
      EXPECT_GT(sqlite3_column_bytes(stmt, c), 0);
    }
    all_code += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    all_code += '\n';
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_GE(rows, 14);
  for (const char* operation : {"ds<", "filter(", "roi(", "only(", "hist(", "psd(", "xy(", "linear",
                                " + ", " - ", " * ", " / ", " U ", "(ds<"}) {
    EXPECT_NE(all_code.find(operation), std::string::npos) << operation;
  }
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    source = tmp.path() / "resources" / "db" / "commands.db";
    fs::create_directories(source.parent_path());
    write(source, "shipped");
    data = tmp.path() / "data";
    fs::create_directories(data);
    target = data / "commands.db";
  }
  TempDir tmp;
  fs::path source, data, target;
};

TEST_F(Install, FirstStartCopiesLaterStartsKeepTheUsersFile) {
  ASSERT_TRUE(install_if_absent(source, target).has_value());
  EXPECT_EQ(read_file(target), "shipped");
  EXPECT_EQ(entries(data), 1u);  // no temporary file left behind
  write(target, "edited by the user");
  write(source, "shipped, newer");
  ASSERT_TRUE(install_if_absent(source, target).has_value());
  EXPECT_EQ(read_file(target), "edited by the user");
}

TEST_F(Install, AnythingAtTheTargetCountsAsPresent) {
  fs::create_directory(target);  // a folder named commands.db
  ASSERT_TRUE(install_if_absent(source, target).has_value());
  EXPECT_TRUE(fs::is_directory(target));
  fs::remove(target);

  // A dangling link is left alone and nothing is written where it points.
  const fs::path pointee = tmp.path() / "elsewhere.db";
  fs::create_symlink(pointee, target);
  ASSERT_TRUE(install_if_absent(source, target).has_value());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
  EXPECT_FALSE(fs::exists(pointee));
}

TEST_F(Install, FailuresLeaveNoTarget) {
  const auto missing = install_if_absent(tmp.path() / "nothing.db", target);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("unable to open"), std::string::npos) << missing.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_EQ(entries(data), 0u);

  const auto no_folder = install_if_absent(source, data / "absent" / "commands.db");
  ASSERT_FALSE(no_folder.has_value());

  if (::geteuid() != 0) {  // permissions do not stop root
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(install_if_absent(source, target).has_value());
    fs::permissions(data, fs::perms::owner_all);
  }
}

TEST(WriteFileAtomically, ReplacesContentThroughARename) {
  TempDir tmp;
  const fs::path target = tmp.path() / "t.csv";
  write(target, "a much longer old content");
  ASSERT_TRUE(write_file_atomically(target, "new").has_value());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(entries(tmp.path()), 1u);
  ASSERT_TRUE(write_file_atomically(target, "").has_value());
  EXPECT_EQ(read_file(target), "");
}

}  // namespace
}  // namespace shell
