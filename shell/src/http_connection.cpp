// One connection: its state between requests and after an answer.
#include "http_connection.hpp"

namespace shell::http {

bool Connection::holds_nothing() const {
  return state == State::Idle || state == State::Head || state == State::Lingering;
}

bool Connection::closes_after_answer(bool delimited_by_close) {
  return ++served >= keepalive_requests || connection_has(head, "close") ||
         (head.http10 && !connection_has(head, "keep-alive")) || delimited_by_close;
}

void Connection::be_idle() {
  state = State::Idle;
  head_reader = HeadReader{limits.head_bytes};
  deadline = Clock::now() + keepalive_timeout;
  head = RequestHead{};
  bridge = false;
  body_reader.reset();
  std::string().swap(body);
}

}  // namespace shell::http
