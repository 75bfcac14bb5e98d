// Reading an XMLTV guide as it arrives: gzip or plain bytes in, channels and
// programmes out, never a tree of the whole file; and the time and channel
// name rules the guide is matched by.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::xmltv {

// An XMLTV time ("20261215183000 +0300", "202612151830", "20261215")
// as Unix seconds. A time without an offset is UTC. Nothing when the digits
// do not make a date and time, or the offset is malformed.
std::optional<std::int64_t> parseTime(std::string_view text);

// A channel name reduced to what a viewer reads in it: letters and digits
// only, ASCII lower-cased, the quality marks (HD, FHD, UHD, 4K, SD) dropped
// as words, Arabic-Indic digits as ASCII, and Arabic letter forms unified
// (alef forms to bare alef, teh marbuta to heh, alef maksura to yeh,
// diacritics and tatweel dropped). Two spellings of one channel's name
// give the same text.
std::string normaliseName(std::string_view name);

struct Programme {
  std::string channel;  // the guide's channel id
  std::int64_t start = 0, stop = 0;  // Unix seconds; stop 0 when the guide gave none
  std::string title, desc, category;  // the first of each
};

// What the reader hands over. It asks before reading a programme's texts,
// so that a programme nobody keeps costs no copies.
class Handler {
 public:
  virtual ~Handler() = default;
  // A <channel> with its display names; a channel id may come twice.
  virtual void channel(const std::string& id, const std::vector<std::string>& names) = 0;
  // Whether a programme of this channel and these times is kept.
  virtual bool wants(std::string_view channel, std::int64_t start, std::int64_t stop) = 0;
  virtual void programme(Programme&& p) = 0;
};

struct Limits {
  std::uint64_t inflated = 1ull << 30;  // the most bytes a compressed guide may unpack to
};

// The reader's words for why it stopped; empty while all is well.
inline constexpr const char* kMalformed = "malformed";
inline constexpr const char* kEncoding = "unsupported encoding";
inline constexpr const char* kInflatedTooLarge = "inflated too large";
inline constexpr const char* kBadGzip = "bad gzip";
inline constexpr const char* kTokenTooLarge = "token too large";  // one tag or text past 16 MiB
inline constexpr const char* kNotGuide = "not a guide";  // the root is not <tv>: an HTML page, say

// One guide read piece by piece. Whether it is gzip is known by its first
// two bytes (1f 8b), not by the address's ending. Encodings: UTF-8, UTF-16,
// ISO-8859-1 and US-ASCII (expat's own), Windows-1252 and Windows-1256.
class Reader {
 public:
  Reader(Handler& handler, Limits limits = {});
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next piece of the file. False once reading has stopped; what was
  // handed over until then stays handed over.
  bool feed(const char* data, std::size_t n);
  // The file has ended. False when it ended inside the document.
  bool finish();

  const std::string& error() const;  // one of the words above, or empty
  // Where malformed XML broke (1-based), 0 when it did not.
  std::uint64_t line() const;
  std::uint64_t column() const;
  std::uint64_t inflatedBytes() const;  // the XML bytes read so far

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace tavrin::xmltv
