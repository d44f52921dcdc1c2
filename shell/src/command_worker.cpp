// The command worker: a queue, a thread, and the hand-over of each answer.
#include "shell/command_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "memory/memory.hpp"
#include "shell/memory_reserve.hpp"
#include "shell/thread.hpp"

namespace shell {

namespace {

struct Job {
  Request request;
  CommandWorker::Done done;
};

bool is_other(const Answer& answer) {
  return !answer && answer.error() == support::other_rejection;
}

// Set on the thread that made a batch that failed: the command's handler kept that cause, and
// a hand-over that fails for it is not a second failure.
thread_local bool batch_failed = false;

// When handing the answer over fails (out of memory in the transport's callback), the caller
// is still told, with the rejection every failed command gets, and the cause is kept (unless
// the answer was that rejection already, or a batch failed, whose causes are kept).
void finish(Job& job, Answer answer, support::LastFailure& failures) noexcept {
  if (!job.done) return;
  const bool other = is_other(answer);
  batch_failed = false;
  try {
    job.done(std::move(answer));
    return;
  } catch (...) {
    if (!other && !batch_failed) failures.keep(job.request.command, std::current_exception());
  }
  try {
    job.done(std::unexpected(std::string(support::other_rejection)));
  } catch (...) {
    // Nothing is left to answer with.
  }
}

// After a command, the memory its work freed goes back to the system (the application's state
// does the same for the values an eval let go once its answer reached the page): sweep and
// chart rows are below the allocator's large-block threshold and would otherwise stay in its
// per-thread areas, keeping the peak of the largest command resident. `more` is dropped first,
// with the chart it writes from.
void end_of_answer(AnswerText::More& more) noexcept {
  more = nullptr;
  memory::give_back();
}

// The answer that gives the memory back once it is made: at once when it is whole, after its
// last batch (or the one that failed) when it comes in batches. When even its wrapper cannot
// be allocated, the answer is dropped (its delivery unsaid, so what it changed is put back)
// and the command answers "Other".
Answer giving_back_memory(Answer answer, std::string_view command,
                          support::LastFailure& failures) noexcept {
  if (!answer || !answer->more) {
    AnswerText::More none;
    end_of_answer(none);
    return answer;
  }
  try {
    answer->more = [more = std::move(answer->more)]() mutable {
      std::vector<std::string> batch;
      if (!more) return batch;
      try {
        batch = more();
      } catch (...) {
        batch_failed = true;
        end_of_answer(more);
        throw;
      }
      if (batch.empty()) end_of_answer(more);
      return batch;
    };
  } catch (...) {
    failures.keep(command, std::current_exception());
    answer = std::unexpected(std::string(support::other_rejection));
    AnswerText::More none;
    end_of_answer(none);
  }
  return answer;
}

// Destroying a JSON array or object allocates (its children move to a stack first), so a
// failed allocation there would end the program: the containers are emptied from the deepest
// first, whose children are then scalars or empty, and nothing is allocated.
void empty_without_allocating(Json& root) noexcept {
  while (root.is_structured() && !root.empty()) {
    Json* node = &root;
    for (Json* deeper = node; deeper;) {
      node = deeper;
      deeper = nullptr;
      for (Json& child : *node) {
        if (child.is_structured() && !child.empty()) {
          deeper = &child;
          break;
        }
      }
    }
    node->clear();
  }
}

// The answer of a command queued when the worker closes; "Other" when even its text cannot be
// made.
void finish_closing(Job& job, support::LastFailure& failures) noexcept {
  Answer closing = std::unexpected(std::string(support::other_rejection));
  try {
    closing = std::unexpected(std::string("the application is closing"));
  } catch (...) {
    failures.keep(job.request.command, std::current_exception());
  }
  finish(job, std::move(closing), failures);
}

}  // namespace

struct CommandWorker::Impl {
  Run run;
  std::shared_ptr<support::LastFailure> failures;
  Thread thread;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> jobs;
  bool stopping = false;

  // Nothing here allocates but the command and its hand-over, and their failures are answered:
  // a default Request would (its arguments are an empty JSON object), so the job is optional.
  void loop() noexcept {
    for (;;) {
      std::optional<Job> job;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping) return;
        job.emplace(std::move(jobs.front()));
        jobs.pop_front();
      }
      serve(*job);
      empty_without_allocating(job->request.args);
      job.reset();
      (void)restore_memory_reserve();  // when it is not there, the next failure finds none
    }
  }

  void serve(Job& job) noexcept {
    Answer answer = std::unexpected(std::string(support::other_rejection));
    try {
      answer = run(job.request);
    } catch (...) {
      failures->keep(job.request.command, std::current_exception());
    }
    finish(job, giving_back_memory(std::move(answer), job.request.command, *failures), *failures);
  }
};

std::expected<std::unique_ptr<CommandWorker>, std::string> CommandWorker::start(
    std::string_view name, Run run, std::shared_ptr<support::LastFailure> failures) {
  // Everything is allocated before the thread starts: once it runs, only the destructor may
  // end it.
  auto impl = std::make_unique<Impl>();
  impl->run = std::move(run);
  impl->failures = std::move(failures);
  Impl& state = *impl;
  std::unique_ptr<CommandWorker> worker(new CommandWorker(std::move(impl)));
  auto started = start_thread(name, large_stack, [&state] { state.loop(); });
  if (!started) return std::unexpected(started.error());
  state.thread = std::move(*started);
  return worker;
}

CommandWorker::CommandWorker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CommandWorker::~CommandWorker() {
  std::deque<Job> left;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    left.swap(impl_->jobs);
  }
  impl_->ready.notify_all();
  impl_->thread.join();
  for (auto& job : left) {
    finish_closing(job, *impl_->failures);
    empty_without_allocating(job.request.args);
  }
}

void CommandWorker::push(Request request, Done done) {
  Job job{std::move(request), std::move(done)};
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopping) {
      impl_->jobs.push_back(std::move(job));
      impl_->ready.notify_one();
      return;
    }
  }
  finish_closing(job, *impl_->failures);
  empty_without_allocating(job.request.args);
}

}  // namespace shell
