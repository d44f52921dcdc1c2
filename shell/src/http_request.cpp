// Reading HTTP/1.1 requests: head, framing and body from the bytes as they arrive.
#include "shell/http_request.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace shell {

namespace {

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next line of `text` from `pos` without its CR LF (or bare LF); nullopt at the end.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto end = text.find('\n', pos);
  if (end == std::string_view::npos) return std::nullopt;
  auto line = text.substr(pos, end - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos = end + 1;
  return line;
}

// The next line of chunk framing from `pos`, without its CR LF; nullopt while its end has not
// come. Unlike a head's, it must end in CR LF and hold no CR of its own: a bare LF or CR would
// frame the body differently for a parser that reads it strictly.
std::optional<std::expected<std::string_view, HttpRefusal>> next_framing_line(std::string_view text,
                                                                              std::size_t& pos) {
  const auto end = text.find('\n', pos);
  if (end == std::string_view::npos) return std::nullopt;
  auto line = text.substr(pos, end - pos);
  if (!line.ends_with('\r')) return std::unexpected(HttpRefusal{});
  line.remove_suffix(1);
  if (line.find('\r') != std::string_view::npos) return std::unexpected(HttpRefusal{});
  pos = end + 1;
  return line;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Whether `text` is what may follow a chunk's size: *( BWS ";" BWS name [ BWS "=" BWS value ] )
// with a token as name and a token or a quoted string as value.
bool valid_chunk_extensions(std::string_view text) {
  std::size_t i = 0;
  const auto blanks = [&] {
    while (i < text.size() && is_blank(text[i])) ++i;
  };
  const auto token = [&] {
    const auto start = i;
    while (i < text.size() && is_token_char(text[i])) ++i;
    return i > start;
  };
  const auto quoted = [&] {
    if (i >= text.size() || text[i] != '"') return false;
    for (++i; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c == '\\') {
        if (++i == text.size()) return false;
        const auto escaped = static_cast<unsigned char>(text[i]);
        if (escaped < 0x20 ? escaped != '\t' : escaped == 0x7f) return false;
      } else if (c < 0x20 ? c != '\t' : c == 0x7f) {
        return false;
      }
    }
    return false;
  };
  for (;;) {
    if (i == text.size()) return true;
    blanks();
    if (i == text.size() || text[i] != ';') return false;
    ++i;
    blanks();
    if (!token()) return false;
    const auto after_name = i;
    blanks();
    if (i < text.size() && text[i] == '=') {
      ++i;
      blanks();
      if (!token() && !quoted()) return false;
    } else {
      i = after_name;
    }
  }
}

// Where the head in `text` ends (just past its empty line), or npos while it is incomplete.
// `scanned` is where the search goes on when more has arrived.
std::size_t head_end(std::string_view text, std::size_t& scanned) {
  while (const auto line = next_line(text, scanned)) {
    if (line->empty()) return scanned;
  }
  return std::string_view::npos;
}

constexpr HttpRefusal bad_request{400, "bad request"};

}  // namespace

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::size_t RequestHead::count(std::string_view name) const {
  return static_cast<std::size_t>(std::ranges::count_if(
      fields, [&](const auto& f) { return same_text_ignoring_case(f.first, name); }));
}

std::string_view RequestHead::value(std::string_view name) const {
  for (const auto& f : fields) {
    if (same_text_ignoring_case(f.first, name)) return f.second;
  }
  return {};
}

void drop_empty_lines(std::string& in) {
  in.erase(0, std::min(in.find_first_not_of("\r\n"), in.size()));
}

std::expected<RequestHead, HttpRefusal> parse_head(std::string_view text) {
  const auto refused = std::unexpected(bad_request);
  RequestHead head;
  std::size_t pos = 0;
  auto line = next_line(text, pos);
  while (line && line->empty()) line = next_line(text, pos);
  if (!line) return refused;
  const auto first = line->find(' ');
  if (first == 0 || first == std::string_view::npos) return refused;
  const auto second = line->find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return refused;
  head.method = line->substr(0, first);
  head.target = line->substr(first + 1, second - first - 1);
  const auto version = line->substr(second + 1);
  if (!std::ranges::all_of(head.method, is_token_char)) return refused;
  if (head.target.find_first_of(" \t\r") != std::string::npos) return refused;
  if (version == "HTTP/1.0") {
    head.http10 = true;
  } else if (version != "HTTP/1.1") {
    return refused;
  }
  while ((line = next_line(text, pos)) && !line->empty()) {
    const auto colon = line->find(':');
    if (colon == 0 || colon == std::string_view::npos) return refused;
    const auto name = line->substr(0, colon);
    if (!std::ranges::all_of(name, is_token_char)) return refused;
    head.fields.emplace_back(name, trim(line->substr(colon + 1)));
  }
  return head;
}

std::expected<BodyFraming, HttpRefusal> body_framing(const RequestHead& head) {
  const auto lengths = head.count("Content-Length");
  const auto encodings = head.count("Transfer-Encoding");
  if (lengths > 1 || encodings > 1 || (lengths == 1 && encodings == 1)) {
    return std::unexpected(bad_request);
  }
  if (encodings == 1) {
    if (!same_text_ignoring_case(head.value("Transfer-Encoding"), "chunked")) {
      return std::unexpected(bad_request);
    }
    return BodyFraming{.chunked = true};
  }
  if (lengths == 0) return BodyFraming{};
  // Digits only (from_chars takes no sign and no space), at most 19 of them so that any fits.
  const auto digits = head.value("Content-Length");
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || digits.size() > 19 || ec != std::errc{} ||
      end != digits.data() + digits.size()) {
    return std::unexpected(bad_request);
  }
  return BodyFraming{.length = length};
}

bool accepts_brotli(const RequestHead& head) {
  for (const auto& [name, value] : head.fields) {
    if (!same_text_ignoring_case(name, "Accept-Encoding")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const auto item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      const auto semicolon = item.find(';');
      if (!same_text_ignoring_case(trim(item.substr(0, semicolon)), "br")) continue;
      if (semicolon == std::string_view::npos) return true;
      // A weight of zero ("q=0", "q=0.000") refuses the coding; any other keeps it.
      const auto weight = trim(item.substr(semicolon + 1));
      if (weight.size() < 2 || (weight[0] != 'q' && weight[0] != 'Q') || weight[1] != '=') {
        return true;
      }
      const auto number = trim(weight.substr(2));
      if (number.find_first_not_of("0.") != std::string_view::npos || number.empty()) {
        return true;
      }
    }
  }
  return false;
}

bool connection_has(const RequestHead& head, std::string_view option) {
  for (const auto& [name, value] : head.fields) {
    if (!same_text_ignoring_case(name, "Connection")) continue;
    std::string_view rest = value;
    for (;;) {
      const auto comma = rest.find(',');
      if (same_text_ignoring_case(trim(rest.substr(0, comma)), option)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::optional<std::expected<RequestHead, HttpRefusal>> HeadReader::take(std::string& in) {
  if (scanned_ == 0) drop_empty_lines(in);
  if (in.empty()) return std::nullopt;
  const auto end = head_end(in, scanned_);
  if (end == std::string::npos) {
    if (in.size() > limit_) return std::unexpected(bad_request);
    return std::nullopt;
  }
  scanned_ = 0;
  if (end > limit_) return std::unexpected(bad_request);
  auto head = parse_head(std::string_view(in).substr(0, end));
  in.erase(0, end);
  return head;
}

BodyReader::Step BodyReader::take(std::string& in, std::string& body) {
  if (!framing_.chunked) {
    if (framing_.length > limits_.body_bytes) return Step::TooLarge;
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(framing_.length - body.size(), in.size()));
    body.append(in, 0, n);
    in.erase(0, n);
    return body.size() == framing_.length ? Step::Done : Step::More;
  }
  // Only the body's first `wire_bytes` bytes are ever looked at, so that where the input was
  // cut does not change the outcome.
  const auto visible = std::string_view(in).substr(0, limits_.wire_bytes - wire_);
  std::size_t pos = 0;
  Step step = Step::More;
  while (step == Step::More) {
    if (left_ > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, visible.size() - pos));
      if (n == 0) break;
      body.append(visible, pos, n);
      pos += n;
      left_ -= n;
      continue;
    }
    std::size_t after = pos;
    const auto text = next_framing_line(visible, after);
    if ((text && *text ? after : visible.size()) - pos > limits_.line_bytes) {
      step = Step::Bad;
      break;
    }
    if (!text) break;
    if (!*text) {
      step = Step::Bad;
      break;
    }
    pos = after;
    step = line(**text, body.size());
  }
  // The body goes on past what may be looked at.
  if (step == Step::More && in.size() > visible.size()) step = Step::Bad;
  wire_ += pos;
  in.erase(0, pos);
  return step;
}

BodyReader::Step BodyReader::line(std::string_view text, std::size_t size) {
  switch (part_) {
    case Part::Size: {
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, 16);
      if (end == text.data() || ec != std::errc{} ||
          !valid_chunk_extensions(text.substr(static_cast<std::size_t>(end - text.data())))) {
        return Step::Bad;
      }
      if (n > limits_.body_bytes - size) return Step::TooLarge;
      left_ = n;
      part_ = n == 0 ? Part::Trailer : Part::DataEnd;
      return Step::More;
    }
    case Part::DataEnd:
      if (!text.empty()) return Step::Bad;
      part_ = Part::Size;
      return Step::More;
    case Part::Trailer:
      return text.empty() ? Step::Done : Step::More;
  }
  return Step::Bad;
}

}  // namespace shell
