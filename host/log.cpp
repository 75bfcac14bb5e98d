#include "log.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "settings.h"
#include "text.h"
#include "sys.h"

namespace tavrin {

namespace {

std::mutex logMu;

constexpr std::uintmax_t kRotateAbove = 512000;

// The byte that count hexadecimal digits at j spell, -1 when they do not.
int hexAt(std::string_view s, std::size_t j, std::size_t count) {
  if (j + count > s.size()) return -1;
  int v = 0;
  for (std::size_t k = 0; k < count; ++k) {
    int d = hexValue(s[j + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Length of the byte c at position i, written plainly, percent-escaped
// ("%2F", "%2f") or escaped twice ("%252F"), as addresses nested in a
// relay address or a query value are, or escaped as JSON writes it ("\/",
// "\u002F"); with fold, a letter in either case. 0 when something else
// stands there.
std::size_t charAt(std::string_view s, std::size_t i, char c, bool fold = false) {
  if (i >= s.size()) return 0;
  auto same = [c, fold](int b) {
    return b == static_cast<unsigned char>(c) ||
           (fold && b >= 0 && b < 128 && std::tolower(b) == std::tolower(static_cast<unsigned char>(c)));
  };
  if (same(static_cast<unsigned char>(s[i]))) return 1;
  if (s[i] == '%') {
    int b = hexAt(s, i + 1, 2);
    if (same(b)) return 3;
    if (b == '%' && same(hexAt(s, i + 3, 2))) return 5;
  } else if (s[i] == '\\' && i + 1 < s.size()) {
    if (s[i + 1] == c && (c == '/' || c == '"' || c == '\\')) return 2;
    if (s[i + 1] == 'u' && static_cast<unsigned char>(c) < 128 && same(hexAt(s, i + 2, 4))) return 6;
  }
  return 0;
}

// Length of word at position i, ignoring ASCII case, each letter in any
// spelling of charAt ("%6Cive"); 0 when it is not there.
std::size_t wordAt(std::string_view s, std::size_t i, std::string_view word) {
  std::size_t at = i;
  for (char c : word) {
    std::size_t n = charAt(s, at, c, true);
    if (!n) return 0;
    at += n;
  }
  return at - i;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of a path segment that starts at i: the next slash in any
// escaping. With strict, also a blank, '?', '#', '"' or '&' ends it (the
// segments of an address found by its shape only).
std::size_t segmentEnd(std::string_view s, std::size_t i, bool strict) {
  while (i < s.size() && !charAt(s, i, '/')) {
    if (strict && (isBlank(s[i]) || s[i] == '?' || s[i] == '#' || s[i] == '"' || s[i] == '&' ||
                   charAt(s, i, '?') || charAt(s, i, '&')))
      break;
    ++i;
  }
  return i;
}

// Appends what masking writes for the two segments name/password/ that
// start at i, and returns where they end; npos when there are not two
// non-empty segments each closed by a slash. With openEnd the password may
// also end the address (/live/name/password at the end of a line or
// before "?"), unless it holds a dot: then it is a file's name.
std::size_t maskTwoSegments(std::string_view s, std::size_t i, bool strict, std::string& out,
                            std::size_t* lastSlash = nullptr, bool openEnd = false) {
  std::string tail;
  for (int k = 0; k < 2; ++k) {
    std::size_t end = segmentEnd(s, i, strict);
    std::size_t slash = charAt(s, end, '/');
    if (!slash && openEnd && k == 1) {
      end = segmentEnd(s, i, true);
      if (end > i && s.substr(i, end - i).find('.') == std::string_view::npos) {
        out += tail + "***";
        if (lastSlash) *lastSlash = 0;
        return end;
      }
    }
    if (end == i || !slash) return std::string_view::npos;
    tail += "***";
    tail.append(s.substr(end, slash));
    i = end + slash;
    if (lastSlash) *lastSlash = slash;
  }
  out += tail;
  return i;
}

constexpr std::string_view kKinds[] = {"live", "movie", "series", "timeshift", "play"};
constexpr std::string_view kWords[] = {"username", "password", "user", "pass"};

// /live/name/password/ and its like (any case, any escaping of the slashes).
std::size_t maskKindPath(std::string_view s, std::size_t i, std::string& out) {
  std::size_t a = charAt(s, i, '/');
  if (!a) return 0;
  for (std::string_view kind : kKinds) {
    std::size_t k = wordAt(s, i + a, kind);
    std::size_t b = k ? charAt(s, i + a + k, '/') : 0;
    if (!b) continue;
    std::string masked(s.substr(i, a + k + b));
    std::size_t slash = 0;
    std::size_t end = maskTwoSegments(s, i + a + k + b, false, masked, &slash, true);
    if (end == std::string_view::npos) return 0;
    // The closing slash may open the next stretch (/live/a/b/live/c/d/).
    masked.resize(masked.size() - slash);
    out += masked;
    return end - slash - i;
  }
  return 0;
}

// scheme://name:password@host, and the short stream address
// scheme://host:port/name/password/12345 (an extension may follow the
// number), at the "://" that starts at i.
std::size_t maskAuthority(std::string_view s, std::size_t i, std::string& out) {
  std::size_t c = charAt(s, i, ':');
  std::size_t s1 = c ? charAt(s, i + c, '/') : 0;
  std::size_t s2 = s1 ? charAt(s, i + c + s1, '/') : 0;
  if (!s2) return 0;
  std::size_t start = i + c + s1 + s2, end = start, at = 0, atLen = 0;
  while (end < s.size() && !charAt(s, end, '/') && !isBlank(s[end]) && s[end] != '?' && s[end] != '#' &&
         s[end] != '"' && !charAt(s, end, '?') && !charAt(s, end, '&') && !charAt(s, end, '=')) {
    if (std::size_t n = charAt(s, end, '@')) {
      at = end;
      atLen = n;
      end += n;
    } else {
      ++end;
    }
  }
  std::string masked(s.substr(i, start - i));
  std::size_t hostFrom = start;
  if (atLen) {
    std::size_t colon = start, colonLen = 0;
    for (; colon < at; ++colon)
      if ((colonLen = charAt(s, colon, ':'))) break;
    masked += colonLen ? "***" + std::string(s.substr(colon, colonLen)) + "***" : "***";
    masked.append(s.substr(at, atLen));
    hostFrom = at + atLen;
  }
  masked.append(s.substr(hostFrom, end - hostFrom));
  const std::size_t hostEnd = end;
  // The short form: exactly name, password and a number after the host.
  std::size_t slash = charAt(s, end, '/');
  if (slash) {
    std::string path(s.substr(end, slash));
    std::size_t p = maskTwoSegments(s, end + slash, true, path);
    if (p != std::string_view::npos) {
      std::size_t d = p;
      while (d < s.size() && s[d] >= '0' && s[d] <= '9') ++d;
      std::size_t e = d;
      if (d > p && e < s.size() && s[e] == '.')
        for (++e; e < s.size() && std::isalnum(static_cast<unsigned char>(s[e])); ++e) {
        }
      bool more = e < s.size() && (std::isalnum(static_cast<unsigned char>(s[e])) || s[e] == '.' ||
                                   s[e] == '-' || s[e] == '_' || s[e] == '~' || charAt(s, e, '/'));
      if (d > p && !more) {
        masked += path;
        masked.append(s.substr(p, e - p));
        end = e;
      }
    }
  }
  if (!atLen && end == hostEnd) return 0;  // nothing to mask: the scan goes on inside
  out += masked;
  return end - i;
}

// username=, password=, user=, pass= (any case, also ending a longer name,
// the equals sign in any escaping): the value up to the next ampersand.
std::size_t maskQuery(std::string_view s, std::size_t i, std::string& out) {
  for (std::string_view word : kWords) {
    std::size_t w = wordAt(s, i, word);
    std::size_t eq = w ? charAt(s, i + w, '=') : 0;
    if (!eq) continue;
    std::size_t end = i + w + eq;
    while (end < s.size() && !charAt(s, end, '&')) ++end;
    out.append(s.substr(i, w + eq));
    out += "***";
    return end - i;
  }
  return 0;
}

// //name/password/ after anything but a colon (a stream address with an
// empty kind, a doubled slash after the host), at the slashes at i.
std::size_t maskDoubleSlash(std::string_view s, std::size_t i, std::string& out) {
  std::size_t a = charAt(s, i, '/');
  std::size_t b = a ? charAt(s, i + a, '/') : 0;
  if (!b) return 0;
  std::string kindPath;
  if (maskKindPath(s, i + a, kindPath)) return 0;  // /live//movie/u/p/: the kind path is masked instead
  std::string masked(s.substr(i, a + b));
  std::size_t slash = 0;
  std::size_t end = maskTwoSegments(s, i + a + b, true, masked, &slash);
  if (end == std::string_view::npos) return 0;
  masked.resize(masked.size() - slash);
  out += masked;
  return end - slash - i;
}

// "password":"..." and its like in JSON, also as JSON text inside a JSON
// string (quotes written \").
std::size_t maskJson(std::string_view s, std::size_t i, std::string& out) {
  std::string_view quote = s[i] == '"' ? "\"" : s.compare(i, 2, "\\\"") == 0 ? "\\\"" : "";
  if (quote.empty()) return 0;
  for (std::string_view word : kWords) {
    std::size_t k = i + quote.size();
    std::size_t w = wordAt(s, k, word);
    if (!w || s.compare(k + w, quote.size(), quote) != 0) continue;
    std::size_t j = k + w + quote.size();
    while (j < s.size() && s[j] == ' ') ++j;
    if (j >= s.size() || s[j] != ':') return 0;
    ++j;
    while (j < s.size() && s[j] == ' ') ++j;
    std::size_t end;
    std::string masked(s.substr(i, j - i));
    if (s.compare(j, quote.size(), quote) == 0) {
      std::size_t v = j + quote.size();
      end = v;
      // To the closing quote; in plain JSON a backslash escapes what follows.
      while (end < s.size() && s.compare(end, quote.size(), quote) != 0) end += quote.size() == 1 && s[end] == '\\' ? 2 : 1;
      if (end >= s.size()) return 0;
      masked.append(quote);
      masked += "***";
      masked.append(quote);
      end += quote.size();
    } else {
      end = j;
      while (end < s.size() && s[end] != ',' && s[end] != '}' && s[end] != ']' && !isBlank(s[end])) ++end;
      if (end == j) return 0;
      masked += "***";
    }
    out += masked;
    return end - i;
  }
  return 0;
}

// A line break inside a text would start a line of the file that looks
// like one of the host's own (a page can send any text to /log): line
// breaks and the other control characters are written escaped, a tab as
// it is; so are the Unicode line breaks (U+0085, U+2028, U+2029), which
// some viewers and editors break lines at.
std::string escapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      out += "\\u0085";
      ++i;
    } else if (c == 0xE2 && text.compare(i + 1, 2, "\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (c == 0xE2 && text.compare(i + 1, 2, "\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += '\t';
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// The names and passwords of accounts seen in requests, masked wherever
// they stand in later lines: in memory only, the latest kRemembered.
// Strings shorter than kShortest are left alone: a two-letter name would
// mask "ts" in every stream address and the digits of every time, and
// short ones are the likeliest to be ordinary words and numbers of the log
// itself; the shapes above still mask them where they stand in an address.
constexpr std::size_t kShortest = 4;
constexpr std::size_t kLongest = 256;  // longer is no name or password of a form
constexpr std::size_t kRemembered = 32;
std::mutex secretsMu;
std::shared_ptr<const std::vector<std::string>> secrets = std::make_shared<std::vector<std::string>>();

void remember(const std::string& secret) {
  if (secret.size() < kShortest || secret.size() > kLongest || secret.find("***") != std::string::npos) return;
  std::lock_guard<std::mutex> lock(secretsMu);
  auto next = std::make_shared<std::vector<std::string>>(*secrets);
  next->erase(std::remove(next->begin(), next->end(), secret), next->end());
  next->push_back(secret);
  if (next->size() > kRemembered) next->erase(next->begin());
  // The longest first, so that a password holding the name is masked whole.
  std::stable_sort(next->begin(), next->end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  secrets = std::move(next);
}

// Length of secret at i in any spelling of its bytes (charAt; a blank also
// as "+"); 0 when it is not there.
std::size_t secretAt(std::string_view s, std::size_t i, const std::string& secret) {
  std::size_t at = i;
  for (char c : secret) {
    std::size_t n = charAt(s, at, c);
    if (!n && c == ' ' && at < s.size() && s[at] == '+') n = 1;
    if (!n) return 0;
    at += n;
  }
  return at - i;
}

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Whether an escape ("%2F", "%252F", "\u002F", "\/") ends right before i,
// so that a letter or digit there is no part of a longer word.
bool escapeBefore(std::string_view s, std::size_t i) {
  return (i >= 3 && s[i - 3] == '%' && hexAt(s, i - 2, 2) >= 0) ||
         (i >= 6 && s[i - 6] == '\\' && s[i - 5] == 'u' && hexAt(s, i - 4, 4) >= 0);
}

// Every remembered string standing alone (not inside a longer word) in text
// becomes "***".
std::string maskRemembered(const std::string& text) {
  std::shared_ptr<const std::vector<std::string>> list;
  {
    std::lock_guard<std::mutex> lock(secretsMu);
    list = secrets;
  }
  if (list->empty()) return text;
  std::string_view s(text);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 0;
    char c = s[i];
    bool starts = i == 0 || !wordChar(s[i - 1]) || escapeBefore(s, i);
    if (starts)
      for (const std::string& secret : *list) {
        if (c != secret[0] && c != '%' && c != '\\' && c != '+') continue;
        n = secretAt(s, i, secret);
        if (n && i + n < s.size() && wordChar(s[i + n])) n = 0;
        if (n) break;
      }
    if (n) {
      out += "***";
      i += n;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string rangeText(const UriTextRangeA& r) { return r.first ? std::string(r.first, r.afterLast) : std::string(); }

std::string decoded(const std::string& text) { return percentDecode(text, false).value_or(text); }

}  // namespace

void rememberAccount(std::string_view url) {
  UriUriA uri;
  const char* err = nullptr;
  std::string text(url);
  if (uriParseSingleUriA(&uri, text.c_str(), &err) != URI_SUCCESS) return;
  std::vector<std::string> found;
  // name:password@ before the host
  std::string info = rangeText(uri.userInfo);
  std::size_t colon = info.find(':');
  found.push_back(decoded(info.substr(0, colon)));
  if (colon != std::string::npos) found.push_back(decoded(info.substr(colon + 1)));
  // /live/name/password/... (any kind word of the masking, any case)
  std::vector<std::string> segments;
  for (const UriPathSegmentA* p = uri.pathHead; p; p = p->next) segments.push_back(decoded(rangeText(p->text)));
  // Only a stream's address: a file follows the password.
  for (std::size_t k = 0; k + 3 < segments.size(); ++k) {
    if (std::find(std::begin(kKinds), std::end(kKinds), lower(segments[k])) == std::end(kKinds)) continue;
    found.push_back(segments[k + 1]);
    found.push_back(segments[k + 2]);
    break;
  }
  // username=, password= and their short forms in the query
  UriQueryListA* query = nullptr;
  int count = 0;
  if (uri.query.first &&
      uriDissectQueryMallocA(&query, &count, uri.query.first, uri.query.afterLast) == URI_SUCCESS) {
    for (UriQueryListA* q = query; q; q = q->next) {
      std::string key = q->key ? lower(q->key) : std::string();
      if (q->value && std::find(std::begin(kWords), std::end(kWords), key) != std::end(kWords)) found.push_back(q->value);
    }
    uriFreeQueryListA(query);
  }
  uriFreeUriMembersA(&uri);
  for (const auto& secret : found) remember(secret);
}

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string timeStamp(std::int64_t ms) {
  using namespace std::chrono;
  // Floor, not truncation towards zero, so that the fraction is dropped
  // rather than rounded and times before 1970 stay in their own second.
  std::int64_t days = ms / 86400000;
  std::int64_t rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  int h = static_cast<int>(rest / 3600000);
  int m = static_cast<int>(rest / 60000 % 60);
  int sec = static_cast<int>(rest / 1000 % 60);
  int milli = static_cast<int>(rest % 1000);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), h, m, sec,
                milli);
  return buf;
}

void logLine(const std::string& text) {
  std::string line = timeStamp(nowMs());
  line += ' ';
  line += escapeControls(maskRemembered(text));
  line += '\n';
  try {
    std::lock_guard<std::mutex> lock(logMu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    const Settings& s = settings();
    if (s.logPath.empty()) return;
    std::error_code ec;
    sys::makeDirs(s.dataDir);
    std::filesystem::path path = sys::toPath(s.logPath);
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kRotateAbove) {
      std::filesystem::rename(path, sys::toPath(s.logPath + ".old"), ec);
    }
    // One write, and the file is closed again at once, so that a second
    // process can append to the same file between our lines.
    sys::appendFile(s.logPath, line);
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

std::string hidden(const std::string& text) {
  std::string_view s(text);
  std::string out;
  out.reserve(s.size());
  // One pass, leftmost first: every stretch of every shape is masked.
  std::size_t afterColon = std::string_view::npos;  // where the latest colon ends
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 0;
    if (s[i] == '"' || s[i] == '\\') n = maskJson(s, i, out);
    if (!n && (s[i] == '/' || s[i] == '%' || s[i] == '\\')) {
      n = maskKindPath(s, i, out);
      if (!n && i != afterColon) n = maskDoubleSlash(s, i, out);
    }
    if (!n && (s[i] == ':' || s[i] == '%')) n = maskAuthority(s, i, out);
    if (!n) n = maskQuery(s, i, out);
    if (n) {
      i += n;
    } else {
      if (std::size_t c = charAt(s, i, ':')) afterColon = i + c;
      // A JSON escape goes whole: its second half ("/" of "\/") starts nothing.
      std::size_t step = s[i] == '\\' && i + 1 < s.size() ? 2 : 1;
      out.append(s.substr(i, step));
      i += step;
    }
  }
  return maskRemembered(out);
}

std::string firstCodePoints(const std::string& text, std::size_t n) {
  std::size_t i = 0, count = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size() && count < n) {
    unsigned char c = b[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (len > 1) {
      if (i + len > text.size()) len = 1;
      for (std::size_t k = 1; k < len; ++k)
        if ((b[i + k] & 0xC0) != 0x80) {
          len = 1;
          break;
        }
    }
    i += len;
    ++count;
  }
  return text.substr(0, i);
}

}  // namespace tavrin
