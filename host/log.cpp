#include "log.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "settings.h"
#include "text.h"
#include "sys.h"

namespace tavrin {

namespace {

std::mutex logMu;

constexpr std::uintmax_t kRotateAbove = 512000;

// Length of the character c at position i, written plainly, percent-escaped
// ("%2F") or escaped twice ("%252F"), as addresses nested in a relay
// address or a query value are; 0 when something else stands there.
std::size_t charAt(std::string_view s, std::size_t i, char c) {
  if (i >= s.size()) return 0;
  if (s[i] == c) return 1;
  if (s[i] != '%') return 0;
  auto byteAt = [&s](std::size_t j) {
    if (j + 2 > s.size()) return -1;
    int h = hexValue(s[j]), l = hexValue(s[j + 1]);
    return h < 0 || l < 0 ? -1 : h * 16 + l;
  };
  int b = byteAt(i + 1);
  if (b == static_cast<unsigned char>(c)) return 3;
  if (b == '%' && byteAt(i + 3) == static_cast<unsigned char>(c)) return 5;
  return 0;
}

// Length of word at position i, ignoring ASCII case; 0 when it is not there.
std::size_t wordAt(std::string_view s, std::size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return 0;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(s[i + k])) != word[k]) return 0;
  return word.size();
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
// non-empty segments each closed by a slash.
std::size_t maskTwoSegments(std::string_view s, std::size_t i, bool strict, std::string& out,
                            std::size_t* lastSlash = nullptr) {
  std::string tail;
  for (int k = 0; k < 2; ++k) {
    std::size_t end = segmentEnd(s, i, strict);
    std::size_t slash = charAt(s, end, '/');
    if (end == i || !slash) return std::string_view::npos;
    tail += "***";
    tail.append(s.substr(end, slash));
    i = end + slash;
    if (lastSlash) *lastSlash = slash;
  }
  out += tail;
  return i;
}

constexpr std::string_view kKinds[] = {"live", "movie", "series", "timeshift"};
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
    std::size_t end = maskTwoSegments(s, i + a + k + b, false, masked, &slash);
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
// it is.
std::string escapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7f) {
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

}  // namespace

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
  line += escapeControls(text);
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
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 0;
    switch (s[i]) {
      case '/': case '%': n = maskKindPath(s, i, out); break;
      case '"': case '\\': n = maskJson(s, i, out); break;
      default: break;
    }
    if (!n && (s[i] == ':' || s[i] == '%')) n = maskAuthority(s, i, out);
    if (!n) n = maskQuery(s, i, out);
    if (n) {
      i += n;
    } else {
      out += s[i++];
    }
  }
  return out;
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
