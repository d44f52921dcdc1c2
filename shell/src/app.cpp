// The application shell: builder, plugin registry, state and dispatch.
#include "shell/app.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <new>
#include <stdexcept>

#include "shell/paths.hpp"
#include "shell/thread.hpp"

namespace shell {

namespace {

// Address space held back for the moment an allocation fails: released then, so that unwinding
// the failed command (freeing a JSON value allocates) and its rejection still find memory,
// and taken again once the command is answered. Never touched, so it costs no resident memory.
class MemoryReserve {
 public:
  static constexpr std::size_t size = std::size_t{64} << 20;

  static MemoryReserve& instance() {
    static MemoryReserve reserve;
    return reserve;
  }

  // Takes the reserve again when it was given up; false when the memory is not there.
  bool restore() {
    if (block_.load() != nullptr) return true;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return false;
    void* expected = nullptr;
    if (!block_.compare_exchange_strong(expected, block)) ::munmap(block, size);
    return true;
  }

 private:
  MemoryReserve() {
    restore();
    std::set_new_handler(&on_allocation_failure);
  }

  // The allocation that failed still fails: the command is out of memory either way, and the
  // reserve is kept for what the failure itself needs.
  static void on_allocation_failure() {
    if (void* block = instance().block_.exchange(nullptr)) ::munmap(block, size);
    throw std::bad_alloc();
  }

  std::atomic<void*> block_{nullptr};
};

}  // namespace

// One thread with an 8 MiB stack that runs its queued commands in arrival order.
struct App::Worker {
  struct Job {
    Request request;
    std::function<void(Answer)> done;
  };

  Worker(App& app, const char* name) : app(app) {
    MemoryReserve::instance();
    auto started = start_thread(name, large_stack, [this] { loop(); });
    if (!started) throw std::runtime_error(started.error());
    thread = std::move(*started);
  }

  ~Worker() {
    std::deque<Job> left;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      left.swap(jobs);
    }
    ready.notify_all();
    thread.join();
    for (auto& job : left) finish(job, std::unexpected(std::string("the application is closing")));
  }

  void push(Job job) {
    {
      std::lock_guard lock(mutex);
      if (!stopping) {
        jobs.push_back(std::move(job));
        ready.notify_one();
        return;
      }
    }
    finish(job, std::unexpected(std::string("the application is closing")));
  }

  // When handing the answer over fails (out of memory in the transport's callback), the
  // caller is still told, with the rejection every failed command gets.
  static void finish(Job& job, Answer answer) {
    if (!job.done) return;
    try {
      job.done(std::move(answer));
      return;
    } catch (...) {
    }
    try {
      job.done(std::unexpected(std::string("Other")));
    } catch (...) {
      // Nothing is left to answer with.
    }
  }

  void loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      finish(job, app.run_command(job.request));
      job = Job{};
      MemoryReserve::instance().restore();
    }
  }

  App& app;
  Thread thread;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> jobs;
  bool stopping = false;
};

Builder& Builder::plugin(Plugin plugin) {
  std::erase_if(plugins_, [&](const Plugin& p) { return p.name == plugin.name; });
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(voluk::config::AppContext context) {
  try {
    return std::unique_ptr<App>(
        new App(std::move(context), std::move(plugins_), std::move(setup_), std::move(handler_)));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

App::App(voluk::config::AppContext context, std::vector<Plugin> plugins, SetupHook setup,
         CommandHandler handler)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      worker_(std::make_unique<Worker>(*this, "commands")),
      plugin_worker_(std::make_unique<Worker>(*this, "plugins")) {}

App::~App() {
  plugin_worker_.reset();
  worker_.reset();
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : plugins_) names.push_back(p.name);
  return names;
}

std::expected<void, std::string> App::run_setup() {
  std::call_once(setup_once_, [&] {
    try {
      setup_result_ = setup_ ? setup_(*this) : std::expected<void, std::string>{};
    } catch (const std::exception& e) {
      setup_result_ = std::unexpected(std::string(e.what()));
    } catch (...) {
      setup_result_ = std::unexpected(std::string("Other"));
    }
  });
  return setup_result_;
}

void App::dispatch(Request request, std::function<void(Answer)> done) {
  // Plugin commands have a worker of their own, so that a slow query never holds up an eval.
  Worker& worker =
      voluk::config::split_plugin_command(request.command) ? *plugin_worker_ : *worker_;
  worker.push(Worker::Job{std::move(request), std::move(done)});
}

Answer App::call(Request request) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  dispatch(std::move(request), [promise](Answer answer) { promise->set_value(std::move(answer)); });
  try {
    return future.get();
  } catch (...) {
    // The answer was lost on its way (the worker could not hand it over).
    return std::unexpected(std::string("Other"));
  }
}

Answer App::run_command(const Request& request) {
  // The command boundary: no failure of a command, not even running out of memory, escapes
  // into the worker; the page gets "Other".
  try {
    using voluk::config::Admission;
    const auto admission =
        voluk::config::admit(context_.permissions, request.command,
                             {request.window_label, request.webview_label, request.origin});
    if (admission.kind == Admission::NotAllowed) {
      return std::unexpected(voluk::config::not_allowed_text(request.command));
    }
    if (const auto split = voluk::config::split_plugin_command(request.command)) {
      for (auto& plugin : plugins_) {
        if (plugin.name != split->plugin) continue;
        if (auto answer = plugin.invoke(*this, split->command, request.args)) {
          return std::move(*answer);
        }
        return std::unexpected(request.command + " is not available in this application");
      }
      return std::unexpected("plugin " + std::string(split->plugin) + " not found");
    }
    if (handler_) {
      if (auto answer = handler_(*this, request.command, request.args)) return std::move(*answer);
    }
    return std::unexpected("command " + request.command + " not found");
  } catch (...) {
    return std::unexpected(std::string("Other"));
  }
}

std::expected<std::filesystem::path, std::string> App::data_dir() const {
  return user_data_dir(context_.config.identifier);
}

std::expected<std::filesystem::path, std::string> App::resource_dir() const {
  return shell::resource_dir();
}

void App::set_save_dialog(SaveDialog dialog) {
  std::lock_guard lock(dialog_mutex_);
  save_dialog_ = std::move(dialog);
}

std::expected<std::optional<std::filesystem::path>, std::string> App::save_dialog(
    const SaveDialogOptions& options) {
  SaveDialog dialog;
  {
    std::lock_guard lock(dialog_mutex_);
    dialog = save_dialog_;
  }
  if (!dialog) {
    return std::unexpected(
        std::string("no save dialog in this transport: the page saves the file as a download"));
  }
  return dialog(options);
}

void App::admit_path(const std::filesystem::path& path) {
  std::lock_guard lock(dialog_mutex_);
  std::error_code ec;
  admitted_paths_.push_back(std::filesystem::absolute(path, ec).lexically_normal());
}

bool App::path_admitted(const std::filesystem::path& path) const {
  if (path.empty()) return false;
  std::error_code ec;
  const auto normal = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return false;
  std::lock_guard lock(dialog_mutex_);
  return std::find(admitted_paths_.begin(), admitted_paths_.end(), normal) != admitted_paths_.end();
}

}  // namespace shell
