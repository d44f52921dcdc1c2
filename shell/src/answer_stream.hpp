#pragma once
// The answers that the HTTP serving thread sends: handed over by the command worker through a
// mailbox, and the batches of a large one made by a small pool of producers into a bounded
// stream per connection. No producer waits on a connection: a stream that is full is set aside
// until its connection has taken what is ready, so a slow reader delays only itself, and the
// command worker only runs commands.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/thread.hpp"
#include "support/unique_fd.hpp"

namespace shell {

// The pieces of one answer in batches, made by a producer while the serving thread sends the
// earlier ones: about `bound` bytes wait at most (one batch may go beyond it).
struct Stream {
  static constexpr std::size_t bound = std::size_t{32} << 20;

  // What the serving thread takes at once.
  struct Taken {
    std::deque<std::string> pieces;
    bool begun = false;     // the first piece (the answer's first text and batch) is made
    bool whole = false;     // the text ended with its first batch: one piece, sent with its length
    bool finished = false;  // no more pieces come
    bool failed = false;    // making a batch failed: the page never gets the text whole
  };

  std::uint64_t connection = 0;

  // No more pieces are made (the connection is gone); what was ready goes.
  void cancel();

 private:
  friend class Producers;
  std::mutex mutex_;
  std::deque<std::string> ready_;
  std::size_t ready_bytes_ = 0;
  bool begun_ = false;
  bool whole_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool cancelled_ = false;
  bool scheduled_ = false;  // queued for a producer, or being made by one
  // The producer's alone while scheduled.
  std::string first_;
  AnswerText::More more_;
};

// Answers of the command worker and news of the producers, for the serving thread, which an
// eventfd wakes.
class Mailbox {
 public:
  // The eventfd; invalid when it cannot be made.
  static std::expected<std::shared_ptr<Mailbox>, int> open();

  int wake_fd() const { return wake_.get(); }
  void ring() const;
  // An answer for a connection; dropped (its delivery unsaid) once the mailbox is closed.
  void post(std::uint64_t connection, Answer answer);
  // A stream of the connection has something new.
  void post_news(std::uint64_t connection);
  // Once the serving thread has stopped: it takes nothing more.
  void close();

  struct Mail {
    std::vector<std::pair<std::uint64_t, Answer>> answers;
    std::vector<std::uint64_t> news;
  };
  Mail take();

 private:
  support::UniqueFd wake_;
  std::mutex mutex_;
  Mail mail_;
  bool closed_ = false;
};

// The threads that make the batches of every streamed answer, a batch at a time, in turn among
// the streams that have room.
class Producers {
 public:
  static std::expected<std::unique_ptr<Producers>, std::string> start(
      std::size_t threads, std::shared_ptr<Mailbox> mailbox);
  // Stops the threads once the batches under way are made; every stream left is cancelled.
  ~Producers();
  Producers(const Producers&) = delete;
  Producers& operator=(const Producers&) = delete;

  // A stream that makes `first` joined to the first batch of `more`, then the other batches.
  std::shared_ptr<Stream> open(std::uint64_t connection, std::string first, AnswerText::More more);
  // The pieces that are ready; the stream is made further once there is room again.
  Stream::Taken take(const std::shared_ptr<Stream>& stream);

 private:
  Producers() = default;
  void schedule(std::shared_ptr<Stream> stream);
  void loop();
  void make_batch(Stream& stream);

  std::shared_ptr<Mailbox> mailbox_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::shared_ptr<Stream>> queue_;
  bool stopping_ = false;
  std::vector<Thread> threads_;
};

}  // namespace shell
