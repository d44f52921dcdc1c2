// Reading a whole file in parallel pieces into one large block.
#include "file_content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "memory/large_block.hpp"

namespace abf {

namespace {

// Pieces read at once: several readers keep the copy out of the page cache at memory speed.
constexpr std::size_t piece_bytes = std::size_t{8} << 20;

struct Piece {
  std::size_t got = 0;  // bytes read; fewer than asked when the file ended early
  int error = 0;
};

}  // namespace

std::expected<FileDescriptor, std::error_code> FileDescriptor::open_regular(
    const std::string& path) {
  const auto fail = [](int err) {
    return std::unexpected(std::error_code(err, std::generic_category()));
  };
  FileDescriptor d(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY), 0);
  if (d.fd_ < 0) return fail(errno);
  struct stat st {};
  if (::fstat(d.fd_, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(ENODEV);
  d.size_ = static_cast<std::uint64_t>(st.st_size);
  return d;
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::error_code> read_at(const FileDescriptor& file,
                                                    std::span<std::uint8_t> out,
                                                    std::uint64_t offset) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n =
        ::pread(file.fd(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
  }
  return got;
}

std::expected<FileContent, std::error_code> FileContent::read(
    const FileDescriptor& file, std::span<const std::uint8_t> prefix) {
  const auto size = static_cast<std::size_t>(file.size());
  if (size == 0) return FileContent(nullptr, 0);
  prefix = prefix.first(std::min(prefix.size(), size));
  ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // Bytes that do not fit what the process can still get are std::bad_alloc, as every large
  // allocation, not an error of the file: a folder must not be answered without this file.
  FileContent content(static_cast<std::uint8_t*>(memory::large_block_allocate(size)), size);
  std::copy(prefix.begin(), prefix.end(), content.data_);
  const std::size_t first = prefix.size();
  const std::size_t pieces = (size - first + piece_bytes - 1) / piece_bytes;
  std::vector<Piece> read(pieces);
  tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t i) {
    const std::size_t offset = first + i * piece_bytes;
    const auto got = read_at(
        file, std::span(content.data_ + offset, std::min(piece_bytes, size - offset)), offset);
    read[i] = got ? Piece{*got, 0} : Piece{0, got.error().value()};
  });
  // The content is the unbroken run of bytes from the start: after a piece that came up short
  // (the file was cut meanwhile) nothing counts, whatever later pieces found.
  content.size_ = first;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (read[i].error != 0)
      return std::unexpected(std::error_code(read[i].error, std::generic_category()));
    content.size_ += read[i].got;
    if (read[i].got < std::min(piece_bytes, size - first - i * piece_bytes)) break;
  }
  return content;
}

FileContent::FileContent(FileContent&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

FileContent& FileContent::operator=(FileContent&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

FileContent::~FileContent() {
  release();
}

void FileContent::release() noexcept {
  if (data_ != nullptr) memory::large_block_free(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
  size_ = 0;
}

}  // namespace abf
