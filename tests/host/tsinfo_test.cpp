#include "tsinfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace tavrin::ts;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The PAT and PMT that ffmpeg's muxer writes for H.264 (0x100) + AAC (0x101).
const Bytes kFfmpegPat = {0x00, 0xb0, 0x0d, 0x00, 0x01, 0xc1, 0x00, 0x00, 0x00, 0x01, 0xf0, 0x00, 0x2a, 0xb1, 0x04, 0xb2};
const Bytes kFfmpegPmt = {0x02, 0xb0, 0x17, 0x00, 0x01, 0xc1, 0x00, 0x00, 0xe1, 0x00, 0xf0, 0x00, 0x1b,
                          0xe1, 0x00, 0xf0, 0x00, 0x0f, 0xe1, 0x01, 0xf0, 0x00, 0x2f, 0x44, 0xb9, 0x9b};

struct Es {
  std::uint8_t type;
  std::uint16_t pid;
  Bytes descriptors;
};

Bytes withCrc(Bytes s) {
  std::size_t length = s.size() + 4 - 3;
  s[1] = static_cast<std::uint8_t>(0xB0 | (length >> 8));
  s[2] = static_cast<std::uint8_t>(length);
  std::uint32_t crc = crc32(s.data(), s.size());
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
  return s;
}

Bytes pat(std::uint16_t pmtPid) {
  return withCrc({0x00, 0, 0, 0x00, 0x01, 0xC1, 0, 0, 0x00, 0x01, static_cast<std::uint8_t>(0xE0 | (pmtPid >> 8)),
                  static_cast<std::uint8_t>(pmtPid)});
}

Bytes pmt(const std::vector<Es>& streams, int version = 0, std::uint16_t pcr = 0x100) {
  Bytes s = {0x02, 0, 0, 0x00, 0x01, static_cast<std::uint8_t>(0xC1 | (version << 1)), 0, 0,
             static_cast<std::uint8_t>(0xE0 | (pcr >> 8)), static_cast<std::uint8_t>(pcr), 0xF0, 0x00};
  for (const Es& e : streams) {
    s.push_back(e.type);
    s.push_back(static_cast<std::uint8_t>(0xE0 | (e.pid >> 8)));
    s.push_back(static_cast<std::uint8_t>(e.pid));
    s.push_back(static_cast<std::uint8_t>(0xF0 | (e.descriptors.size() >> 8)));
    s.push_back(static_cast<std::uint8_t>(e.descriptors.size()));
    s.insert(s.end(), e.descriptors.begin(), e.descriptors.end());
  }
  return withCrc(s);
}

Bytes reg(const char* id) { return {0x05, 4, Bytes::value_type(id[0]), Bytes::value_type(id[1]), Bytes::value_type(id[2]), Bytes::value_type(id[3])}; }
Bytes lang(const char* code) { return {0x0A, 4, Bytes::value_type(code[0]), Bytes::value_type(code[1]), Bytes::value_type(code[2]), 0}; }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A section cut into packets of one PID.
Bytes packets(std::uint16_t pid, const Bytes& section, std::uint8_t& cc) {
  Bytes out;
  std::size_t sent = 0;
  for (bool first = true; first || sent < section.size(); first = false) {
    Bytes p = {0x47, static_cast<std::uint8_t>((first ? 0x40 : 0) | (pid >> 8)), static_cast<std::uint8_t>(pid),
               static_cast<std::uint8_t>(0x10 | (cc++ & 0x0F))};
    if (first) p.push_back(0);
    std::size_t take = std::min(kPacket - p.size(), section.size() - sent);
    p.insert(p.end(), section.begin() + sent, section.begin() + sent + take);
    sent += take;
    p.resize(kPacket, 0xFF);
    out = out + p;
  }
  return out;
}

// A media packet: its PID, a counter and a marker byte repeated.
Bytes media(std::uint16_t pid, std::uint8_t cc, std::uint8_t mark, bool pcr = false) {
  Bytes p = {0x47, static_cast<std::uint8_t>(pid >> 8), static_cast<std::uint8_t>(pid),
             static_cast<std::uint8_t>((pcr ? 0x30 : 0x10) | (cc & 0x0F))};
  if (pcr) p = p + Bytes{7, 0x10, 1, 2, 3, 4, 5, 6};
  p.resize(kPacket, mark);
  return p;
}

// PAT, PMT, then rounds of one packet per stream; again with PMT after
// every round so that a filter sees the tables repeat.
Bytes stream(const Bytes& pmtSection, const std::vector<std::uint16_t>& pids, int rounds, std::uint16_t pcrPid = 0) {
  std::uint8_t patCc = 0, pmtCc = 0;
  Bytes out;
  for (int r = 0; r < rounds; ++r) {
    out = out + packets(0, pat(0x1000), patCc) + packets(0x1000, pmtSection, pmtCc);
    for (std::uint16_t pid : pids) out = out + media(pid, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(pid), pid == pcrPid);
  }
  return out;
}

struct Collect : Out {
  std::string bytes;
  bool put(const char* data, std::size_t n) override {
    bytes.append(data, n);
    return true;
  }
};

std::string run(const Bytes& in, Codecs caps, std::size_t piece, TsFilter* keep = nullptr) {
  TsFilter local(caps);
  TsFilter& f = keep ? *keep : local;
  Collect out;
  for (std::size_t i = 0; i < in.size(); i += piece)
    EXPECT_TRUE(f.feed(reinterpret_cast<const char*>(in.data()) + i, std::min(piece, in.size() - i), out));
  return out.bytes;
}

std::vector<std::uint16_t> pidsOf(const std::string& s) {
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i + kPacket <= s.size(); i += kPacket) {
    EXPECT_EQ(s[i], 0x47) << "at " << i;
    out.push_back(static_cast<std::uint16_t>(((s[i + 1] & 0x1F) << 8) | static_cast<std::uint8_t>(s[i + 2])));
  }
  return out;
}

// The last PMT section found in a filtered output (single-packet tables).
Program lastPmt(const std::string& s) {
  Program p;
  for (std::size_t i = 0; i + kPacket <= s.size(); i += kPacket) {
    const auto* q = reinterpret_cast<const std::uint8_t*>(s.data() + i);
    if ((((q[1] & 0x1F) << 8) | q[2]) != 0x1000 || !(q[1] & 0x40)) continue;
    EXPECT_TRUE(readPmt(q + 5 + q[4], kPacket - 5 - q[4], p));
  }
  return p;
}

const Codecs kChromium = bit(Codec::H264) | bit(Codec::Aac) | bit(Codec::Mp3);

TEST(TsCrc, KnownSectionsCheckAsZero) {
  EXPECT_EQ(crc32(kFfmpegPat.data(), kFfmpegPat.size() - 4), 0x2AB104B2u);
  EXPECT_EQ(crc32(kFfmpegPat.data(), kFfmpegPat.size()), 0u);
  EXPECT_EQ(crc32(kFfmpegPmt.data(), kFfmpegPmt.size()), 0u);
  std::uint16_t pid = 0;
  ASSERT_TRUE(readPat(kFfmpegPat.data(), kFfmpegPat.size(), pid));
  EXPECT_EQ(pid, 0x1000);
  Program p;
  ASSERT_TRUE(readPmt(kFfmpegPmt.data(), kFfmpegPmt.size(), p));
  EXPECT_EQ(summary(p), "video=h264;audio=aac");
}

TEST(TsPmt, StreamTypesAndDescriptorsTellTheCodec) {
  struct Case {
    const char* name;
    Es es;
    Codec want;
    const char* lang;
  };
  const std::vector<Case> cases = {
      {"h264", {0x1B, 0x100, {}}, Codec::H264, ""},
      {"hevc", {0x24, 0x100, {}}, Codec::Hevc, ""},
      {"hevc registered on private data", {0x06, 0x100, reg("HEVC")}, Codec::Hevc, ""},
      {"mpeg-2 video", {0x02, 0x100, {}}, Codec::Mpeg2, ""},
      {"mpeg-1 video", {0x01, 0x100, {}}, Codec::Mpeg2, ""},
      {"mpeg audio", {0x03, 0x101, lang("ara")}, Codec::Mp2, "ara"},
      {"mpeg-2 audio", {0x04, 0x101, {}}, Codec::Mp2, ""},
      {"aac adts", {0x0F, 0x101, lang("eng")}, Codec::Aac, "eng"},
      {"aac latm", {0x11, 0x101, {}}, Codec::Aac, ""},
      {"ac-3 atsc", {0x81, 0x101, {}}, Codec::Ac3, ""},
      {"e-ac-3 atsc", {0x87, 0x101, {}}, Codec::Eac3, ""},
      {"ac-3 dvb", {0x06, 0x101, lang("fra") + Bytes{0x6A, 1, 0}}, Codec::Ac3, "fra"},
      {"e-ac-3 dvb", {0x06, 0x101, Bytes{0x7A, 1, 0}}, Codec::Eac3, ""},
      {"dts dvb", {0x06, 0x101, Bytes{0x7B, 0}}, Codec::Dts, ""},
      {"ac-3 registered", {0x06, 0x101, reg("AC-3")}, Codec::Ac3, ""},
      {"e-ac-3 registered", {0x06, 0x101, reg("EAC3")}, Codec::Eac3, ""},
      {"dts registered", {0x06, 0x101, reg("DTS2")}, Codec::Dts, ""},
      {"opus registered", {0x06, 0x101, reg("Opus")}, Codec::Opus, ""},
      {"vc-1", {0xEA, 0x100, {}}, Codec::Vc1, ""},
      {"vc-1 registered on private data", {0x06, 0x100, reg("VC-1")}, Codec::Vc1, ""},
      {"mpeg-4 part 2 video", {0x10, 0x100, {}}, Codec::Mpeg4, ""},
      {"subtitles are not audio", {0x06, 0x102, Bytes{0x59, 8, 'a', 'r', 'a', 0x10, 0, 1, 0, 1}}, Codec::Other, ""},
      {"scte-35 is not dts", {0x86, 0x102, {}}, Codec::Other, ""},
      {"a cut descriptor is ignored", {0x06, 0x101, Bytes{0x6A, 5, 0}}, Codec::Other, ""},
      {"a language of no letters is left out", {0x0F, 0x101, lang("\x01<>")}, Codec::Aac, ""},
  };
  for (const Case& c : cases) {
    Bytes s = pmt({c.es});
    Program p;
    ASSERT_TRUE(readPmt(s.data(), s.size(), p)) << c.name;
    ASSERT_EQ(p.streams.size(), 1u) << c.name;
    EXPECT_EQ(p.streams[0].codec, c.want) << c.name;
    EXPECT_EQ(p.streams[0].lang, c.lang) << c.name;
    EXPECT_EQ(p.streams[0].pid, c.es.pid) << c.name;
  }
}

TEST(TsPmt, BrokenSectionsAreRefused) {
  Bytes good = pmt({{0x1B, 0x100, {}}, {0x0F, 0x101, {}}});
  Bytes badCrc = good;
  badCrc.back() ^= 1;
  Bytes esPastEnd = good;
  esPastEnd[16] = 0x40;  // the first stream's ES_info_length runs past the section
  Bytes notYet = good;
  notYet[5] &= 0xFE;
  Bytes pastEnd = pmt({{0x1B, 0x100, {}}});
  pastEnd[11] = 0xFF;  // program_info_length past the end
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"bad crc", badCrc},
      {"cut short", Bytes(good.begin(), good.end() - 1)},
      {"stream info past the end", withCrc(Bytes(esPastEnd.begin(), esPastEnd.end() - 4))},
      {"not applicable yet", withCrc(Bytes(notYet.begin(), notYet.end() - 4))},
      {"program info past the end", withCrc(Bytes(pastEnd.begin(), pastEnd.end() - 4))},
      {"a pat", kFfmpegPat},
      {"empty", {}},
  };
  for (const auto& [name, s] : cases) {
    Program p;
    EXPECT_FALSE(readPmt(s.data(), s.size(), p)) << name;
  }
}

TEST(TsPmt, UndecodableAudioIsRemovedOnlyBesideDecodableAudio) {
  struct Case {
    const char* name;
    std::vector<Es> streams;
    Codecs caps;
    std::vector<std::uint16_t> drop;
    const char* summary;
  };
  const Bytes eac3Dvb = {0x7A, 1, 0};
  const std::vector<Case> cases = {
      {"ac-3 before aac", {{0x1B, 0x100, {}}, {0x81, 0x101, {}}, {0x0F, 0x102, {}}}, kChromium, {0x101}, "video=h264;audio=ac3,aac"},
      {"e-ac-3 beside mp2", {{0x1B, 0x100, {}}, {0x06, 0x101, eac3Dvb}, {0x03, 0x102, {}}}, kChromium, {0x101}, "video=h264;audio=eac3,mp2"},
      {"dts beside aac", {{0x1B, 0x100, {}}, {0x0F, 0x101, {}}, {0x06, 0x102, {0x7B, 0}}}, kChromium, {0x102}, "video=h264;audio=aac,dts"},
      {"ac-3 alone stays", {{0x1B, 0x100, {}}, {0x81, 0x101, {}}}, kChromium, {}, "video=h264;audio=ac3"},
      {"mpeg-2 video stays", {{0x02, 0x100, {}}, {0x03, 0x101, {}}}, kChromium, {}, "video=mpeg2;audio=mp2"},
      {"hevc stays", {{0x24, 0x100, {}}, {0x0F, 0x101, {}}}, kChromium, {}, "video=hevc;audio=aac"},
      {"a browser with ac-3 keeps it", {{0x1B, 0x100, {}}, {0x81, 0x101, {}}, {0x0F, 0x102, {}}}, kChromium | bit(Codec::Ac3), {}, "video=h264;audio=ac3,aac"},
      {"no audio", {{0x1B, 0x100, {}}}, kChromium, {}, "video=h264"},
      {"nothing known", {{0x06, 0x100, {}}}, kChromium, {}, ""},
  };
  for (const Case& c : cases) {
    Bytes s = pmt(c.streams);
    Program p;
    ASSERT_TRUE(readPmt(s.data(), s.size(), p)) << c.name;
    EXPECT_EQ(undecodable(p, c.caps), c.drop) << c.name;
    EXPECT_EQ(summary(p), c.summary) << c.name;
  }
}

TEST(TsFilter, RemovesTheTrackAndRewritesThePmtInPiecesOfAnySize) {
  Bytes in = stream(pmt({{0x1B, 0x100, {}}, {0x81, 0x101, {}}, {0x0F, 0x102, lang("ara")}}), {0x100, 0x101, 0x102}, 5);
  std::string whole = run(in, kChromium, in.size());
  for (std::size_t piece : {1, 7, 187, 188, 189, 1000}) EXPECT_EQ(run(in, kChromium, piece), whole) << piece;
  std::vector<std::uint16_t> pids = pidsOf(whole);
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 0x101), 0);
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 0x100), 5);
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 0x102), 5);
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 0x1000), 5);
  EXPECT_EQ(whole.size(), in.size() - 5 * kPacket);
  Program p = lastPmt(whole);
  EXPECT_EQ(summary(p), "video=h264;audio=aac");
  ASSERT_EQ(p.streams.size(), 2u);
  EXPECT_EQ(p.streams[1].lang, "ara");
}

TEST(TsFilter, PassesUnchangedWhatNeedsNothingOrIsNotATransportStream) {
  struct Case {
    const char* name;
    Bytes in;
    bool off;
  };
  Bytes plain = stream(kFfmpegPmt, {0x100, 0x101}, 4);
  Bytes notTs(5000, 0);
  Bytes shifted = Bytes{0x47, 1, 2} + plain;  // a sync byte, but not every 188 bytes
  Bytes acOnly = stream(pmt({{0x1B, 0x100, {}}, {0x81, 0x101, {}}}), {0x100, 0x101}, 3);
  Bytes noTables;
  for (int i = 0; i < 40; ++i) noTables = noTables + media(0x100, static_cast<std::uint8_t>(i), 9);
  const std::vector<Case> cases = {
      {"h264 + aac", plain, false},
      {"zeros", notTs, true},
      {"out of step", shifted, true},
      {"ac-3 alone", acOnly, false},
      {"no tables yet", noTables, false},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {1, 100, 188, 4096}) {
      TsFilter f(kChromium);
      EXPECT_EQ(run(c.in, kChromium, piece, &f), std::string(c.in.begin(), c.in.end())) << c.name << " " << piece;
      // A piece long enough to hold two packets' sync bytes tells at once.
      if (piece == 4096) {
        EXPECT_EQ(f.off(), c.off) << c.name;
      }
    }
  }
}

// The relay passes what comes before a stream's first PAT at once, as far
// as the filter has looked: whatever the pieces, that ends on a packet's
// start and never past the PAT's own.
TEST(TsFilter, TellsWhereTheFirstTableBeginsAndHowFarItLooked) {
  Bytes lead;
  for (int i = 0; i < 7; ++i) lead = lead + media(0x100, static_cast<std::uint8_t>(i), 3);
  Bytes in = lead + stream(kFfmpegPmt, {0x100, 0x101}, 3);
  for (std::size_t piece : {1, 100, 187, 188, 189, 1000, 4096}) {
    TsFilter f(kChromium);
    Collect out;
    std::size_t fed = 0;
    for (std::size_t i = 0; i < in.size(); i += piece) {
      std::size_t n = std::min(piece, in.size() - i);
      ASSERT_TRUE(f.feed(reinterpret_cast<const char*>(in.data()) + i, n, out));
      fed += n;
      EXPECT_EQ(f.settled(), fed - fed % kPacket) << piece << " at " << fed;
      EXPECT_EQ(f.tableAt(), f.settled() > lead.size() ? lead.size() : TsFilter::npos) << piece << " at " << fed;
    }
  }
}

TEST(TsFilter, StopsLookingWhenNoTablesComeWithinTheProbe) {
  Bytes lead;
  for (std::size_t i = 0; i * kPacket <= TsFilter::kProbeLimit; ++i) {
    Bytes p = media(0x100, static_cast<std::uint8_t>(i), 1);
    lead.insert(lead.end(), p.begin(), p.end());
  }
  Bytes in = lead + stream(pmt({{0x1B, 0x100, {}}, {0x81, 0x101, {}}, {0x0F, 0x102, {}}}), {0x100, 0x101, 0x102}, 2);
  TsFilter f(kChromium);
  EXPECT_EQ(run(in, kChromium, 65536, &f), std::string(in.begin(), in.end()));
  EXPECT_TRUE(f.off());
}

TEST(TsFilter, FollowsAPmtThatChanges) {
  Bytes aacOnly = pmt({{0x1B, 0x100, {}}, {0x0F, 0x102, {}}}, 0);
  Bytes withAc3 = pmt({{0x1B, 0x100, {}}, {0x81, 0x101, {}}, {0x0F, 0x102, {}}}, 1);
  Bytes ac3Alone = pmt({{0x1B, 0x100, {}}, {0x81, 0x101, {}}}, 2);
  Bytes in = stream(aacOnly, {0x100, 0x102}, 2) + stream(withAc3, {0x100, 0x101, 0x102}, 2) +
             stream(ac3Alone, {0x100, 0x101}, 2);
  TsFilter f(kChromium);
  std::string out = run(in, kChromium, 500, &f);
  std::vector<std::uint16_t> pids = pidsOf(out);
  // Two rounds without AC-3, two where it is removed, two where it is all there is.
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 0x101), 2);
  EXPECT_EQ(f.program().version, 2);
  EXPECT_EQ(f.changes(), 3u);  // the repeats of each table are not changes
  EXPECT_TRUE(f.dropping().empty());
  EXPECT_EQ(summary(lastPmt(out)), "video=h264;audio=ac3");
  std::size_t cut = stream(aacOnly, {0x100, 0x102}, 2).size();
  EXPECT_EQ(std::string(out.begin(), out.begin() + cut), std::string(in.begin(), in.begin() + cut));
}

TEST(TsFilter, KeepsTheClockOfARemovedTrack) {
  Bytes in = stream(pmt({{0x1B, 0x100, {}}, {0x81, 0x101, {}}, {0x0F, 0x102, {}}}, 0, 0x101), {0x100, 0x101, 0x102}, 3, 0x101);
  std::string out = run(in, kChromium, 188);
  std::size_t clocks = 0;
  for (std::size_t i = 0; i < out.size(); i += kPacket) {
    const auto* q = reinterpret_cast<const std::uint8_t*>(out.data() + i);
    if ((((q[1] & 0x1F) << 8) | q[2]) != 0x101) continue;
    ++clocks;
    EXPECT_EQ(q[3] & 0x30, 0x20);  // adaptation field only
    EXPECT_EQ(q[4], 183);
    EXPECT_EQ(q[5], 0x10);  // the PCR flag, and the PCR after it
    EXPECT_EQ(q[6], 1);
    EXPECT_EQ(q[11], 6);
    EXPECT_EQ(q[187], 0xFF);
  }
  EXPECT_EQ(clocks, 3u);
  EXPECT_EQ(lastPmt(out).pcrPid, 0x101);
}

TEST(TsFilter, RewritesAPmtThatSpansPackets) {
  Bytes longLang;
  for (int i = 0; i < 30; ++i) longLang = longLang + lang("eng");  // 180 bytes of descriptors
  Bytes big = pmt({{0x1B, 0x100, {}}, {0x81, 0x101, longLang}, {0x0F, 0x102, longLang}});
  Bytes in = stream(big, {0x100, 0x101, 0x102}, 3);
  std::string out = run(in, kChromium, 100);
  std::vector<std::uint16_t> pids = pidsOf(out);
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 0x101), 0);
  // Each PMT took three packets and takes two once rewritten; read the last one whole.
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 0x1000), 6);
  std::size_t last = out.rfind(std::string("\x47\x50\x00", 3));
  ASSERT_NE(last, std::string::npos);
  std::string section = out.substr(last + 5, kPacket - 5) + out.substr(last + kPacket + 4, kPacket - 4);
  Program p;
  ASSERT_TRUE(readPmt(reinterpret_cast<const std::uint8_t*>(section.data()), section.size(), p));
  EXPECT_EQ(summary(p), "video=h264;audio=aac");
}

// Broken, cut and shuffled input: the filter neither crashes nor hangs,
// and never gives back more than it was given and the tables it rewrote.
TEST(TsFilter, SurvivesDamagedInput) {
  Bytes good = stream(pmt({{0x1B, 0x100, {}}, {0x81, 0x101, lang("eng")}, {0x0F, 0x102, {}}}, 0, 0x101),
                      {0x100, 0x101, 0x102}, 8, 0x101);
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    Bytes in = good;
    int damage = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < damage; ++k) {
      std::size_t at = rng() % in.size();
      switch (rng() % 4) {
        case 0: in[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: in.erase(in.begin() + at, in.begin() + std::min(in.size(), at + rng() % 300)); break;
        case 2: in.insert(in.begin() + at, static_cast<std::uint8_t>(0x47)); break;
        default: in[at] = 0x47; break;
      }
      if (in.empty()) in.push_back(0x47);
    }
    std::size_t piece = 1 + rng() % 700;
    std::string out = run(in, rng() % 2 ? kChromium : ~Codecs{0}, piece);
    EXPECT_LE(out.size(), in.size() + 8 * 6 * kPacket);
  }
}

}  // namespace
