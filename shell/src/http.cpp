// The browser transport: the page and the command bridge over loopback HTTP, served by one
// thread that never blocks on a connection or on a command.
#include "shell/http.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "answer_stream.hpp"
#include "http_answer.hpp"
#include "http_connection.hpp"
#include "http_listener.hpp"
#include "mailbox.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/http_request.hpp"
#include "shell/http_token.hpp"
#include "support/answer_text.hpp"
#include "support/unique_fd.hpp"

namespace shell {

using namespace http;

namespace {

// Compares without an early exit, so the time taken says nothing about the token.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string error_text(int error) {
  return std::generic_category().message(error);
}

constexpr std::string_view ipc_prefix = "/ipc/";
// The threads that make the batches of the answers being sent: a few, so that a large answer
// read quickly is not slowed by others read slowly.
constexpr std::size_t answer_producers = 2;

}  // namespace

struct HttpServer::Impl {
  App* app = nullptr;
  std::optional<AssetCache> page_assets;
  int port = 0;
  std::string token;
  Listener listener;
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

  ~Impl() { close_all(); }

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

  // How the request's body is framed when it may go on; otherwise its refusal, decided from its
  // head before any of its body is read, whatever the body's transfer encoding.
  std::expected<BodyFraming, HttpRefusal> framing_or_refusal(const RequestHead& head) const {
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
    if (c.answer.stream) c.answer.stream->cancel();
    ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
    by_fd.erase(c.fd.get());
    connections.erase(c.id);  // closes the socket
  }

  void be_idle(Connection& c) {
    c.be_idle(Clock::now());
    watch(c, EPOLLIN);
  }

  // The answer's head and body go out together: one write where the socket takes it, so
  // that no small answer waits for the peer's acknowledgement of its head.
  // An answer whose further pieces `stream` makes goes out in chunks (to an HTTP/1.0 client:
  // without a length, and the connection closes after it).
  // `coding`: whether the body is a file's stored Brotli stream, and whether it was chosen by
  // the request's Accept-Encoding.
  void answer_now(Connection& c, int status, std::string_view type, Piece body,
                  std::shared_ptr<Stream> stream = nullptr, Coding coding = Coding::Fixed) {
    start_answer(c, status, type, std::move(body), std::move(stream), coding);
    send_answer(c);
  }

  // The same without writing anything yet.
  void start_answer(Connection& c, int status, std::string_view type, Piece body,
                    std::shared_ptr<Stream> stream, Coding coding = Coding::Fixed) {
    // Whatever happens here, a stream that is not kept makes no more pieces.
    if (c.answer.stream && c.answer.stream != stream) c.answer.stream->cancel();
    c.answer.stream = nullptr;
    c.count_answer(stream && c.head.http10);
    try {
      frame_answer(c, status, type, std::move(body), stream, coding);
    } catch (...) {
      if (stream) stream->cancel();
      throw;
    }
    c.answer.stream = std::move(stream);
    c.state = Connection::State::Writing;
    c.answer.start_window(unsent_bytes(c.fd.get()), Clock::now());
    std::string().swap(c.body);
  }

  static void frame_answer(Connection& c, int status, std::string_view type, Piece body,
                           const std::shared_ptr<Stream>& stream, Coding coding) {
    c.answer.chunks = stream && !c.head.http10;
    const auto delimited = c.answer.chunks ? Delimited::Chunks
                           : stream        ? Delimited::Close
                                           : Delimited::Length;
    auto head = answer_head(status, type, delimited, body.size(), coding, c.close_after);
    c.answer.out.clear();
    c.answer.out.push_back(std::move(head));
    if (c.head.method != "HEAD" && !body.empty()) {
      if (c.answer.chunks) c.answer.out.push_back(chunk_size_line(body.size()));
      c.answer.out.push_back(std::move(body));
      if (c.answer.chunks) c.answer.out.emplace_back("\r\n");
    }
    c.answer.sent = 0;
  }

  // Answers and closes: the rest of the request is never read.
  void refuse(Connection& c, HttpRefusal refused) {
    c.close_after = true;
    answer_now(c, refused.status, "text/plain", std::string(refused.text));
  }

  // Takes the pieces the stream has ready into `out`, framed; false when the stream failed
  // and the connection must close, its answer cut short.
  bool take_pieces(Connection& c) {
    auto taken = producers->take(c.answer.stream);
    if (taken.failed) return false;
    c.answer.append(taken);
    return true;
  }

  // Writes what the socket takes of the answer; the pieces still being made go out as they
  // come.
  void send_answer(Connection& c) {
    for (;;) {
      if (c.answer.out.empty() && c.answer.stream) {
        if (!take_pieces(c)) return drop(c);
        // The last batch may end the stream with nothing more to write.
        if (c.answer.out.empty() && c.answer.stream) {
          // Nothing ready: the stream's news wakes the connection again, and the client is not
          // held to its rate meanwhile.
          if (!c.answer.awaiting_batch) c.deadline = Clock::now() + answer_timeout;
          c.answer.awaiting_batch = true;
          return watch(c, 0);
        }
        if (c.answer.awaiting_batch) c.answer.start_window(unsent_bytes(c.fd.get()), Clock::now());
      }
      if (c.answer.out.empty()) return answered(c);
      switch (c.answer.write(c.fd.get())) {
        case AnswerOut::Wrote::Some:
          continue;
        case AnswerOut::Wrote::Blocked:
          return watch(c, EPOLLOUT);
        case AnswerOut::Wrote::Failed:
          return drop(c);
      }
    }
  }

  void answered(Connection& c) {
    std::deque<Piece>().swap(c.answer.out);
    c.answer.sent = 0;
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
    if (!served) return answer_now(c, 404, "text/plain", "not found");
    const bool brotli = accepts_brotli(c.head);
    const std::string_view bytes =
        brotli ? std::string_view(reinterpret_cast<const char*>(served->brotli.data()),
                                  served->brotli.size())
               : std::string_view(*served->body);
    answer_now(c, 200, served->content_type,
               Piece(bytes, brotli ? nullptr : std::move(served->body)), nullptr,
               brotli ? Coding::Brotli : Coding::Plain);
  }

  // Hands the call to the command worker; its answer comes back through the mailbox.
  void call(Connection& c) {
    auto request =
        read_bridge_request(std::string_view(c.head.target).substr(ipc_prefix.size()), c.body);
    if (!request) {
      return answer_now(c, request.error().status, "application/json",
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

  // A call that failed outside its command answers as a command that failed unexpectedly does;
  // the page gets the failure, not the answer.
  void answer_other(Connection& c) {
    c.delivery = support::Delivery();
    auto written = write_bridge_answer(std::unexpected(std::string(support::other_rejection)));
    answer_now(c, written.status, "application/json", std::move(written.body.first));
  }

  // A command's answer for a connection that waits for it. One in batches has its first batch
  // made by the producers before anything is sent, so that its status is known (a failure there
  // answers as a failed command); the others follow while the first ones go out.
  void begin_answer(Connection& c, Answer answer) {
    if (!answer || !answer->more) {
      auto written = write_bridge_answer(std::move(answer));
      c.delivery = std::move(written.body.delivery);
      return answer_now(c, written.status, "application/json", std::move(written.body.first));
    }
    c.delivery = std::move(answer->delivery);
    c.answer.stream = producers->open(c.id, std::move(answer->first), std::move(answer->more));
  }

  // The first batch of a waiting connection's answer is made (or failed): its head goes out.
  void first_batch(Connection& c) {
    auto taken = producers->take(c.answer.stream);
    if (taken.failed && !taken.begun) {
      c.answer.stream = nullptr;
      return answer_other(c);
    }
    if (!taken.begun) return;
    // A batch after the first that failed cuts the answer once what was made is out.
    Piece text(std::move(taken.pieces.front()), taken.lease);
    taken.pieces.pop_front();
    // A text that ends in its first batch goes out whole, with its length.
    if (taken.whole) {
      c.answer.stream = nullptr;
      return answer_now(c, 200, "application/json", std::move(text));
    }
    auto stream = std::move(c.answer.stream);
    start_answer(c, 200, "application/json", std::move(text), std::move(stream));
    c.answer.append(taken);  // what was made after the first batch already follows it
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
    const auto framing = framing_or_refusal(c.head);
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
        if (c.bridge) {
          answer_other(c);
        } else {
          c.delivery = support::Delivery();
          answer_now(c, 500, "text/plain", "internal error");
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

  // Closes a connection that holds nothing, to make room for a new one: one idle after an
  // answer before one still waiting for its first request, and of those the one whose time
  // runs out first.
  bool evict_one() {
    Connection* oldest = nullptr;
    for (auto& [id, c] : connections) {
      if (c.holds_nothing() && (!oldest || makes_room_before(c, *oldest))) oldest = &c;
    }
    if (!oldest) return false;
    drop(*oldest);
    return true;
  }

  void set_listening(bool on) {
    if (listening == on) return;
    epoll_event e{};
    e.events = on ? std::uint32_t{EPOLLIN} : 0u;
    e.data.fd = listener.fd();
    ::epoll_ctl(poller.get(), EPOLL_CTL_MOD, listener.fd(), &e);
    listening = on;
  }

  void accept_all() {
    for (int accepted = 0; accepted < accept_batch; ++accepted) {
      // Room is made only for a connection that is there to take it (the first is: the
      // listener said so).
      if (connections.size() >= max_connections &&
          ((accepted > 0 && !listener.has_waiting()) || !evict_one())) {
        break;
      }
      auto peer = listener.accept();
      if (!peer) {
        const int error = peer.error();
        if (error == EINTR || error == ECONNABORTED) continue;
        if ((error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) &&
            evict_one()) {
          continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
          // Out of descriptors with nothing to close: try again in a moment.
          set_listening(false);
          listen_again = Clock::now() + accept_pause;
        }
        return;
      }
      const int fd = peer->get();
      const auto id = next_id++;
      try {
        auto& c = connections[id];
        c.id = id;
        c.fd = std::move(*peer);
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
        c.await_first_request(Clock::now());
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
    if (!c.answer.stream) return;
    if (c.state == Connection::State::Waiting) {
      guarded(id, [&] { first_batch(c); });
    } else if (c.state == Connection::State::Writing && c.answer.out.empty()) {
      guarded(id, [&] { send_answer(c); });
    } else if (c.state == Connection::State::Writing && c.answer.stream->failed()) {
      // The page can no longer get the text whole: the rest is not worth the client's wait.
      drop(c);
    }
  }

  void expire(Clock::time_point now) {
    std::vector<std::uint64_t> late;
    for (auto& [id, c] : connections) {
      const bool sending = c.state == Connection::State::Writing && !c.answer.awaiting_batch;
      if (sending
              ? c.answer.next_look <= now && !c.answer.measure_taking(unsent_bytes(c.fd.get()), now)
              : c.out_of_time(now)) {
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
        if (fd == listener.fd()) {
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
    close_all();
  }

  // Closes every connection; the streams of their answers make nothing more.
  void close_all() noexcept {
    for (auto& [id, c] : connections) {
      if (c.answer.stream) c.answer.stream->cancel();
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
  auto listener = Listener::open(options.port);
  if (!listener) return failed(listener.error());
  impl->listener = std::move(*listener);
  impl->port = impl->listener.port();

  impl->poller.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!impl->poller) return failed(errno);
  auto mailbox = Mailbox::open();
  if (!mailbox) return failed(mailbox.error());
  impl->mailbox = std::move(*mailbox);
  auto producers = Producers::start(answer_producers, impl->mailbox);
  if (!producers) return std::unexpected(producers.error());
  impl->producers = std::move(*producers);
  for (const int fd : {impl->listener.fd(), impl->mailbox->wake_fd()}) {
    epoll_event e{};
    e.events = fd == impl->listener.fd() ? 0u : std::uint32_t{EPOLLIN};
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
