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

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

struct Piece {
  std::size_t got = 0;  // bytes read; fewer than asked when the file ended early
  int error = 0;
};

// Reads [offset, offset + length) of the file into out until it is full, the file ends or a
// read fails.
Piece read_piece(int fd, std::uint8_t* out, std::size_t offset, std::size_t length) {
  Piece p;
  while (p.got < length) {
    const ssize_t n = ::pread(fd, out + p.got, length - p.got, static_cast<off_t>(offset + p.got));
    if (n > 0) {
      p.got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      p.error = errno;
      break;
    }
  }
  return p;
}

}  // namespace

std::expected<FileContent, std::error_code> FileContent::read(const std::string& path) {
  const auto fail = [](int err) {
    return std::unexpected(std::error_code(err, std::generic_category()));
  };
  // Non-blocking, so that a named pipe or a device without a writer cannot hold the command up
  // at open(); anything but a regular file is refused below.
  Descriptor d{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (d.fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(d.fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(ENODEV);
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) return FileContent(nullptr, 0);
  ::posix_fadvise(d.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // Bytes that do not fit what the process can still get are std::bad_alloc, as every large
  // allocation, not an error of the file: a folder must not be answered without this file.
  FileContent content(static_cast<std::uint8_t*>(memory::large_block_allocate(size)), size);
  const std::size_t pieces = (size + piece_bytes - 1) / piece_bytes;
  std::vector<Piece> read(pieces);
  tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t i) {
    const std::size_t offset = i * piece_bytes;
    read[i] =
        read_piece(d.fd, content.data_ + offset, offset, std::min(piece_bytes, size - offset));
  });
  // The content is the unbroken run of bytes from the start: after a piece that came up short
  // (the file was cut meanwhile) nothing counts, whatever later pieces found.
  for (std::size_t i = 0; i < pieces; ++i) {
    if (read[i].error != 0) return fail(read[i].error);
    content.size_ += read[i].got;
    if (read[i].got < std::min(piece_bytes, size - i * piece_bytes)) break;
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
