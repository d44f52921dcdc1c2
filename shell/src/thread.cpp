// Starting and joining threads with a stack of a chosen size (POSIX threads underneath).
#include "shell/thread.hpp"

#include <pthread.h>

#include <cstring>

#include "support/check.hpp"

namespace shell {

struct Thread::Handle {
  pthread_t id{};
  std::exception_ptr failure;  // written by the thread, read after the join
};

namespace {

// What the new thread owns: its body and where its failure goes (the handle outlives the
// thread, since the handle's owner joins before letting it go).
struct Task {
  std::function<void()> body;
  std::exception_ptr* failure = nullptr;
};

void* run_body(void* arg) {
  const std::unique_ptr<Task> task(static_cast<Task*>(arg));
  try {
    task->body();
  } catch (...) {
    // Nothing on this thread could take the failure: it waits for whoever joins.
    *task->failure = std::current_exception();
  }
  return nullptr;
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  if (bytes % mib == 0) return std::to_string(bytes / mib) + "MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

Thread::Thread() = default;
Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = std::move(other.handle_);
    failure_ = std::move(other.failure_);
  }
  return *this;
}

Thread::~Thread() {
  join();
}

void Thread::join() {
  if (!handle_) return;
  const int error = pthread_join(handle_->id, nullptr);
  VOLUK_CHECK(error == 0, "a started thread is joined once, never by itself");
  failure_ = std::move(handle_->failure);
  handle_.reset();
}

std::expected<Thread, std::string> start_thread(std::string_view name, std::size_t stack_size,
                                                std::function<void()> body) {
  auto handle = std::make_unique<Thread::Handle>();
  auto task = std::make_unique<Task>(Task{std::move(body), &handle->failure});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, stack_size);
  if (error == 0) error = pthread_create(&handle->id, &attr, &run_body, task.get());
  pthread_attr_destroy(&attr);
  if (error != 0) {
    return std::unexpected("unable to create thread with " + size_text(stack_size) +
                           " stack: " + std::strerror(error));
  }
  task.release();  // the thread owns it now
  const std::string short_name(name.substr(0, 15));
  pthread_setname_np(handle->id, short_name.c_str());
  Thread thread;
  thread.handle_ = std::move(handle);
  return thread;
}

}  // namespace shell
