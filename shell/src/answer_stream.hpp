#pragma once
// The answers in batches that the HTTP serving thread sends: made by a small pool of producers
// into a bounded stream per connection, their news posted to the serving thread's mailbox. No
// producer waits on a connection: a stream that is full is set aside until its connection has
// written what it holds, and a stream that would pass what all of them may hold together waits
// for room, so a slow reader delays only itself, and the command worker only runs commands.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mailbox.hpp"
#include "shell/app.hpp"
#include "shell/thread.hpp"

namespace shell {

// What the answers being sent may hold, in bytes made and not yet written to their sockets:
// one stream makes no further batch while it holds `stream_budget` (so a slow reader holds
// about three batches of a chart answer), and none does while they hold `total_budget`
// together. Either may be passed by the batch under way. Half of it (two batches) let a fast
// reader of a 2,000-sweep chart wait a quarter longer for its answer.
inline constexpr std::size_t stream_budget = std::size_t{16} << 20;
inline constexpr std::size_t total_budget = std::size_t{64} << 20;

struct ProducerPool;  // the producers' queue and the bytes that every stream holds

// The pieces of one answer in batches, made by a producer while the serving thread sends the
// earlier ones.
struct Stream {
  // What the serving thread takes at once.
  struct Taken {
    std::deque<std::string> pieces;
    // Held by every piece taken: once the last of them is written (or gone), their bytes are
    // no longer held and the stream may be made further.
    std::shared_ptr<const void> lease;
    bool begun = false;     // the first piece (the answer's first text and batch) is made
    bool whole = false;     // the text ended with its first batch: one piece, sent with its length
    bool finished = false;  // no more pieces come
    bool failed = false;    // making a batch failed: the page never gets the text whole
  };

  std::uint64_t connection = 0;

  // No more pieces are made (the connection is gone); what was ready goes. Never fails.
  void cancel() noexcept;
  // Whether making a batch failed.
  bool failed() const;
  // The bytes made and not yet given back: those ready and those taken and not yet written.
  std::size_t held() const;

 private:
  friend class Producers;
  friend struct ProducerPool;
  friend struct StreamLine;
  // Made to its end, failed or cancelled: no batch is made of it any more. Under `mutex_`.
  bool ended() const { return finished_ || failed_ || cancelled_; }
  // Whether it is to be made further now: not ended, and holding less than its budget. Under
  // `mutex_`.
  bool wants_more() const { return !ended() && held_ < stream_budget; }
  std::shared_ptr<ProducerPool> pool_;
  mutable std::mutex mutex_;
  std::deque<std::string> ready_;
  std::size_t ready_bytes_ = 0;
  std::size_t held_ = 0;
  bool begun_ = false;
  bool whole_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool cancelled_ = false;
  bool scheduled_ = false;  // queued for a producer, waiting for room, or being made by one
  // The producer's alone while scheduled.
  std::string first_;
  AnswerText::More more_;
  // The pool's links: queued or waiting for room without allocating, so that releasing bytes
  // (on any path, out of memory too) can always schedule the stream again.
  Stream* next_ = nullptr;
  std::shared_ptr<Stream> self_;  // kept alive while linked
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
  // The bytes that every stream holds together.
  std::size_t held() const;

 private:
  Producers() = default;
  void loop() noexcept;

  std::shared_ptr<ProducerPool> pool_;
  std::vector<Thread> threads_;
};

}  // namespace shell
