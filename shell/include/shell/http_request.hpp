#pragma once
// Reading HTTP/1.1 requests from a connection's bytes as they arrive: the head (request line
// and header fields), how its body is framed, and the body, each within its limits. Pure: bytes
// in, a head, a body or a refusal out; a request fed in pieces reads as the whole.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/bridge.hpp"

namespace shell {

// What a request may take: its head's bytes, its body's bytes, the body's bytes on the wire
// (chunk framing allowed for, still bounded) and one line of chunk framing.
struct RequestLimits {
  std::size_t head_bytes = std::size_t{64} << 10;
  std::size_t body_bytes = max_bridge_body;
  std::size_t wire_bytes = 2 * max_bridge_body + (std::size_t{64} << 10);
  std::size_t line_bytes = 4096;
};

// Why a request is refused: the status and the answer's text.
struct HttpRefusal {
  int status = 400;
  std::string_view text = "bad request";
  bool operator==(const HttpRefusal&) const = default;
};

// A request's head as it came: request line and header fields (names compared ignoring case).
struct RequestHead {
  std::string method;
  std::string target;
  bool http10 = false;
  std::vector<std::pair<std::string, std::string>> fields;

  std::size_t count(std::string_view name) const;
  std::string_view value(std::string_view name) const;  // the first one's; "" when absent
  bool has(std::string_view name) const { return count(name) > 0; }
  bool operator==(const RequestHead&) const = default;
};

// How a body is framed: in chunks, or `length` bytes (0 without Content-Length).
struct BodyFraming {
  bool chunked = false;
  std::uint64_t length = 0;
  bool has_body() const { return chunked || length > 0; }
  bool operator==(const BodyFraming&) const = default;
};

bool same_text_ignoring_case(std::string_view a, std::string_view b);

// Erases the CR and LF bytes at the front of `in`: empty lines before a request are allowed.
void drop_empty_lines(std::string& in);

// The head that `text` holds, up to its empty line; empty lines before it are allowed.
// Refused (400) without a request line of method, target and HTTP/1.0 or HTTP/1.1, or with a
// header line that is not a name, a colon and a value.
std::expected<RequestHead, HttpRefusal> parse_head(std::string_view text);

// The framing that the head's Content-Length and Transfer-Encoding give; refused (400) when
// either comes twice, both come, the coding is not "chunked" or the length is not 1 to 19
// digits.
std::expected<BodyFraming, HttpRefusal> body_framing(const RequestHead& head);

// Whether the client takes a Brotli-compressed answer: Accept-Encoding names "br" with a
// weight above 0.
bool accepts_brotli(const RequestHead& head);

// Whether a Connection field of the head names `option` (a list of tokens, compared ignoring
// case, over every Connection line).
bool connection_has(const RequestHead& head, std::string_view option);

// Takes a request's head from the front of a connection's bytes once it is complete.
class HeadReader {
 public:
  explicit HeadReader(std::size_t limit = RequestLimits{}.head_bytes) : limit_(limit) {}
  // Nothing while the head is incomplete; once it is, the head (its bytes erased from `in`)
  // or its refusal. A head over the limit is refused (400), complete or not.
  std::optional<std::expected<RequestHead, HttpRefusal>> take(std::string& in);

 private:
  std::size_t limit_;
  std::size_t scanned_ = 0;  // of `in`: the start of the first line not yet complete
};

// Takes a request's body from a connection's bytes as they arrive, by its framing.
class BodyReader {
 public:
  enum class Step { More, Done, Bad, TooLarge };

  BodyReader(BodyFraming framing, const RequestLimits& limits)
      : framing_(framing), limits_(limits) {}
  // Takes what it can of `in` (the taken bytes are erased) into `body`, which holds what this
  // reader took before. Bad: broken chunk framing, a framing line or the wire bytes over their
  // limits; TooLarge: a body over its limit. After Done, `in` holds what follows the body.
  Step take(std::string& in, std::string& body);

 private:
  enum class Part { Size, DataEnd, Trailer };
  Step line(std::string_view text, std::size_t size);

  BodyFraming framing_;
  RequestLimits limits_;
  Part part_ = Part::Size;
  std::uint64_t left_ = 0;  // of the current chunk's data
  std::size_t wire_ = 0;    // the body's bytes taken from the wire
};

}  // namespace shell
