// The application's folders, resolved on each call (the environment may change meanwhile).
#include "shell/folders.hpp"

#include "shell/paths.hpp"

namespace shell {

Folders::Folders(std::string identifier) : identifier_(std::move(identifier)) {}

std::expected<std::filesystem::path, std::string> Folders::data_dir() const {
  return user_data_dir(identifier_);
}

std::expected<std::filesystem::path, std::string> Folders::resource_dir() const {
  return shell::resource_dir();
}

}  // namespace shell
