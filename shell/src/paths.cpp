// Where the program's files live: user data and resource folders.
#include "shell/paths.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "support/unique_fd.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

std::string errno_text(std::string_view what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Writes all of `data` at `offset`; false with errno set on failure.
[[nodiscard]] bool write_at(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const auto n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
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
    fd_.reset(::mkstemp(pattern_.data()));
    error_ = fd_ ? 0 : errno;
    created_ = static_cast<bool>(fd_);
  }
  ~TempFile() {
    fd_.reset();
    // Every failure after the file was made, a failed write included, takes the file away.
    if (created_ && !released_) ::unlink(pattern_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int error() const { return error_; }
  const std::string& path() const { return pattern_; }

  [[nodiscard]] bool write_all(std::string_view data) {
    if (!write_at(fd_.get(), data, 0)) {
      error_ = errno;
      return false;
    }
    return true;
  }
  // Flushes, gives the file `mode` (ordinary permissions when none) and closes it.
  [[nodiscard]] bool finish(std::optional<mode_t> mode = std::nullopt) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_.get(), mode.value_or(0666 & ~mask)) != 0 || ::fsync(fd_.get()) != 0) {
      error_ = errno;
      return false;
    }
    error_ = fd_.close();
    return error_ == 0;
  }
  void release() { released_ = true; }

 private:
  std::string pattern_;
  support::UniqueFd fd_;
  int error_ = 0;
  bool created_ = false;
  bool released_ = false;
};

// An existing file larger than this is replaced through a new file instead of being
// rewritten in place, because its old bytes are kept in memory until the write succeeds.
constexpr off_t max_in_place_size = off_t{64} << 20;

// `path` with every symbolic link in its last component followed: the file a link names is
// the one saved. A dangling link names the file to create.
std::expected<fs::path, std::string> follow_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) return std::unexpected("unable to resolve " + path.string() + ": " + ec.message());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(errno_text("unable to resolve", path, ELOOP));
}

// A new file: written under a temporary name beside the target, then renamed into place, so
// that nothing half-written ever carries the target's name.
std::expected<void, std::string> write_through_rename(const fs::path& target,
                                                      std::string_view contents,
                                                      std::optional<mode_t> mode) {
  TempFile temp(target);
  if (temp.error())
    return std::unexpected(
        errno_text("unable to create a file in", target.parent_path(), temp.error()));
  if (!temp.write_all(contents) || !temp.finish(mode)) {
    return std::unexpected(errno_text("unable to write", target, temp.error()));
  }
  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    return std::unexpected(errno_text("unable to replace", target, errno));
  }
  temp.release();
  return {};
}

// An existing file rewritten through its own descriptor, so that it keeps its inode, its
// mode, its owner and every hard link. The old bytes stay in memory until the new ones are
// on disk and are written back when any step fails.
std::expected<void, std::string> write_in_place(support::UniqueFd& file, const fs::path& target,
                                                std::string_view contents, off_t size) {
  std::string old(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < old.size()) {
    const auto n = ::pread(file.get(), old.data() + got, old.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("unable to read", target, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  old.resize(got);

  // Reserve the blocks first: a full disk or an exhausted quota then refuses before a byte
  // of the file changes. File systems without reservation go on and rely on the restore.
  if (contents.size() > old.size() &&
      ::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(contents.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    const int error = errno;
    (void)::ftruncate(file.get(), static_cast<off_t>(old.size()));  // frees what was reserved
    return std::unexpected(errno_text("unable to write", target, error));
  }
  if (!write_at(file.get(), contents, 0) ||
      ::ftruncate(file.get(), static_cast<off_t>(contents.size())) != 0 ||
      ::fsync(file.get()) != 0) {
    const int error = errno;
    const bool restored = write_at(file.get(), old, 0) &&
                          ::ftruncate(file.get(), static_cast<off_t>(old.size())) == 0 &&
                          ::fsync(file.get()) == 0;
    return std::unexpected(errno_text("unable to write", target, error) +
                           (restored ? " (the file keeps its old content)"
                                     : " (its old content could not be restored)"));
  }
  if (const int error = file.close(); error != 0) {
    return std::unexpected(errno_text("unable to write", target, error));
  }
  return {};
}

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
  // A candidate that is simply not there is passed over; any other failure to look at one
  // is named in the error, so that a folder the program may not read is not taken for none.
  std::string causes;
  for (const auto& candidate : candidates) {
    const fs::path db = candidate / "db";
    struct stat st {};
    if (::stat(db.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) {
        causes += (causes.empty() ? " (" : "; ") + errno_text("unable to inspect", db, errno);
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    std::error_code ec;
    auto found = fs::weakly_canonical(candidate, ec);
    if (ec) return std::unexpected("unable to resolve " + candidate.string() + ": " + ec.message());
    return found;
  }
  if (!causes.empty()) causes += ")";
  return std::unexpected("unable to find the resource folder beside " + executable.string() +
                         causes);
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

  const support::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(errno_text("unable to open", source, errno));
  std::string data;
  std::array<char, 65536> buffer;
  for (;;) {
    const auto n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("unable to read", source, errno));
    if (n == 0) break;
    data.append(buffer.data(), static_cast<std::size_t>(n));
  }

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

std::expected<void, std::string> save_file(const fs::path& target, std::string_view contents) {
  const auto resolved = follow_links(target);
  if (!resolved) return std::unexpected(resolved.error());
  // O_NOFOLLOW: a link put in place after the links were followed is refused, not written
  // through; O_NONBLOCK: a named pipe never stalls the open.
  support::UniqueFd file(::open(resolved->c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return write_through_rename(*resolved, contents, std::nullopt);
    return std::unexpected(errno_text("unable to open", *resolved, errno));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    return std::unexpected(errno_text("unable to inspect", *resolved, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected("unable to write " + resolved->string() + ": not a regular file");
  }
  if (st.st_size > max_in_place_size) {
    return write_through_rename(*resolved, contents, st.st_mode & 07777);
  }
  return write_in_place(file, *resolved, contents, st.st_size);
}

}  // namespace shell
