#pragma once
// The answer writer of the HTTP transport: an answer's head, its pieces in order (framed in
// chunks when it is streamed), what the socket takes of them, and whether the client keeps
// taking them at its rate.
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "answer_stream.hpp"

namespace shell::http {

using Clock = std::chrono::steady_clock;

// A client must keep taking its answer, measured by what leaves the socket's queue rather than
// by our writes: a client that takes nothing of it for `send_timeout` (nginx's default), or less
// than `min_send_rate` bytes a second on average past the first `send_timeout`, is closed. A
// slow reader pauses for long: its socket buffer takes a burst of the answer, and a client that
// limits its rate by the average (curl --limit-rate) then reads nothing until its average is
// down again, some 20 to 30 s for a few MB at 200 KB/s. The queue is looked at every
// `look_interval`.
inline constexpr auto send_timeout = std::chrono::seconds(60);
inline constexpr std::size_t min_send_rate = 1024;
inline constexpr auto look_interval = std::chrono::seconds(1);
// How long a call may wait for its command's answer, and an answer for its next batch.
inline constexpr auto answer_timeout = std::chrono::minutes(5);

// A piece of an answer to write: text of its own, or bytes it shares with other answers (an
// embedded file), which `owner`, when there is one, keeps alive until the piece is written.
class Piece {
 public:
  Piece(std::string text, std::shared_ptr<const void> owner = nullptr)
      : text_(std::move(text)), owner_(std::move(owner)) {}
  Piece(const char* text) : text_(text) {}
  Piece(std::string_view shared, std::shared_ptr<const void> owner)
      : shared_(shared), owner_(std::move(owner)), own_(false) {}

  // Not const only because an iovec's base is not; sendmsg only reads it.
  char* data() const { return const_cast<char*>(own_ ? text_.data() : shared_.data()); }
  std::size_t size() const { return own_ ? text_.size() : shared_.size(); }
  bool empty() const { return size() == 0; }

 private:
  std::string text_;
  std::string_view shared_;
  std::shared_ptr<const void> owner_;
  bool own_ = true;
};

// How an answer's body is coded: as it is whatever the client takes (Fixed), or by the
// client's Accept-Encoding: decoded (Plain) or as stored (Brotli).
enum class Coding { Fixed, Plain, Brotli };

// How an answer's body is delimited: by its length, in chunks, or by the end of the connection.
enum class Delimited { Length, Chunks, Close };

// The status line and header fields of an answer, up to its empty line.
std::string answer_head(int status, std::string_view type, Delimited delimited, std::size_t length,
                        Coding coding, bool close);

// The framing of one piece in chunked transfer encoding.
std::string chunk_size_line(std::size_t size);

// One write of an answer takes up to `write_pieces` pieces, and only until they hold
// `write_gather` bytes, so that each large piece of an answer in batches (a series of a chart)
// leaves in a write of its own: a client that reads a chunk at a time takes 760 MB of them about
// 1.5 times as fast as when five go in one write.
inline constexpr std::size_t write_pieces = 16;
inline constexpr std::size_t write_gather = std::size_t{64} << 10;

// The parts of `out` that one write takes, `sent` bytes of the first being out already; how
// many of `parts` (of `write_pieces`) it filled.
std::size_t write_parts(const std::deque<Piece>& out, std::size_t sent, std::span<iovec> parts);

// The bytes in the socket's send queue that the peer has not acknowledged; 0 when unknown.
std::size_t unsent_bytes(int fd);

// What is still to be written of one answer, and what its client has taken of it.
struct AnswerOut {
  // In order; `sent` bytes of the first are out.
  std::deque<Piece> out;
  std::size_t sent = 0;
  // The pieces still being made, of an answer sent in chunks (or, to an HTTP/1.0 client,
  // up to the end of the connection).
  std::shared_ptr<Stream> stream;
  bool chunks = false;
  bool awaiting_batch = false;  // all that was made is written: the next batch is being made
  // The bytes in the socket's queue at the last look, those written since, those taken since
  // the client was first held to its rate (at `window_start`), and when it last took any.
  std::size_t unsent_seen = 0;
  std::size_t written_since_look = 0;
  std::size_t taken = 0;
  Clock::time_point window_start;
  Clock::time_point last_taken;
  Clock::time_point next_look;

  // Appends the pieces taken from the stream, framed; the last one ends the stream.
  void append(Stream::Taken& taken);

  enum class Wrote { Some, Blocked, Failed };
  // One write of what the socket takes of `write_parts` from the front.
  Wrote write(int fd);

  // From now on the client is held to taking its answer; `unsent`: the socket's queue now.
  void start_window(std::size_t unsent, Clock::time_point now);
  // Counts what the client has taken since the last look, from the socket's queue now
  // (`unsent`); false when it has taken nothing for `send_timeout`, or less than its rate.
  bool measure_taking(std::size_t unsent, Clock::time_point now);
};

}  // namespace shell::http
