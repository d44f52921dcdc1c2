#pragma once
// The two folders of an application: the per-user data folder of its identifier and the folder
// of its shipped resources (shell/paths.hpp says where each is found).
#include <expected>
#include <filesystem>
#include <string>

namespace shell {

class Folders {
 public:
  explicit Folders(std::string identifier);

  // $XDG_DATA_HOME (or ~/.local/share) joined with the identifier.
  std::expected<std::filesystem::path, std::string> data_dir() const;
  // The folder that holds db/commands.db.
  std::expected<std::filesystem::path, std::string> resource_dir() const;

 private:
  std::string identifier_;
};

}  // namespace shell
