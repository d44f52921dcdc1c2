#pragma once
// A whole file read into memory of our own: a file truncated meanwhile gives fewer bytes, never
// a fault, as a mapping would.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>

namespace abf {

class FileContent {
 public:
  // Reads the regular file at path; a file that shrinks while it is read gives what was read.
  // std::bad_alloc when its bytes do not fit what the process can still get.
  static std::expected<FileContent, std::error_code> read(const std::string& path);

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
