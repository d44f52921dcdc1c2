// Tests of what one write of an answer takes, and of how the answer writer holds a client to
// taking its answer, with time given rather than waited for.
#include "../src/http_answer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace shell::http {
namespace {

using namespace std::chrono_literals;

// A write takes whole pieces from the front until they hold 64 KiB or number 16: a large piece
// of a chart goes out with no other large one, small ones go together.
TEST(AnswerWrite, TakesPiecesUntilTheyHoldEnoughBytes) {
  const auto chunk = [](std::deque<Piece>& out, std::size_t size) {
    out.emplace_back("2db4f\r\n");
    out.emplace_back(std::string(size, 'x'));
    out.emplace_back("\r\n");
  };
  struct Case {
    const char* what;
    std::vector<std::size_t> chunks;  // the text's size in each chunk
    std::size_t sent;                 // of the first piece
    std::size_t parts;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"series of a chart: one with its size line", {190000, 190000, 190000}, 0, 2, 190007},
      {"the rest of a series partly written", {190000, 190000}, 3, 2, 190004},
      {"small series: sixteen pieces", std::vector<std::size_t>(20, 100), 0, 16, 5 * 109 + 7},
      {"middling series: until 64 KiB", std::vector<std::size_t>(8, 30000), 0, 8,
       2 * 30009 + 30007},
      {"the end of an answer", {10}, 0, 3, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::deque<Piece> out;
    for (std::size_t size : c.chunks) chunk(out, size);
    std::array<iovec, write_pieces> parts{};
    const std::size_t count = write_parts(out, c.sent, parts);
    EXPECT_EQ(count, c.parts);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) bytes += parts[i].iov_len;
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(static_cast<const char*>(parts[0].iov_base), out.front().data() + c.sent);
  }
}

// What the server writes in one second and what is left in the socket's queue at its end.
struct Second {
  std::size_t written = 0;
  std::size_t unsent = 0;
};

// The second at whose look the client is closed (looked at once a second from the start of its
// window, as the server does), or 0 when it is kept for all of `seconds`.
int closed_at(const std::function<Second(int)>& second, int seconds) {
  const auto t0 = Clock::time_point{} + 1h;
  AnswerOut answer;
  answer.start_window(0, t0);
  for (int s = 1; s <= seconds; ++s) {
    const auto [written, unsent] = second(s);
    answer.written_since_look = written;
    if (!answer.measure_taking(unsent, t0 + std::chrono::seconds(s))) return s;
  }
  return 0;
}

// A client takes its answer when bytes leave the socket's queue; it may take little for the
// first 60 s, is closed after 60 s of taking nothing, and past its first 60 s must have taken
// 1 KiB for every second beyond them.
TEST(ClientRate, KeptWhileItTakesItsAnswerAtItsRate) {
  // Everything written in the second is taken in it.
  const auto taking = [](std::function<std::size_t(int)> bytes) {
    return [bytes](int s) { return Second{bytes(s), 0}; };
  };
  struct Case {
    const char* what;
    std::function<Second(int)> second;
    int seconds;
    int closed_at;
  };
  const Case cases[] = {
      {"little in its first second, then nothing: kept past 10 s, closed 60 s after",
       taking([](int s) { return s == 1 ? 100 : 0; }), 120, 61},
      {"nothing at all", taking([](int) { return 0; }), 120, 60},
      {"written to the queue but never taken from it",
       [](int s) {
         return Second{s == 1 ? std::size_t{65536} : 0, 65536};
       },
       120, 60},
      {"8 B a second: under 1 KiB a second after 61 s", taking([](int) { return 8; }), 120, 61},
      {"2 KiB a second", taking([](int) { return 2048; }), 300, 0},
      {"1 KiB a second", taking([](int) { return 1024; }), 300, 0},
      {"256 KiB at once, then a pause of 59 s, again and again",
       taking([](int s) { return s % 60 == 1 ? 262144 : 0; }), 300, 0},
      // 30 KiB, then 1 B a second: the average falls under 1 KiB a second beyond the first 60 s
      // only after 90 s.
      {"a fast start, then a trickle", taking([](int s) { return s == 1 ? 30720 : 1; }), 120, 91},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(closed_at(c.second, c.seconds), c.closed_at);
  }
}

}  // namespace
}  // namespace shell::http
