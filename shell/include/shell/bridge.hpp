#pragma once
// The command bridge's wire form, one codec for both transports. A request is POST
// /ipc/<command> with the arguments as a JSON object in the body (an empty body: no arguments);
// the answer is the command's JSON result (200) or its rejection as a JSON string (400).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace shell {

// The most a request's body may hold.
inline constexpr std::size_t max_bridge_body = std::size_t{1} << 20;

// Whether a body of `bytes` is more than a request may hold: each transport refuses it (413)
// and stops reading it once it knows.
[[nodiscard]] constexpr bool bridge_body_too_large(std::size_t bytes) {
  return bytes > max_bridge_body;
}

// Arguments nested deeper are refused before anything is built from them: copying, writing and
// freeing a JSON value recurse once per level, and the page never nests more than four.
inline constexpr std::size_t max_bridge_depth = 64;

// The answer on the wire: a status and the JSON text, with the delivery of a command's answer.
struct BridgeAnswer {
  int status = 200;
  AnswerText body;
};

// A refused request: the 400 answer that is sent, and beside it, for the developer and never
// sent, why (the JSON parser's message with the line and column it stopped at, or what the
// body was instead of an object). The cause is empty where the answer says it all.
struct BridgeRefusal : BridgeAnswer {
  std::string cause;
};

// The request that `target` (the URL after "/ipc/": the command name percent-encoded, then
// perhaps a query or fragment, which are ignored) and `body` make; otherwise the 400 answer
// that refuses them, with its cause. Any bytes are accepted as input.
[[nodiscard]] std::expected<Request, BridgeRefusal> read_bridge_request(std::string_view target,
                                                                        std::string_view body);

// 200 with the result joined whole (its delivery kept), or 400 with the rejection text as a JSON
// string; bytes of the text that are not UTF-8 become replacement characters. A result whose
// batches fail answers as a failed command does: 400 "Other".
[[nodiscard]] BridgeAnswer write_bridge_answer(Answer&& answer);

// The body of the 400 answer "Other" (support::other_rejection), made without allocating: for a
// transport whose own hand-over has run out of memory.
[[nodiscard]] std::string_view other_rejection_body() noexcept;

}  // namespace shell
