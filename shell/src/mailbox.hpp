#pragma once
// The mailbox of the HTTP serving thread: the command worker's answers and the producers' news
// of the streams they make, handed over under a lock and announced through an eventfd.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "support/unique_fd.hpp"

namespace shell {

// Answers of the command worker and news of the producers, for the serving thread, which an
// eventfd wakes.
class Mailbox {
 public:
  // The eventfd; invalid when it cannot be made.
  static std::expected<std::shared_ptr<Mailbox>, int> open();

  int wake_fd() const { return wake_.get(); }
  void ring() const;
  // An answer for a connection; dropped (its delivery unsaid) once the mailbox is closed, or
  // when there is no memory to keep it.
  void post(std::uint64_t connection, Answer answer) noexcept;
  // A stream of the connection has something new. When even that news cannot be kept, the
  // serving thread is told to look at every stream.
  void post_news(std::uint64_t connection) noexcept;
  // Once the serving thread has stopped: it takes nothing more.
  void close();

  struct Mail {
    std::vector<std::pair<std::uint64_t, Answer>> answers;
    std::vector<std::uint64_t> news;
    bool news_lost = false;  // some news went missing: every stream may have some
  };
  Mail take();

 private:
  support::UniqueFd wake_;
  std::mutex mutex_;
  Mail mail_;
  bool closed_ = false;
};

}  // namespace shell
