/*
 * Tests guide reading from XMLTV text to a queryable store: time parsing, channel-name
 * normalisation, matching guide channels to playlist channels, programme clean-up, reader errors
 * and limits, and the store's serialise and parse round trip. Each test builds guide text in
 * memory with prog, optionally gzips it, and passes it to load. load feeds it through an
 * xmltv::Reader into a Builder in small pieces, seven bytes by default, so tags and attributes are
 * cut across feeds. titles and the store's window, nowNext and programme calls then read back what
 * was kept.
 */
#include "guide.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

using namespace tavrin;
using namespace tavrin::guide;

namespace {

constexpr std::int64_t kDay0 = 1797292800;  // 2026-12-15 00:00 UTC
// Seconds in an hour; every expected time below is kDay0 plus whole hours or minutes.
constexpr std::int64_t kH = 3600;

std::string gzip(const std::string& s) {
  z_stream z{};
  // A windowBits of 16 + MAX_WBITS asks zlib for a gzip header and trailer rather than a zlib
  // wrapper, which is what the reader's gzip detection sees.
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  // The buffer is deflateBound plus 64 spare bytes and is written in one Z_FINISH call; return
  // codes are not checked.
  std::string out(deflateBound(&z, s.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // total_out is the compressed length, so the spare tail of the buffer is cut off.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An empty stop leaves out the stop attribute. extra goes after the title inside the element, for
// desc or category children.
std::string prog(const std::string& ch, const std::string& start, const std::string& stop, const std::string& title,
                 const std::string& extra = "") {
  return "<programme channel=\"" + ch + "\" start=\"" + start + "\"" + (stop.empty() ? "" : " stop=\"" + stop + "\"") +
         "><title lang=\"en\">" + title + "</title>" + extra + "</programme>\n";
}

// Reads a guide in pieces of the given size for these channels, at noon of 2026-12-15.
struct Loaded {
  Store store;
  // The reader's error word; empty when the whole text was read.
  std::string error;
  std::uint64_t line = 0, column = 0;
  // The builder's flag that its memory cap was reached.
  bool full = false;
};
// Once feed returns false, no more bytes are fed, but finish still runs so an unterminated
// document is reported. The braced list is evaluated left to right, so the store is taken from the
// builder before the reader's error and position are read. The default cap is 100u << 20 bytes.
Loaded load(const std::string& file, const std::vector<Channel>& channels, std::size_t piece = 7,
            xmltv::Limits limits = {}, std::size_t cap = 100u << 20) {
  Builder b(channels, Window{kDay0 + 12 * kH}, cap);
  xmltv::Reader r(b, limits);
  for (std::size_t i = 0; i < file.size(); i += piece)
    if (!r.feed(file.data() + i, std::min(piece, file.size() - i))) break;
  r.finish();
  return {b.finish(), r.error(), r.line(), r.column(), b.full()};
}

std::string titles(const Store& s, const std::string& key) {
  std::string out;
  // The range 0 to the largest int64 takes every kept programme of the key in the store's order; a
  // key with none gives an empty string.
  for (const auto& p : s.window(key, 0, std::numeric_limits<std::int64_t>::max()))
    out += (out.empty() ? "" : ",") + std::string(p.title);
  return out;
}

}  // namespace

// An offset is subtracted to reach UTC: 18:30 at +0300 is 15:30 UTC, and 18:30 at -0130 is 20:00
// UTC. A date alone means midnight, and malformed dates, digit counts or offsets give no time.
TEST(GuideTime, ReadsXmltvTimesWithAndWithoutOffsets) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> t;
  } cases[] = {
      {"20261215183000 +0300", kDay0 + 15 * kH + 1800},
      {"20261215183000 -0130", kDay0 + 20 * kH},
      {"20261215183000 +03:00", kDay0 + 15 * kH + 1800},
      {"20261215183000", kDay0 + 18 * kH + 1800},  // no offset: UTC
      {"20261215183000 Z", kDay0 + 18 * kH + 1800},
      {"20261215183000  +0000 ", kDay0 + 18 * kH + 1800},
      {"202612151830", kDay0 + 18 * kH + 1800},
      {"20261215", kDay0},
      {"20240229120000 +0000", 1709208000},  // a leap day
      {"20230229120000 +0000", std::nullopt},
      {"20261315183000", std::nullopt},
      {"20261215246000", std::nullopt},
      {"2026121518300", std::nullopt},  // an odd count of digits
      {"20261215183000 +3", std::nullopt},
      {"20261215183000 EST", std::nullopt},
      {"", std::nullopt},
      {"now", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xmltv::parseTime(c.text), c.t) << c.text;
}

// Spellings must agree after case folding, dropping separators, dropping quality marks that stand
// as words, folding Arabic letter variants, removing diacritics and tatweel, and mapping
// Arabic-Indic digits.
TEST(GuideNames, OneNameForEverySpellingOfAChannel) {
  struct Case {
    const char* a;
    const char* b;
  } same[] = {
      {"BBC One HD", "bbc one"},
      {"beIN Sports 1 FHD", "BEIN-SPORTS 1"},
      {"Sky News (UHD)", "Sky News"},
      {"Movies 4K", "movies"},
      {"MBC 1 SD", "MBC_1"},
      {"الجزيرة", "الجزيره"},                  // teh marbuta and heh
      {"أبوظبي", "ابوظبي"},                    // alef with hamza above
      {"إم بي سي", "ام بي سي"},                // alef with hamza below
      {"آفاق", "افاق"},                        // alef with madda
      {"مصطفى", "مصطفي"},                      // alef maksura and yeh
      {"قَنَاةُ", "قناة"},                     // diacritics
      {"قنـــاة", "قناة"},                     // tatweel
      {"روتانا ١", "روتانا 1"},                // Arabic-Indic digits
      {"الجزيرة HD", "الجزيرة"},
  };
  for (const auto& c : same) EXPECT_EQ(xmltv::normaliseName(c.a), xmltv::normaliseName(c.b)) << c.a << " | " << c.b;
  EXPECT_EQ(xmltv::normaliseName("BBC One HD"), "bbcone");
  EXPECT_EQ(xmltv::normaliseName("HDTV"), "hdtv");  // a mark only as a word of its own
  // A name that is nothing but a mark normalises to an empty string.
  EXPECT_EQ(xmltv::normaliseName("HD"), "");
  EXPECT_NE(xmltv::normaliseName("BBC One"), xmltv::normaliseName("BBC Two"));
  // Bytes that are not valid UTF-8 are dropped and the letters around them kept.
  EXPECT_EQ(xmltv::normaliseName(std::string("ab\xff\xc3") + "c"), "abc");  // broken UTF-8
}

TEST(GuideMatch, ByTvgIdThenTvgNameThenNormalisedName) {
  std::string file =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
      "<channel id=\"BBC1.uk\"><display-name>BBC One</display-name></channel>\n"
      "<channel id=\"news\"><display-name>Sky News HD</display-name></channel>\n"
      "<channel id=\"jaz\"><display-name>الجزيرة</display-name></channel>\n"
      "<channel id=\"decoy\"><display-name>bbc1.uk</display-name></channel>\n" +
      prog("BBC1.uk", "20261215110000 +0000", "20261215130000 +0000", "Bbc") +
      prog("news", "20261215110000 +0000", "20261215130000 +0000", "News") +
      prog("jaz", "20261215110000 +0000", "20261215130000 +0000", "Jaz") +
      prog("decoy", "20261215110000 +0000", "20261215130000 +0000", "Decoy") +
      prog("undeclared", "20261215110000 +0000", "20261215130000 +0000", "Bare") + "</tv>\n";
  // The fields are key, tvg-id, tvg-name and name, as the case comments show.
  std::vector<Channel> channels = {
      {"1", "bbc1.UK", "", "Whatever"},      // tvg-id, case aside
      {"2", "", "Sky News HD", "x"},         // tvg-name as written
      {"3", "", "", "Al Jazeera"},           // nothing matches
      {"4", "", "", "الجزيره FHD"},          // the name, normalised
      {"5", "undeclared", "", ""},           // programmes of a channel never declared
      {"6", "missing", "BBC One", ""},       // an unknown tvg-id falls back to the name
  };
  Loaded l = load(file, channels);
  EXPECT_EQ(l.error, "");
  EXPECT_EQ(titles(l.store, "1"), "Bbc");
  EXPECT_EQ(titles(l.store, "2"), "News");
  // Key 3's name matches no display name, so the store holds nothing for it.
  EXPECT_FALSE(l.store.knows("3"));
  EXPECT_EQ(titles(l.store, "4"), "Jaz");
  EXPECT_EQ(titles(l.store, "5"), "Bare");
  EXPECT_EQ(titles(l.store, "6"), "Bbc");
  // Five of the six keys found a guide channel.
  EXPECT_EQ(l.store.channelsMatched(), 5u);
}

TEST(GuideTimes, OffsetsShiftsWindowsOverlapsAndRepeats) {
  std::string file = std::string("<tv>") +
      "<channel id=\"a\"><display-name>A</display-name></channel>"
      "<channel id=\"a\"><display-name>A again</display-name></channel>" +  // listed twice: one channel
      prog("a", "20261215170000 +0200", "20261215180000 +0200", "Offset") +   // 15:00-16:00 UTC
      prog("a", "20261215160000", "20261215173000", "Overlapping") +          // ends where the next begins
      prog("a", "20261215170000", "20261215180000", "Next") +
      prog("a", "20261215170000", "20261215180000", "Repeated") +             // same start: dropped
      prog("a", "20261215190000", "20261215190000", "Zero") +                 // zero length: dropped
      prog("a", "20261215200000", "", "Open") +                               // no stop: ends at the next
      prog("a", "20261215210000", "20261215220000", "Late") +
      prog("a", "20261213120000", "20261213130000", "Two days back") +        // only with catch-up
      prog("a", "20261223120000", "20261223130000", "Eight days ahead") +     // never
      "</tv>";
  // The fifth field is days of catch-up and the sixth a shift in hours.
  std::vector<Channel> channels = {{"plain", "a", "", ""}, {"shifted", "a", "", "", 0, 2}, {"catchup", "a", "", "", 3}};
  Loaded l = load(file, channels);
  ASSERT_EQ(l.error, "");
  // "Two days back" appears under plain because the catchup key shares guide channel a and widens
  // the window for it. "Eight days ahead" is outside every window.
  EXPECT_EQ(titles(l.store, "plain"), "Two days back,Offset,Overlapping,Next,Open,Late");  // the window is per guide channel
  auto w = l.store.window("plain", kDay0 + 15 * kH, kDay0 + 18 * kH);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].start, kDay0 + 15 * kH);
  // Overlapping runs from 16:00 to 17:30 but is cut at 17:00, where Next starts.
  EXPECT_EQ(w[1].stop, kDay0 + 17 * kH);  // the overlap ended
  auto open = l.store.window("plain", kDay0 + 20 * kH, kDay0 + 21 * kH);
  ASSERT_EQ(open.size(), 1u);
  // Open has no stop, so it ends at 21:00, where Late starts.
  EXPECT_EQ(open[0].stop, kDay0 + 21 * kH);
  // tvg-shift="2": what the guide lists at 17:00 shows at 19:00.
  auto [now, next] = l.store.nowNext("shifted", kDay0 + 19 * kH + 60);
  ASSERT_TRUE(now && next);
  EXPECT_EQ(now->title, "Next");
  EXPECT_EQ(now->start, kDay0 + 19 * kH);
  EXPECT_EQ(next->title, "Open");
  // At 19:30 Next has ended at 18:00 and Zero was dropped, so there is no current programme, and
  // Open at 20:00 is next.
  auto [n2, x2] = l.store.nowNext("plain", kDay0 + 19 * kH + 1800);  // in the gap of the dropped one
  EXPECT_FALSE(n2);
  ASSERT_TRUE(x2);
  EXPECT_EQ(x2->title, "Open");
  // At 23:00 Late has ended at 22:00, so nothing is current.
  EXPECT_FALSE(l.store.nowNext("plain", kDay0 + 23 * kH).first);

  // Without a catch-up key on the same guide channel, the programme two days back is not kept.
  Loaded noCatchup = load(file, {{"plain", "a", "", ""}});
  EXPECT_EQ(titles(noCatchup.store, "plain"), "Offset,Overlapping,Next,Open,Late");
}

TEST(GuideReader, BadInputEndsWithAWordAndKeepsWhatParsed) {
  std::string head = "<tv><channel id=\"a\"><display-name>A</display-name></channel>\n" +
                     prog("a", "20261215110000", "20261215120000", "First");
  std::vector<Channel> a = {{"k", "a", "", ""}};
  struct Case {
    const char* name;
    std::string file;
    const char* error;
    std::uint64_t line;
    const char* titles;
  } cases[] = {
      {"well formed, gzip", gzip(head + "</tv>"), "", 0, "First"},
      {"broken tag", head + "<programme channel=\"a\" start=\"x\"<title>", "malformed", 3, "First"},
      {"cut short", head + prog("a", "20261215120000", "20261215130000", "Second").substr(0, 30), "malformed", 3,
       "First"},
      {"cut gzip", gzip(head + "</tv>").substr(0, 40), "malformed", 0, ""},
      {"not gzip after the magic", std::string("\x1f\x8b", 2) + "garbage here", "bad gzip", 0, ""},
      {"HTML page", "<!DOCTYPE html><html><body>Not found</body></html>", "not a guide", 0, ""},
      {"empty", "", "malformed", 0, ""},
      {"KOI8-R", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>" + head + "</tv>", "unsupported encoding", 1, ""},
      {"windows-1256", "<?xml version=\"1.0\" encoding=\"windows-1256\"?><tv>" +
                           prog("a", "20261215110000", "20261215120000", "\xc7\xe1\xcc\xd2\xed\xd1\xc9") + "</tv>",
       "", 0, "\u0627\u0644\u062c\u0632\u064a\u0631\u0629"},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><tv>" +
                         prog("a", "20261215110000", "20261215120000", "Caf\xe9") + "</tv>", "", 0, "Caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    Loaded l = load(c.file, a);
    EXPECT_EQ(l.error, c.error) << c.name;
    // A line of 0 marks cases whose stopping position is not checked, such as gzip and encoding
    // failures before any tag.
    if (c.line) {
      EXPECT_EQ(l.line, c.line) << c.name;
      EXPECT_GT(l.column, 0u) << c.name;
    }
    EXPECT_EQ(titles(l.store, "k"), c.titles) << c.name;
  }
}

TEST(GuideReader, AGzipBombStopsAtTheInflatedCap) {
  // Four MiB of spaces inside a comment compresses to under 64 KiB.
  std::string big = "<tv><!--" + std::string(4u << 20, ' ') + "--></tv>";
  std::string packed = gzip(big);
  ASSERT_LT(packed.size(), 64u << 10);
  // The first Limits field caps the inflated size at 1 MiB; the same file read with default limits
  // succeeds.
  Loaded l = load(packed, {}, 4096, xmltv::Limits{1u << 20});
  EXPECT_EQ(l.error, "inflated too large");
  EXPECT_EQ(load(packed, {}, 4096).error, "");  // under the cap it reads
}

TEST(GuideReader, ATagThatNeverEndsStopsTheReading) {
  std::string head = "<tv>" + prog("a", "20261215110000", "20261215120000", "First") + "<programme title=\"";
  // An attribute value that is never closed grows one token to 20 MiB. The reader stops with an
  // error, and the programme before it stays.
  std::string file = head + std::string(20u << 20, 'x');
  Loaded l = load(file, {{"k", "a", "", ""}}, 65536);
  EXPECT_EQ(l.error, "token too large");
  EXPECT_EQ(titles(l.store, "k"), "First");
  // A closed attribute of 1 MiB stays under the token limit and is read without error.
  EXPECT_EQ(load(head + std::string(1u << 20, 'x') + "\"/></tv>", {{"k", "a", "", ""}}, 65536).error, "");
}

TEST(GuideStore, TheMemoryCapStopsKeepingAndTheRestStays) {
  std::string file = "<tv>";
  // Programme i starts at 10:00 plus i minutes; for example, i = 75 gives hour 11 and minute 15.
  // Each has no stop and carries a 200-byte desc.
  for (int i = 0; i < 200; ++i)
    file += prog("a", "20261215" + std::to_string(10 + i / 60) + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + "00",
                 "", "T" + std::to_string(i), "<desc>" + std::string(200, 'd') + "</desc>");
  file += "</tv>";
  // A 10000-byte cap keeps only part of the 200. Reaching it sets full but is not a reading error.
  Loaded l = load(file, {{"k", "a", "", ""}}, 4096, {}, 10000);
  EXPECT_TRUE(l.full);
  EXPECT_GT(l.store.programmes(), 10u);
  EXPECT_LT(l.store.programmes(), 60u);
  EXPECT_EQ(l.error, "");
}

TEST(GuideStore, ReadsBackWhatItWroteAndRefusesDamage) {
  std::string file = "<tv>" +
      prog("a", "20261215110000", "20261215120000", "One", "<desc>About one</desc><category>News</category>") +
      prog("a", "20261215120000", "20261215130000", "Two", "<category>News</category>") + "</tv>";
  // A shift of -1 moves One, listed at 11:00, to 10:00, so a query at 10:01 finds it current.
  Loaded l = load(file, {{"k", "a", "", "", 0, -1}});
  std::string bytes = l.store.serialise();
  auto back = Store::parse(bytes);
  ASSERT_TRUE(back);
  auto [now, next] = back->nowNext("k", kDay0 + 10 * kH + 60);
  ASSERT_TRUE(now && next);
  EXPECT_EQ(now->title, "One");
  // Details are looked up by key and programme id; an unknown id or another key gives nothing.
  auto details = back->programme("k", now->id);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->desc, "About one");
  EXPECT_EQ(details->category, "News");
  EXPECT_EQ(back->programme("k", next->id)->category, "News");
  EXPECT_FALSE(back->programme("k", 99));
  EXPECT_FALSE(back->programme("other", now->id));
  // A store cut at 0, 9, half its length or one byte short must all be refused rather than read
  // partly.
  for (std::size_t cut : {std::size_t(0), std::size_t(9), bytes.size() / 2, bytes.size() - 1})
    EXPECT_FALSE(Store::parse(bytes.substr(0, cut))) << cut;
  std::string wrong = bytes;
  wrong[wrong.size() - 1] = 'x';  // the pool's last text no longer ends
  EXPECT_FALSE(Store::parse(wrong));
}
