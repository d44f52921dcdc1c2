#pragma once
// Reads every request of a connection's bytes the way the server takes them, fed in pieces:
// shared by the request fuzzer and the request reader's tests.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/http_request.hpp"

namespace shell::fuzzing {

// What reading gave, one line per event: "head <method> <target> <version> <name>=<value>...
// <framing>" for each head, "body <bytes>" for each body, then, when reading stops before the
// end of the bytes, "refused <status>", "bad" or "too large".
inline std::vector<std::string> read_requests(std::string_view bytes,
                                              std::span<const std::size_t> pieces,
                                              const RequestLimits& limits) {
  std::vector<std::string> events;
  std::string in;
  HeadReader heads(limits.head_bytes);
  std::optional<BodyReader> reader;
  std::string body;
  bool ended = false;
  const auto take = [&] {
    while (!ended) {
      if (!reader) {
        auto head = heads.take(in);
        if (!head) return;
        if (!*head) {
          events.push_back("refused " + std::to_string(head->error().status));
          ended = true;
          return;
        }
        std::string line = "head " + (*head)->method + ' ' + (*head)->target +
                           ((*head)->http10 ? " HTTP/1.0" : " HTTP/1.1");
        for (const auto& [name, value] : (*head)->fields) line += ' ' + name + '=' + value;
        const auto framing = body_framing(**head);
        if (!framing) {
          events.push_back(line);
          events.push_back("refused " + std::to_string(framing.error().status));
          ended = true;
          return;
        }
        line += framing->chunked ? " chunked" : " length " + std::to_string(framing->length);
        events.push_back(line);
        reader.emplace(*framing, limits);
        body.clear();
      }
      switch (reader->take(in, body)) {
        case BodyReader::Step::More:
          return;
        case BodyReader::Step::Done:
          events.push_back("body " + body);
          reader.reset();
          break;
        case BodyReader::Step::Bad:
          events.push_back("bad");
          ended = true;
          return;
        case BodyReader::Step::TooLarge:
          events.push_back("too large");
          ended = true;
          return;
      }
    }
  };
  for (const auto size : pieces) {
    const auto n = std::min(size, bytes.size());
    in.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    take();
  }
  in.append(bytes);
  take();
  return events;
}

}  // namespace shell::fuzzing
