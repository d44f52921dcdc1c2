// The browser transport: the page and the command bridge over loopback HTTP, served by one
// thread that never blocks on a connection or on a command.
#include "shell/http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "answer_stream.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/http_request.hpp"
#include "support/unique_fd.hpp"

namespace shell {

namespace {

// Compares without an early exit, so the time taken says nothing about the token.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool fill_random(std::span<unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done == bytes.size()) return true;
  const support::UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  while (done < bytes.size()) {
    const auto n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done == bytes.size();
}

// The bytes in the socket's send queue that the peer has not acknowledged; 0 when unknown.
std::size_t unsent_bytes(int fd) {
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

std::string error_text(int error) {
  return std::generic_category().message(error);
}

using Clock = std::chrono::steady_clock;

// What one connection may cost. Every request must arrive whole within its deadline, counted
// from its first byte, and its head (request line and headers) within 64 KiB; a connection
// silent between requests is closed, and so is one that does not take its answer.
constexpr auto idle_timeout = std::chrono::seconds(5);
constexpr auto request_deadline = std::chrono::seconds(10);
// A client must take at least `min_send_rate` bytes a second of its answer over each
// `send_timeout`, measured by what leaves the socket's queue rather than by our writes: a socket
// buffer that a slow reader drains may not become writable again for seconds. One that takes
// nothing for that long is closed.
constexpr auto send_timeout = std::chrono::seconds(10);
constexpr std::size_t min_send_rate = 1024;
// How often the queue of a socket being written is looked at.
constexpr auto look_interval = std::chrono::seconds(1);
// How long a call may wait for its command's answer, and an answer for its next batch.
constexpr auto answer_timeout = std::chrono::minutes(5);
constexpr auto linger_time = std::chrono::seconds(1);
constexpr RequestLimits limits{};
constexpr int unsent_ahead = 128 << 10;
constexpr std::size_t max_requests_per_connection = 100;
// Open connections at most (half the descriptors the process may open, so that commands keep
// theirs); beyond it the one silent for longest makes room for a new one.
std::size_t connection_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, 64, 4096);
}

constexpr std::string_view ipc_prefix = "/ipc/";
// The threads that make the batches of the answers being sent: a few, so that a large answer
// read quickly is not slowed by others read slowly.
constexpr std::size_t answer_producers = 2;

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

// The framing of one piece in chunked transfer encoding.
std::string chunk_size_line(std::size_t size) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size, 16);
  std::string line(digits, end);
  line += "\r\n";
  return line;
}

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

struct Connection {
  enum class State {
    Idle,       // between requests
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

  // What is still to be written of the answer, in order; `sent` bytes of the first are out.
  std::deque<Piece> out;
  std::size_t sent = 0;
  // The pieces still being made, of an answer sent in chunks (or, to an HTTP/1.0 client,
  // up to the end of the connection).
  std::shared_ptr<Stream> stream;
  bool chunks = false;
  bool awaiting_batch = false;  // all that was made is written: the next batch is being made
  // What the client has taken of its answer: the bytes in the socket's queue at the last look,
  // those written since, those taken in the current window (which `deadline` ends), and when it
  // last took any.
  std::size_t unsent_seen = 0;
  std::size_t written_since_look = 0;
  std::size_t taken_in_window = 0;
  Clock::time_point last_taken;
  Clock::time_point next_look;
  // Told when the answer's last byte is written; unsaid when the connection goes before.
  support::Delivery delivery;
};

}  // namespace

std::expected<HttpOptions, std::string> parse_http_args(std::span<const char* const> args) {
  HttpOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg != "--port") return std::unexpected("unknown argument " + std::string(arg));
    if (i + 1 == args.size()) return std::unexpected(std::string("--port needs a number"));
    const std::string_view value = args[++i];
    int port = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc{} || end != value.data() + value.size() || port < 0 || port > 65535) {
      return std::unexpected("invalid port " + std::string(value));
    }
    options.port = port;
  }
  return options;
}

std::expected<std::string, std::string> random_token() {
  std::array<unsigned char, 16> bytes{};
  if (!fill_random(bytes)) return std::unexpected(std::string("no random source for the token"));
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token.push_back(digits[b >> 4]);
    token.push_back(digits[b & 15]);
  }
  return token;
}

struct HttpServer::Impl {
  App* app = nullptr;
  std::optional<AssetCache> page_assets;
  int port = 0;
  std::string token;
  support::UniqueFd listener;
  support::UniqueFd poller;
  std::shared_ptr<Mailbox> mailbox;
  std::unique_ptr<Producers> producers;
  std::atomic<bool> stopping{false};

  std::unordered_map<std::uint64_t, Connection> connections;
  std::unordered_map<int, std::uint64_t> by_fd;
  std::uint64_t next_id = 1;
  std::size_t max_connections = connection_limit();
  bool listening = false;
  Clock::time_point listen_again;

  ~Impl() {
    for (auto& [id, c] : connections) {
      if (c.stream) c.stream->cancel();
    }
  }

  // --- What a request may do, decided from its head -------------------------------------

  bool host_allowed(const RequestHead& head) const {
    const auto host = head.value("Host");
    const auto p = std::to_string(port);
    return head.count("Host") == 1 && (host == "127.0.0.1:" + p || host == "localhost:" + p);
  }
  bool origin_allowed(const RequestHead& head) const {
    if (!head.has("Origin")) return true;
    const auto origin = head.value("Origin");
    const auto p = std::to_string(port);
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
  }
  static bool is_bridge(const RequestHead& head) {
    return head.method == "POST" && head.target.starts_with(ipc_prefix);
  }

  // The refusal of a request, decided from its head before any of its body is read, whatever
  // the body's transfer encoding; when it may go on, how its body is framed.
  std::expected<BodyFraming, HttpRefusal> refusal(const RequestHead& head) const {
    // A page reached under a foreign host name (DNS rebinding) gets nothing.
    if (!host_allowed(head)) return std::unexpected(HttpRefusal{403, "forbidden"});
    const auto framing = body_framing(head);
    if (!framing) return framing;
    if (!is_bridge(head)) {
      if (head.method != "GET" && head.method != "HEAD") {
        return std::unexpected(HttpRefusal{404, "not found"});
      }
      if (framing->has_body()) return std::unexpected(HttpRefusal{400, "bad request"});
      return framing;
    }
    if (!same_secret(head.value("X-Voluk-Token"), token) || !origin_allowed(head)) {
      return std::unexpected(HttpRefusal{403, "forbidden"});
    }
    if (framing->length > limits.body_bytes) {
      return std::unexpected(HttpRefusal{413, "payload too large"});
    }
    if (head.has("Content-Encoding") &&
        !same_text_ignoring_case(head.value("Content-Encoding"), "identity")) {
      return std::unexpected(HttpRefusal{415, "unsupported media type"});
    }
    return framing;
  }

  // --- Connections -------------------------------------------------------------------------

  void watch(Connection& c, std::uint32_t events) {
    if (c.events == events) return;
    epoll_event e{};
    e.events = events;
    e.data.fd = c.fd.get();
    ::epoll_ctl(poller.get(), EPOLL_CTL_MOD, c.fd.get(), &e);
    c.events = events;
  }

  void drop(Connection& c) noexcept {
    if (c.stream) c.stream->cancel();
    ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
    by_fd.erase(c.fd.get());
    connections.erase(c.id);  // closes the socket
  }

  void be_idle(Connection& c) {
    c.state = Connection::State::Idle;
    c.head_reader = HeadReader{limits.head_bytes};
    c.deadline = Clock::now() + idle_timeout;
    c.head = RequestHead{};
    c.bridge = false;
    c.body_reader.reset();
    std::string().swap(c.body);
    watch(c, EPOLLIN);
  }

  // The answer's head and body go out together: one write where the socket takes it, so
  // that no small answer waits for the peer's acknowledgement of its head.
  // An answer whose further pieces `stream` makes goes out in chunks (to an HTTP/1.0 client:
  // without a length, and the connection closes after it).
  // `coding`: whether the body is a file's stored Brotli stream, and whether it was chosen by
  // the request's Accept-Encoding.
  void queue_answer(Connection& c, int status, std::string_view type, Piece body,
                    std::shared_ptr<Stream> stream = nullptr, Coding coding = Coding::Fixed) {
    start_answer(c, status, type, std::move(body), std::move(stream), coding);
    send_answer(c);
  }

  // The same without writing anything yet.
  void start_answer(Connection& c, int status, std::string_view type, Piece body,
                    std::shared_ptr<Stream> stream, Coding coding = Coding::Fixed) {
    // Whatever happens here, a stream that is not kept makes no more pieces.
    if (c.stream && c.stream != stream) c.stream->cancel();
    c.stream = nullptr;
    try {
      frame_answer(c, status, type, std::move(body), stream, coding);
    } catch (...) {
      if (stream) stream->cancel();
      throw;
    }
    c.stream = std::move(stream);
    c.state = Connection::State::Writing;
    start_window(c);
    std::string().swap(c.body);
  }

  void frame_answer(Connection& c, int status, std::string_view type, Piece body,
                    const std::shared_ptr<Stream>& stream, Coding coding) {
    if (++c.served >= max_requests_per_connection || connection_has(c.head, "close") ||
        (c.head.http10 && !connection_has(c.head, "keep-alive")) || (stream && c.head.http10)) {
      c.close_after = true;
    }
    c.chunks = stream && !c.head.http10;
    std::string head = "HTTP/1.1 " + std::to_string(status) + ' ' + reason_of(status) + "\r\n";
    head += "Content-Type: ";
    head += type;
    if (c.chunks) {
      head += "\r\nTransfer-Encoding: chunked\r\n";
    } else if (!stream) {
      head += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    } else {
      head += "\r\n";
    }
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
    head += c.close_after ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    c.out.clear();
    c.out.push_back(std::move(head));
    if (c.head.method != "HEAD" && !body.empty()) {
      if (c.chunks) c.out.push_back(chunk_size_line(body.size()));
      c.out.push_back(std::move(body));
      if (c.chunks) c.out.emplace_back("\r\n");
    }
    c.sent = 0;
  }

  // Answers and closes: the rest of the request is never read.
  void refuse(Connection& c, HttpRefusal refused) {
    c.close_after = true;
    queue_answer(c, refused.status, "text/plain", std::string(refused.text));
  }

  // Takes the pieces the stream has ready into `out`, framed; false when the stream failed
  // and the connection must close, its answer cut short.
  bool take_pieces(Connection& c) {
    auto taken = producers->take(c.stream);
    if (taken.failed) return false;
    frame_pieces(c, taken);
    return true;
  }

  // Appends the pieces taken from the stream to `out`, framed; the last one ends the stream.
  void frame_pieces(Connection& c, Stream::Taken& taken) {
    for (auto& piece : taken.pieces) {
      if (c.chunks) c.out.push_back(chunk_size_line(piece.size()));
      c.out.push_back(Piece(std::move(piece), taken.lease));
      if (c.chunks) c.out.emplace_back("\r\n");
    }
    if (taken.finished) {
      if (c.chunks) c.out.emplace_back("0\r\n\r\n");
      c.stream = nullptr;
    }
  }

  // Writes what the socket takes of the answer; the pieces still being made go out as they
  // come.
  void send_answer(Connection& c) {
    for (;;) {
      if (c.out.empty() && c.stream) {
        if (!take_pieces(c)) return drop(c);
        // The last batch may end the stream with nothing more to write.
        if (c.out.empty() && c.stream) {
          // Nothing ready: the stream's news wakes the connection again, and the client is not
          // held to its rate meanwhile.
          if (!c.awaiting_batch) c.deadline = Clock::now() + answer_timeout;
          c.awaiting_batch = true;
          return watch(c, 0);
        }
        if (c.awaiting_batch) start_window(c);
      }
      if (c.out.empty()) return answered(c);
      std::array<iovec, 16> parts{};
      std::size_t count = 0;
      for (auto it = c.out.begin(); it != c.out.end() && count < parts.size(); ++it, ++count) {
        const std::size_t skip = count == 0 ? c.sent : 0;
        parts[count] = {it->data() + skip, it->size() - skip};
      }
      msghdr message{};
      message.msg_iov = parts.data();
      message.msg_iovlen = count;
      const auto n = ::sendmsg(c.fd.get(), &message, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return watch(c, EPOLLOUT);
      if (n <= 0) return drop(c);
      auto written = static_cast<std::size_t>(n);
      while (written > 0) {
        const std::size_t left = c.out.front().size() - c.sent;
        if (written < left) {
          c.sent += written;
          break;
        }
        written -= left;
        c.out.pop_front();
        c.sent = 0;
      }
      c.written_since_look += static_cast<std::size_t>(n);
    }
  }

  // From now on the client is held to taking its answer.
  static void start_window(Connection& c) {
    const auto now = Clock::now();
    c.deadline = now + send_timeout;
    c.unsent_seen = unsent_bytes(c.fd.get());
    c.written_since_look = 0;
    c.taken_in_window = 0;
    c.last_taken = now;
    c.next_look = now + look_interval;
    c.awaiting_batch = false;
  }

  // Looks at what the client has taken since the last look; false when it has taken nothing for
  // `send_timeout`, or less than its rate over the window that ends now.
  static bool keeps_taking(Connection& c, Clock::time_point now) {
    const auto queued = c.unsent_seen + c.written_since_look;
    const auto unsent = unsent_bytes(c.fd.get());
    const auto taken = queued > unsent ? queued - unsent : 0;
    c.unsent_seen = unsent;
    c.written_since_look = 0;
    c.taken_in_window += taken;
    c.next_look = now + look_interval;
    if (taken > 0) c.last_taken = now;
    if (now - c.last_taken >= send_timeout) return false;
    if (now < c.deadline) return true;
    const auto share = min_send_rate * std::chrono::seconds(send_timeout).count();
    if (c.taken_in_window < share) return false;
    c.taken_in_window = 0;
    c.deadline = now + send_timeout;
    return true;
  }

  void answered(Connection& c) {
    std::deque<Piece>().swap(c.out);
    c.sent = 0;
    c.delivery.delivered();
    if (!c.close_after) {
      be_idle(c);
      return advance(c);
    }
    // Sends what is left to send, then reads and drops what the peer still sends for a
    // moment, so that closing does not reset the connection before the peer has read it.
    ::shutdown(c.fd.get(), SHUT_WR);
    c.state = Connection::State::Lingering;
    c.deadline = Clock::now() + linger_time;
    c.in.clear();
    watch(c, EPOLLIN);
  }

  // The file goes out as it is stored, Brotli-compressed, to a client that takes that, and
  // decoded otherwise; either way its bytes are shared, never copied for one connection.
  void serve_page(Connection& c) {
    auto served = page_assets->serve(c.head.target);
    if (!served) return queue_answer(c, 404, "text/plain", "not found");
    const bool brotli = accepts_brotli(c.head);
    const std::string_view bytes =
        brotli ? std::string_view(reinterpret_cast<const char*>(served->brotli.data()),
                                  served->brotli.size())
               : std::string_view(*served->body);
    queue_answer(c, 200, served->content_type,
                 Piece(bytes, brotli ? nullptr : std::move(served->body)), nullptr,
                 brotli ? Coding::Brotli : Coding::Plain);
  }

  // Hands the call to the command worker; its answer comes back through the mailbox.
  void call(Connection& c) {
    auto request =
        read_bridge_request(std::string_view(c.head.target).substr(ipc_prefix.size()), c.body);
    if (!request) {
      return queue_answer(c, request.error().status, "application/json",
                          std::move(request.error().body.first));
    }
    std::string().swap(c.body);
    c.state = Connection::State::Waiting;
    c.deadline = Clock::now() + answer_timeout;
    watch(c, 0);
    app->dispatch(std::move(*request), [mailbox = mailbox, id = c.id](Answer answer) {
      mailbox->post(id, std::move(answer));
    });
  }

  // A command's answer for a connection that waits for it. One in batches has its first batch
  // made by the producers before anything is sent, so that its status is known (a failure there
  // answers as a failed command); the others follow while the first ones go out.
  void begin_answer(Connection& c, Answer answer) {
    if (!answer || !answer->more) {
      auto written = write_bridge_answer(std::move(answer));
      c.delivery = std::move(written.body.delivery);
      return queue_answer(c, written.status, "application/json", std::move(written.body.first));
    }
    c.delivery = std::move(answer->delivery);
    c.stream = producers->open(c.id, std::move(answer->first), std::move(answer->more));
  }

  // The first batch of a waiting connection's answer is made (or failed): its head goes out.
  void first_batch(Connection& c) {
    auto taken = producers->take(c.stream);
    if (taken.failed && !taken.begun) {
      c.stream = nullptr;
      c.delivery = support::Delivery();
      return queue_answer(c, 400, "application/json", "\"Other\"");
    }
    if (!taken.begun) return;
    // A batch after the first that failed cuts the answer once what was made is out.
    Piece text(std::move(taken.pieces.front()), taken.lease);
    taken.pieces.pop_front();
    // A text that ends in its first batch goes out whole, with its length.
    if (taken.whole) {
      c.stream = nullptr;
      return queue_answer(c, 200, "application/json", std::move(text));
    }
    auto stream = std::move(c.stream);
    start_answer(c, 200, "application/json", std::move(text), std::move(stream));
    frame_pieces(c, taken);  // what was made after the first batch already follows it
    const auto id = c.id;
    send_answer(c);
    // The page can no longer get the text whole: what the socket took now is all it gets.
    if (taken.failed && connections.contains(id)) drop(c);
  }

  // Takes the head from the connection's bytes and decides what becomes of the request.
  void begin(Connection& c) {
    auto head = c.head_reader.take(c.in);
    if (!head) return;
    if (!*head) return refuse(c, head->error());
    c.head = std::move(**head);
    const auto framing = refusal(c.head);
    if (!framing) return refuse(c, framing.error());
    c.bridge = is_bridge(c.head);
    if (!c.bridge) return serve_page(c);
    // A request without Content-Length or chunked encoding has no body (not "up to the end of
    // the connection").
    c.body_reader.emplace(*framing, limits);
    c.state = Connection::State::Body;
    if (same_text_ignoring_case(c.head.value("Expect"), "100-continue") && !c.head.http10 &&
        framing->has_body()) {
      constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      if (::send(c.fd.get(), go_on.data(), go_on.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(go_on.size())) {
        return drop(c);
      }
    }
  }

  void take_body(Connection& c) {
    switch (c.body_reader->take(c.in, c.body)) {
      case BodyReader::Step::More:
        return;
      case BodyReader::Step::Done:
        return call(c);
      case BodyReader::Step::TooLarge:
        return refuse(c, {413, "payload too large"});
      case BodyReader::Step::Bad:
        return refuse(c, {400, "bad request"});
    }
  }

  // Goes as far with the connection's request as its bytes allow.
  void advance(Connection& c) {
    using State = Connection::State;
    const auto id = c.id;
    for (;;) {
      if (!connections.contains(id)) return;
      const auto before = std::pair{c.state, c.in.size()};
      switch (c.state) {
        case State::Idle:
          drop_empty_lines(c.in);
          if (c.in.empty()) return;
          c.state = State::Head;
          c.deadline = Clock::now() + request_deadline;
          continue;
        case State::Head:
          begin(c);
          break;
        case State::Body:
          take_body(c);
          break;
        case State::Waiting:
        case State::Writing:
        case State::Lingering:
          return;
      }
      if (!connections.contains(id)) return;
      if (std::pair{c.state, c.in.size()} == before) return;
    }
  }

  // A failure in the transport itself (out of memory) still answers a bridge call the way a
  // failed command does; when even that fails, the connection goes.
  template <class Step>
  void guarded(std::uint64_t id, Step step) {
    try {
      step();
    } catch (...) {
      const auto found = connections.find(id);
      if (found == connections.end()) return;
      auto& c = found->second;
      // An answer already under way cannot be taken back: the connection goes.
      if (c.state == Connection::State::Writing) return drop(c);
      try {
        c.close_after = true;
        c.delivery = support::Delivery();  // the page gets the failure, not the answer
        if (c.bridge) {
          queue_answer(c, 400, "application/json", "\"Other\"");
        } else {
          queue_answer(c, 500, "text/plain", "internal error");
        }
      } catch (...) {
        drop(c);
      }
    }
  }

  void readable(Connection& c) {
    const bool lingering = c.state == Connection::State::Lingering;
    char buffer[16384];
    for (int reads = 0; reads < 8; ++reads) {
      // Beyond a head's worth of unread bytes nothing more is taken until they are used.
      if (!lingering && c.in.size() > limits.head_bytes + sizeof buffer) break;
      const auto n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 || lingering) {
        if (n <= 0) return drop(c);
        continue;
      }
      if (n == 0) {
        // The peer has said all it will: what it sent whole is still answered.
        c.close_after = true;
        const auto id = c.id;
        advance(c);
        const auto left = connections.find(id);
        if (left == connections.end()) return;
        const auto state = left->second.state;
        if (state == Connection::State::Idle || state == Connection::State::Head ||
            state == Connection::State::Body) {
          drop(left->second);
        }
        return;
      }
      c.in.append(buffer, static_cast<std::size_t>(n));
    }
    // A client that writes a request's head and body apart without TCP_NODELAY holds the
    // body until the head is acknowledged: acknowledge at once, not 40 ms later. The system
    // leaves this mode by itself, so it is set again on every read.
    const int one = 1;
    ::setsockopt(c.fd.get(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    if (!lingering) advance(c);
  }

  // Closes the connection that has been silent for longest, to make room for a new one.
  bool evict_one() {
    Connection* oldest = nullptr;
    for (auto& [id, c] : connections) {
      const bool holds_nothing = c.state == Connection::State::Idle ||
                                 c.state == Connection::State::Head ||
                                 c.state == Connection::State::Lingering;
      if (holds_nothing && (!oldest || c.deadline < oldest->deadline)) oldest = &c;
    }
    if (!oldest) return false;
    drop(*oldest);
    return true;
  }

  void set_listening(bool on) {
    if (listening == on) return;
    epoll_event e{};
    e.events = on ? std::uint32_t{EPOLLIN} : 0u;
    e.data.fd = listener.get();
    ::epoll_ctl(poller.get(), EPOLL_CTL_MOD, listener.get(), &e);
    listening = on;
  }

  void accept_all() {
    for (int accepted = 0; accepted < 256; ++accepted) {
      if (connections.size() >= max_connections && !evict_one()) break;
      support::UniqueFd peer(
          ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!peer) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
            evict_one()) {
          continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          // Out of descriptors with nothing to close: try again in a moment.
          set_listening(false);
          listen_again = Clock::now() + std::chrono::milliseconds(100);
        }
        return;
      }
      const int fd = peer.get();
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The system takes no more of an answer than the peer's window and this much ahead of
      // it: a peer that reads nothing costs the serving thread that copy and no more.
      ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent_ahead, sizeof unsent_ahead);
      const auto id = next_id++;
      try {
        auto& c = connections[id];
        c.id = id;
        c.fd = std::move(peer);
        by_fd[fd] = id;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        if (::epoll_ctl(poller.get(), EPOLL_CTL_ADD, fd, &e) != 0) {
          by_fd.erase(fd);
          connections.erase(id);  // closes the socket
          continue;
        }
        c.events = EPOLLIN;
        be_idle(c);
      } catch (...) {
        // The socket closes with its connection, or here when no connection took it.
        ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, fd, nullptr);
        by_fd.erase(fd);
        connections.erase(id);
      }
    }
  }

  void deliver_answers() {
    auto mail = mailbox->take();
    for (auto& [id, answer] : mail.answers) {
      const auto found = connections.find(id);
      // The peer has gone meanwhile: the answer goes, its delivery unsaid.
      if (found == connections.end() || found->second.state != Connection::State::Waiting) continue;
      auto& c = found->second;
      guarded(id, [&] { begin_answer(c, std::move(answer)); });
    }
    for (const auto id : mail.news) news_for(id);
    if (mail.news_lost) {
      // Some stream's news could not be kept: every stream is looked at. Handling one
      // connection never closes another, so the walk may go on past it.
      for (auto it = connections.begin(); it != connections.end();) {
        const auto id = (it++)->first;
        news_for(id);
      }
    }
  }

  // A stream of the connection has something new.
  void news_for(std::uint64_t id) {
    const auto found = connections.find(id);
    if (found == connections.end()) return;
    auto& c = found->second;
    if (!c.stream) return;
    if (c.state == Connection::State::Waiting) {
      guarded(id, [&] { first_batch(c); });
    } else if (c.state == Connection::State::Writing && c.out.empty()) {
      guarded(id, [&] { send_answer(c); });
    } else if (c.state == Connection::State::Writing && c.stream->failed()) {
      // The page can no longer get the text whole: the rest is not worth the client's wait.
      drop(c);
    }
  }

  void expire(Clock::time_point now) {
    std::vector<std::uint64_t> late;
    for (auto& [id, c] : connections) {
      const bool sending = c.state == Connection::State::Writing && !c.awaiting_batch;
      if (sending ? c.next_look <= now && !keeps_taking(c, now) : c.deadline <= now) {
        late.push_back(id);
      }
    }
    for (const auto id : late) {
      auto& c = connections.at(id);
      if (c.state == Connection::State::Head || c.state == Connection::State::Body) {
        guarded(id, [&] { refuse(c, {408, "request timeout"}); });
      } else {
        drop(c);
      }
    }
  }

  void run() {
    set_listening(true);
    std::array<epoll_event, 256> ready{};
    auto next_sweep = Clock::now();
    while (!stopping.load()) {
      const int n = ::epoll_wait(poller.get(), ready.data(), static_cast<int>(ready.size()), 100);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        const int fd = ready[static_cast<std::size_t>(i)].data.fd;
        const auto events = ready[static_cast<std::size_t>(i)].events;
        if (fd == listener.get()) {
          accept_all();
          continue;
        }
        if (fd == mailbox->wake_fd()) {
          deliver_answers();
          continue;
        }
        const auto found = by_fd.find(fd);
        if (found == by_fd.end()) continue;
        const auto id = found->second;
        auto& c = connections.at(id);
        if (events & (EPOLLERR | EPOLLHUP)) {
          drop(c);
        } else if (c.state == Connection::State::Writing && (events & EPOLLOUT)) {
          guarded(id, [&] { send_answer(c); });
        } else if (events & EPOLLIN) {
          guarded(id, [&] { readable(c); });
        }
      }
      const auto now = Clock::now();
      if (!listening && now >= listen_again) set_listening(true);
      if (now >= next_sweep) {
        try {
          expire(now);
        } catch (...) {
          // Out of memory for the list: the next sweep tries again.
        }
        next_sweep = now + std::chrono::milliseconds(50);
      }
    }
    mailbox->close();
    for (auto& [id, c] : connections) {
      if (c.stream) c.stream->cancel();
    }
    connections.clear();  // closes every socket
    by_fd.clear();
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() {
  stop();
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(
    App& app, const HttpOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->app = &app;
  impl->page_assets.emplace(app.context().assets.assets);
  auto token = random_token();
  if (!token) return std::unexpected(token.error());
  impl->token = std::move(*token);

  const auto failed = [&](int error) {
    return std::unexpected("unable to listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
                           error_text(error));
  };
  // Address reuse lets a new server take its port while the last one's connections are in
  // TIME_WAIT; no port sharing, so a port that another process listens on is refused.
  impl->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!impl->listener) return failed(errno);
  const int one = 1;
  ::setsockopt(impl->listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(options.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      ::listen(impl->listener.get(), SOMAXCONN) != 0) {
    return failed(errno);
  }
  socklen_t length = sizeof address;
  if (::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return failed(errno);
  }
  impl->port = ntohs(address.sin_port);

  impl->poller.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!impl->poller) return failed(errno);
  auto mailbox = Mailbox::open();
  if (!mailbox) return failed(mailbox.error());
  impl->mailbox = std::move(*mailbox);
  auto producers = Producers::start(answer_producers, impl->mailbox);
  if (!producers) return std::unexpected(producers.error());
  impl->producers = std::move(*producers);
  for (const int fd : {impl->listener.get(), impl->mailbox->wake_fd()}) {
    epoll_event e{};
    e.events = fd == impl->listener.get() ? 0u : std::uint32_t{EPOLLIN};
    e.data.fd = fd;
    if (::epoll_ctl(impl->poller.get(), EPOLL_CTL_ADD, fd, &e) != 0) return failed(errno);
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

int HttpServer::port() const {
  return impl_->port;
}
const std::string& HttpServer::token() const {
  return impl_->token;
}
std::string HttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void HttpServer::run() {
  impl_->run();
}
void HttpServer::stop() {
  if (!impl_) return;
  impl_->stopping = true;
  impl_->mailbox->ring();
}

std::expected<void, std::string> serve_http(App& app, const HttpOptions& options,
                                            std::ostream& out) {
  if (auto ready = app.run_setup(); !ready) {
    return std::unexpected("setup failed: " + ready.error());
  }
  auto server = HttpServer::bind(app, options);
  if (!server) return std::unexpected(server.error());
  out << "Voluk at " << (*server)->url() << std::endl;
  (*server)->run();
  return {};
}

}  // namespace shell
