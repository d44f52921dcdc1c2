// The producers of the answers in batches and the streams they make.
#include "answer_stream.hpp"

#include <cstdlib>

namespace shell {

// Streams in line, linked through themselves: putting one in line never allocates.
struct StreamLine {
  Stream* head = nullptr;
  Stream* tail = nullptr;

  bool empty() const { return head == nullptr; }
  void push(std::shared_ptr<Stream> stream) noexcept {
    Stream* raw = stream.get();
    raw->self_ = std::move(stream);
    raw->next_ = nullptr;
    (tail ? tail->next_ : head) = raw;
    tail = raw;
  }
  std::shared_ptr<Stream> pop() noexcept {
    Stream* raw = head;
    head = raw->next_;
    if (!head) tail = nullptr;
    raw->next_ = nullptr;
    return std::move(raw->self_);
  }
  // Takes `stream` out of the line when it is in it.
  std::shared_ptr<Stream> remove(const Stream* stream) noexcept {
    Stream* before = nullptr;
    for (Stream* at = head; at; before = at, at = at->next_) {
      if (at != stream) continue;
      (before ? before->next_ : head) = at->next_;
      if (tail == at) tail = before;
      at->next_ = nullptr;
      return std::move(at->self_);
    }
    return nullptr;
  }
};

struct ProducerPool {
  std::shared_ptr<Mailbox> mailbox;
  std::mutex mutex;
  std::condition_variable work;
  StreamLine queue;    // to be made further
  StreamLine waiting;  // to be made further once the streams together hold less
  std::size_t held = 0;
  bool stopping = false;

  void schedule(std::shared_ptr<Stream> stream) noexcept {
    {
      std::lock_guard lock(mutex);
      queue.push(std::move(stream));
    }
    work.notify_one();
  }

  // `bytes` of `stream` are no longer held (written, or gone with their connection): the
  // stream, and those that waited for room, may be made further.
  void release_held(const std::shared_ptr<Stream>& stream, std::size_t bytes) noexcept {
    bool resume = false;
    {
      std::lock_guard lock(stream->mutex_);
      stream->held_ -= bytes;
      resume = !stream->scheduled_ && stream->wants_more();
      if (resume) stream->scheduled_ = true;
    }
    {
      std::lock_guard lock(mutex);
      held -= bytes;
      if (resume) queue.push(stream);
      wake_waiting();
    }
    work.notify_all();
  }

  // Once the streams together hold less than their budget, those that waited for room are
  // queued again. Under `mutex`.
  void wake_waiting() noexcept {
    if (held >= total_budget) return;
    while (!waiting.empty()) queue.push(waiting.pop());
  }

  void make_batch(Stream& stream) noexcept;

  void add(std::size_t bytes) noexcept {
    std::lock_guard lock(mutex);
    held += bytes;
  }
};

namespace {

// Gives its bytes back once the last piece that holds it is written or gone.
struct Lease {
  std::shared_ptr<ProducerPool> pool;
  std::shared_ptr<Stream> stream;
  std::size_t bytes = 0;
  ~Lease() { pool->release_held(stream, bytes); }
};

}  // namespace

// Makes the stream's next batch; the first one is joined to the answer's first text, so that the
// answer begins as one piece whatever its size. Any failure, out of memory included, fails the
// answer and nothing else.
void ProducerPool::make_batch(Stream& stream) noexcept {
  {
    std::lock_guard lock(stream.mutex_);
    if (stream.cancelled_) {
      stream.more_ = nullptr;
      return;
    }
  }
  std::vector<std::string> batch;
  bool failed = false;
  bool finished = false;
  try {
    batch = stream.more_();
    finished = batch.empty();
    if (!stream.begun_) {
      std::string piece = std::move(stream.first_);
      for (const auto& part : batch) piece += part;
      batch.assign(1, std::move(piece));
    }
  } catch (...) {
    failed = true;
  }
  if (failed || finished) stream.more_ = nullptr;  // the chart it wrote from goes
  std::size_t added = 0;
  {
    std::lock_guard lock(stream.mutex_);
    if (stream.cancelled_) return;
    stream.finished_ = finished;
    // The first piece is there even when empty: the serving thread takes it as the head's.
    bool keep_empty = !stream.begun_ && !failed;
    try {
      for (auto& piece : batch) {
        if (failed) break;
        if (piece.empty() && !keep_empty) continue;
        stream.ready_.push_back(std::move(piece));
        if (keep_empty) {
          stream.begun_ = true;
          stream.whole_ = finished;
          keep_empty = false;
        }
        stream.ready_bytes_ += stream.ready_.back().size();
        added += stream.ready_.back().size();
      }
    } catch (...) {
      failed = true;
    }
    stream.failed_ = failed;
    stream.held_ += added;
  }
  add(added);
  mailbox->post_news(stream.connection);
}

void Stream::cancel() noexcept {
  std::shared_ptr<Stream> unlinked;
  std::size_t bytes = 0;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    ready_.clear();  // not swapped out: a new deque would allocate, and cancelling must not fail
    bytes = ready_bytes_;
    ready_bytes_ = 0;
    held_ -= bytes;
  }
  if (!pool_) return;
  {
    std::lock_guard lock(pool_->mutex);
    pool_->held -= bytes;
    // One that waits for room is not being made: what it would have been made from goes now.
    unlinked = pool_->waiting.remove(this);
    pool_->wake_waiting();
  }
  pool_->work.notify_all();
  if (unlinked) {
    AnswerText::More more;
    {
      std::lock_guard lock(mutex_);
      more.swap(more_);
      scheduled_ = false;
    }
  }
}

bool Stream::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

std::size_t Stream::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::expected<std::unique_ptr<Producers>, std::string> Producers::start(
    std::size_t threads, std::shared_ptr<Mailbox> mailbox) {
  std::unique_ptr<Producers> producers(new Producers());
  producers->pool_ = std::make_shared<ProducerPool>();
  producers->pool_->mailbox = std::move(mailbox);
  producers->threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    auto thread = start_thread("answers", small_stack, [raw = producers.get()] { raw->loop(); });
    if (!thread) return std::unexpected(thread.error());  // the started ones stop with it
    producers->threads_.push_back(std::move(*thread));
  }
  return producers;
}

Producers::~Producers() {
  {
    std::lock_guard lock(pool_->mutex);
    pool_->stopping = true;
  }
  pool_->work.notify_all();
  for (auto& thread : threads_) thread.join();
  for (;;) {
    std::shared_ptr<Stream> left;
    {
      std::lock_guard lock(pool_->mutex);
      if (!pool_->queue.empty()) {
        left = pool_->queue.pop();
      } else if (!pool_->waiting.empty()) {
        left = pool_->waiting.pop();
      } else {
        break;
      }
    }
    left->cancel();
    std::lock_guard lock(left->mutex_);
    left->more_ = nullptr;
  }
}

std::shared_ptr<Stream> Producers::open(std::uint64_t connection, std::string first,
                                        AnswerText::More more) {
  auto stream = std::make_shared<Stream>();
  stream->connection = connection;
  stream->pool_ = pool_;
  stream->first_ = std::move(first);
  stream->more_ = std::move(more);
  stream->scheduled_ = true;
  pool_->schedule(stream);
  return stream;
}

Stream::Taken Producers::take(const std::shared_ptr<Stream>& stream) {
  // Made before anything is taken, so that no byte taken goes unaccounted when it fails.
  auto lease = std::make_shared<Lease>(pool_, stream, 0);
  Stream::Taken taken;
  std::lock_guard lock(stream->mutex_);
  taken.pieces.swap(stream->ready_);
  lease->bytes = stream->ready_bytes_;
  stream->ready_bytes_ = 0;
  taken.begun = stream->begun_;
  taken.whole = stream->whole_;
  taken.finished = stream->finished_;
  taken.failed = stream->failed_;
  taken.lease = std::move(lease);
  return taken;
}

std::size_t Producers::held() const {
  std::lock_guard lock(pool_->mutex);
  return pool_->held;
}

void Producers::loop() noexcept {
  // The thread's heap arena is made now, while the server is at rest: made at the first batch,
  // its address space would be taken after the eval of that answer had had its room, and an
  // eval that fitted a fresh server under an address-space limit would no longer fit.
  void* volatile warm = std::malloc(64);
  std::free(warm);
  auto& pool = *pool_;
  for (;;) {
    std::shared_ptr<Stream> stream;
    {
      std::unique_lock lock(pool.mutex);
      pool.work.wait(lock, [&] { return pool.stopping || !pool.queue.empty(); });
      if (pool.stopping) return;
      stream = pool.queue.pop();
      if (pool.held >= total_budget) {
        // Made further once the streams together hold less.
        pool.waiting.push(std::move(stream));
        continue;
      }
    }
    pool.make_batch(*stream);
    bool again = false;
    {
      std::lock_guard lock(stream->mutex_);
      again = stream->wants_more();
      stream->scheduled_ = again;
    }
    if (again) pool.schedule(std::move(stream));
  }
}

}  // namespace shell
