#include "playlist.h"

#include <uriparser/Uri.h>

#include <cstdint>
#include <cstring>

namespace tavrin {

namespace {

const char kHex[] = "0123456789ABCDEF";
const std::string_view kPrefix = "/hls?u=";

bool plainByte(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
      return true;
    default:
      return false;
  }
}

void appendEscaped(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (plainByte(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

// Providers write addresses the way browsers accept them: blanks, non-ASCII
// bytes and a few other characters unescaped. The strict parser wants them
// escaped; escaping them first gives the form a browser would request.
// Control characters make the address unparsable, as they do for browsers.
bool prepare(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() + 16);
  for (unsigned char c : in) {
    if (c < 0x20 || c == 0x7f) return false;
    if (c >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return true;
}

// Owns a parsed URI together with the text its ranges point into.
struct Parsed {
  std::string text;
  UriUriA uri{};
  bool ok = false;
  explicit Parsed(std::string_view s) {
    if (!prepare(s, text)) return;
    const char* err = nullptr;
    ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &err) == URI_SUCCESS;
  }
  ~Parsed() {
    if (ok) uriFreeUriMembersA(&uri);
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  bool absolute() const { return ok && uri.scheme.first != nullptr; }
};

bool resolveParsed(const Parsed& base, std::string_view ref, std::string& out) {
  if (!base.absolute()) return false;
  Parsed r(ref);
  if (!r.ok) return false;
  UriUriA result{};
  if (uriAddBaseUriExA(&result, &r.uri, &base.uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS) return false;
  bool done = false;
  int chars = 0;
  if (uriToStringCharsRequiredA(&result, &chars) == URI_SUCCESS) {
    std::string s(static_cast<std::size_t>(chars) + 1, '\0');
    int written = 0;
    if (uriToStringA(s.data(), &result, chars + 1, &written) == URI_SUCCESS) {
      s.resize(std::strlen(s.c_str()));
      out = std::move(s);
      done = true;
    }
  }
  uriFreeUriMembersA(&result);
  return done;
}

void appendAddress(std::string& out, const Parsed& base, std::string_view s) {
  out.append(kPrefix);
  std::string resolved;
  if (resolveParsed(base, s, resolved))
    appendEscaped(out, resolved);
  else
    appendEscaped(out, s);
}

// Decodes one UTF-8 code point starting at p; 0 length when invalid.
std::size_t decodeAt(const unsigned char* p, std::size_t n, std::uint32_t& cp) {
  if (n == 0) return 0;
  unsigned char c = p[0];
  if (c < 0x80) { cp = c; return 1; }
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || len > n || c > 0xF4) return 0;
  cp = c & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  static const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool unicodeSpace(std::uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t b = 0, e = s.size();
  while (b < e) {
    std::uint32_t cp = 0;
    std::size_t len = decodeAt(p + b, e - b, cp);
    if (len == 0 || !unicodeSpace(cp)) break;
    b += len;
  }
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && e - start < 4 && (p[start] & 0xC0) == 0x80) --start;
    std::uint32_t cp = 0;
    std::size_t len = decodeAt(p + start, e - start, cp);
    if (len != e - start || !unicodeSpace(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Every match of URI="([^"]+)" replaced, left to right, without overlaps.
void rewriteTag(std::string& out, const Parsed& base, std::string_view line) {
  static const std::string_view kOpen = "URI=\"";
  std::size_t pos = 0;
  std::size_t copied = 0;
  while (pos < line.size()) {
    std::size_t at = line.find(kOpen, pos);
    if (at == std::string_view::npos) break;
    std::size_t valueStart = at + kOpen.size();
    std::size_t close = line.find('"', valueStart);
    if (close == std::string_view::npos) break;  // no later match can close either
    if (close == valueStart) {  // empty value: no match here
      pos = at + 1;
      continue;
    }
    out.append(line.substr(copied, valueStart - copied));
    appendAddress(out, base, line.substr(valueStart, close - valueStart));
    out.push_back('"');
    copied = pos = close + 1;
  }
  out.append(line.substr(copied));
}

}  // namespace

std::string jsEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  appendEscaped(out, text);
  return out;
}

bool resolveReference(std::string_view base, std::string_view ref, std::string& out) {
  Parsed b(base);
  return resolveParsed(b, ref, out);
}

bool parseWebUrl(std::string_view text, std::string& out) {
  Parsed p(text);
  if (!p.absolute()) return false;
  std::string scheme(p.uri.scheme.first, p.uri.scheme.afterLast);
  for (auto& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (scheme != "http" && scheme != "https") return false;
  const char* h = p.uri.hostText.first;
  const char* hEnd = p.uri.hostText.afterLast;
  if (h == nullptr || h == hEnd) return false;
  // An escaped ASCII character (a blank, a slash...) has no place in a host name.
  for (const char* c = h; c < hEnd; ++c)
    if (*c == '%' && hEnd - c >= 3 && c[1] >= '0' && c[1] <= '7' && !(c[1] == '2' && c[2] == '5')) return false;
  int chars = 0;
  if (uriToStringCharsRequiredA(&p.uri, &chars) != URI_SUCCESS) return false;
  std::string s(static_cast<std::size_t>(chars) + 1, '\0');
  if (uriToStringA(s.data(), &p.uri, chars + 1, nullptr) != URI_SUCCESS) return false;
  s.resize(std::strlen(s.c_str()));
  out = std::move(s);
  return true;
}

std::string rewritePlaylist(std::string_view text, std::string_view finalUrl) {
  const Parsed base(finalUrl);
  std::string out;
  out.reserve(text.size() + text.size() / 2 + 64);
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = trimSpace(line);
    if (t.empty())
      out.append(line);
    else if (t.front() == '#')
      rewriteTag(out, base, line);
    else
      appendAddress(out, base, t);
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    start = nl + 1;
  }
  return out;
}

}  // namespace tavrin
