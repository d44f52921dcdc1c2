#pragma once
// Where the program's files live: the per-user data folder and the shipped resource folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// $XDG_DATA_HOME when it is set to an absolute path, otherwise $HOME/.local/share; joined
// with `identifier`. An error when neither can be resolved.
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_data_dir(
    std::string_view identifier);

// The folder beside the executable that holds "db/commands.db": "<prefix>/share/voluk" for an
// installed program (executable in "<prefix>/bin"), "<build>/resources" in the build tree.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resource_dir();
// The same search, starting from the folder of a given executable. A candidate that cannot
// be looked at for another reason than its absence is named in the error with the system's
// reason.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resource_dir_for(
    const std::filesystem::path& executable);

// Copies `source` to `target` unless something (a file, a folder, a link even when it dangles)
// is already there. The copy goes through a temporary file in the target's folder and a
// rename, so a failed copy never leaves a partial target behind.
[[nodiscard]] std::expected<void, std::string> install_if_absent(
    const std::filesystem::path& source, const std::filesystem::path& target);

// Saves `contents` as `target`, the way a user expects of a save. A symbolic link's file gets
// the text. An existing regular file is rewritten in place and keeps its inode, mode, owner
// and hard links; when the write fails its old content is put back. A new file is written
// under a temporary name in the same folder and renamed into place. No temporary file is
// left behind on any failure; anything but a regular file is refused.
[[nodiscard]] std::expected<void, std::string> save_file(const std::filesystem::path& target,
                                                         std::string_view contents);

}  // namespace shell
