// Helpers of the shell tests: temporary folders, environment, asset tables, file-size limits.
#include "test_support.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

namespace shell::test {

// Creates a fresh folder under the system temp directory: mkdtemp replaces the trailing XXXXXX in
// place with a unique suffix, and a failure throws rather than leaving an empty path.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "voluk-shell-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Owner permissions are added back first so that remove_all can enter folders a test made
// unreadable; errors land in `ec`, so the destructor never throws.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// The old value is saved before anything is changed, so the destructor can put it back; an empty
// `value` unsets the variable.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// A variable that did not exist before is unset again rather than left set to an empty string.
ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::vector<unsigned char> brotli_compress(const std::string& bytes) {
  // The buffer holds Brotli's worst-case output size plus 16 bytes; `size` goes in as that
  // capacity and comes back as the bytes written, which the resize keeps.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

AssetTable::AssetTable(const std::map<std::string, std::string>& files,
                       const std::map<std::string, std::string>& raw) {
  std::map<std::string, std::vector<unsigned char>> all;
  for (const auto& [path, bytes] : files) all[path] = brotli_compress(bytes);
  // Raw entries go in after compressed ones, so a path present in both maps keeps its raw bytes.
  for (const auto& [path, bytes] : raw) all[path] = {bytes.begin(), bytes.end()};
  // The map iterates in path order, which is what sorts the table.
  for (auto& [path, stream] : all) {
    paths_.push_back(path);
    streams_.push_back(std::move(stream));
  }
  // Entries are made only once both vectors are full, so no later growth can move the storage they
  // point into.
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    entries_.push_back({paths_[i], streams_[i]});
  }
}

// SIGXFSZ is ignored before the limit drops, so a write past it returns EFBIG instead of ending
// the process; only the soft limit changes.
FileSizeLimit::FileSizeLimit(unsigned long bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  old_soft_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  // The limit is read again so the hard limit stays as it now is and only the soft one is
  // restored.
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_soft_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // The old handler is restored last, after the original limit is back.
  std::signal(SIGXFSZ, old_handler_);
}

voluk::config::AppContext test_context(std::span<const voluk::config::EmbeddedAsset> assets) {
  auto context = voluk::config::create_app_context(voluk::config::AssetRecord{assets});
  // A failed context throws, which fails the test at once instead of going on with no context.
  if (!context) throw std::runtime_error("context failed");
  return std::move(*context);
}

std::unique_ptr<App> build(Builder& builder, std::span<const voluk::config::EmbeddedAsset> assets) {
  auto app = builder.build(test_context(assets));
  // The builder's error text becomes the exception message.
  if (!app) throw std::runtime_error(app.error());
  return std::move(*app);
}

}  // namespace shell::test
