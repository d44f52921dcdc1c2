#pragma once
// One connection of the HTTP transport: where its request is, what it has read of it, and the
// answer it is writing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "http_answer.hpp"
#include "shell/http_request.hpp"
#include "support/answer_text.hpp"
#include "support/unique_fd.hpp"

namespace shell::http {

// What one request may cost: it must arrive whole within `request_deadline` of its first byte,
// its head within the limits' head bytes; a new connection whose first request has not begun
// within `first_request_timeout` (nginx's client_header_timeout) is closed, as is one silent
// between requests for `keepalive_timeout`; one that has been answered lingers `linger_time`
// to read what is still on its way, and one that has had `keepalive_requests` answers closes.
inline constexpr auto first_request_timeout = std::chrono::seconds(60);
inline constexpr auto keepalive_timeout = std::chrono::seconds(5);
inline constexpr auto request_deadline = std::chrono::seconds(10);
inline constexpr auto linger_time = std::chrono::seconds(1);
inline constexpr std::size_t keepalive_requests = 100;
inline constexpr RequestLimits limits{};

struct Connection {
  enum class State {
    Idle,       // before its first request, or between two
    Head,       // a request's head is arriving
    Body,       // its body is arriving
    Waiting,    // the command worker has its call
    Writing,    // the answer is going out
    Lingering,  // answered and closing: what still arrives is read and dropped
  };

  std::uint64_t id = 0;
  support::UniqueFd fd;
  State state = State::Idle;
  Clock::time_point deadline;
  std::uint32_t events = 0;  // what epoll watches for
  std::string in;            // received and not yet taken
  HeadReader head_reader{limits.head_bytes};
  std::size_t served = 0;
  bool close_after = false;

  RequestHead head;
  bool bridge = false;
  std::optional<BodyReader> body_reader;
  std::string body;

  AnswerOut answer;
  // Told when the answer's last byte is written; unsaid when the connection goes before.
  support::Delivery delivery;

  // Whether it holds nothing that closing it would lose (so it may make room for another).
  bool holds_nothing() const;
  // Counts the answer now begun, and marks the connection to close after it when it must
  // (asked to, the last one it may have, or one that only the end of the connection delimits).
  void count_answer(bool delimited_by_close);
  // Just accepted: waiting for its first request.
  void await_first_request(Clock::time_point now);
  // Answered: back to waiting for the next request.
  void be_idle(Clock::time_point now);
  // Whether its present wait has run out.
  bool out_of_time(Clock::time_point now) const { return deadline <= now; }
  // Idle after an answer, or lingering after its last: a connection that makes room before
  // one still waiting for its first request.
  bool idle_after_answer() const;
};

// Whether `a` is closed before `b` when room is needed (both hold nothing): those idle after an
// answer first, then the one whose time runs out first.
bool makes_room_before(const Connection& a, const Connection& b);

}  // namespace shell::http
