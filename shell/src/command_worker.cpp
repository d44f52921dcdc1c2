// The command worker: a queue, a thread, and the hand-over of each answer.
#include "shell/command_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "memory/memory.hpp"
#include "shell/memory_reserve.hpp"
#include "shell/thread.hpp"

namespace shell {

namespace {

struct Job {
  Request request;
  CommandWorker::Done done;
};

// When handing the answer over fails (out of memory in the transport's callback), the caller
// is still told, with the rejection every failed command gets.
void finish(Job& job, Answer answer) {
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
// last batch (or the one that failed) when it comes in batches.
Answer giving_back_memory(Answer answer) {
  if (!answer || !answer->more) {
    AnswerText::More none;
    end_of_answer(none);
    return answer;
  }
  answer->more = [more = std::move(answer->more)]() mutable {
    std::vector<std::string> batch;
    if (!more) return batch;
    try {
      batch = more();
    } catch (...) {
      end_of_answer(more);
      throw;
    }
    if (batch.empty()) end_of_answer(more);
    return batch;
  };
  return answer;
}

void finish_closing(Job& job) {
  finish(job, std::unexpected(std::string("the application is closing")));
}

}  // namespace

struct CommandWorker::Impl {
  Run run;
  Thread thread;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> jobs;
  bool stopping = false;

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
      finish(job, giving_back_memory(run(job.request)));
      job = Job{};
      (void)restore_memory_reserve();  // when it is not there, the next failure finds none
    }
  }
};

std::expected<std::unique_ptr<CommandWorker>, std::string> CommandWorker::start(
    std::string_view name, Run run) {
  // Everything is allocated before the thread starts: once it runs, only the destructor may
  // end it.
  auto impl = std::make_unique<Impl>();
  impl->run = std::move(run);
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
  for (auto& job : left) finish_closing(job);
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
  finish_closing(job);
}

}  // namespace shell
