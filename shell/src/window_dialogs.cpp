// The save dialogs of the desktop window: a job per dialog, handed to the GTK thread and
// answered once, by the user or by the window's closing.
#include "window_dialogs.hpp"

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

namespace fs = std::filesystem;

namespace {

using DialogResult = std::expected<std::optional<fs::path>, std::string>;

// One text for each case where the window is gone: close() ran before the request, before the GTK
// thread got to show the dialog, or while the dialog was open.
DialogResult window_closed() {
  return std::unexpected(std::string("the window is closed"));
}

// One save dialog asked for by the worker and shown on the GTK thread.
struct DialogJob {
  SaveDialogOptions options;
  std::promise<DialogResult> promise;
  // Several paths may answer one job: the response, the destroy that always follows it, and
  // close(). The first exchange wins and later results are dropped, so set_value runs at most once
  // on the promise.
  std::atomic<bool> done{false};
  void fulfil(DialogResult result) {
    if (!done.exchange(true)) promise.set_value(std::move(result));
  }
};

}  // namespace

// The dialogs waiting for an answer, and whether the window they are shown over is still there.
struct DialogRegistry {
  std::mutex mutex;
  bool open = true;
  GtkWindow* parent = nullptr;  // read on the GTK thread only
  // Weak, so a job that its waiter has answered and released is not kept alive here. Expired
  // entries are pruned on each new request.
  std::vector<std::weak_ptr<DialogJob>> jobs;
};

namespace {

using Shown = std::pair<std::shared_ptr<DialogRegistry>, std::shared_ptr<DialogJob>>;

// Runs on the GTK thread. Any response but accept, or an accept with no filename, answers an empty
// optional, meaning "no path chosen". Destroying the dialog then fires "destroy", whose fulfil is
// ignored because the job is already done.
void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& job = *static_cast<std::shared_ptr<DialogJob>*>(data);
  std::optional<fs::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = fs::path(name);
      g_free(name);
    }
  }
  job->fulfil(chosen);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Answers "no path" when the dialog goes without a response, for example with its parent under
// destroy_with_parent, so the waiting thread does not block forever.
void on_dialog_destroy(GtkWidget*, gpointer data) {
  (*static_cast<std::shared_ptr<DialogJob>*>(data))->fulfil(std::optional<fs::path>{});
}

// Each connection owns a heap copy of the job's shared_ptr. GLib frees it when the connection is
// dropped, so the job lives while either handler can still run.
void free_job(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<DialogJob>*>(data);
}

// Takes ownership of the pair that save_dialog allocated. close() runs on this same thread, so a
// window closed after the request was queued is seen here and answered at once.
gboolean show_dialog(gpointer data) {
  std::unique_ptr<Shown> args(static_cast<Shown*>(data));
  auto& [registry, job] = *args;
  if (!registry->open || !registry->parent) {
    job->fulfil(window_closed());
    return G_SOURCE_REMOVE;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Save File", registry->parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Each filter becomes one named entry with one glob per extension. For example, extensions
  // {"png","jpg"} add "*.png" and "*.jpg".
  for (const auto& filter : job->options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
  }
  // "/tmp/out.csv" opens in /tmp with "out.csv" typed in. If the folder does not exist, the
  // chooser keeps its own folder but still proposes the name.
  const fs::path proposed(job->options.default_path);
  if (proposed.has_parent_path() && fs::is_directory(proposed.parent_path())) {
    gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
  }
  if (proposed.has_filename()) {
    gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
  }
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_dialog_response),
                        new std::shared_ptr<DialogJob>(job), free_job, GConnectFlags{});
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_dialog_destroy),
                        new std::shared_ptr<DialogJob>(job), free_job, GConnectFlags{});
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

}  // namespace

WindowDialogs::WindowDialogs(GtkWindow* parent) : registry_(std::make_shared<DialogRegistry>()) {
  registry_->parent = parent;
}

// The callable holds the registry rather than this object, so it may run after the WindowDialogs
// is gone. It blocks its caller until an answer that only the GTK thread can produce, so it must
// not be called on that thread.
SaveDialog WindowDialogs::save_dialog() const {
  return [registry = registry_](const SaveDialogOptions& options) -> DialogResult {
    auto job = std::make_shared<DialogJob>();
    job->options = options;
    auto answer = job->promise.get_future();
    {
      std::lock_guard lock(registry->mutex);
      // Checked under the lock that close() takes. A job is therefore either refused here or
      // listed and later answered by close(); it cannot slip between the two.
      if (!registry->open) return window_closed();
      std::erase_if(registry->jobs, [](const auto& weak) { return weak.expired(); });
      registry->jobs.push_back(job);
    }
    g_idle_add(show_dialog, new Shown(registry, job));
    return answer.get();
  };
}

// Sets open under the lock, so later requests refuse at once. Every listed job still alive gets
// the closed text here, and a dialog still on screen that later answers is ignored.
void WindowDialogs::close() {
  std::lock_guard lock(registry_->mutex);
  registry_->open = false;
  registry_->parent = nullptr;
  for (auto& weak : registry_->jobs) {
    if (auto job = weak.lock()) job->fulfil(window_closed());
  }
  registry_->jobs.clear();
}

}  // namespace shell
