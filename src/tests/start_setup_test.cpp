// setup on a first start and on later ones: the per-user folder and its copy of commands.db.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/app_config.hpp"
#include "voluk/app_state.hpp"
#include "voluk/lib.hpp"

namespace voluk {
namespace {

namespace fs = std::filesystem;

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("voluk-setup-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    data_ = home_ / std::string(config::identifier);
  }
  void TearDown() override {
    ::chmod(home_.c_str(), 0700);
    fs::remove_all(home_);
  }
  std::expected<void, std::string> start() {
    auto context = config::create_app_context(config::embedded_asset_record());
    EXPECT_TRUE(context.has_value());
    auto app = make_builder().build(std::move(*context));
    EXPECT_TRUE(app.has_value());
    auto result = (*app)->run_setup();
    state_registered_ = (*app)->state<AppState>() != nullptr;
    return result;
  }

  fs::path home_;
  fs::path data_;
  bool state_registered_ = false;
};

TEST_F(Setup, FirstStartCopiesTheDatabaseLaterStartsKeepIt) {
  ASSERT_TRUE(start().has_value());
  EXPECT_TRUE(state_registered_);
  ASSERT_TRUE(fs::is_regular_file(data_ / "commands.db"));
  EXPECT_GT(fs::file_size(data_ / "commands.db"), 0u);

  std::ofstream(data_ / "commands.db") << "changed by the user";
  ASSERT_TRUE(start().has_value());
  std::ifstream in(data_ / "commands.db");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "changed by the user");
}

TEST_F(Setup, AnythingAlreadyThereIsKept) {
  fs::create_directories(data_ / "commands.db");  // a folder of that name
  EXPECT_TRUE(start().has_value());
  EXPECT_TRUE(fs::is_directory(data_ / "commands.db"));

  fs::remove_all(data_ / "commands.db");
  fs::create_symlink(home_ / "nowhere", data_ / "commands.db");  // a dangling link
  EXPECT_TRUE(start().has_value());
  EXPECT_FALSE(fs::exists(home_ / "nowhere"));  // never written through the link
}

TEST_F(Setup, AnUncreatableFolderFails) {
  if (::geteuid() == 0) {
    // root writes through permissions; a file in the folder's place makes it uncreatable.
    std::ofstream(data_) << "";
  } else {
    ::chmod(home_.c_str(), 0500);
  }
  EXPECT_FALSE(start().has_value());
}

}  // namespace
}  // namespace voluk
