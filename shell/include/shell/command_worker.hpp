#pragma once
// One thread with an 8 MiB stack that runs queued commands one at a time, in arrival order.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace shell {

class CommandWorker {
 public:
  // What runs a command; a failure that it throws answers "Other".
  using Run = std::function<Answer(const Request&)>;
  using Done = std::function<void(Answer)>;

  // The started worker, its thread named `name`; an error when the thread cannot be started.
  // A command that answers "Other" for a failure of the worker's own keeps its cause in
  // `failures`.
  static std::expected<std::unique_ptr<CommandWorker>, std::string> start(
      std::string_view name, Run run, std::shared_ptr<support::LastFailure> failures);
  // Waits for the command that runs now; those still queued are answered "the application is
  // closing".
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues a command; `done` gets its answer on the worker's thread, or on the caller's when
  // the worker is closing. When handing the answer over fails, `done` is called once more with
  // "Other". Out of memory for the queue, it throws std::bad_alloc and `done` is never called.
  // No failure ends the worker's thread: the command at hand answers "Other" and the next one
  // is served.
  void push(Request request, Done done);

 private:
  struct Impl;
  explicit CommandWorker(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
