// One connection: its state between requests and after an answer.
#include "http_connection.hpp"

namespace shell::http {

// A connection whose head is still arriving counts too: no body has been read and the worker has
// no call of it yet.
bool Connection::holds_nothing() const {
  return state == State::Idle || state == State::Head || state == State::Lingering;
}

void Connection::count_answer(bool delimited_by_close) {
  // `served` is raised first, so the 100th answer sets close_after. An HTTP/1.0 client keeps the
  // connection only when it asks for keep-alive.
  if (++served >= keepalive_requests || connection_has(head, "close") ||
      (head.http10 && !connection_has(head, "keep-alive")) || delimited_by_close) {
    close_after = true;
  }
}

void Connection::await_first_request(Clock::time_point now) {
  state = State::Idle;
  deadline = now + first_request_timeout;
}

void Connection::be_idle(Clock::time_point now) {
  state = State::Idle;
  // `in` is kept, so bytes of a request already sent behind this one are read next. Swapping with
  // an empty string frees the body's buffer, which clear() would keep.
  head_reader = HeadReader{limits.head_bytes};
  deadline = now + keepalive_timeout;
  head = RequestHead{};
  bridge = false;
  body_reader.reset();
  std::string().swap(body);
}

bool Connection::idle_after_answer() const {
  return served > 0 && (state == State::Idle || state == State::Lingering);
}

// Orders connections for closing: those idle after an answer first, then the earlier deadline.
// Ties give false both ways, so it serves as a sort comparator.
bool makes_room_before(const Connection& a, const Connection& b) {
  if (a.idle_after_answer() != b.idle_after_answer()) return a.idle_after_answer();
  return a.deadline < b.deadline;
}

}  // namespace shell::http
