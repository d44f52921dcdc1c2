#include "shell/paths.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace shell {

namespace fs = std::filesystem;

namespace {

std::string errno_text(std::string_view what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// An open temporary file beside `target`, removed again unless released.
class TempFile {
 public:
  explicit TempFile(const fs::path& target) {
    // Hidden, in the target's folder so that the rename stays on one file system.
    std::string name(1, '.');  // built piecewise: GCC 12 warns falsely on "." + string
    name += target.filename().string();
    name += ".XXXXXX";
    pattern_ = (target.parent_path() / name).string();
    fd_ = ::mkstemp(pattern_.data());
    error_ = fd_ < 0 ? errno : 0;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!released_ && error_ == 0) ::unlink(pattern_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }
  const std::string& path() const { return pattern_; }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      const auto n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Flushes, gives the file ordinary permissions and closes it.
  bool finish() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0666 & ~mask) != 0 || ::fsync(fd_) != 0) {
      error_ = errno;
      return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      error_ = errno;
      return false;
    }
    return true;
  }
  void release() { released_ = true; }

 private:
  std::string pattern_;
  int fd_ = -1;
  int error_ = 0;
  bool released_ = false;
};

}  // namespace

std::expected<fs::path, std::string> user_data_dir(std::string_view identifier) {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / identifier;
  }
  const char* home = std::getenv("HOME");
  if (!home || !fs::path(home).is_absolute()) {
    return std::unexpected(std::string("unable to resolve the user data folder: HOME is not set"));
  }
  return fs::path(home) / ".local" / "share" / identifier;
}

std::expected<fs::path, std::string> resource_dir_for(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  const std::array<fs::path, 4> candidates{dir / ".." / "share" / "voluk", dir / "resources",
                                           dir / ".." / "resources",
                                           dir / ".." / ".." / "resources"};
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (fs::is_directory(candidate / "db", ec)) return fs::weakly_canonical(candidate, ec);
  }
  return std::unexpected("unable to find the resource folder beside " + executable.string());
}

std::expected<fs::path, std::string> resource_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("unable to locate the executable: " + ec.message());
  return resource_dir_for(exe);
}

std::expected<void, std::string> install_if_absent(const fs::path& source, const fs::path& target) {
  struct stat st {};
  // lstat: a link at the target counts as present even when it dangles, so the copy never
  // writes through it.
  if (::lstat(target.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return std::unexpected(errno_text("unable to inspect", target, errno));

  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno_text("unable to open", source, errno));
  std::string data;
  std::array<char, 65536> buffer;
  for (;;) {
    const auto n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(in);
      return std::unexpected(errno_text("unable to read", source, error));
    }
    if (n == 0) break;
    data.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(in);

  TempFile temp(target);
  if (temp.error())
    return std::unexpected(
        errno_text("unable to create a file in", target.parent_path(), temp.error()));
  if (!temp.write_all(data) || !temp.finish()) {
    return std::unexpected(errno_text("unable to write", temp.path(), temp.error()));
  }
  // Never replace what appeared at the target meanwhile.
  if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    int error = errno;
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing target as well.
    if (error == EINVAL) error = ::link(temp.path().c_str(), target.c_str()) == 0 ? 0 : errno;
    if (error == EEXIST) return {};
    if (error != 0) return std::unexpected(errno_text("unable to rename into", target, error));
    return {};  // linked: the temporary name goes with `temp`
  }
  temp.release();
  return {};
}

std::expected<void, std::string> write_file_atomically(const fs::path& target,
                                                       std::string_view contents) {
  TempFile temp(target);
  if (temp.error())
    return std::unexpected(
        errno_text("unable to create a file in", target.parent_path(), temp.error()));
  if (!temp.write_all(contents) || !temp.finish()) {
    return std::unexpected(errno_text("unable to write", target, temp.error()));
  }
  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    return std::unexpected(errno_text("unable to replace", target, errno));
  }
  temp.release();
  return {};
}

}  // namespace shell
