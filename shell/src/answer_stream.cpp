// The mailbox of the serving thread and the producers of the answers in batches.
#include "answer_stream.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace shell {

void Stream::cancel() {
  std::deque<std::string> gone;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    gone.swap(ready_);
    ready_bytes_ = 0;
  }
}

std::expected<std::shared_ptr<Mailbox>, int> Mailbox::open() {
  auto mailbox = std::make_shared<Mailbox>();
  mailbox->wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!mailbox->wake_) return std::unexpected(errno);
  return mailbox;
}

void Mailbox::ring() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
}

void Mailbox::post(std::uint64_t connection, Answer answer) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // `answer` goes here, its delivery unsaid
    mail_.answers.emplace_back(connection, std::move(answer));
  }
  ring();
}

void Mailbox::post_news(std::uint64_t connection) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    mail_.news.push_back(connection);
  }
  ring();
}

void Mailbox::close() {
  Mail left;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    left = std::exchange(mail_, {});
  }
}

Mailbox::Mail Mailbox::take() {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto n = ::read(wake_.get(), &count, sizeof count);
  std::lock_guard lock(mutex_);
  return std::exchange(mail_, {});
}

std::expected<std::unique_ptr<Producers>, std::string> Producers::start(
    std::size_t threads, std::shared_ptr<Mailbox> mailbox) {
  std::unique_ptr<Producers> producers(new Producers());
  producers->mailbox_ = std::move(mailbox);
  producers->threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    auto thread = start_thread("answers", large_stack, [raw = producers.get()] { raw->loop(); });
    if (!thread) return std::unexpected(thread.error());  // the started ones stop with it
    producers->threads_.push_back(std::move(*thread));
  }
  return producers;
}

Producers::~Producers() {
  std::deque<std::shared_ptr<Stream>> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    left.swap(queue_);
  }
  work_.notify_all();
  for (auto& thread : threads_) thread.join();
  for (auto& stream : left) stream->cancel();
}

std::shared_ptr<Stream> Producers::open(std::uint64_t connection, std::string first,
                                        AnswerText::More more) {
  auto stream = std::make_shared<Stream>();
  stream->connection = connection;
  stream->first_ = std::move(first);
  stream->more_ = std::move(more);
  stream->scheduled_ = true;
  schedule(stream);
  return stream;
}

void Producers::schedule(std::shared_ptr<Stream> stream) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(stream));
  }
  work_.notify_one();
}

Stream::Taken Producers::take(const std::shared_ptr<Stream>& stream) {
  Stream::Taken taken;
  bool resume = false;
  {
    std::lock_guard lock(stream->mutex_);
    taken.pieces.swap(stream->ready_);
    stream->ready_bytes_ = 0;
    taken.begun = stream->begun_;
    taken.whole = stream->whole_;
    taken.finished = stream->finished_;
    taken.failed = stream->failed_;
    const bool ended = stream->finished_ || stream->failed_ || stream->cancelled_;
    resume = !ended && !stream->scheduled_;
    if (resume) stream->scheduled_ = true;
  }
  if (resume) schedule(stream);
  return taken;
}

void Producers::loop() {
  // The thread's heap arena is made now, while the server is at rest: made at the first batch,
  // its address space would be taken after the eval of that answer had had its room, and an
  // eval that fitted a fresh server under an address-space limit would no longer fit.
  void* volatile warm = std::malloc(64);
  std::free(warm);
  for (;;) {
    std::shared_ptr<Stream> stream;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      stream = std::move(queue_.front());
      queue_.pop_front();
    }
    make_batch(*stream);
    bool again = false;
    {
      std::lock_guard lock(stream->mutex_);
      const bool ended = stream->finished_ || stream->failed_ || stream->cancelled_;
      again = !ended && stream->ready_bytes_ < Stream::bound;
      stream->scheduled_ = again;
    }
    if (again) schedule(std::move(stream));
  }
}

// Makes the stream's next batch; the first one is joined to the answer's first text, so that the
// answer begins as one piece whatever its size.
void Producers::make_batch(Stream& stream) {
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
  {
    std::lock_guard lock(stream.mutex_);
    if (stream.cancelled_) return;
    stream.failed_ = failed;
    stream.finished_ = finished;
    // The first piece is there even when empty: the serving thread takes it as the head's.
    bool keep_empty = !stream.begun_ && !failed;
    if (keep_empty) {
      stream.begun_ = true;
      stream.whole_ = finished;
    }
    for (auto& piece : batch) {
      if (piece.empty() && !keep_empty) continue;
      keep_empty = false;
      stream.ready_bytes_ += piece.size();
      stream.ready_.push_back(std::move(piece));
    }
  }
  mailbox_->post_news(stream.connection);
}

}  // namespace shell
