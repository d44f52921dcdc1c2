// The save dialog's host: the transport's dialog and the admitted paths, behind one lock.
#include "shell/save_dialog.hpp"

#include <algorithm>
#include <mutex>

namespace shell {

namespace fs = std::filesystem;

namespace {

// The form in which admitted paths are compared: absolute, without "." parts. Collapsing
// "a/.." as text would be wrong where "a" is a link: "dir/link/../x" is then not "dir/x".
std::optional<fs::path> admission_form(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  fs::path form = absolute.root_path();
  for (const auto& part : absolute.relative_path()) {
    if (part != ".") form /= part;
  }
  return form;
}

}  // namespace

struct SaveDialogHost::Impl {
  mutable std::mutex mutex;
  SaveDialog dialog;
  std::vector<fs::path> admitted;
};

SaveDialogHost::SaveDialogHost() : impl_(std::make_unique<Impl>()) {}
SaveDialogHost::~SaveDialogHost() = default;

void SaveDialogHost::set(SaveDialog dialog) {
  std::lock_guard lock(impl_->mutex);
  impl_->dialog = std::move(dialog);
}

std::expected<std::optional<fs::path>, std::string> SaveDialogHost::ask(
    const SaveDialogOptions& options) {
  SaveDialog dialog;
  {
    std::lock_guard lock(impl_->mutex);
    dialog = impl_->dialog;
  }
  if (!dialog) {
    return std::unexpected(
        std::string("no save dialog in this transport: the page saves the file as a download"));
  }
  auto chosen = dialog(options);
  if (chosen && *chosen) {
    if (auto form = admission_form(**chosen)) {
      std::lock_guard lock(impl_->mutex);
      impl_->admitted.push_back(std::move(*form));
    }
  }
  return chosen;
}

bool SaveDialogHost::admitted(const fs::path& path) const {
  const auto form = admission_form(path);
  if (!form) return false;
  std::lock_guard lock(impl_->mutex);
  return std::ranges::find(impl_->admitted, *form) != impl_->admitted.end();
}

}  // namespace shell
