#include "tsinfo.h"

#include <algorithm>
#include <cstring>

namespace tavrin::ts {

namespace {

// Descriptor tags of the PMT's stream loop.
constexpr std::uint8_t kRegistration = 0x05;
constexpr std::uint8_t kLanguage = 0x0A;
constexpr std::uint8_t kDvbAc3 = 0x6A;
constexpr std::uint8_t kDvbEac3 = 0x7A;
constexpr std::uint8_t kDvbDts = 0x7B;

constexpr std::size_t kMaxSection = 1024;  // section_length is at most 1021

struct CrcTable {
  std::uint32_t v[256];
  constexpr CrcTable() : v() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      v[i] = c;
    }
  }
};
constexpr CrcTable kCrc;

Codec fromType(std::uint8_t type) {
  switch (type) {
    case 0x01:
    case 0x02:
      return Codec::Mpeg2;
    case 0x03:
    case 0x04:
      return Codec::Mp2;
    case 0x0F:
    case 0x11:
      return Codec::Aac;
    case 0x10:
      return Codec::Mpeg4;
    case 0xEA:
      return Codec::Vc1;
    case 0x1B:
      return Codec::H264;
    case 0x24:
      return Codec::Hevc;
    case 0x81:
      return Codec::Ac3;
    case 0x87:
      return Codec::Eac3;
    case 0x82:
    case 0x85:
    case 0x8A:
      return Codec::Dts;
    default:
      return Codec::Other;
  }
}

Codec fromRegistration(const std::uint8_t* id) {
  static const struct {
    const char* id;
    Codec codec;
  } kIds[] = {{"AC-3", Codec::Ac3}, {"EAC3", Codec::Eac3}, {"HEVC", Codec::Hevc}, {"DTS1", Codec::Dts},
              {"DTS2", Codec::Dts}, {"DTS3", Codec::Dts}, {"Opus", Codec::Opus},
              {"VC-1", Codec::Vc1}};
  for (const auto& k : kIds)
    if (std::memcmp(id, k.id, 4) == 0) return k.codec;
  return Codec::Other;
}

// The stream's codec and language from its type and descriptors. Private
// data (0x06) is audio only when a descriptor says so; a registration
// names the format where the type does not.
void describe(Stream& s, const std::uint8_t* d, std::size_t n) {
  s.codec = fromType(s.type);
  Codec dvb = Codec::Other, registered = Codec::Other;
  for (std::size_t i = 0; i + 2 <= n;) {
    std::uint8_t tag = d[i], len = d[i + 1];
    const std::uint8_t* body = d + i + 2;
    if (i + 2 + len > n) break;
    if (tag == kDvbAc3) dvb = Codec::Ac3;
    if (tag == kDvbEac3) dvb = Codec::Eac3;
    if (tag == kDvbDts) dvb = Codec::Dts;
    if (tag == kRegistration && len >= 4) registered = fromRegistration(body);
    if (tag == kLanguage && len >= 3 && s.lang.empty()) {
      bool letters = std::all_of(body, body + 3, [](std::uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
      if (letters) s.lang.assign(reinterpret_cast<const char*>(body), 3);
    }
    i += 2 + len;
  }
  if (s.type == 0x06 && dvb != Codec::Other) s.codec = dvb;
  if (s.codec == Codec::Other) s.codec = registered;
}

// The checks every section with the long syntax passes; its whole length
// (CRC included), 0 when it fails them.
std::size_t checked(const std::uint8_t* s, std::size_t n, std::uint8_t tableId) {
  if (n < 12 || s[0] != tableId || !(s[1] & 0x80)) return 0;
  std::size_t total = 3 + (((s[1] & 0x0F) << 8) | s[2]);
  if (total < 12 || total > kMaxSection || total > n) return 0;
  if (!(s[5] & 0x01)) return 0;  // not yet applicable
  if (crc32(s, total) != 0) return 0;
  return total;
}

std::uint16_t pidOf(const std::uint8_t* p) { return static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

// Where a packet's payload begins, 0 when it has none.
std::size_t payloadAt(const std::uint8_t* p) {
  unsigned afc = (p[3] >> 4) & 3;
  if (afc == 1) return 4;
  if (afc == 3 && 5u + p[4] < kPacket) return 5u + p[4];
  return 0;
}

}  // namespace

bool decodableIn(Codec c, Codecs decodable) {
  // The browser's audio/mpeg answers for every layer, and the stream type
  // cannot tell them apart.
  if (c == Codec::Mp2) return (decodable & (bit(Codec::Mp2) | bit(Codec::Mp3))) != 0;
  return (decodable & bit(c)) != 0;
}

const char* codecName(Codec c) {
  static const char* const kNames[] = {"other", "h264", "hevc", "mpeg2", "aac", "mp3", "mp2",
                                       "ac3",   "eac3", "dts",  "opus",  "vc1", "mpeg4"};
  return kNames[static_cast<unsigned>(c)];
}

Codec codecNamed(const std::string& name) {
  for (unsigned i = 1; i <= static_cast<unsigned>(kLastCodec); ++i)
    if (name == codecName(static_cast<Codec>(i))) return static_cast<Codec>(i);
  return Codec::Other;
}

bool isVideo(Codec c) {
  return c == Codec::H264 || c == Codec::Hevc || c == Codec::Mpeg2 || c == Codec::Vc1 || c == Codec::Mpeg4;
}
bool isAudio(Codec c) { return c != Codec::Other && !isVideo(c); }

std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) crc = (crc << 8) ^ kCrc.v[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

bool readPat(const std::uint8_t* s, std::size_t n, std::uint16_t& pmtPid) {
  std::size_t total = checked(s, n, 0x00);
  if (!total) return false;
  for (std::size_t i = 8; i + 4 <= total - 4; i += 4) {
    unsigned number = (s[i] << 8) | s[i + 1];
    if (number == 0) continue;  // the network PID
    pmtPid = pidOf(s + i + 1);
    return true;
  }
  return false;
}

bool readPmt(const std::uint8_t* s, std::size_t n, Program& out) {
  std::size_t total = checked(s, n, 0x02);
  if (!total) return false;
  Program p;
  p.number = static_cast<std::uint16_t>((s[3] << 8) | s[4]);
  p.version = (s[5] >> 1) & 0x1F;
  p.pcrPid = pidOf(s + 7);
  std::size_t end = total - 4;
  std::size_t i = 12 + (((s[10] & 0x0F) << 8) | s[11]);
  if (i > end) return false;
  while (i < end) {
    if (i + 5 > end) return false;
    Stream st;
    st.type = s[i];
    st.pid = pidOf(s + i);
    std::size_t len = ((s[i + 3] & 0x0F) << 8) | s[i + 4];
    if (i + 5 + len > end) return false;
    describe(st, s + i + 5, len);
    p.streams.push_back(std::move(st));
    i += 5 + len;
  }
  out = std::move(p);
  return true;
}

std::vector<std::uint16_t> undecodable(const Program& p, Codecs decodable) {
  std::vector<std::uint16_t> bad;
  bool good = false;
  for (const Stream& s : p.streams) {
    if (!isAudio(s.codec)) continue;
    if (decodableIn(s.codec, decodable))
      good = true;
    else
      bad.push_back(s.pid);
  }
  if (!good) bad.clear();
  return bad;
}

std::string summary(const Program& p) {
  std::string video, audio;
  for (const Stream& s : p.streams) {
    if (s.codec == Codec::Other) continue;
    std::string& list = isVideo(s.codec) ? video : audio;
    if (!list.empty()) list += ',';
    list += codecName(s.codec);
  }
  std::string out;
  if (!video.empty()) out = "video=" + video;
  if (!audio.empty()) out += (out.empty() ? "audio=" : ";audio=") + audio;
  return out;
}

bool rewritePmt(const std::uint8_t* s, std::size_t n, const std::vector<std::uint16_t>& drop,
                std::vector<std::uint8_t>& out) {
  Program check;
  if (!readPmt(s, n, check)) return false;
  std::size_t total = 3 + (((s[1] & 0x0F) << 8) | s[2]);
  std::size_t end = total - 4;
  std::size_t i = 12 + (((s[10] & 0x0F) << 8) | s[11]);
  out.assign(s, s + i);
  while (i < end) {
    std::size_t len = 5 + (((s[i + 3] & 0x0F) << 8) | s[i + 4]);
    if (std::find(drop.begin(), drop.end(), pidOf(s + i)) == drop.end()) out.insert(out.end(), s + i, s + i + len);
    i += len;
  }
  std::size_t length = out.size() + 4 - 3;
  out[1] = static_cast<std::uint8_t>((s[1] & 0xF0) | (length >> 8));
  out[2] = static_cast<std::uint8_t>(length & 0xFF);
  std::uint32_t crc = crc32(out.data(), out.size());
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
  return true;
}

// ---- the filter -------------------------------------------------------------

bool TsFilter::dropped(std::uint16_t pid) const {
  return std::find(drop_.begin(), drop_.end(), pid) != drop_.end();
}

// Adds a packet's payload to a section being read; true when it completed
// one (in s.bytes, s.have long). A packet that starts a section ends the
// one before it; further sections in the same packet wait for the next
// repetition of the table.
bool TsFilter::collect(Section& s, const std::uint8_t* p) {
  std::size_t at = payloadAt(p);
  if (!at) return false;
  const std::uint8_t* from = p + at;
  const std::uint8_t* end = p + kPacket;
  auto append = [&s](const std::uint8_t* a, const std::uint8_t* b) {
    std::size_t n = std::min<std::size_t>(b - a, s.bytes.size() - s.have);
    std::memcpy(s.bytes.data() + s.have, a, n);
    s.have += n;
  };
  if (p[1] & 0x40) {
    const std::uint8_t* start = from + 1 + *from;
    if (start >= end) {
      s.open = false;
      return false;
    }
    if (s.open) append(from + 1, start);
    if (!s.open || s.have < 3 || s.have < 3u + (((s.bytes[1] & 0x0F) << 8) | s.bytes[2])) {
      s.have = 0;
      s.open = true;
      append(start, end);
    }
  } else if (s.open) {
    append(from, end);
  } else {
    return false;
  }
  if (s.have < 3) return false;
  std::size_t total = 3 + (((s.bytes[1] & 0x0F) << 8) | s.bytes[2]);
  if (total > kMaxSection) {
    s.open = false;  // stuffing (0xFF) or garbage
    return false;
  }
  if (s.have < total) return false;
  s.have = total;
  s.open = false;
  return true;
}

// The PMT's packets held so far go out as they came, unless tracks are
// being removed: then an unreadable PMT must not bring them back.
bool TsFilter::emitHeld(Out& out) {
  std::size_t n = heldCount_;
  heldCount_ = 0;
  if (n == 0 || !drop_.empty()) return true;
  return out.put(reinterpret_cast<const char*>(held_.data()), n * kPacket);
}

bool TsFilter::onPmtSection(Out& out) {
  const std::uint8_t* s = pmt_.bytes.data();
  std::size_t n = pmt_.have;
  // The same PMT again (it repeats every few tenths of a second): the
  // decision made for it stands, and nothing is parsed or allocated.
  bool same = known_ && n == lastLength_ && std::memcmp(s, last_.data(), n) == 0;
  if (!same) {
    Program p;
    if (!readPmt(s, n, p)) return emitHeld(out);
    program_ = std::move(p);
    known_ = true;
    ++changes_;
    mode_ = Mode::Watch;
    std::memcpy(last_.data(), s, n);
    lastLength_ = n;
    drop_ = undecodable(program_, decodable_);
    if (!drop_.empty()) rewritePmt(s, n, drop_, rewritten_);
  }
  if (drop_.empty()) return emitHeld(out);
  // The shorter section goes out in packets of the PMT's PID, each with
  // the continuity counter of a held packet in turn.
  std::size_t held = heldCount_, sent = 0;
  heldCount_ = 0;
  for (std::size_t k = 0; sent < rewritten_.size(); ++k) {
    std::uint8_t* q = scratch_.data();
    const std::uint8_t* h = held_.data() + std::min(k, held - 1) * kPacket;
    q[0] = 0x47;
    q[1] = static_cast<std::uint8_t>((k == 0 ? 0x40 : 0x00) | (pmtPid_ >> 8));
    q[2] = static_cast<std::uint8_t>(pmtPid_ & 0xFF);
    q[3] = static_cast<std::uint8_t>(0x10 | ((h[3] + (k >= held ? k - held + 1 : 0)) & 0x0F));
    std::size_t at = 4;
    if (k == 0) q[at++] = 0;  // pointer_field
    std::size_t take = std::min(kPacket - at, rewritten_.size() - sent);
    std::memcpy(q + at, rewritten_.data() + sent, take);
    std::memset(q + at + take, 0xFF, kPacket - at - take);
    sent += take;
    if (!out.put(reinterpret_cast<const char*>(q), kPacket)) return false;
  }
  return true;
}

// A removed track's packet that carries the program clock keeps it: the
// packet goes out as an adaptation field alone, its payload gone.
bool TsFilter::emitPcrOnly(const std::uint8_t* p, Out& out) {
  unsigned afc = (p[3] >> 4) & 3;
  if (!(afc & 2) || p[4] == 0 || p[4] > kPacket - 5 || !(p[5] & 0x10)) return true;
  std::uint8_t* q = scratch_.data();
  std::memcpy(q, p, 5 + p[4]);
  q[3] = static_cast<std::uint8_t>((p[3] & 0xCF) | 0x20);
  std::memset(q + 5 + p[4], 0xFF, kPacket - 5 - p[4]);
  q[4] = static_cast<std::uint8_t>(kPacket - 5);
  return out.put(reinterpret_cast<const char*>(q), kPacket);
}

// One whole packet that is not simply passed: the PAT, the PMT or a
// removed track. keep: the packet goes out unchanged with its neighbours.
bool TsFilter::packet(const std::uint8_t* p, Out& out, bool& keep) {
  keep = true;
  std::uint16_t pid = pidOf(p);
  if (p[1] & 0x80) {  // the transport error indicator: nothing in it is read
    keep = !dropped(pid) && pid != pmtPid_;
    return true;
  }
  if (pid == 0) {
    if (collect(pat_, p)) {
      std::uint16_t next = pmtPid_;
      if (readPat(pat_.bytes.data(), pat_.have, next) && next != pmtPid_) {
        // Another program table: what was read of the old one is forgotten.
        pmtPid_ = next;
        pmt_ = Section{};
        lastLength_ = 0;
        if (!emitHeld(out)) return false;
      }
    }
    return true;
  }
  if (pid == pmtPid_) {
    keep = false;
    if (heldCount_ == 6 && !emitHeld(out)) return false;
    std::memcpy(held_.data() + heldCount_ * kPacket, p, kPacket);
    ++heldCount_;
    if (collect(pmt_, p)) return onPmtSection(out);
    if (!pmt_.open) return emitHeld(out);
    return true;
  }
  if (dropped(pid)) {
    keep = false;
    if (pid == program_.pcrPid) return emitPcrOnly(p, out);
  }
  return true;
}

bool TsFilter::feed(const char* data, std::size_t n, Out& out) {
  if (n == 0) return true;
  if (mode_ == Mode::Off) return out.put(data, n);
  const auto* p = reinterpret_cast<const std::uint8_t*>(data);
  std::size_t i = 0;
  if (mode_ == Mode::Probe && seen_ == 0 && carried_ == 0) {
    // Not a transport stream: it passes untouched, and is never looked at again.
    if (p[0] != 0x47 || (n > kPacket && p[kPacket] != 0x47)) {
      mode_ = Mode::Off;
      return out.put(data, n);
    }
  }
  if (carried_) {
    std::size_t start = seen_ - carried_;  // where the carried packet began
    std::size_t take = std::min(kPacket - carried_, n);
    std::memcpy(carry_.data() + carried_, p, take);
    carried_ += take;
    i = take;
    if (carried_ < kPacket) {
      seen_ += n;
      return true;
    }
    carried_ = 0;
    if (pidOf(carry_.data()) == 0) tableAt_ = std::min(tableAt_, start);
    bool keep = true;
    if (!packet(carry_.data(), out, keep)) return false;
    if (keep && !out.put(reinterpret_cast<const char*>(carry_.data()), kPacket)) return false;
  }
  std::size_t run = i;  // the start of the bytes that pass unchanged
  while (i < n) {
    if (mode_ == Mode::Probe && seen_ + i > kProbeLimit) {
      mode_ = Mode::Off;  // no program table where one belongs: not ours to touch
      if (heldCount_ && !emitHeld(out)) return false;
      return out.put(data + run, n - run);
    }
    if (p[i] != 0x47) {  // lost sync: the bytes up to the next sync byte pass as they are
      ++i;
      continue;
    }
    if (n - i < kPacket) {
      if (i > run && !out.put(data + run, i - run)) return false;
      std::memcpy(carry_.data(), p + i, n - i);
      carried_ = n - i;
      seen_ += n;
      return true;
    }
    std::uint16_t pid = pidOf(p + i);
    if (pid == 0) tableAt_ = std::min(tableAt_, seen_ + i);
    if (pid == 0 || pid == pmtPid_ || (!drop_.empty() && dropped(pid))) {
      // Anything this packet makes leave must follow the bytes before it.
      if (i > run && !out.put(data + run, i - run)) return false;
      bool keep = true;
      if (!packet(p + i, out, keep)) return false;
      run = keep ? i : i + kPacket;
      if (mode_ == Mode::Off) break;
    }
    i += kPacket;
  }
  seen_ += n;
  return i <= run || out.put(data + run, std::min(i, n) - run);
}

}  // namespace tavrin::ts
