// The serving thread's mailbox.
#include "mailbox.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace shell {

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

void Mailbox::post(std::uint64_t connection, Answer answer) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // `answer` goes here, its delivery unsaid
    try {
      mail_.answers.emplace_back(connection, std::move(answer));
    } catch (...) {
      // Out of memory: the answer goes, its delivery unsaid, and the call waits for its
      // timeout; the command worker goes on.
      return;
    }
  }
  ring();
}

void Mailbox::post_news(std::uint64_t connection) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    try {
      mail_.news.push_back(connection);
    } catch (...) {
      mail_.news_lost = true;
    }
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

}  // namespace shell
