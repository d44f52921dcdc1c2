// Plugin arguments arrive from the page: no shape or value of them may crash a plugin.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace {

namespace fs = std::filesystem;

// Every file the plugins reach lives in one temporary folder: the data folder with a small
// database, and the one path the save dialog answers.
struct Fixture {
  fs::path dir;
  std::unique_ptr<shell::App> app;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "plugin-args-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) __builtin_trap();
    dir = pattern;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    const fs::path data = dir / voluk::config::identifier;
    fs::create_directories(data);
    sqlite3* db = nullptr;
    if (sqlite3_open((data / "commands.db").c_str(), &db) != SQLITE_OK) __builtin_trap();
    sqlite3_exec(db,
                 "CREATE TABLE COMMANDS (name TEXT, code TEXT, explanation TEXT);"
                 "INSERT INTO COMMANDS VALUES ('Open', 'ds<a.abf>', 'loads');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);

    auto context = voluk::config::create_app_context(voluk::config::AssetRecord{});
    if (!context) __builtin_trap();
    shell::Builder builder;
    builder.plugin(shell::sql_plugin()).plugin(shell::fs_plugin()).plugin(shell::dialog_plugin());
    auto built = builder.build(std::move(*context));
    if (!built) __builtin_trap();
    app = std::move(*built);
    const fs::path saved = dir / "saved.csv";
    app->set_save_dialog(
        [saved](const shell::SaveDialogOptions&)
            -> std::expected<std::optional<fs::path>, std::string> { return saved; });
    // Loaded once so that selects reach SQLite.
    (void)app->call({"plugin:sql|load", {{"db", "sqlite:commands.db"}}});
  }
  ~Fixture() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Nesting deeper than this is refused before any command runs, by the transport.
bool too_deep(std::string_view text) {
  int depth = 0;
  for (const char c : text) {
    if (c == '[' || c == '{') ++depth;
    if (depth > 200) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  static constexpr const char* commands[] = {"plugin:sql|load", "plugin:sql|select",
                                             "plugin:dialog|save", "plugin:fs|write_text_file"};
  const char* command = commands[data[0] % 4];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (too_deep(text)) return 0;
  // The input is the arguments as JSON, or else a bare text in place of them.
  shell::Json args = shell::Json::parse(text, nullptr, false);
  if (args.is_discarded()) args = std::string(text);
  const auto answer = fixture.app->call({command, std::move(args)});
  if (!answer && answer.error().empty()) __builtin_trap();
  return 0;
}
