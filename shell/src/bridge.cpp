// The bridge codec: command name and arguments from a request, status and body of an answer.
#include "shell/bridge.hpp"

#include <algorithm>
#include <array>

#include "shell/assets.hpp"

namespace shell {

namespace {

std::string json_text(std::string_view text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

BridgeAnswer refuse(std::string_view text) {
  return BridgeAnswer{400, {json_text(text), nullptr, {}}};
}

BridgeRefusal refuse_request(std::string_view text, std::string cause = {}) {
  return BridgeRefusal{refuse(text), std::move(cause)};
}

// True when arrays and objects in `text` nest deeper than `limit`, counted outside strings.
// Exact for valid JSON; for anything else the parser fails afterwards anyway.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The word needs no escape in JSON, so its text is the word in quotes.
static_assert(std::ranges::none_of(support::other_rejection, [](char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}));
constexpr auto other_body = [] {
  std::array<char, support::other_rejection.size() + 2> text{};
  text.front() = '"';
  std::ranges::copy(support::other_rejection, text.begin() + 1);
  text.back() = '"';
  return text;
}();

}  // namespace

std::expected<Request, BridgeRefusal> read_bridge_request(std::string_view target,
                                                          std::string_view body) {
  Request request;
  request.command = percent_decode(target.substr(0, target.find_first_of("?#")));
  if (body.empty()) return request;
  if (nests_deeper_than(body, max_bridge_depth)) {
    return std::unexpected(refuse_request("the arguments of " + request.command +
                                          " nest deeper than " + std::to_string(max_bridge_depth) +
                                          " levels"));
  }
  const auto refuse_args = [&](std::string cause) {
    return std::unexpected(refuse_request(
        "the arguments of " + request.command + " must be a JSON object", std::move(cause)));
  };
  try {
    request.args = Json::parse(body);
  } catch (const Json::exception& e) {
    // The parser's message names the line, the column and what it expected there; a number
    // beyond the range of a double is an out_of_range error of the parser, refused alike.
    return refuse_args(e.what());
  }
  if (!request.args.is_object()) {
    return refuse_args(std::string("the body is ") + request.args.type_name() + ", not an object");
  }
  return request;
}

BridgeAnswer write_bridge_answer(Answer&& answer) {
  if (!answer) return refuse(answer.error());
  try {
    answer->first = std::move(*answer).joined();
    return BridgeAnswer{200, std::move(*answer)};
  } catch (...) {
    return refuse(support::other_rejection);
  }
}

std::string_view other_rejection_body() noexcept {
  return {other_body.data(), other_body.size()};
}

}  // namespace shell
