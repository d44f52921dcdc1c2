#pragma once
// The save dialog of the running transport, and the paths it returned in this run: the only
// ones the file plugin writes.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct SaveDialogOptions {
  std::string default_path;  // proposed file name, may be empty
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};
// The chosen path, nullopt when the user cancelled, or an error text.
using SaveDialog = std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
    const SaveDialogOptions&)>;

class SaveDialogHost {
 public:
  SaveDialogHost();
  ~SaveDialogHost();
  SaveDialogHost(const SaveDialogHost&) = delete;
  SaveDialogHost& operator=(const SaveDialogHost&) = delete;

  // The transport's dialog; an empty one: the transport has none (any more).
  void set(SaveDialog dialog);
  // Shows the dialog and admits the path chosen; without a dialog, the refusal text. Other
  // threads may use the host while the dialog is open.
  std::expected<std::optional<std::filesystem::path>, std::string> ask(
      const SaveDialogOptions& options);
  // Whether `path` names a path the dialog returned: relative paths are taken from the
  // working folder and "." parts are skipped, but ".." is compared as written, since what it
  // leads to depends on the links on the way.
  bool admitted(const std::filesystem::path& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
