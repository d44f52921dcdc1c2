#pragma once
// A whole file mapped read-only; the descriptor is closed as soon as the mapping exists.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>

namespace abf {

class MappedFile {
 public:
  static std::expected<MappedFile, std::error_code> open(const std::string& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const noexcept {
    return {static_cast<const std::uint8_t*>(addr_), size_};
  }

 private:
  MappedFile(void* addr, std::size_t size) noexcept : addr_(addr), size_(size) {}
  void release() noexcept;

  void* addr_ = nullptr;  // nullptr for an empty file, which cannot be mapped
  std::size_t size_ = 0;
};

}  // namespace abf
