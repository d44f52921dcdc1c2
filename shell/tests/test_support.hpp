#pragma once
// Helpers for the shell's tests: temporary folders, environment overrides, small asset tables.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/app.hpp"

namespace shell::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets) one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Lowers this process's file size limit for the life of the object, so that writes past it
// fail (EFBIG) the way they fail on a full disk; SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long old_soft_;
  void (*old_handler_)(int);
};

// A page table made in the test: every file compressed with Brotli, sorted by path.
class AssetTable {
 public:
  // `raw` entries are stored as given (for streams that must not decode).
  explicit AssetTable(const std::map<std::string, std::string>& files,
                      const std::map<std::string, std::string>& raw = {});
  AssetTable(const AssetTable&) = delete;  // entries point into this object
  AssetTable& operator=(const AssetTable&) = delete;
  std::span<const voluk::config::EmbeddedAsset> span() const { return entries_; }

 private:
  std::vector<std::vector<unsigned char>> streams_;
  std::vector<std::string> paths_;
  std::vector<voluk::config::EmbeddedAsset> entries_;
};

std::vector<unsigned char> brotli_compress(const std::string& bytes);

voluk::config::AppContext test_context(std::span<const voluk::config::EmbeddedAsset> assets = {});

std::unique_ptr<App> build(Builder& builder,
                           std::span<const voluk::config::EmbeddedAsset> assets = {});

}  // namespace shell::test
