/*
 * Tests for the playlist helpers. resolveReference joins a reference onto a base address and
 * refuses input it cannot parse. jsEscape writes bytes as percent escapes. rewritePlaylist turns
 * every address in a playlist, whether a bare line or a URI attribute, into a /hls?u= link holding
 * the resolved and escaped address. One test checks rewritePlaylist against resolveReference
 * followed by jsEscape for many base and reference pairs, including the fallback to the raw
 * reference when resolution fails.
 */
#include "playlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tavrin::jsEscape;
using tavrin::resolveReference;
using tavrin::rewritePlaylist;

namespace {

// One table row: ref is the input (a reference, or plain text for the jsEscape table) and want is
// the exact expected output.
struct Case {
  const char* ref;
  const char* want;
};

// RFC 3986 section 5.4.1 and 5.4.2, base http://a/b/c/d;p?q (strict parser).
const std::vector<Case> kRfcExamples = {
    {"g:h", "g:h"},           {"g", "http://a/b/c/g"},        {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},           {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"}, {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},    {"./", "http://a/b/c/"},       {"..", "http://a/b/"},
    {"../", "http://a/b/"},    {"../g", "http://a/b/g"},      {"../..", "http://a/"},
    {"../../", "http://a/"},   {"../../g", "http://a/g"},
    // abnormal examples
    {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},   {"g.", "http://a/b/c/g."},     {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."}, {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"}, {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"}, {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

// Every reference is resolved against the same base. ASSERT_TRUE ends the whole test at the first
// refusal, and the streamed reference names the row that failed.
TEST(Resolve, Rfc3986Examples) {
  for (const auto& c : kRfcExamples) {
    std::string out;
    ASSERT_TRUE(resolveReference("http://a/b/c/d;p?q", c.ref, out)) << c.ref;
    EXPECT_EQ(out, c.want) << "reference " << c.ref;
  }
}

// Each refused call must leave out exactly as it was, so the sentinel set here is checked only
// after all three failures.
TEST(Resolve, UnparsableInputsAreRefused) {
  std::string out = "untouched";
  EXPECT_FALSE(resolveReference("not a base", "g", out));      // base without scheme
  EXPECT_FALSE(resolveReference("http://a/b", "a%zzb", out));  // broken escape
  EXPECT_FALSE(resolveReference("http://a/b", "x\x01y", out)); // control character
  EXPECT_EQ(out, "untouched");
  // Blanks and non-ASCII bytes are escaped the way a browser would send them.
  ASSERT_TRUE(resolveReference("http://h/a/", "my seg\xC3\xA9.ts", out));
  // The base ends in a slash, so the name is appended as it is. The space becomes %20, and each of
  // the two non-ASCII bytes gets its own upper-case escape.
  EXPECT_EQ(out, "http://h/a/my%20seg%C3%A9.ts");
}

// Letters, digits and -_.!~*'() pass through unchanged. Every other byte, including '/', ':', '+'
// and '%', becomes %XX in upper-case hex, one byte at a time.
TEST(JsEscape, Table) {
  const std::vector<Case> cases = {
      {"", ""},
      {"AZaz09-_.!~*'()", "AZaz09-_.!~*'()"},
      {"https://h/a?b=1&c=2#f", "https%3A%2F%2Fh%2Fa%3Fb%3D1%26c%3D2%23f"},
      {" +%/", "%20%2B%25%2F"},
      {"\xD9\x82\xE2\x82\xAC", "%D9%82%E2%82%AC"},  // UTF-8 bytes, upper-case hex
      {"\xFF\x01", "%FF%01"},                        // invalid UTF-8 still byte by byte
  };
  for (const auto& c : cases) EXPECT_EQ(jsEscape(c.ref), c.want) << c.ref;
  // The std::string is built with an explicit length of 3 so that it keeps its NUL byte, which a
  // const char* table row would cut off.
  EXPECT_EQ(jsEscape(std::string("a\0b", 3)), "a%00b");
}

TEST(Rewrite, WorkedExample) {
  const std::string in =
      "#EXTM3U\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\r\n"
      "#EXTINF:6.0,\r\n"
      "seg-1.ts\r\n"
      "#EXTINF:6.0,\r\n"
      "  /c/seg-2.ts?x=1  \r\n"
      "#EXTINF:6.0,\r\n"
      "https://k/v/seg-3.ts\r\n";
  const std::string want =
      "#EXTM3U\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"/hls?u=https%3A%2F%2Fh%2Fa%2Fb%2Fkey.bin\"\n"
      "#EXTINF:6.0,\n"
      "/hls?u=https%3A%2F%2Fh%2Fa%2Fb%2Fseg-1.ts\n"
      "#EXTINF:6.0,\n"
      "/hls?u=https%3A%2F%2Fh%2Fc%2Fseg-2.ts%3Fx%3D1\n"
      "#EXTINF:6.0,\n"
      "/hls?u=https%3A%2F%2Fk%2Fv%2Fseg-3.ts\n";
  // The expected output shows each CRLF in the input ending as a plain LF.
  EXPECT_EQ(rewritePlaylist(in, "https://h/a/b/index.m3u8?t=1"), want);
}

TEST(Rewrite, Table) {
  const std::string base = "http://h/live/x/index.m3u8?tok=9";
  const std::string hls = "/hls?u=";
  struct Row {
    const char* name;
    std::string in, want;
  };
  // The attribute match is case-sensitive and also fires inside KEYURI. An empty or unclosed value
  // is left alone. Only a CR directly before LF is dropped, so "\r\r\n" keeps one CR and a lone CR
  // mid-line stays.
  const std::vector<Row> rows = {
      {"master playlist: variants and media tags",
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio/a.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=1\nhi/v.m3u8\n",
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"" + hls +
           "http%3A%2F%2Fh%2Flive%2Fx%2Faudio%2Fa.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + hls +
           "http%3A%2F%2Fh%2Flive%2Fx%2Fhi%2Fv.m3u8\n"},
      {"map tag keeps its other attributes",
       "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"",
       "#EXT-X-MAP:URI=\"" + hls + "http%3A%2F%2Fh%2Flive%2Fx%2Finit.mp4\",BYTERANGE=\"720@0\""},
      {"two attributes on one line, and one inside a longer name",
       "#X:URI=\"a\",KEYURI=\"/b\"",
       "#X:URI=\"" + hls + "http%3A%2F%2Fh%2Flive%2Fx%2Fa\",KEYURI=\"" + hls + "http%3A%2F%2Fh%2Fb\""},
      {"empty attribute value stays", "#X:URI=\"\",Y=1", "#X:URI=\"\",Y=1"},
      {"empty value then a real one", "#X:URI=\"\"URI=\"a\"",
       "#X:URI=\"\"URI=\"" + hls + "http%3A%2F%2Fh%2Flive%2Fx%2Fa\""},
      {"unclosed attribute stays", "#X:URI=\"abc", "#X:URI=\"abc"},
      {"lower-case uri is no attribute", "#X:uri=\"a\"", "#X:uri=\"a\""},
      {"comment with an attribute, surrounding blanks kept", "  # note URI=\"k\"  ",
       "  # note URI=\"" + hls + "http%3A%2F%2Fh%2Flive%2Fx%2Fk\"  "},
      {"blank lines and lines of blanks kept", "a\n\n \t \nb",
       hls + "http%3A%2F%2Fh%2Flive%2Fx%2Fa\n\n \t \n" + hls + "http%3A%2F%2Fh%2Flive%2Fx%2Fb"},
      {"line feeds only keep the structure", "#EXTM3U\nx.ts\n",
       "#EXTM3U\n" + hls + "http%3A%2F%2Fh%2Flive%2Fx%2Fx.ts\n"},
      {"lone carriage return inside a line stays", "#A\rB\r\n", "#A\rB\n"},
      {"CR CR LF keeps one CR", "#A\r\r\n#B", "#A\r\n#B"},
      {"unicode white space trimmed around an address", "\xC2\xA0\xE3\x80\x80s.ts\xE2\x80\x89",
       hls + "http%3A%2F%2Fh%2Flive%2Fx%2Fs.ts"},
      {"other host kept", "https://k:8443/v/s.ts",
       hls + "https%3A%2F%2Fk%3A8443%2Fv%2Fs.ts"},
      {"query-only reference", "?tok=2", hls + "http%3A%2F%2Fh%2Flive%2Fx%2Findex.m3u8%3Ftok%3D2"},
      {"dot segments removed", "../../y/./s.ts", hls + "http%3A%2F%2Fh%2Fy%2Fs.ts"},
      {"unparsable address escaped unchanged", "a%zz\xC3\xA9",
       hls + "a%25zz%C3%A9"},
      {"NUL byte in an address", std::string("s\0.ts", 5), hls + "s%00.ts"},
  };
  // Each row is rewritten against the same base, and a failure reports the row's name.
  for (const auto& r : rows) EXPECT_EQ(rewritePlaylist(r.in, base), r.want) << r.name;
}

// Plain names and plain absolute addresses skip the parser; every address
// must come out as the resolver makes it, whichever way it went.
TEST(Rewrite, QuickAddressesAgreeWithTheResolver) {
  // The bases cover a port with a query, dot segments, a host with no path, and a path ending in a
  // slash.
  const char* bases[] = {"http://h:8080/live/u/p/123.m3u8?token=abc", "https://h/a/../b/./x.m3u8", "http://h",
                         "https://h/dir/"};
  // The references mix plain names with dots, colons, semicolons, escapes, fragments, userinfo,
  // bracketed IPv6, an upper-case scheme, network-path, absolute-path and query-only forms.
  const char* refs[] = {"1700000123.ts", "seg.ts?x=1&y=2", "chunk/5.ts", "a//b.ts", "g;x=1", "a@b", "(1)!*'~$,+.ts",
                        "q?a/b?c", "..x/y..", "a/.", "a/..", "./x.ts", "x/../y.ts", "x.ts#f", "%41.ts", "a:b.ts",
                        "http://cdn.x:80/a/b.ts", "https://CDN.example.com/a.ts?t=1:2", "http://h/a/../b.ts",
                        "http://u:p@h/x.ts", "http://h:/x", "http://h", "http://[::1]/x.ts", "HTTP://h/x.ts",
                        "http://h/x.ts?a=./..", "//other/x.ts", "/abs/x.ts", "?only"};
  for (const char* base : bases)
    for (const char* ref : refs) {
      std::string resolved;
      // When the resolver refuses, the raw reference is escaped instead, matching the
      // unparsable-address row of the table.
      std::string want = "/hls?u=" + jsEscape(resolveReference(base, ref, resolved) ? resolved : ref);
      EXPECT_EQ(rewritePlaylist(ref, base), want) << base << " + " << ref;
    }
}

// The final URL has no scheme, so nothing resolves. Each address is only trimmed and escaped as
// written, both on bare lines and inside the attribute.
TEST(Rewrite, UnparsableFinalUrlStopsResolution) {
  EXPECT_EQ(rewritePlaylist("#EXTM3U\nseg \xC3\xA9.ts\n#K:URI=\"k\"", "::not a url"),
            "#EXTM3U\n/hls?u=seg%20%C3%A9.ts\n#K:URI=\"/hls?u=k\"");
}

TEST(Rewrite, HostileInputStaysLinear) {
  std::string many = "#X:";
  // This builds 20000 attributes on one line; only one rewritten occurrence is checked, and the
  // loop must still finish on input this long.
  for (int i = 0; i < 20000; ++i) many += "URI=\"a\",";
  std::string out = rewritePlaylist(many, "http://h/p.m3u8");
  EXPECT_NE(out.find("URI=\"/hls?u=http%3A%2F%2Fh%2Fa\""), std::string::npos);
  // 200000 quote characters are followed by an attribute that never closes, so the output must
  // equal the input.
  std::string quotes = "#X:" + std::string(200000, '"') + "URI=\"";
  EXPECT_EQ(rewritePlaylist(quotes, "http://h/"), quotes);
  std::string opens;
  // 50000 empty attributes sit back to back, each opening quote pair closing at once; none has a
  // value, so nothing changes.
  for (int i = 0; i < 50000; ++i) opens += "URI=\"\"";
  EXPECT_EQ(rewritePlaylist("#" + opens, "http://h/"), "#" + opens);
  std::string longLine(4 << 20, 'a');
  EXPECT_EQ(rewritePlaylist(longLine, "http://h/"), "/hls?u=http%3A%2F%2Fh%2F" + longLine);
}

}  // namespace
