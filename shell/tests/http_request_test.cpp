// Tests of reading HTTP requests: heads, body framing, the accepted codings, and bytes that
// read the same whole as in pieces.
#include "shell/http_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/request_reading.hpp"

namespace shell {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(RequestHeadParsing, KeepsWhatCameAndRefusesWhatIsMalformed) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<RequestHead> head;  // nullopt: refused with 400
  };
  // The refused cases each break one rule of the request line or of a field line: the single space
  // between parts, the exact upper-case version 1.0 or 1.1, a token method, no tab in the target,
  // and a name with no blank that is followed directly by a colon.
  const Case cases[] = {
      {"fields trimmed, names as sent", "GET /a?b HTTP/1.1\r\nHost:  x:1 \t\r\nX-A:\r\n\r\n",
       RequestHead{"GET", "/a?b", false, Fields{{"Host", "x:1"}, {"X-A", ""}}}},
      {"HTTP/1.0, lines ended by LF", "HEAD / HTTP/1.0\nA: b\n\n",
       RequestHead{"HEAD", "/", true, Fields{{"A", "b"}}}},
      {"empty lines first", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", RequestHead{"GET", "/", false, {}}},
      {"a colon inside the value", "GET / HTTP/1.1\r\nHost: a:b:c\r\n\r\n",
       RequestHead{"GET", "/", false, Fields{{"Host", "a:b:c"}}}},
      {"nothing but empty lines", "\r\n\r\n", std::nullopt},
      {"two spaces after the method", "GET  / HTTP/1.1\r\n\r\n", std::nullopt},
      {"a space first", " GET / HTTP/1.1\r\n\r\n", std::nullopt},
      {"no version", "GET /\r\n\r\n", std::nullopt},
      {"lower-case version", "GET / http/1.1\r\n\r\n", std::nullopt},
      {"HTTP/1.2", "GET / HTTP/1.2\r\n\r\n", std::nullopt},
      {"a method not a token", "G(T / HTTP/1.1\r\n\r\n", std::nullopt},
      {"a tab in the target", "GET /a\tb HTTP/1.1\r\n\r\n", std::nullopt},
      {"a field without a name", "GET / HTTP/1.1\r\n: v\r\n\r\n", std::nullopt},
      {"a space in a field name", "GET / HTTP/1.1\r\nBad Name: v\r\n\r\n", std::nullopt},
      {"a space before the colon", "GET / HTTP/1.1\r\nHost : v\r\n\r\n", std::nullopt},
      {"a line without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto head = parse_head(c.text);
    if (c.head) {
      // The refusal's status is streamed so that a head refused by mistake shows why.
      ASSERT_TRUE(head) << head.error().status;
      EXPECT_EQ(*head, *c.head);
    } else {
      ASSERT_FALSE(head);
      // The refusal is compared as a whole HttpRefusal, so its reason text must be exactly "bad
      // request" as well as its status 400.
      EXPECT_EQ(head.error(), (HttpRefusal{400, "bad request"}));
    }
  }
}

// Names match whatever their case. count sees both "host" and "HOST", so it gives 2. value gives
// the first match ("a", not "b") and gives an empty string when nothing matches, which is why has
// is what tells a missing field from an empty one.
TEST(RequestHeadParsing, FindsFieldsIgnoringCase) {
  const RequestHead head{"GET", "/", false, Fields{{"host", "a"}, {"HOST", "b"}, {"X", "c"}}};
  EXPECT_EQ(head.count("Host"), 2u);
  EXPECT_EQ(head.value("Host"), "a");
  EXPECT_EQ(head.value("x"), "c");
  EXPECT_FALSE(head.has("Y"));
  EXPECT_EQ(head.value("Y"), "");
}

// close is found when any comma-separated token on any Connection line, trimmed of spaces and
// tabs, equals "close" whatever its case. Words that merely contain it ("closed", "enclose",
// "close-ish") do not count. Neither does a field with another name, such as X-Connection.
TEST(ConnectionOptions, ATokenListOverEveryLineIgnoringCase) {
  struct Case {
    Fields fields;
    bool close;
  };
  const Case cases[] = {
      {{{"Connection", "close"}}, true},
      {{{"Connection", "close, keep-alive"}}, true},
      {{{"Connection", "keep-alive, close"}}, true},
      {{{"Connection", "Close, TE"}}, true},
      {{{"Connection", " TE ,\tCLOSE "}}, true},
      {{{"connection", "keep-alive"}, {"Connection", "close"}}, true},
      {{{"Connection", "keep-alive"}}, false},
      {{{"Connection", "closed, enclose"}}, false},
      {{{"Connection", "close-ish"}}, false},
      {{{"X-Connection", "close"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    // Each case is labelled by the value of its last field, or by "none" when it has no fields.
    SCOPED_TRACE(c.fields.empty() ? "none" : c.fields.back().second);
    EXPECT_EQ(connection_has(RequestHead{"GET", "/", false, c.fields}, "close"), c.close);
  }
}

// body_framing reads only the fields. A zero length equals the default framing, which means no
// body. A length of up to 19 decimal digits is taken, leading zeros included, yet 20 digits are
// refused even when they spell 1, so the test is on the digit count and not the value. Two
// lengths, a length with chunked, chunked twice, or any coding besides chunked alone are all
// refused.
TEST(BodyFramingRules, ReadOnceFromLengthOrCoding) {
  struct Case {
    const char* what;
    Fields fields;
    std::optional<BodyFraming> framing;  // nullopt: refused with 400
  };
  const Case cases[] = {
      {"neither", {}, BodyFraming{}},
      {"a length", {{"Content-Length", "42"}}, BodyFraming{false, 42}},
      {"zero", {{"content-length", "0"}}, BodyFraming{}},
      {"19 digits",
       {{"Content-Length", "9999999999999999999"}},
       BodyFraming{false, 9999999999999999999u}},
      {"leading zeros", {{"Content-Length", "007"}}, BodyFraming{false, 7}},
      {"chunked", {{"Transfer-Encoding", "chunked"}}, BodyFraming{true, 0}},
      {"chunked in capitals", {{"transfer-encoding", "CHUNKED"}}, BodyFraming{true, 0}},
      {"20 digits", {{"Content-Length", "00000000000000000001"}}, std::nullopt},
      {"a sign", {{"Content-Length", "+5"}}, std::nullopt},
      {"negative", {{"Content-Length", "-1"}}, std::nullopt},
      {"empty", {{"Content-Length", ""}}, std::nullopt},
      {"a space inside", {{"Content-Length", "1 2"}}, std::nullopt},
      {"hexadecimal", {{"Content-Length", "0x10"}}, std::nullopt},
      {"two lengths, even equal", {{"Content-Length", "2"}, {"Content-Length", "2"}}, std::nullopt},
      {"a length and chunked",
       {{"Content-Length", "2"}, {"Transfer-Encoding", "chunked"}},
       std::nullopt},
      {"chunked twice",
       {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
       std::nullopt},
      {"another coding", {{"Transfer-Encoding", "gzip, chunked"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The method and version are fixed, so only the fields decide the framing.
    const auto framing = body_framing(RequestHead{"POST", "/", false, c.fields});
    if (c.framing) {
      ASSERT_TRUE(framing);
      EXPECT_EQ(*framing, *c.framing);
    } else {
      ASSERT_FALSE(framing);
      // Only the status is checked here, not the reason text.
      EXPECT_EQ(framing.error().status, 400);
    }
  }
}

// Brotli is accepted when any Accept-Encoding line names "br" as a whole token, whatever its case.
// A ";q=" weight may follow, with blanks around it. A weight of zero, written as 0 or 0.000,
// refuses it, while 0.5 still accepts it. Names that only contain br ("brotli", "xbr", "br2") do
// not match.
TEST(AcceptedCodings, BrotliWhenNamedWithAWeightAboveZero) {
  struct Case {
    Fields fields;
    bool brotli;
  };
  const Case cases[] = {
      {{{"Accept-Encoding", "br"}}, true},
      {{{"Accept-Encoding", "gzip, deflate, br, zstd"}}, true},
      {{{"accept-encoding", "BR"}}, true},
      {{{"Accept-Encoding", "gzip ,  br ;q=0.5"}}, true},
      {{{"Accept-Encoding", "br;q=1.0"}}, true},
      {{{"Accept-Encoding", "gzip"}, {"Accept-Encoding", "br"}}, true},
      {{}, false},
      {{{"Accept-Encoding", ""}}, false},
      {{{"Accept-Encoding", "gzip, deflate"}}, false},
      {{{"Accept-Encoding", "brotli, xbr, br2"}}, false},
      {{{"Accept-Encoding", "br;q=0"}}, false},
      {{{"Accept-Encoding", "gzip, br; q=0.000"}}, false},
      {{{"Accept-Encodings", "br"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.empty() ? "none" : c.fields.back().second);
    // Each line is wrapped in a GET head, so only its fields matter.
    EXPECT_EQ(accepts_brotli(RequestHead{"GET", "/", false, c.fields}), c.brotli);
  }
}

// Limits small enough for short requests to reach them.
constexpr RequestLimits small{
    .head_bytes = 64, .body_bytes = 8, .wire_bytes = 40, .line_bytes = 12};

// Each request's events, the same whether its bytes come whole, byte by byte or cut in two
// anywhere.
TEST(RequestReading, BytesInPiecesReadAsTheWhole) {
  // Events are the strings that fuzzing::read_requests gives. A head shows its method, target,
  // version, each field as name=value, then "length N" or "chunked". It is followed by "body" with
  // the body's text, or by one of "refused 400", "too large" or "bad". A body cut short gives only
  // its head event and waits for the rest.
  struct Case {
    const char* what;
    std::string bytes;
    RequestLimits limits;
    std::vector<std::string> events;
  };
  // Every case with a body starts with this request line.
  const std::string post = "POST /p HTTP/1.1\r\n";
  // A vector, not an array, because the broken-framing cases and the wire-limit cases are appended
  // below. With small limits, "a head at its limit" is 16 + 3 + 41 + 2 + 2 = 64 bytes, exactly
  // head_bytes, so 42 letters (65 bytes) are refused. Chunks of 5 and 4 exceed the body's 8 before
  // the 4 bytes arrive, while 5 and 3 make exactly 8. A size line of 10 digits passes the line
  // limit of 12, but one of 13 digits fails.
  std::vector<Case> cases = {
      {"a length, then a request without a body",
       post + "Content-Length: 3\r\n\r\nabcGET / HTTP/1.1\r\n\r\n",
       {},
       {"head POST /p HTTP/1.1 Content-Length=3 length 3", "body abc",
        "head GET / HTTP/1.1 length 0", "body "}},
      {"chunks with an extension and a trailer, then more",
       post + "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n1\r\nd\r\n0\r\nT: 1\r\n\r\nGET",
       {},
       {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "body abcd"}},
      {"empty lines between requests",
       "\r\nGET /a HTTP/1.1\r\n\r\n\r\n\r\nGET /b HTTP/1.0\n\n",
       {},
       {"head GET /a HTTP/1.1 length 0", "body ", "head GET /b HTTP/1.0 length 0", "body "}},
      {"a body cut short waits",
       post + "Content-Length: 5\r\n\r\nab",
       {},
       {"head POST /p HTTP/1.1 Content-Length=5 length 5"}},
      {"a malformed head", "GET /\r\n\r\n", {}, {"refused 400"}},
      {"ambiguous framing",
       post + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx",
       {},
       {"head POST /p HTTP/1.1 Content-Length=1 Content-Length=1", "refused 400"}},
      {"a head over its limit, complete",
       "GET / HTTP/1.1\r\nX: " + std::string(60, 'a') + "\r\n\r\n",
       small,
       {"refused 400"}},
      {"a head at its limit",
       "GET / HTTP/1.1\r\nX: " + std::string(41, 'a') + "\r\n\r\n",
       small,
       {"head GET / HTTP/1.1 X=" + std::string(41, 'a') + " length 0", "body "}},
      {"a head one past its limit",
       "GET / HTTP/1.1\r\nX: " + std::string(42, 'a') + "\r\n\r\n",
       small,
       {"refused 400"}},
      {"a head over its limit, incomplete",
       "GET / HTTP/1.1\r\nX: " + std::string(70, 'a'),
       small,
       {"refused 400"}},
      {"a length over the body's limit",
       post + "Content-Length: 9\r\n\r\n123456789",
       small,
       {"head POST /p HTTP/1.1 Content-Length=9 length 9", "too large"}},
      {"a length at the body's limit",
       post + "Content-Length: 8\r\n\r\n12345678",
       small,
       {"head POST /p HTTP/1.1 Content-Length=8 length 8", "body 12345678"}},
      {"chunks over the body's limit",
       post + "Transfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n4\r\n",
       small,
       {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "too large"}},
      {"chunks that add up to the body's limit",
       post + "Transfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n3\r\n678\r\n0\r\n\r\n",
       small,
       {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "body 12345678"}},
      {"a bad chunk size",
       post + "Transfer-Encoding: chunked\r\n\r\n5x\r\n",
       small,
       {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "bad"}},
      {"chunk data not followed by its line end",
       post + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n",
       small,
       {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "bad"}},
      // A framing line is judged by its length, whether or not its end has come.
      {"a complete chunk-size line over its limit",
       post + "Transfer-Encoding: chunked\r\n\r\n0000000000001\r\na\r\n0\r\n\r\n",
       small,
       {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "bad"}},
      {"a chunk-size line at its limit",
       post + "Transfer-Encoding: chunked\r\n\r\n0000000001\r\na\r\n0\r\n\r\n",
       small,
       {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "body a"}},
      {"a trailer line over its limit",
       post + "Transfer-Encoding: chunked\r\n\r\n0\r\nTrailer: 12345\r\n\r\n",
       small,
       {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "bad"}},
      // Every line of chunk framing ends in CR LF, and an extension follows its grammar.
      {"chunk extensions of tokens and quoted strings",
       post + "Transfer-Encoding: chunked\r\n\r\n1 ; a = \"q\\\"; x\" ;b;c=d\r\na\r\n0\r\n\r\n",
       {},
       {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "body a"}},
      {"a trailer ended by CR LF",
       post + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nT: 1\r\n\r\n",
       {},
       {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "body a"}},
  };
  // Each string is a chunked body that breaks the CR LF rule or the extension grammar once. No
  // limits are set, so only the framing can make these cases fail.
  for (const std::string bad : {
           "2\n{}\n0\n\n",                     // lines ended by LF alone
           "2\r\n{}\r\n0\n\r\n",               // the last chunk's line by LF alone
           "2;a\r\r\n{}\r\n0\r\n\r\n",         // a CR in an extension
           "3\r\n{}\r\n0\r\n\r\n",             // a CR taken as data, then LF as the chunk's end
           "2\r\n{}\r\n0\r\n\n",               // the end of the trailers by LF alone
           "2\r\n{}\n\r\n0\r\n\r\n",           // a chunk's end by LF alone
           "2\r\n{}\r\n0\r\nT: \r1\r\n\r\n",   // a bare CR in a trailer
           " 2\r\n{}\r\n0\r\n\r\n",            // blank before the size
           "2 \r\n{}\r\n0\r\n\r\n",            // blank after the size without an extension
           "2;\r\n{}\r\n0\r\n\r\n",            // an extension without a name
           "2;a=\r\n{}\r\n0\r\n\r\n",          // nor a value after its "="
           "2;a=\"b\r\n{}\r\n0\r\n\r\n",       // a quoted string left open
           "2;a b\r\n{}\r\n0\r\n\r\n",         // two names without a ";"
           "2;a=b c\r\n{}\r\n0\r\n\r\n",       // two values
           "2;a=\"\x01\"\r\n{}\r\n0\r\n\r\n",  // a control byte in a quoted string
       }) {
    // Every broken body is expected to give its head, then "bad", and no body.
    cases.push_back({"broken chunk framing",
                     post + "Transfer-Encoding: chunked\r\n\r\n" + bad,
                     {},
                     {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "bad"}});
  }
  // Each one-byte chunk with its extension takes 10 wire bytes ("1;a=b\r\n" plus "a\r\n"). Four of
  // them fill the wire limit of 40 while the body holds only 4 of its 8 bytes, so the next size
  // line is "bad" rather than "too large". Two such chunks and the 5-byte last chunk take 25 bytes
  // and pass.
  const Case more[] = {
      // The wire limit is reached before the body's: broken framing beyond it is not seen.
      {"chunk framing over the wire limit",
       post + "Transfer-Encoding: "
              "chunked\r\n\r\n1;a=b\r\na\r\n1;c=d\r\nb\r\n1;e=f\r\nc\r\n1;g=h\r\nd\r\n9\r\n",
       small,
       {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "bad"}},
      {"chunk framing within the wire limit",
       post + "Transfer-Encoding: chunked\r\n\r\n1;a=b\r\na\r\n1;c=d\r\nb\r\n0\r\n\r\n",
       small,
       {"head POST /p HTTP/1.1 Transfer-Encoding=chunked chunked", "body ab"}},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  // Each case is read three ways: whole from an empty piece list, byte by byte from a list of
  // ones, and cut in two at every position. All three must give the same events.
  for (const auto& c : cases) {
    // The bytes go into the trace because every cut of a case shares this one label.
    SCOPED_TRACE(std::string(c.what) + ": " + c.bytes);
    EXPECT_EQ(fuzzing::read_requests(c.bytes, {}, c.limits), c.events) << "whole";
    const std::vector<std::size_t> ones(c.bytes.size(), 1);
    EXPECT_EQ(fuzzing::read_requests(c.bytes, ones, c.limits), c.events) << "byte by byte";
    // ASSERT stops at the first failing cut, so one broken case reports a single cut and not one
    // for each byte.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      const std::size_t pieces[] = {cut};
      ASSERT_EQ(fuzzing::read_requests(c.bytes, pieces, c.limits), c.events) << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace shell
