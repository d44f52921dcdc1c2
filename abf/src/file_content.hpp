#pragma once
// A recording's file, read through one descriptor of our own, never mapped: a file truncated
// meanwhile gives fewer bytes, never a fault, as a mapping would.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>

namespace abf {

// A regular file opened for reading, closed with this object.
class FileDescriptor {
 public:
  // Opens without blocking (a named pipe without a writer cannot hold the caller up) and
  // refuses anything but a regular file at once.
  static std::expected<FileDescriptor, std::error_code> open_regular(const std::string& path);

  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int fd() const noexcept { return fd_; }
  std::uint64_t size() const noexcept { return size_; }  // as measured when it was opened

 private:
  FileDescriptor(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Reads [offset, offset + out.size()) into out until it is full, the file ends or a read
// fails: the bytes read, fewer than asked when the file ended early.
std::expected<std::size_t, std::error_code> read_at(const FileDescriptor& file,
                                                    std::span<std::uint8_t> out,
                                                    std::uint64_t offset);

class FileContent {
 public:
  // The file's bytes from the start, `prefix` (already read from it) first, the rest read in
  // parallel pieces; a file that shrinks while it is read gives what was read. std::bad_alloc
  // when its bytes do not fit what the process can still get.
  static std::expected<FileContent, std::error_code> read(const FileDescriptor& file,
                                                          std::span<const std::uint8_t> prefix);

  FileContent(FileContent&& other) noexcept;
  FileContent& operator=(FileContent&& other) noexcept;
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;
  ~FileContent();

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

 private:
  FileContent(std::uint8_t* data, std::size_t capacity) noexcept
      : data_(data), capacity_(capacity) {}
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;  // bytes allocated
  std::size_t size_ = 0;      // bytes read
};

}  // namespace abf
