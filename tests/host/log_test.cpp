#include "log.h"

#include <gtest/gtest.h>

using namespace tavrin;

TEST(TimeStamp, UtcWithTruncatedMilliseconds) {
  EXPECT_EQ(timeStamp(0), "1970-01-01T00:00:00.000Z");
  // 2026-03-01T18:05:09.042Z
  EXPECT_EQ(timeStamp(1772388309042LL), "2026-03-01T18:05:09.042Z");
  // The last millisecond of a second and of a year is never rounded up.
  EXPECT_EQ(timeStamp(1772388309999LL), "2026-03-01T18:05:09.999Z");
  EXPECT_EQ(timeStamp(1767225599999LL), "2025-12-31T23:59:59.999Z");
  EXPECT_EQ(timeStamp(951782400000LL), "2000-02-29T00:00:00.000Z");  // leap day
}

TEST(Hidden, MasksEveryShapeOfAnAccount) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://h/live.ts?x=1", "http://h/live.ts?x=1"},
      {"", ""},
      {"http://h:8080/live/bob/secret/123.ts", "http://h:8080/live/***/***/123.ts"},
      {"http://h/movie/bob/secret/9.mkv", "http://h/movie/***/***/9.mkv"},
      {"http://h/series/bob/secret/9.mp4", "http://h/series/***/***/9.mp4"},
      {"http://h/timeshift/bob/secret/60/2024-01-01:10-00/5.ts",
       "http://h/timeshift/***/***/60/2024-01-01:10-00/5.ts"},
      // Every stretch.
      {"/live/a/b/live/c/d/x", "/live/***/***/live/***/***/x"},
      // One segment between the kind and the file: no match.
      {"http://h/movie/name/file.mp4", "http://h/movie/name/file.mp4"},
      {"http://h/movie/file.mp4", "http://h/movie/file.mp4"},
      {"/live//b/c", "/live//b/c"},
      {"/LIVE/a/b/c", "/LIVE/***/***/c"},
      {"/xlive/a/b/c", "/xlive/a/b/c"},
      // Leftmost first: the match starting at the first slash wins, even
      // though its "password" is the next kind word.
      {"/live/a/live/b/c/d", "/live/***/***/b/c/d"},
      // A start that fails further left does not hide a later match.
      {"/live//movie/u/p/f", "/live//movie/***/***/f"},
      {"http://h/player_api.php?username=bob&password=pw&action=x",
       "http://h/player_api.php?username=***&password=***&action=x"},
      {"http://h/get.php?my_username=bob&type=m3u", "http://h/get.php?my_username=***&type=m3u"},
      {"http://h/p?password=pw#frag&x", "http://h/p?password=***&x"},
      {"username=", "username=***"},
      {"Password=x", "Password=***"},
      {"http://h/live/bob/pw/1.ts?username=bob&password=pw",
       "http://h/live/***/***/1.ts?username=***&password=***"},
      {"line one\nhttp://h/live/u/p/1.ts", "line one\nhttp://h/live/***/***/1.ts"},
      // Every shape of an account, every occurrence.
      {"a http://h/live/u1/p1/1.ts b http://h/live/u2/p2/2.ts", "a http://h/live/***/***/1.ts b http://h/live/***/***/2.ts"},
      {"http://h:8080/bob/secret/12345", "http://h:8080/***/***/12345"},
      {"http://h:8080/bob/secret/12345.ts?x=1", "http://h:8080/***/***/12345.ts?x=1"},
      {"GET http://h/bob/secret/7 failed", "GET http://h/***/***/7 failed"},
      {"http://h/images/2024/poster.jpg", "http://h/images/2024/poster.jpg"},
      {"http://h/a/b/c/12345", "http://h/a/b/c/12345"},
      {"http://h/a/b/12345/more", "http://h/a/b/12345/more"},
      {"?Username=bob&PASSWORD=pw&user=u&pass=p&type=m3u", "?Username=***&PASSWORD=***&user=***&pass=***&type=m3u"},
      {"http://bob:secret@h/live.ts", "http://***:***@h/live.ts"},
      {"proxy failed http://bob@h:80/x: ECONNRESET", "proxy failed http://***@h:80/x: ECONNRESET"},
      {"http://h/x?next=http://a:b@k/", "http://h/x?next=http://***:***@k/"},
      {"/p?u=http%3A%2F%2Fh%2Flive%2Fbob%2Fsecret%2F1.ts", "/p?u=http%3A%2F%2Fh%2Flive%2F***%2F***%2F1.ts"},
      {"/p?u=http%3a%2f%2fh%2fLIVE%2fbob%2fsecret%2f1.ts", "/p?u=http%3a%2f%2fh%2fLIVE%2f***%2f***%2f1.ts"},
      {"u=http%253A%252F%252Fh%252Fmovie%252Fbob%252Fsecret%252F1.mp4",
       "u=http%253A%252F%252Fh%252Fmovie%252F***%252F***%252F1.mp4"},
      {"/p?u=http%3A%2F%2Fh%2Fplayer_api.php%3Fusername%3Dbob%26password%3Dpw%26action%3Dx",
       "/p?u=http%3A%2F%2Fh%2Fplayer_api.php%3Fusername%3D***%26password%3D***%26action%3Dx"},
      {"/p?u=http%3A%2F%2Fbob%3Asecret%40h%2Fx", "/p?u=http%3A%2F%2F***%3A***%40h%2Fx"},
      {"/p?u=http%3A%2F%2Fh%3A8080%2Fbob%2Fsecret%2F12345", "/p?u=http%3A%2F%2Fh%3A8080%2F***%2F***%2F12345"},
      {"{\"username\":\"bob\",\"password\":\"s\\\"e,c\",\"x\":1}", "{\"username\":\"***\",\"password\":\"***\",\"x\":1}"},
      {"{\"Password\" : 1234, \"user\":\"u\"}", "{\"Password\" : ***, \"user\":\"***\"}"},
      {"reply {\\\"password\\\":\\\"pw\\\"}", "reply {\\\"password\\\":\\\"***\\\"}"},
      {"{\"passwordHint\":\"x\"}", "{\"passwordHint\":\"x\"}"},
      // Masked text masks the same again.
      {"http://***:***@h/live/***/***/1.ts?username=***", "http://***:***@h/live/***/***/1.ts?username=***"},
      // Addresses as JSON writes them.
      {"{\"url\":\"http:\\/\\/h\\/live\\/bob\\/secret\\/1.ts\"}", "{\"url\":\"http:\\/\\/h\\/live\\/***\\/***\\/1.ts\"}"},
      {"http:\\/\\/h:8080\\/bob\\/secret\\/12345", "http:\\/\\/h:8080\\/***\\/***\\/12345"},
      {"http:\\u002F\\u002Fh\\u002fmovie\\u002Fbob\\u002Fsecret\\u002F1.mp4", "http:\\u002F\\u002Fh\\u002fmovie\\u002F***\\u002F***\\u002F1.mp4"},
      // The password ends the address; a file's name (with a dot) is no password.
      {"http://h/live/bob/secret", "http://h/live/***/***"},
      {"GET http://h/live/bob/secret?x=1 failed", "GET http://h/live/***/***?x=1 failed"},
      {"\"/series/bob/secret\" and more", "\"/series/***/***\" and more"},
      {"%2Flive%2Fbob%2Fsecret", "%2Flive%2F***%2F***"},
      {"http://h/live/name/file.ts", "http://h/live/name/file.ts"},
      // A doubled slash: an empty kind, or after the host.
      {"http://h//bob/secret/1.ts", "http://h//***/***/1.ts"},
      {"http://h:8080//bob/secret/", "http://h:8080//***/***/"},
      {"/p?u=http%3A%2F%2Fh%2F%2Fbob%2Fsecret%2F1.ts", "/p?u=http%3A%2F%2Fh%2F%2F***%2F***%2F1.ts"},
      {"http://h/x?next=http://k/a/b/", "http://h/x?next=http://k/a/b/"},  // the scheme's slashes
      {"//h/only-one", "//h/only-one"},
      // Words percent-escaped, either case of hex.
      {"http://h/%6Cive/bob/secret/1.ts", "http://h/%6Cive/***/***/1.ts"},
      {"%2F%6c%69%76%65%2Fbob%2Fsecret%2F1.ts", "%2F%6c%69%76%65%2F***%2F***%2F1.ts"},
      {"?%75sername=bob&pass%77ord=pw", "?%75sername=***&pass%77ord=***"},
      // /play/ as the other kinds; one segment is a stream's name.
      {"http://h/play/bob/secret/1.ts", "http://h/play/***/***/1.ts"},
      {"http://h/PLAY/bob/secret/", "http://h/PLAY/***/***/"},
      {"http://h/play/s25", "http://h/play/s25"},
  };
  for (const auto& c : cases) EXPECT_EQ(hidden(c.in), c.out) << c.in;
}

TEST(Hidden, HugeInputsAreLinear) {
  // Long runs that almost match must neither overflow the stack nor take
  // quadratic time.
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "/live/a";
  EXPECT_EQ(hidden(many).substr(0, 20), "/live/***/***/a/live");
  std::string longSegment = "/live/" + std::string(5000000, 'x');
  EXPECT_EQ(hidden(longSegment), longSegment);
  std::string queries;
  for (int i = 0; i < 100000; ++i) queries += "password=&";
  EXPECT_EQ(hidden(queries).size(), queries.size() + 3 * 100000);
}

TEST(Hidden, AnAccountSeenIsMaskedInEverySpellingWhereverItStands) {
  // A name with a blank and a password with a slash, an at sign and a quote.
  rememberAccount("http://h/live/Zoe%20Q/p%40ss%2Fw0rd%22x/1.ts");
  rememberAccount("http://h/player_api.php?username=longname&password=abc&action=x");
  rememberAccount("http://kim:cdefgh@h/x");
  rememberAccount("http://h/movie/name/file.mp4");  // no stream address: nothing learnt
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"signed in as Zoe Q now", "signed in as *** now"},
      {"u=Zoe+Q&x", "u=***&x"},
      {"Zoe%20Q Zoe%2520Q", "*** ***"},
      {"pw p@ss/w0rd\"x end", "pw *** end"},
      {"p%40ss%2Fw0rd%22x p%40ss%2fw0rd%22x p%2540ss%252Fw0rd%2522x", "*** *** ***"},
      {"{\"pw\":\"p@ss\\/w0rd\\\"x\"}", "{\"pw\":\"***\"}"},
      {"p\\u0040ss\\u002Fw0rd\\u0022x", "***"},
      {"longname", "***"},
      {"%2Flongname%2F \\u002Flongname", "%2F***%2F \\u002F***"},
      {"cdefgh", "***"},
      // Only where it stands alone: inside a longer word it is another word.
      {"longnames xlongname longname_", "longnames xlongname ***_"},
      // Too short to remember: "abc" and "kim" stay.
      {"abc kim", "abc kim"},
      {"name file.mp4", "name file.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(hidden(c.in), c.out) << c.in;
}

TEST(FirstCodePoints, NeverSplitsASequence) {
  EXPECT_EQ(firstCodePoints("abc", 2), "ab");
  EXPECT_EQ(firstCodePoints("abc", 5), "abc");
  EXPECT_EQ(firstCodePoints("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", 2), "\xD8\xB3\xD9\x84");  // Arabic letters
  EXPECT_EQ(firstCodePoints("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");               // 4-byte emoji
  // Broken input: a stray continuation byte and a truncated sequence each
  // count as one, and nothing reads past the end.
  EXPECT_EQ(firstCodePoints("\x80" "a", 1), "\x80");
  EXPECT_EQ(firstCodePoints("a\xE2\x82", 2), "a\xE2");
  EXPECT_EQ(firstCodePoints("a\xE2\x82", 9), "a\xE2\x82");
}
