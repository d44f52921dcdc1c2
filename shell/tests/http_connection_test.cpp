// Tests of a connection's time budgets and of the order in which connections make room, with
// time given rather than waited for.
#include "../src/http_connection.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace shell::http {
namespace {

using namespace std::chrono_literals;

const auto t0 = Clock::time_point{} + 1h;

// A connection that has not been asked anything yet waits 60 s for its first request; one that
// has been answered waits 5 s for the next.
TEST(ConnectionBudgets, AFirstRequestMayComeLaterThanTheNext) {
  struct Case {
    const char* what;
    bool answered;
    Clock::duration silent;
    bool closed;
  };
  const Case cases[] = {
      {"new, silent for 5.5 s", false, 5500ms, false},
      {"new, silent for 30 s", false, 30s, false},
      {"new, silent for just under 60 s", false, 59900ms, false},
      {"new, silent for 60 s", false, 60s, true},
      {"answered, silent for just under 5 s", true, 4900ms, false},
      {"answered, silent for 5 s", true, 5s, true},
      {"answered, silent for 30 s", true, 30s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connection connection;
    connection.await_first_request(t0);
    if (c.answered) {
      connection.served = 1;
      connection.be_idle(t0);
    }
    EXPECT_EQ(connection.state, Connection::State::Idle);
    EXPECT_EQ(connection.out_of_time(t0 + c.silent), c.closed);
  }
}

// Connections idle after an answer make room first, even when a new one's time runs out
// sooner; among the same kind, the one whose time runs out first.
TEST(ConnectionRoom, IdleAfterAnAnswerGoesBeforeNew) {
  Connection fresh;  // accepted at t0: its time runs out at t0 + 60 s
  fresh.await_first_request(t0);
  Connection newer;
  newer.await_first_request(t0 + 1s);
  Connection idle;  // answered at t0 + 58 s: its time runs out at t0 + 63 s
  idle.served = 1;
  idle.be_idle(t0 + 58s);
  Connection lingering;
  lingering.served = 1;
  lingering.state = Connection::State::Lingering;
  lingering.deadline = t0 + 70s;
  Connection arriving;  // a first request's head is arriving
  arriving.await_first_request(t0);
  arriving.state = Connection::State::Head;
  arriving.deadline = t0 + 10s;

  EXPECT_TRUE(makes_room_before(idle, fresh));
  EXPECT_FALSE(makes_room_before(fresh, idle));
  EXPECT_TRUE(makes_room_before(lingering, fresh));
  EXPECT_TRUE(makes_room_before(idle, arriving));
  EXPECT_TRUE(makes_room_before(fresh, newer));
  EXPECT_FALSE(makes_room_before(newer, fresh));
  EXPECT_TRUE(makes_room_before(idle, lingering));
}

}  // namespace
}  // namespace shell::http
