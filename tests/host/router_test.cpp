/*
 * Tests for the local server's request helpers: which relative file paths are accepted, which
 * content type a name gets, how a form query is read and percent-decoded, which Host, Origin and
 * Sec-Fetch-Site headers pass as this server's own, and which files are built into the program.
 */
#include "router.h"

#include <gtest/gtest.h>

#include "embedded.h"

using namespace tavrin;

// A valid path is non-empty, has no leading, trailing or doubled slash, has no "." or ".." element
// (though a lone "." passes), and is well-formed UTF-8. Overlong, surrogate and truncated
// sequences are refused.
TEST(FilePath, ValidationTable) {
  struct Case {
    std::string path;
    bool valid;
  } cases[] = {
      {"index.html", true},  {"css/app.css", true}, {".", true},        {"a.b/c", true},
      {"..a", true},         {"\xD8\xB3.png", true},
      {"", false},           {"/x", false},         {"x/", false},      {"a//b", false},
      {"..", false},         {"../x", false},       {"a/../b", false},  {"a/./b", false},
      {"./a", false},        {"a/.", false},        {"x\xff", false},   {"\xC0\xAF", false},  // overlong "/"
      {"\xED\xA0\x80", false},  // a surrogate
      {"\xE2\x82", false},      // truncated
  };
  for (const auto& c : cases) EXPECT_EQ(validFilePath(c.path), c.valid) << c.path;
}

// Only the text after the last dot of the last element counts, compared without case.
// "archive.tar.gz" therefore ends in an unknown "gz", while ".html" still counts as HTML.
TEST(ContentType, ByLowerCasedExtensionOfTheLastElement) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"}, {"app.js", "text/javascript; charset=utf-8"},
      {"a/style.css", "text/css; charset=utf-8"}, {"ICON.PNG", "image/png"},
      {"logo.svg", "image/svg+xml"},              {"x.json", "application/json"},
      {"favicon.ico", "image/x-icon"},            {"p.WebP", "image/webp"},
      {"noext", "application/octet-stream"},      {"dir.js/noext", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},  {".html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentTypeFor(c.name), c.type) << c.name;
}

// The first pair whose decoded name matches exactly wins. A pair with a broken escape in its name
// or value is skipped, not failed. '+' decodes to a space, and a pair with no value gives "".
TEST(Query, FirstFormValueSkippingMalformedPairs) {
  EXPECT_EQ(queryValue("u=http%3A%2F%2Fh%2Fa+b", "u"), "http://h/a b");
  EXPECT_EQ(queryValue("x=1&u=first&u=second", "u"), "first");
  EXPECT_EQ(queryValue("u=%zz&u=good", "u"), "good");  // malformed pair skipped
  EXPECT_EQ(queryValue("u%=x&u=ok", "u"), "ok");
  EXPECT_EQ(queryValue("u", "u"), "");
  EXPECT_EQ(queryValue("", "u"), "");
  EXPECT_EQ(queryValue("uu=1&U=2", "u"), "");
  EXPECT_EQ(queryValue("%75=enc", "u"), "enc");  // the name is decoded too
  EXPECT_EQ(queryValue("u=a%", "u"), "");
  EXPECT_EQ(queryValue("u=a=b", "u"), "a=b");
}

// With the second argument false, '+' stays literal. Escapes can produce '/' and "..", so the
// decoded text is not yet a checked path. A truncated or non-hex escape gives an empty result.
TEST(PercentDecode, PathsKeepPlusAndRejectBrokenEscapes) {
  EXPECT_EQ(percentDecode("/a+b%2F%2e%2E", false), "/a+b/..");
  EXPECT_FALSE(percentDecode("/a%2", false));
  EXPECT_FALSE(percentDecode("/a%g0", false));
}

// The Host header must be a loopback name, with localhost matched in any case, and carry exactly
// the given port. A missing port, another port, another name or no Host header at all is refused.
TEST(Loopback, HostMustNameThisServer) {
  auto req = [](std::vector<std::pair<std::string, std::string>> headers) {
    Request r;
    r.headers = std::move(headers);
    return r;
  };
  EXPECT_TRUE(hostAllowed(req({{"host", "127.0.0.1:9000"}}), 9000));
  EXPECT_TRUE(hostAllowed(req({{"host", "LocalHost:9000"}}), 9000));
  EXPECT_TRUE(hostAllowed(req({{"host", "[::1]:9000"}}), 9000));
  EXPECT_FALSE(hostAllowed(req({{"host", "127.0.0.1:9001"}}), 9000));
  EXPECT_FALSE(hostAllowed(req({{"host", "127.0.0.1"}}), 9000));
  EXPECT_FALSE(hostAllowed(req({{"host", "evil.example:9000"}}), 9000));
  EXPECT_FALSE(hostAllowed(req({}), 9000));

  // Absent headers pass. Sec-Fetch-Site may only be same-origin or none. Origin, when present,
  // must equal this server's own origin exactly, so "null" and another port fail.
  auto site = [&](std::vector<std::pair<std::string, std::string>> extra) {
    extra.insert(extra.begin(), {"host", "127.0.0.1:9000"});
    return siteAllowed(req(extra));
  };
  EXPECT_TRUE(site({}));
  EXPECT_TRUE(site({{"sec-fetch-site", "same-origin"}, {"origin", "http://127.0.0.1:9000"}}));
  EXPECT_TRUE(site({{"sec-fetch-site", "none"}}));
  EXPECT_FALSE(site({{"sec-fetch-site", "cross-site"}}));
  EXPECT_FALSE(site({{"sec-fetch-site", "same-site"}}));
  EXPECT_FALSE(site({{"origin", "http://evil.example"}}));
  EXPECT_FALSE(site({{"origin", "null"}}));
  EXPECT_FALSE(site({{"origin", "http://127.0.0.1:9001"}}));
}

// Lookup is by exact name only, so a missing file and the bare prefix "app" both give an empty
// result.
TEST(Embedded, LibrariesAreBuiltIn) {
  auto hls = embeddedFile("lib/hls.min.js");
  ASSERT_TRUE(hls);
  EXPECT_NE(hls->find("1.5.13"), std::string_view::npos);
  EXPECT_TRUE(embeddedFile("lib/mpegts.js"));
  EXPECT_FALSE(embeddedFile("lib/other.js"));
  EXPECT_FALSE(embeddedFile("app"));
}
