/*
 * Reads an XMLTV guide piece by piece and hands its channels and programmes to a Handler; it also
 * holds the time and name helpers the guide is matched by. Bytes go through Reader::feed into
 * Impl, which holds back the first byte until it has seen two, to tell gzip from plain. Gzip bytes
 * are inflated by zlib through a 256 KiB buffer, then handed to expat. Expat's start, end and text
 * callbacks track the element depth: the root must be <tv>, channels and programmes sit at depth
 * 2, and their texts at depth 3. The first failure is recorded once in error and latches stopped,
 * after which feed and finish return false.
 */
#include "xmltv.h"

#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "text.h"

namespace tavrin::xmltv {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last in the year, and the era division rounds down
  // for negative years. For example, 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe
  // 135080, so 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads exactly n decimal digits at at, such as "2026" to 2026. It is false when the text is too
// short or holds a non-digit, and out may then hold a partial value.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Encodes one code point in 1 to 4 bytes by its range. For example, U+0627 becomes 0xD8 0xA7.
void putUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The next code point of UTF-8 text, or U+FFFD for a byte that starts none
// (a provider's name may be cut anywhere).
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // Continuation bytes (10xxxxxx) and bytes 0xF8 and up start no sequence, so len is 0 for them.
  std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  // Only one byte is consumed here, so the next call picks up again at the byte after a cut or bad
  // lead.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The lead byte keeps only its payload bits: the mask is 0x1F for 2 bytes, 0x0F for 3 and 0x07
  // for 4.
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  i += len;
  return c;
}

// Keep appends to the current word, Drop skips the code point without ending the word, and Split
// ends the word.
enum class Kind { Keep, Drop, Split };

// What one code point becomes in a normalised name.
Kind classify(char32_t& c) {
  if (c < 0x80) {
    // Any ASCII character other than a letter or digit, such as a space or '-', splits words.
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    return alnum ? Kind::Keep : Kind::Split;
  }
  // U+0663 becomes '3', so both digit forms match ASCII names.
  if (c >= 0x0660 && c <= 0x0669) return c = '0' + (c - 0x0660), Kind::Keep;  // Arabic-Indic digits
  if (c >= 0x06F0 && c <= 0x06F9) return c = '0' + (c - 0x06F0), Kind::Keep;  // their Persian forms
  if (c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0671 || c == 0x0672 || c == 0x0673)
    return c = 0x0627, Kind::Keep;  // alef forms
  if (c == 0x0629) return c = 0x0647, Kind::Keep;  // teh marbuta
  if (c == 0x0649) return c = 0x064A, Kind::Keep;  // alef maksura
  if ((c >= 0x064B && c <= 0x065F) || c == 0x0670 || (c >= 0x06D6 && c <= 0x06ED) || c == 0x0640)
    return Kind::Drop;  // diacritics, Quranic marks, tatweel
  if ((c >= 0x200B && c <= 0x200F) || c == 0xFEFF || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFFFD)
    return Kind::Drop;  // invisible joiners and marks
  if ((c >= 0x00A0 && c <= 0x00BF) || c == 0x00D7 || c == 0x00F7 || (c >= 0x2000 && c <= 0x206F) ||
      (c >= 0x3000 && c <= 0x303F) || c == 0x060C || c == 0x061B || c == 0x061F ||
      (c >= 0x066A && c <= 0x066D) || c == 0x06D4)
    return Kind::Split;  // blanks and punctuation
  // U+00D7 is already caught above as Split, so only letters are lowered here, e.g. 0xC9 to 0xE9.
  if (c >= 0x00C0 && c <= 0x00DE) c += 0x20;  // Latin-1 capitals
  return Kind::Keep;
}

// Compares the whole word after lower-casing, so "MBC HD" loses "hd" but "mbchd" keeps it.
bool qualityMark(const std::string& word) {
  return word == "hd" || word == "fhd" || word == "uhd" || word == "4k" || word == "sd";
}

// Guides from Arabic-speaking providers are still written in Windows'
// Arabic code page now and then, and Western ones in Windows-1252; expat
// knows neither, but both are single-byte and map one to one to Unicode.
// Bytes 0x80-0xFF of each (-1: no character).
const int kWindows1252[128] = {
    0x20AC, -1, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, -1, 0x017D, -1,
    -1, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, -1, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
const int kWindows1256[128] = {
    0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0679, 0x2039, 0x0152, 0x0686, 0x0698, 0x0688,
    0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x06A9, 0x2122, 0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA,
    0x00A0, 0x060C, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x06BE, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x061B, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x061F,
    0x06C1, 0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627,
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F,
    0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x00D7,
    0x0637, 0x0638, 0x0639, 0x063A, 0x0640, 0x0641, 0x0642, 0x0643,
    0x00E0, 0x0644, 0x00E2, 0x0645, 0x0646, 0x0647, 0x0648, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0649, 0x064A, 0x00EE, 0x00EF,
    0x064B, 0x064C, 0x064D, 0x064E, 0x00F4, 0x064F, 0x0650, 0x00F7,
    0x0651, 0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2,
};

// Expat calls this for an encoding name it does not know. The name is lower-cased, so "CP1256"
// matches too. Returning an error makes expat fail with an unknown encoding, which parse reports
// as kEncoding.
int XMLCALL onUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  std::string n = lower(name);
  const int* high = n == "windows-1256" || n == "cp1256"   ? kWindows1256
                    : n == "windows-1252" || n == "cp1252" ? kWindows1252
                                                           : nullptr;
  if (!high) return XML_STATUS_ERROR;
  for (int b = 0; b < 128; ++b) info->map[b] = b;
  // A -1 entry makes expat treat that byte as invalid.
  for (int b = 0; b < 128; ++b) info->map[128 + b] = high[b];
  // Every byte is one character here, so no convert callback or data is needed.
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

}  // namespace

std::optional<std::int64_t> parseTime(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  // Only 8, 10, 12 or 14 leading digits are accepted: a date, then hour, minute and second.
  // "202612151830" gives 18:30:00.
  if (n < 8 || n > 14 || n % 2 != 0) return std::nullopt;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // The results of these calls are not checked, because the n counted digits already cover every
  // field read.
  digits(s, 0, 4, y);
  digits(s, 4, 2, mo);
  digits(s, 6, 2, d);
  if (n >= 10) digits(s, 8, 2, h);
  if (n >= 12) digits(s, 10, 2, mi);
  if (n >= 14) digits(s, 12, 2, se);
  static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
  // February gets a 29th day only in a leap year.
  if (d > monthDays[mo - 1] + (mo == 2 && leapYear(y) ? 1 : 0)) return std::nullopt;
  // A second of 60 is let through for a leap second.
  if (h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::int64_t t = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
  std::size_t i = n;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  std::string_view zone = s.substr(i);
  while (!zone.empty() && (zone.back() == ' ' || zone.back() == '\t')) zone.remove_suffix(1);
  // A time with no zone, or with Z, UTC or GMT, is taken as UTC.
  if (zone.empty() || zone == "Z" || zone == "UTC" || zone == "GMT") return t;
  if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
  int oh, om;
  // The offset is accepted as "+0300" or as "+03:00", and nothing else.
  bool colon = zone.size() == 6 && zone[3] == ':';
  if (zone.size() != 5 && !colon) return std::nullopt;
  if (!digits(zone, 1, 2, oh) || !digits(zone, colon ? 4 : 3, 2, om)) return std::nullopt;
  if (oh > 23 || om > 59) return std::nullopt;
  std::int64_t offset = oh * 3600 + om * 60;
  // "+0300" is three hours ahead of UTC: the same instant is three hours earlier in UTC.
  return zone[0] == '+' ? t - offset : t + offset;
}

// For example, "MBC 1 HD" splits into the words "mbc", "1" and "hd", and becomes "mbc1". Dropped
// marks inside a word do not split it, and U+FFFD from bad bytes vanishes.
std::string normaliseName(std::string_view name) {
  std::string out, word;
  auto endWord = [&] {
    if (!qualityMark(word)) out += word;
    word.clear();
  };
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = nextCodePoint(name, i);
    switch (classify(c)) {
      case Kind::Keep:
        putUtf8(word, c);
        break;
      case Kind::Drop:
        break;
      case Kind::Split:
        endWord();
        break;
    }
  }
  endWord();
  return out;
}

// The reader: zlib when the first bytes say gzip, expat on the XML, and
// the few elements of XMLTV that the guide keeps.
struct Reader::Impl {
  Handler& handler;
  Limits limits;
  XML_Parser parser = nullptr;
  z_stream z{};
  // gzipKnown is set once two bytes are seen. zOpen tells the destructor that inflateInit2
  // succeeded. stopped latches on the first failure.
  bool gzipKnown = false, gzip = false, zOpen = false, stopped = false;
  // Holds a first piece of one byte until the next piece shows the second byte.
  unsigned char firstByte = 0;
  bool haveFirstByte = false;
  std::string error;
  // inflated counts the bytes handed to expat, after unpacking. line and column stay 0 unless
  // parsing broke.
  std::uint64_t line = 0, column = 0, inflated = 0;
  std::vector<char> out = std::vector<char>(256 * 1024);

  // Where the parser is in the document.
  enum class In { Other, Channel, Programme };
  // Element nesting: 1 is the root and 2 a channel or programme.
  int depth = 0;
  In in = In::Other;
  bool rootChecked = false;
  std::string channelId;
  std::vector<std::string> names;
  // Whether the open programme was accepted by Handler::wants. A skipped programme's children are
  // ignored.
  bool keep = false;
  Programme prog;
  // Set only inside a depth-3 element and cleared at its end. It points at names.back() or a field
  // of prog.
  std::string* text = nullptr;  // the text being collected, if any
  // Only the first title, desc and category of a programme are collected; later ones are ignored.
  bool seenTitle = false, seenDesc = false, seenCategory = false;

  Impl(Handler& h, Limits l) : handler(h), limits(l) {
    // With a null encoding, the document's own declaration chooses the encoding, and unknown names
    // go to onUnknownEncoding.
    parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Impl::onStart, &Impl::onEnd);
    XML_SetCharacterDataHandler(parser, &Impl::onText);
    XML_SetUnknownEncodingHandler(parser, &onUnknownEncoding, nullptr);
  }
  ~Impl() {
    if (zOpen) inflateEnd(&z);
    XML_ParserFree(parser);
  }

  // The first reason wins. The error that XML_StopParser causes later does not overwrite
  // kNotGuide.
  void fail(const char* word) {
    if (stopped) return;
    stopped = true;
    error = word;
  }

  static const char* attr(const XML_Char** atts, const char* name) {
    for (int i = 0; atts[i]; i += 2)
      if (std::strcmp(atts[i], name) == 0) return atts[i + 1];
    return nullptr;
  }

  static void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** atts) {
    auto& r = *static_cast<Impl*>(ud);
    ++r.depth;
    if (r.depth == 1) {
      // An HTML page or any other XML is no guide; saying so beats an empty one.
      if (std::strcmp(name, "tv") != 0) {
        r.fail(kNotGuide);
        // This makes the current XML_Parse return an error. parse then sees stopped already set
        // and keeps this reason.
        XML_StopParser(r.parser, XML_FALSE);
      }
      return;
    }
    if (r.depth == 2) {
      if (std::strcmp(name, "channel") == 0) {
        r.in = In::Channel;
        const char* id = attr(atts, "id");
        // A channel without an id gets an empty id, which onEnd never hands over.
        r.channelId = id ? id : "";
        r.names.clear();
      } else if (std::strcmp(name, "programme") == 0) {
        r.startProgramme(atts);
      }
      return;
    }
    if (r.depth != 3) return;
    // At most 16 display names are kept per channel; further ones collect nothing.
    if (r.in == In::Channel && std::strcmp(name, "display-name") == 0 && r.names.size() < 16) {
      r.names.emplace_back();
      r.text = &r.names.back();
    } else if (r.in == In::Programme && r.keep) {
      if (!r.seenTitle && std::strcmp(name, "title") == 0) r.seenTitle = true, r.text = &r.prog.title;
      else if (!r.seenDesc && std::strcmp(name, "desc") == 0) r.seenDesc = true, r.text = &r.prog.desc;
      else if (!r.seenCategory && std::strcmp(name, "category") == 0) r.seenCategory = true, r.text = &r.prog.category;
    }
  }

  void startProgramme(const XML_Char** atts) {
    in = In::Programme;
    keep = false;
    const char* ch = attr(atts, "channel");
    const char* start = attr(atts, "start");
    const char* stop = attr(atts, "stop");
    // A programme without a channel or start still counts as one, so its children are skipped, not
    // taken for another element.
    if (!ch || !start) return;
    auto t0 = parseTime(start);
    // A missing stop becomes 0, but a malformed stop drops the programme.
    auto t1 = stop ? parseTime(stop) : std::optional<std::int64_t>(0);
    if (!t0 || !t1) return;
    // The handler is asked before the texts are cleared, so a refused programme costs no copying.
    if (!handler.wants(ch, *t0, *t1)) return;
    keep = true;
    prog.channel = ch;
    prog.start = *t0;
    prog.stop = *t1;
    prog.title.clear();
    prog.desc.clear();
    prog.category.clear();
    seenTitle = seenDesc = seenCategory = false;
  }

  static void XMLCALL onEnd(void* ud, const XML_Char*) {
    auto& r = *static_cast<Impl*>(ud);
    // Text nested deeper, as in <title><b>x</b></title>, is still appended until the depth-3
    // element closes.
    if (r.depth == 3) r.text = nullptr;
    if (r.depth == 2) {
      if (r.in == In::Channel && !r.channelId.empty()) r.handler.channel(r.channelId, r.names);
      // prog is moved out here; startProgramme clears its texts before it is used again.
      if (r.in == In::Programme && r.keep) r.handler.programme(std::move(r.prog));
      r.in = In::Other;
      r.keep = false;
    }
    --r.depth;
  }

  // Expat may deliver one text in several calls, so pieces are appended until the cap.
  static void XMLCALL onText(void* ud, const XML_Char* s, int len) {
    auto& r = *static_cast<Impl*>(ud);
    // One text is kept up to 16 KiB: a description longer than that is a
    // provider's fault, not something a screen shows.
    constexpr std::size_t kTextLimit = 16384;
    if (r.text && r.text->size() < kTextLimit)
      r.text->append(s, std::min<std::size_t>(static_cast<std::size_t>(len), kTextLimit - r.text->size()));
  }

  bool parse(const char* data, std::size_t n, bool final) {
    if (stopped) return false;
    // Counted before parsing, so the held-bytes check below compares with everything given so far.
    inflated += n;
    if (XML_Parse(parser, data, static_cast<int>(n), final) == XML_STATUS_ERROR) {
      if (!stopped) {
        XML_Error code = XML_GetErrorCode(parser);
        fail(code == XML_ERROR_UNKNOWN_ENCODING || code == XML_ERROR_INCORRECT_ENCODING ? kEncoding : kMalformed);
        line = XML_GetCurrentLineNumber(parser);
        // Expat columns are 0-based, and one is added for the 1-based position that the header
        // promises.
        column = XML_GetCurrentColumnNumber(parser) + 1;
      }
      return false;
    }
    // expat holds an unfinished tag or text whole until it ends: one that
    // grows without end would take the memory of the whole file.
    constexpr std::uint64_t kMaxHeld = 16u << 20;
    auto at = XML_GetCurrentByteIndex(parser);
    // The gap between the bytes given and expat's current byte index is input it still holds. Over
    // 16 MiB, reading stops.
    if (at >= 0 && inflated - static_cast<std::uint64_t>(at) > kMaxHeld) {
      fail(kTokenTooLarge);
      line = XML_GetCurrentLineNumber(parser);
      column = XML_GetCurrentColumnNumber(parser) + 1;
      return false;
    }
    return !stopped;
  }

  bool inflateSome(const unsigned char* data, std::size_t n) {
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0 && !stopped) {
      z.next_out = reinterpret_cast<unsigned char*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      std::size_t got = out.size() - z.avail_out;
      // The limit is checked before the output reaches expat, so bytes past it are never parsed.
      if (inflated + got > limits.inflated) {
        fail(kInflatedTooLarge);
        return false;
      }
      if (got > 0 && !parse(out.data(), got, false)) return false;
      // Resetting lets the rest of the input be read as the next gzip member.
      if (rc == Z_STREAM_END) {
        // A guide may be several gzip members one after the other.
        inflateReset(&z);
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        fail(kBadGzip);
        return false;
      } else if (rc == Z_BUF_ERROR && got == 0) {
        break;
      }
    }
    return !stopped;
  }

  bool feed(const unsigned char* data, std::size_t n) {
    if (stopped) return false;
    if (n == 0) return true;
    // For example, the pieces "\x1f" and then "\x8b…" store 0x1f first; the second call then sees
    // 0x8b and picks gzip.
    if (!gzipKnown) {
      if (!haveFirstByte) {
        firstByte = data[0];
        haveFirstByte = true;
        ++data, --n;
        if (n == 0) return true;
      }
      gzipKnown = true;
      gzip = firstByte == 0x1f && data[0] == 0x8b;
      if (gzip) {
        // 16 + MAX_WBITS tells zlib to expect a gzip header.
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
          fail(kBadGzip);
          return false;
        }
        zOpen = true;
      }
      // The held byte goes first, so expat or zlib gets the bytes in file order.
      if (!pass(&firstByte, 1)) return false;
    }
    return pass(data, n);
  }

  // Plain bytes are checked against the limit here, while gzip output is checked in inflateSome.
  bool pass(const unsigned char* data, std::size_t n) {
    if (gzip) return inflateSome(data, n);
    if (inflated + n > limits.inflated) {
      fail(kInflatedTooLarge);
      return false;
    }
    return parse(reinterpret_cast<const char*>(data), n, false);
  }
};

Reader::Reader(Handler& handler, Limits limits) : d_(std::make_unique<Impl>(handler, limits)) {}
Reader::~Reader() = default;

bool Reader::feed(const char* data, std::size_t n) {
  return d_->feed(reinterpret_cast<const unsigned char*>(data), n);
}

bool Reader::finish() {
  if (d_->stopped) return false;
  // A file of one byte never reached the gzip decision, so it is passed on as plain text.
  if (d_->haveFirstByte && !d_->gzipKnown) {  // a file of one byte
    d_->gzipKnown = true;
    if (!d_->pass(&d_->firstByte, 1)) return false;
  }
  // The final call makes expat report a document that ended before its root closed.
  return d_->parse(nullptr, 0, true);
}

const std::string& Reader::error() const { return d_->error; }
std::uint64_t Reader::line() const { return d_->line; }
std::uint64_t Reader::column() const { return d_->column; }
std::uint64_t Reader::inflatedBytes() const { return d_->inflated; }

}  // namespace tavrin::xmltv
