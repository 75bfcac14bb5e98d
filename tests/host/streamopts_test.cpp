// A stream's own request headers: which may be sent, how the page's
// registration is read, which server they go to, and the playlist's
// addresses that carry them on.
#include "streamopts.h"

#include <gtest/gtest.h>

#include <string>

#include "playlist.h"

namespace {

using tavrin::streamopts::refusal;

// refusal returns "" when the header may be sent. Otherwise it returns the reason: CR, LF, NUL,
// DEL or more than 8192 bytes in the value; a blank, colon, CRLF or nothing in the name; or a
// reserved name, matched without case. A tab in the value is allowed.
TEST(StreamOptions, HeaderRefusals) {
  struct Case {
    const char* name;
    std::string value;
    const char* why;
  } cases[] = {
      {"User-Agent", "VLC/3.0.20 LibVLC/3.0.20", ""},
      {"Referer", "https://example.com/watch?a=1&b=2", ""},
      {"Cookie", "sid=abc; token=x", ""},
      {"X-Forwarded-For", "1.2.3.4", ""},
      {"Origin", "https://example.com", ""},
      {"X-Tab", "a\tb", ""},
      {"Cookie", "a=1\r\nHost: evil", "bad value"},
      {"Referer", "x\ny", "bad value"},
      {"Referer", "x\ry", "bad value"},
      {"Referer", std::string("x\0y", 3), "bad value"},
      {"Referer", "x\x7fy", "bad value"},
      {"Referer", std::string(8193, 'a'), "bad value"},
      {"Referer", std::string(8192, 'a'), ""},
      {"Bad Name", "x", "bad name"},
      {"Bad:Name", "x", "bad name"},
      {"", "x", "bad name"},
      {"X\r\nInjected", "x", "bad name"},
      {"Host", "evil.example", "reserved"},
      {"HOST", "evil.example", "reserved"},
      {"Content-Length", "0", "reserved"},
      {"Transfer-Encoding", "chunked", "reserved"},
      {"Connection", "close", "reserved"},
      {"Upgrade", "h2c", "reserved"},
      {"TE", "trailers", "reserved"},
      {"Expect", "100-continue", "reserved"},
      {"Keep-Alive", "300", "reserved"},
      {"Proxy-Authorization", "Basic x", "reserved"},
      {"proxy-connection", "keep-alive", "reserved"},
      {"Range", "bytes=0-", "reserved"},
      {"Accept-Encoding", "br", "reserved"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.name, c.value), c.why) << c.name;
}

// The registration is JSON with "u" and a list "h" of name and value pairs, and entries that are
// not string pairs are dropped. The server is scheme, lower-cased host and port. The CRLF Cookie
// is refused, so the later Cookie is the first accepted one and stays, while the later user-agent
// loses because names compare without case.
TEST(StreamOptions, Registration) {
  using tavrin::streamopts::parse;
  // Refused headers go, the rest stay; the user agent stands apart; the
  // first of a name wins (the stream's own before the account's).
  auto o = parse(R"({"u":"http://Tv.Example:8080/live/1.ts","h":[["User-Agent","VLC"],["Referer","http://r/"],)"
                 R"(["Host","evil"],["Cookie","a=1\r\nX: y"],["user-agent","Account"],["Cookie","sid=1"],[1,2],"x"]})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->server, "http://tv.example:8080");
  EXPECT_EQ(o->userAgent, "VLC");
  EXPECT_EQ(o->lines, (std::vector<std::string>{"Referer: http://r/", "Cookie: sid=1"}));
  // Each of these is refused: empty text, non-JSON, an array, a missing "u", a non-http scheme, or
  // a "u" that is not a string.
  const char* refused[] = {"", "not json", "[]", R"({"h":[]})", R"({"u":"ftp://x/","h":[]})", R"({"u":5})"};
  for (const char* body : refused) EXPECT_FALSE(parse(body)) << body;
  // Past 32 headers the rest are dropped.
  std::string many = R"({"u":"http://a/","h":[)";
  // This writes 40 distinct headers, X-0 to X-39, and only the first 32 lines survive.
  for (int i = 0; i < 40; ++i) many += (i ? "," : "") + std::string("[\"X-") + std::to_string(i) + "\",\"v\"]";
  auto m = parse(many + "]}");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->lines.size(), 32u);
}

TEST(StreamOptions, OnlyTheirServer) {
  using namespace tavrin::streamopts;
  // The options are the server origin, the user agent and the extra header lines, in that order.
  Options o{"http://tv.example:8080", "VLC", {"Cookie: sid=1"}};
  std::string h = keep(o);
  EXPECT_EQ(keep(o), h);  // the same options, the same handle
  // forUrl holds only for the same scheme, port and host, with the host compared without case. The
  // path plays no part.
  EXPECT_TRUE(forUrl(h, "http://TV.example:8080/other/seg1.ts"));
  const char* others[] = {"http://tv.example/1.ts", "https://tv.example:8080/1.ts", "http://cdn.example:8080/1.ts",
                          "http://tv.example:8081/1.ts", "not a url"};
  for (const char* u : others) EXPECT_FALSE(forUrl(h, u)) << u;
  // An empty or unknown handle finds no options.
  EXPECT_FALSE(forUrl("", "http://tv.example:8080/1.ts"));
  EXPECT_FALSE(forUrl("no such", "http://tv.example:8080/1.ts"));
}

TEST(StreamOptions, PlaylistAddressesCarryTheHandleOnTheirServer) {
  std::string text =
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\nseg1.ts\n/abs/seg2.ts\n"
      "http://tv.example:8080/seg3.ts\nhttp://cdn.example/seg4.ts\n../up/seg5.ts\n";
  // carry tags every address that resolves onto the given server with &o= and the handle. Relative
  // names become absolute first, so a name relative to a base on that server is tagged too.
  tavrin::PlaylistRewriter rw(text, "http://tv.example:8080/live/list.m3u8");
  rw.carry("http://tv.example:8080", "7");
  std::string out;
  // next appends rewritten text to out and is called repeatedly until it returns false.
  while (rw.next(out, 1 << 20)) {
  }
  const char* want =
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/hls?u=http%3A%2F%2Ftv.example%3A8080%2Flive%2Fkey.bin&o=7\"\n"
      "/hls?u=http%3A%2F%2Ftv.example%3A8080%2Flive%2Fseg1.ts&o=7\n"
      "/hls?u=http%3A%2F%2Ftv.example%3A8080%2Fabs%2Fseg2.ts&o=7\n"
      "/hls?u=http%3A%2F%2Ftv.example%3A8080%2Fseg3.ts&o=7\n"
      "/hls?u=http%3A%2F%2Fcdn.example%2Fseg4.ts\n"
      "/hls?u=http%3A%2F%2Ftv.example%3A8080%2Fup%2Fseg5.ts&o=7\n";
  EXPECT_EQ(out, want);
  // Measured as written.
  tavrin::PlaylistRewriter m(text, "http://tv.example:8080/live/list.m3u8");
  m.carry("http://tv.example:8080", "7");
  std::size_t length = 0;
  // measure only adds up the output length without building text. It must agree exactly with next,
  // including the &o= suffixes.
  while (m.measure(length, 1 << 20)) {
  }
  EXPECT_EQ(length, out.size());
  // Redirected to another server: its relative names stay without.
  tavrin::PlaylistRewriter away(text, "http://cdn.example/list.m3u8");
  away.carry("http://tv.example:8080", "7");
  out.clear();
  while (away.next(out, 1 << 20)) {
  }
  EXPECT_EQ(out.find("seg1.ts&o=7"), std::string::npos);
  EXPECT_NE(out.find("seg3.ts&o=7"), std::string::npos);
}

}  // namespace
