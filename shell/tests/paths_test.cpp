// Tests of the data, resource and save-file paths.
#include "shell/paths.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "test_support.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using test::FileSizeLimit;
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

TEST(ResourceDir, ACandidateThatCannotBeLookedAtIsNamedWithItsReason) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& root)> make;
    std::string error_tail;  // what follows "beside <executable>"
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path&) {}, ""},
      {"db is a file, not a folder",
       [](const fs::path& root) {
         fs::create_directories(root / "bin/resources");
         write(root / "bin/resources/db", "");
       },
       ""},
      {"resources is a file", [](const fs::path& root) { write(root / "bin/resources", ""); }, ""},
      {"a link loop",
       [](const fs::path& root) {
         fs::create_directory_symlink("resources", root / "bin/resources");
       },
       " (unable to inspect {root}/bin/resources/db: Too many levels of symbolic links)"},
      {"two link loops",
       [](const fs::path& root) {
         fs::create_directory_symlink("resources", root / "bin/resources");
         fs::create_directory_symlink("resources", root / "resources");
       },
       " (unable to inspect {root}/bin/resources/db: Too many levels of symbolic links; "
       "unable to inspect {root}/bin/../resources/db: Too many levels of symbolic links)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    fs::create_directories(tmp.path() / "bin");
    c.make(tmp.path());
    const auto executable = tmp.path() / "bin/voluk";
    const auto dir = resource_dir_for(executable);
    ASSERT_FALSE(dir.has_value()) << *dir;
    std::string tail = c.error_tail;
    for (auto at = tail.find("{root}"); at != std::string::npos; at = tail.find("{root}"))
      tail.replace(at, 6, tmp.path().string());
    EXPECT_EQ(dir.error(),
              "unable to find the resource folder beside " + executable.string() + tail);
  }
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

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(SaveFile, AnExistingFileKeepsItsIdentityModeLinksAndFolder) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "results";
  fs::create_directories(folder);
  const fs::path file = folder / "Means.csv";
  const fs::path twin = tmp.path() / "twin.csv";
  const fs::path link = tmp.path() / "link.csv";
  write(file, "old content, longer than the new one");
  ::chmod(file.c_str(), 0600);
  fs::create_hard_link(file, twin);
  fs::create_symlink("results/Means.csv", link);  // relative to the link's folder
  const auto before = stat_of(file);

  ASSERT_TRUE(save_file(link, "mV,pA\n1.5,2").has_value());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  for (const auto& name : {file, twin, link}) EXPECT_EQ(read_file(name), "mV,pA\n1.5,2") << name;
  const auto after = stat_of(file);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_nlink, 2u);

  // A writable file in a folder the user cannot write to is saved (longer text this time).
  ::chmod(folder.c_str(), 0555);
  const auto saved = save_file(file, std::string(5000, 'x'));
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(read_file(twin), std::string(5000, 'x'));
  EXPECT_EQ(stat_of(file).st_ino, before.st_ino);
  EXPECT_EQ(entries(folder), 1u);
}

TEST(SaveFile, ANewFileAndADanglingLink) {
  TempDir tmp;
  const fs::path file = tmp.path() / "new.csv";
  ASSERT_TRUE(save_file(file, "a,b").has_value());
  EXPECT_EQ(read_file(file), "a,b");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(stat_of(file).st_mode & 07777, 0666 & ~mask);

  const fs::path link = tmp.path() / "link.csv";
  fs::create_symlink(tmp.path() / "pointee.csv", link);
  ASSERT_TRUE(save_file(link, "c").has_value());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(read_file(tmp.path() / "pointee.csv"), "c");
  EXPECT_EQ(entries(tmp.path()), 3u);  // no temporary file left behind

  const auto missing = save_file(tmp.path() / "gone" / "t.csv", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("unable to create a file in")) << missing.error();
}

TEST(SaveFile, OnlyRegularFilesAndNoPipeStallsTheSave) {
  TempDir tmp;
  const fs::path pipe = tmp.path() / "pipe.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directory(tmp.path() / "folder.csv");
  for (const auto& target : {pipe, tmp.path() / "folder.csv"}) {
    const auto saved = save_file(target, "x");  // a blocking open would hang here
    ASSERT_FALSE(saved.has_value()) << target;
    EXPECT_NE(saved.error().find(target.string()), std::string::npos) << saved.error();
  }
  EXPECT_TRUE(save_file(pipe, "x").error().ends_with("not a regular file"));
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_EQ(entries(tmp.path()), 2u);
}

TEST(SaveFile, AFailedWriteKeepsTheOldContentAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const fs::path existing = tmp.path() / "Means.csv";
  const fs::path fresh = tmp.path() / "fresh.csv";
  write(existing, "good data");
  const auto inode = stat_of(existing).st_ino;
  const std::string text(4096, 'y');
  {
    FileSizeLimit limit(1000);  // the write stops part of the way through
    const auto over = save_file(existing, text);
    ASSERT_FALSE(over.has_value());
    EXPECT_NE(over.error().find("keeps its old content"), std::string::npos) << over.error();
    const auto created = save_file(fresh, text);
    ASSERT_FALSE(created.has_value());
    EXPECT_TRUE(created.error().starts_with("unable to write " + fresh.string()))
        << created.error();
  }
  EXPECT_EQ(read_file(existing), "good data");
  EXPECT_EQ(stat_of(existing).st_ino, inode);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST_F(Install, AFailedCopyLeavesNoTemporaryFile) {
  write(source, std::string(4096, 's'));
  {
    FileSizeLimit limit(1000);
    EXPECT_FALSE(install_if_absent(source, target).has_value());
  }
  EXPECT_EQ(entries(data), 0u);
}

}  // namespace
}  // namespace shell
