// Tests of serving the embedded page: lookup, fallbacks, compression.
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.hpp"

namespace shell {
namespace {

// content_type_for recognises these leading bytes as image/png whatever the path, as logo.svg and
// icon.js show below.
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of the icon";
const std::string index_html = "<!doctype html><html lang=\"en\"><body>index</body></html>";

class Serving : public ::testing::Test {
 protected:
  // broken.js is listed apart, with text that is not a brotli stream, so that a stored stream
  // failing to decode can be tested.
  test::AssetTable table{{
                             {"index.html", index_html},
                             {"favicon.png", png},
                             {"svelte.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
                             {"logo.svg", png},  // an svg path's bytes are not examined
                             {"_app/version.json", "{\"version\":\"1776768192437\"}"},
                             {"_app/env.js", "export const env={}"},
                             {"_app/immutable/assets/2.css", "body{}"},
                             {"about.html", "<p>about</p>"},
                             {"docs/index.html", "<p>docs</p>"},
                             {"a b.js", "spaced"},
                             {"%41.js", "literal percent"},
                             {"empty.json", ""},
                         },
                         {{"broken.js", "this is not brotli"}}};
};

// One request and what must come back: the decoded body and its content type.
struct ServeCase {
  const char* url;
  std::string body;
  const char* type;
};

// Normalisation traced by the cases. "", "/" and a trailing slash reach index.html, and query and
// fragment are dropped. Escapes decode once, so "%2541" names the file "%41.js", not "A.js". A
// path without an extension may resolve to "<path>.html" or "<path>/index.html", and any other
// extensionless miss falls back to the page.
TEST_F(Serving, NormalisesFallsBackAndTypes) {
  const ServeCase cases[] = {
      {"/", index_html, "text/html"},
      {"", index_html, "text/html"},
      {"/index.html", index_html, "text/html"},
      {"/index.html/", index_html, "text/html"},
      {"/?token=abc", index_html, "text/html"},
      {"/index.html#frag", index_html, "text/html"},
      {"/favicon.png", png, "image/png"},
      {"/favicon%2Epng", png, "image/png"},
      {"/favicon%2epng?x=1", png, "image/png"},
      {"/svelte.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"/logo.svg", png, "image/svg+xml"},
      {"/_app/version.json", "{\"version\":\"1776768192437\"}", "application/json"},
      {"/_app/env.js", "export const env={}", "text/javascript"},
      {"/_app/immutable/assets/2.css", "body{}", "text/css"},
      {"/about", "<p>about</p>", "text/html"},
      {"/docs", "<p>docs</p>", "text/html"},
      {"/docs/", "<p>docs</p>", "text/html"},
      {"/a%20b.js", "spaced", "text/javascript"},
      {"/%2541.js", "literal percent", "text/javascript"},
      {"/no/such/file", index_html, "text/html"},
      {"/no/such/route/", index_html, "text/html"},
      {"/empty.json", "", "application/json"},
  };
  for (const auto& c : cases) {
    // A fresh cache for each case, so no case is served from an earlier case's decoding.
    const auto served = AssetCache(table.span()).serve(c.url);
    ASSERT_TRUE(served.has_value()) << c.url;
    EXPECT_EQ(*served->body, c.body) << c.url;
    EXPECT_EQ(served->content_type, c.type) << c.url;
  }
  // A path that names a file gets that file or nothing, never the page as its type.
  for (const char* absent : {
           "/%zz.js",                 // not an escape: kept, names no file
           "/deep/no/such/page.css",  // no such file
           "/no/such/file.js",
           "/broken.js",  // a stream that does not decode is absent
           "/index.html.js",
       }) {
    // A path with an extension never falls back to the page. "/index.html.js" is not trimmed to
    // the page, and "/broken.js" exists but its stream fails, which counts as absent.
    EXPECT_FALSE(AssetCache(table.span()).serve(absent).has_value()) << absent;
  }
}

// Every request for one entry, by any of its paths, shares the bytes of its one decoding, and
// the stored stream handed out is the table's own.
TEST_F(Serving, TheCacheDecodesEachEntryOnce) {
  // One cache shared by all the URLs of a case, unlike the test above, so equal body pointers
  // prove that a decoding is reused.
  AssetCache cache(table.span());
  struct Case {
    std::vector<const char*> urls;  // all served from one entry
    const char* key;
  };
  const Case cases[] = {
      {{"/", "/index.html", "/no/such/file", "/"}, "index.html"},
      {{"/favicon.png", "/favicon%2Epng?x=1"}, "favicon.png"},
      {{"/docs", "/docs/", "/docs/index.html"}, "docs/index.html"},
      {{"/empty.json", "/empty.json"}, "empty.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Finds the table entry by its path, so the address of the served stream can be compared with
    // the table's own.
    const auto entry = std::ranges::find(table.span(), std::string_view(c.key),
                                         &voluk::config::EmbeddedAsset::path);
    ASSERT_NE(entry, table.span().end());
    std::shared_ptr<const std::string> first;  // kept, so that its address is not reused
    for (const char* url : c.urls) {
      SCOPED_TRACE(url);
      const auto served = cache.serve(url);
      ASSERT_TRUE(served);
      ASSERT_TRUE(served->body);
      if (!first) first = served->body;
      // Compares the pointers, not the contents: a second decoding would produce a new string at
      // another address.
      EXPECT_EQ(served->body, first) << "decoded again";
      // Same data pointer and size: the compressed bytes are handed out as a view into the table,
      // not copied.
      EXPECT_EQ(served->brotli.data(), entry->brotli.data());
      EXPECT_EQ(served->brotli.size(), entry->brotli.size());
      // A cache of its own, decoding afresh, serves the same bytes.
      EXPECT_EQ(*served->body, *AssetCache(table.span()).serve(url)->body);
    }
  }
}

// app.js is present but index.html does not decode. Every fallback that needs the page fails,
// while a direct hit still works, and an empty table serves nothing.
TEST(ServingWithoutIndex, FailsOnlyWhenIndexIsMissing) {
  test::AssetTable table{{{"app.js", "x"}}, {{"index.html", "corrupt"}}};
  AssetCache cache(table.span());
  EXPECT_FALSE(cache.serve("/").has_value());
  EXPECT_FALSE(cache.serve("/missing").has_value());
  EXPECT_EQ(*cache.serve("/app.js")->body, "x");
  EXPECT_FALSE(AssetCache({}).serve("/").has_value());
}

TEST(Brotli, DecodesLargeStreamsAndRejectsDamagedOnes) {
  std::string big;
  // 10007 is prime, so the values i*7919 % 10007 repeat with period 10007. The text is long yet
  // compresses well; for example, i=2 gives 15838 % 10007 = 5831.
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 10007);
  auto stream = test::brotli_compress(big);
  EXPECT_EQ(decode_brotli(stream), big);
  auto cut = stream;
  // A stream cut in half, one extra byte after its end, and empty input each give no value, never
  // a partial text.
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(decode_brotli(cut).has_value());
  auto trailing = stream;
  trailing.push_back(0);
  EXPECT_FALSE(decode_brotli(trailing).has_value());
  EXPECT_FALSE(decode_brotli({}).has_value());
}

// When the leading bytes match a known signature they decide the type, whatever the extension;
// otherwise the extension of the last component applies. A RIFF header that is not WEBP is not
// matched, so ".js" wins. "dir.js/file" has no extension in its last component and gets
// application/octet-stream.
TEST(ContentType, SignaturesBeforeExtensions) {
  const std::tuple<const char*, std::string, const char*> cases[] = {
      {"icon.js", png, "image/png"},
      {"x.html", "GIF89a...", "image/gif"},
      {"x", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"font.bin", "wOF2....", "font/woff2"},
      {"x.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"x.js", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "text/javascript"},
      {"style.css", "body{}", "text/css"},
      {"data.bin", "plain", "application/octet-stream"},
      {"dir.js/file", "plain", "application/octet-stream"},
  };
  for (const auto& [path, bytes, type] : cases) {
    EXPECT_EQ(content_type_for(path, bytes), type) << path;
  }
}

}  // namespace
}  // namespace shell
