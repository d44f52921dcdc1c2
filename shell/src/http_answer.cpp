// The answer writer: heads, chunk framing, writes, and the client's rate of taking.
#include "http_answer.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <charconv>

namespace shell::http {

namespace {

// Maps the status codes this transport sends to their reason phrases; any other code still gets a
// well-formed status line, with "Unknown" as its phrase.
const char* reason_of(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

}  // namespace

std::string answer_head(int status, std::string_view type, Delimited delimited, std::size_t length,
                        Coding coding, bool close) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + ' ' + reason_of(status) + "\r\n";
  head += "Content-Type: ";
  head += type;
  // Exactly one framing field follows Content-Type: chunked for a streamed answer, Content-Length
  // for a known length, and none when the end of the connection delimits the body, where `length`
  // is ignored. Each branch ends the Content-Type line itself.
  if (delimited == Delimited::Chunks) {
    head += "\r\nTransfer-Encoding: chunked\r\n";
  } else if (delimited == Delimited::Length) {
    head += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  } else {
    head += "\r\n";
  }
  // Plain names no coding, but, like Brotli, it still gets the Vary field below.
  if (coding == Coding::Brotli) head += "Content-Encoding: br\r\n";
  // A cache must not hand one client's coding to another.
  if (coding != Coding::Fixed) head += "Vary: Accept-Encoding\r\n";
  // The token travels in the page's address: no referrer carries it away, and no other
  // page may frame this one or have its answers read as another type than they say.
  head +=
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: frame-ancestors 'none'\r\n"
      "X-Frame-Options: DENY\r\n"
      "X-Content-Type-Options: nosniff\r\n";
  // The last field ends with two CR LF: the empty line that closes the head, so the body may
  // follow at once.
  head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  return head;
}

std::string chunk_size_line(std::size_t size) {
  char digits[24];
  // Lowercase hex with no prefix: 4096 gives "1000\r\n". 24 bytes hold any 64-bit size, which
  // needs at most 16 hex digits.
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size, 16);
  std::string line(digits, end);
  line += "\r\n";
  return line;
}

std::size_t unsent_bytes(int fd) {
  int queued = 0;
  // A failed ioctl or a negative count is reported as 0, the same as an empty queue.
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

// In chunk mode each piece goes out as size line, piece, CR LF. Each piece is paired with the
// taken lease as its owner, so its bytes outlive their place in `out`. A finished take appends the
// zero-size chunk and empty trailer; a null `stream` then means nothing more is to come.
void AnswerOut::append(Stream::Taken& taken) {
  for (auto& piece : taken.pieces) {
    if (chunks) out.push_back(chunk_size_line(piece.size()));
    out.push_back(Piece(std::move(piece), taken.lease));
    if (chunks) out.emplace_back("\r\n");
  }
  if (taken.finished) {
    if (chunks) out.emplace_back("0\r\n\r\n");
    stream = nullptr;
  }
}

std::size_t write_parts(const std::deque<Piece>& out, std::size_t sent, std::span<iovec> parts) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  // The byte bound is checked before each piece is added, so the last one may carry the total past
  // `write_gather`. Pieces of 40 KB and 40 KB both go in one write; a first piece of 100 KB goes
  // alone.
  for (auto it = out.begin(); it != out.end() && count < parts.size() && bytes < write_gather;
       ++it, ++count) {
    // Only the front piece can be partly out.
    const std::size_t skip = count == 0 ? sent : 0;
    parts[count] = {it->data() + skip, it->size() - skip};
    bytes += parts[count].iov_len;
  }
  return count;
}

AnswerOut::Wrote AnswerOut::write(int fd) {
  std::array<iovec, write_pieces> parts{};
  const std::size_t count = write_parts(out, sent, parts);
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = count;
  // MSG_NOSIGNAL makes a peer that has closed a failed write (EPIPE) instead of a SIGPIPE to the
  // process.
  auto n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR) n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Wrote::Blocked;
  // A send of zero bytes counts as a failure, like any error other than a full socket.
  if (n <= 0) return Wrote::Failed;
  auto written = static_cast<std::size_t>(n);
  // Pops the pieces written whole and keeps the offset into the first one left. With sent 10,
  // pieces of 30 and 50, and n 40: 20 finish the first, which is popped, and sent becomes 20 in
  // the second.
  while (written > 0) {
    const std::size_t left = out.front().size() - sent;
    if (written < left) {
      sent += written;
      break;
    }
    written -= left;
    out.pop_front();
    sent = 0;
  }
  // What went into the queue since the last look; measure_taking needs it to tell how much left.
  written_since_look += static_cast<std::size_t>(n);
  return Wrote::Some;
}

// Restarts the measure: `taken` counts from here, and the silence clock starts at `now`.
void AnswerOut::start_window(std::size_t unsent, Clock::time_point now) {
  window_start = now;
  unsent_seen = unsent;
  written_since_look = 0;
  taken = 0;
  last_taken = now;
  next_look = now + look_interval;
  awaiting_batch = false;
}

bool AnswerOut::measure_taking(std::size_t unsent, Clock::time_point now) {
  // At the last look the queue held `unsent_seen`, and `written_since_look` went in since; what is
  // gone from it now was taken. With 100 KB seen, 50 KB written and 120 KB queued now, 30 KB were
  // taken. If the queue reads larger than that sum, nothing counts and nothing underflows.
  const auto queued = unsent_seen + written_since_look;
  const auto taken_now = queued > unsent ? queued - unsent : 0;
  unsent_seen = unsent;
  written_since_look = 0;
  taken += taken_now;
  next_look = now + look_interval;
  if (taken_now > 0) last_taken = now;
  if (now - last_taken >= send_timeout) return false;
  // Whole seconds past the first `send_timeout` of the window; until then only silence is checked.
  // At 90 s, rated is 30, so the client needs 30720 bytes taken since `window_start`.
  const auto rated =
      std::chrono::duration_cast<std::chrono::seconds>(now - window_start - send_timeout);
  return rated.count() <= 0 || taken >= min_send_rate * static_cast<std::size_t>(rated.count());
}

}  // namespace shell::http
