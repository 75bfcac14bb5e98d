// What a live MPEG transport stream carries, read from its program tables
// (PAT and PMT) without decoding anything, and a filter that removes audio
// tracks the browser cannot decode when a decodable one sits beside them.
//
// The relay (relay.cpp) hands a live .ts through a TsFilter piece by piece;
// the decoder capabilities (decoders.h) say which codecs the page's browser
// takes. Later conversion work reads the same Program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::ts {

constexpr std::size_t kPacket = 188;

// The codecs that matter to the browser's Media Source. Mp2 stands for MPEG
// audio of any layer: the stream type does not tell layer II from layer III.
// Vc1 and Mpeg4 (MPEG-4 Part 2) are pictures no browser decodes.
enum class Codec : std::uint8_t { Other, H264, Hevc, Mpeg2, Aac, Mp3, Mp2, Ac3, Eac3, Dts, Opus, Vc1, Mpeg4 };
constexpr Codec kLastCodec = Codec::Mpeg4;

// The short name used in capabilities and media summaries ("ac3", "mpeg2").
const char* codecName(Codec c);
// The codec named so, Other when none.
Codec codecNamed(const std::string& name);
bool isVideo(Codec c);
bool isAudio(Codec c);

// A set of codecs, one bit each.
using Codecs = std::uint32_t;
constexpr Codecs bit(Codec c) { return Codecs{1} << static_cast<unsigned>(c); }
// Whether a browser that decodes `decodable` plays c.
bool decodableIn(Codec c, Codecs decodable);

struct Stream {
  std::uint16_t pid = 0;
  std::uint8_t type = 0;  // stream_type
  Codec codec = Codec::Other;
  std::string lang;       // ISO 639 code when the PMT names one
};

struct Program {
  std::uint16_t number = 0;
  std::uint16_t pcrPid = 0x1FFF;
  std::uint8_t version = 0;
  std::vector<Stream> streams;
};

// The MPEG-2 systems CRC-32 (polynomial 0x04C11DB7, initial value all ones,
// no reflection, no final inversion) that ends every PSI section. A whole
// section including its CRC gives 0.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n);

// A complete section (table_id up to and including its CRC), checked:
// length, syntax and CRC. readPat gives the PMT PID of the first program.
bool readPat(const std::uint8_t* section, std::size_t n, std::uint16_t& pmtPid);
bool readPmt(const std::uint8_t* section, std::size_t n, Program& out);

// The PIDs to remove so that the browser can play the program: the audio
// tracks it cannot decode, when at least one that it can decode remains.
// Video is never removed: without it there is nothing to fix here.
std::vector<std::uint16_t> undecodable(const Program& p, Codecs decodable);

// "video=h264;audio=ac3,aac": what the program carries, in PMT order.
std::string summary(const Program& p);

// Copies a PMT section without the streams of the given PIDs, with a new
// length and CRC; the version stays the upstream's. out gets the section.
// False when the section is not a valid PMT.
bool rewritePmt(const std::uint8_t* section, std::size_t n, const std::vector<std::uint16_t>& drop,
                std::vector<std::uint8_t>& out);

// Where filtered bytes go. False: stop (the browser has gone).
class Out {
 public:
  virtual ~Out() = default;
  virtual bool put(const char* data, std::size_t n) = 0;
};

// A per-relay transform of a live transport stream's bytes, fed in pieces
// of any size. It passes everything unchanged until a PMT calls for
// removing tracks, and stops looking altogether when the bytes do not
// look like a transport stream or no PMT came within the first
// kProbeLimit bytes. Packets of kept PIDs leave as runs of the caller's
// own bytes; only a packet cut between two pieces and the PMT are copied,
// into buffers of fixed size, so the steady state allocates nothing.
class TsFilter {
 public:
  static constexpr std::size_t kProbeLimit = 4u << 20;

  explicit TsFilter(Codecs decodable) : decodable_(decodable) {}

  // False when out refused bytes.
  bool feed(const char* data, std::size_t n, Out& out);

  // The program as last read, whether a PMT has been read at all, and how
  // many different PMTs have been read (it grows when the program changes).
  bool known() const { return known_; }
  unsigned changes() const { return changes_; }
  const Program& program() const { return program_; }
  // True once the filter no longer looks at the stream.
  bool off() const { return mode_ == Mode::Off; }
  // The PIDs removed now.
  const std::vector<std::uint16_t>& dropping() const { return drop_; }
  // While it probes: where the stream's first PAT packet began, counted
  // from the first byte fed (npos until one came), and how far the filter
  // has looked (what it has fed minus a packet cut between two pieces).
  // Before its first PAT nothing in a stream can be placed by a demuxer.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t tableAt() const { return tableAt_; }
  std::size_t settled() const { return seen_ - carried_; }

 private:
  enum class Mode { Probe, Watch, Off };
  struct Section {
    std::array<std::uint8_t, 1024 + 3> bytes{};
    std::size_t have = 0;
    bool open = false;
  };

  bool packet(const std::uint8_t* p, Out& out, bool& keep);
  bool collect(Section& s, const std::uint8_t* p);
  bool onPmtSection(Out& out);
  bool emitHeld(Out& out);
  bool emitPcrOnly(const std::uint8_t* p, Out& out);
  bool dropped(std::uint16_t pid) const;

  Codecs decodable_;
  Mode mode_ = Mode::Probe;
  std::size_t seen_ = 0;  // bytes looked at while probing
  std::size_t tableAt_ = npos;
  std::array<std::uint8_t, kPacket> carry_{};
  std::size_t carried_ = 0;
  std::uint16_t pmtPid_ = 0xFFFF;  // none yet: matches no PID
  Section pat_, pmt_;
  // The PMT's packets, held until its section is whole (at most six).
  std::array<std::uint8_t, 6 * kPacket> held_{};
  std::size_t heldCount_ = 0;
  bool known_ = false;
  unsigned changes_ = 0;
  Program program_;
  std::vector<std::uint16_t> drop_;
  std::array<std::uint8_t, 1024> last_{};  // the PMT section last read
  std::size_t lastLength_ = 0;
  std::vector<std::uint8_t> rewritten_;  // its rewritten form, while tracks are removed
  std::array<std::uint8_t, kPacket> scratch_{};
};

}  // namespace tavrin::ts
