// Tests of the save dialog's host: which paths a dialog's answer admits for writing.
#include "shell/save_dialog.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using Chosen = std::expected<std::optional<fs::path>, std::string>;

TEST(SaveDialogHost, AdmitsThePathsTheDialogReturnedAndNoOther) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "deep" / "er");
  fs::create_directory_symlink(dir / "deep" / "er", dir / "link");

  SaveDialogHost host;
  EXPECT_EQ(host.ask({}).error(),
            "no save dialog in this transport: the page saves the file as a download");
  Chosen next;
  host.set([&](const SaveDialogOptions&) { return next; });
  next = std::nullopt;  // cancelled
  ASSERT_TRUE(host.ask({}).has_value());
  next = std::unexpected(std::string("the window is closed"));
  ASSERT_FALSE(host.ask({}).has_value());
  EXPECT_FALSE(host.admitted(dir / "Means.csv"));

  for (const fs::path& chosen :
       {dir / "Means.csv", dir / "deep" / ".." / "up.csv", fs::path("rel.csv")}) {
    next = chosen;
    const auto answer = host.ask({});
    ASSERT_TRUE(answer.has_value() && *answer == chosen) << chosen;
  }
  host.set(nullptr);  // the transport's dialog is gone; what it admitted stays admitted

  struct Case {
    fs::path path;
    bool admitted;
  };
  const Case cases[] = {
      {dir / "Means.csv", true},
      {dir / "." / "Means.csv", true},
      {fs::path(dir.string() + "//Means.csv"), true},
      {fs::current_path() / "rel.csv", true},
      {fs::path("./rel.csv"), true},
      // ".." is compared as written: through the link, "link/.." is dir/deep, not dir.
      {dir / "link" / ".." / "Means.csv", false},
      {dir / "deep" / ".." / "up.csv", true},
      {dir / "up.csv", false},
      {dir / "means.csv", false},
      {fs::path(dir.string() + "/Means.csv/"), false},
      {dir / "other.csv", false},
      {fs::path(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host.admitted(c.path), c.admitted) << c.path;
  }
}

}  // namespace
}  // namespace shell
