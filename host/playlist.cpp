#include "playlist.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "target.h"

namespace tavrin {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
const std::string_view kPrefix = "/hls?u=";

// Bytes that jsEscape leaves as they are.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int c = 'A'; c <= 'Z'; ++c) plain[c] = plain[c + 32] = true;
    for (int c = '0'; c <= '9'; ++c) plain[c] = true;
    for (unsigned char c : std::string_view("-_.!~*'()")) plain[c] = true;
  }
};
constexpr PlainTable kPlain;

// "%XX" for every byte.
struct EscapeTable {
  char code[256][3] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 256; ++c) {
      code[c][0] = '%';
      code[c][1] = kHex[c >> 4];
      code[c][2] = kHex[c & 15];
    }
  }
};
constexpr EscapeTable kEscape;

// Where rewritten text goes: a string, or a count of its bytes (a playlist
// is measured first, so that its length is known before any of it leaves).
struct Counter {
  std::size_t n = 0;
  void append(std::string_view s) { n += s.size(); }
  void push_back(char) { ++n; }
  std::size_t size() const { return n; }
};

// Sized exactly before it is written: a worst-case resize would clear
// three times the text first.
std::size_t escapes(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += !kPlain.plain[c];
  return n;
}

void appendEscaped(std::string& out, std::string_view text) {
  std::size_t extra = 2 * escapes(text);
  if (extra == 0) {
    out.append(text);
    return;
  }
  std::size_t at = out.size();
  out.resize(at + text.size() + extra);
  char* w = out.data() + at;
  for (unsigned char c : text) {
    if (kPlain.plain[c]) {
      *w++ = static_cast<char>(c);
    } else {
      std::memcpy(w, kEscape.code[c], 3);
      w += 3;
    }
  }
}

void appendEscaped(Counter& out, std::string_view text) { out.n += text.size() + 2 * escapes(text); }

// Providers write addresses the way browsers accept them: blanks, non-ASCII
// bytes and a few other characters unescaped. The strict parser wants them
// escaped; escaping them first gives the form a browser would request.
// Control characters make the address unparsable, as they do for browsers.
// What prepare does with each byte: 0 keep, 1 escape, 2 refuse.
struct PrepareTable {
  unsigned char action[256] = {};
  constexpr PrepareTable() {
    for (int c = 0; c < 0x20; ++c) action[c] = 2;
    action[0x7f] = 2;
    for (int c = 0x80; c < 0x100; ++c) action[c] = 1;
    for (unsigned char c : std::string_view(" \"<>\\^`{|}")) action[c] = 1;
  }
};
constexpr PrepareTable kPrepare;

bool prepare(std::string_view in, std::string& out) {
  unsigned char worst = 0;
  for (unsigned char c : in) worst |= kPrepare.action[c];
  if (worst & 2) return false;
  if (worst == 0) {
    out.assign(in);
    return true;
  }
  out.clear();
  out.reserve(in.size() + 16);
  for (unsigned char c : in) {
    if (kPrepare.action[c]) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return true;
}

// A bump allocator for uriparser: a playlist resolves one address after
// another, and the parse trees of one address are dropped all at once.
class Arena {
 public:
  Arena() {
    mm_.malloc = [](UriMemoryManager* m, std::size_t n) { return self(m)->take(n); };
    mm_.calloc = [](UriMemoryManager* m, std::size_t k, std::size_t n) -> void* {
      if (n != 0 && k > SIZE_MAX / n) return nullptr;
      void* p = self(m)->take(k * n);
      if (p) std::memset(p, 0, k * n);
      return p;
    };
    mm_.realloc = [](UriMemoryManager* m, void* old, std::size_t n) -> void* {
      void* p = self(m)->take(n);
      if (p && old) std::memcpy(p, old, std::min(n, sizeOf(old)));
      return p;
    };
    mm_.reallocarray = [](UriMemoryManager* m, void* old, std::size_t k, std::size_t n) -> void* {
      if (n != 0 && k > SIZE_MAX / n) return nullptr;
      return m->realloc(m, old, k * n);
    };
    mm_.free = [](UriMemoryManager*, void*) {};
    mm_.userData = this;
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  UriMemoryManager* manager() { return &mm_; }
  // Everything handed out so far is dropped; the first block is kept.
  void reset() {
    if (blocks_.size() > 1) blocks_.resize(1);
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  static constexpr std::size_t kHead = 16;  // the size of each piece sits in front of it
  static Arena* self(UriMemoryManager* m) { return static_cast<Arena*>(m->userData); }
  static std::size_t sizeOf(void* p) {
    std::size_t n;
    std::memcpy(&n, static_cast<char*>(p) - kHead, sizeof n);
    return n;
  }
  void* take(std::size_t n) {
    if (n > SIZE_MAX / 2) return nullptr;
    std::size_t need = kHead + ((n + 15) & ~std::size_t(15));
    if (blocks_.empty() || used_ + need > blockSize_.back()) {
      std::size_t size = std::max(kBlock, need);
      blocks_.emplace_back(new char[size]);
      blockSize_.resize(blocks_.size());
      blockSize_.back() = size;
      used_ = 0;
    }
    char* p = blocks_.back().get() + used_;
    used_ += need;
    std::memcpy(p, &n, sizeof n);
    return p + kHead;
  }
  UriMemoryManager mm_{};
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> blockSize_;
  std::size_t used_ = 0;
};

// Owns a parsed URI together with the text its ranges point into.
struct Parsed {
  std::string text;
  UriUriA uri{};
  bool ok = false;
  UriMemoryManager* mm = nullptr;
  Parsed() = default;
  explicit Parsed(std::string_view s) { parse(s, nullptr); }
  bool parse(std::string_view s, UriMemoryManager* memory) {
    clear();
    mm = memory;
    if (!prepare(s, text)) return false;
    const char* err = nullptr;
    ok = uriParseSingleUriExMmA(&uri, text.data(), text.data() + text.size(), &err, mm) == URI_SUCCESS;
    return ok;
  }
  void clear() {
    if (ok) uriFreeUriMembersMmA(&uri, mm);
    ok = false;
  }
  ~Parsed() { clear(); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  bool absolute() const { return ok && uri.scheme.first != nullptr; }
};

// What one rewriting reuses from address to address.
struct Scratch {
  Arena arena;
  Parsed ref;
  std::string resolved;
  // The final URL's folder, escaped: a plain relative name resolves to it
  // followed by the name (see plainRelative). Empty when it does not apply.
  std::string escapedFolder;
  // A stream's own headers go on with the addresses on its server: their
  // server, "&o=<handle>", and whether the final URL's folder is there.
  std::string server, suffix;
  bool folderCarries = false;
  std::string mark;  // the stream's mark, on every address
  std::function<std::string(std::string_view)> codecs;
};

// Notes the stream's handle on an address of its server, so that its
// segments and sub-playlists are asked with its headers too.
template <class Out>
void carryFor(Out& out, std::string_view absolute, const Scratch& sc) {
  if (!sc.suffix.empty() && serverOf(absolute) == sc.server) out.append(sc.suffix);
}

// Bytes that stand for themselves in a URL's path and query and that the
// parser takes as they are: unreserved, sub-delims, "@", "/" and "?".
struct PlainUrlTable {
  bool plain[256] = {};
  constexpr PlainUrlTable() {
    for (int c = 'A'; c <= 'Z'; ++c) plain[c] = plain[c + 32] = true;
    for (int c = '0'; c <= '9'; ++c) plain[c] = true;
    for (unsigned char c : std::string_view("-._~!$&'()*+,;=@/?")) plain[c] = true;
  }
};
constexpr PlainUrlTable kPlainUrl;

// A "." or ".." segment in the path (the part before any "?"): looked for
// from each dot, as most names hold one dot and few slashes.
bool dotSegment(std::string_view s) {
  std::string_view path = s.substr(0, s.find('?'));
  for (std::size_t i = path.find('.'); i != std::string_view::npos; i = path.find('.', i + 1)) {
    if (i > 0 && path[i - 1] != '/') continue;
    std::size_t end = i + 1 < path.size() && path[i + 1] == '.' ? i + 2 : i + 1;
    if (end == path.size() || path[end] == '/') return true;
  }
  return false;
}

// A name such as "1700000123.ts" or "chunk/5.ts?t=1": plain bytes only, no
// scheme, no leading "/" or "?", no dot segments. Resolving it against a
// base only puts the base's folder in front, so the parser is not needed;
// a media playlist is mostly such names.
bool plainRelative(std::string_view s) {
  if (s.empty() || s[0] == '/' || s[0] == '?') return false;
  for (unsigned char c : s)
    if (!kPlainUrl.plain[c]) return false;
  return !dotSegment(s);
}

// "http://host:port/path?query" with a plain host and plain bytes after
// it, no dot segments: resolving it leaves it as it is.
bool plainAbsolute(std::string_view s) {
  std::size_t at = s.rfind("http://", 0) == 0 ? 7 : s.rfind("https://", 0) == 0 ? 8 : 0;
  if (at == 0) return false;
  std::size_t slash = s.find('/', at);
  if (slash == std::string_view::npos || slash == at) return false;
  bool port = false;
  for (std::size_t i = at; i < slash; ++i) {
    char c = s[i];
    if (c == ':' && !port && i > at) {
      port = true;
    } else if (port ? !(c >= '0' && c <= '9')
                    : !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-')) {
      return false;
    }
  }
  std::string_view rest = s.substr(slash);
  for (unsigned char c : rest)
    if (!kPlainUrl.plain[c] && c != ':') return false;
  return !dotSegment(rest.substr(1));
}

bool resolveParsed(const Parsed& base, std::string_view refText, Scratch& sc) {
  if (!base.absolute()) return false;
  sc.ref.clear();
  sc.arena.reset();
  UriMemoryManager* mm = sc.arena.manager();
  if (!sc.ref.parse(refText, mm)) return false;
  UriUriA result{};
  if (uriAddBaseUriExMmA(&result, &sc.ref.uri, &base.uri, URI_RESOLVE_STRICTLY, mm) != URI_SUCCESS) return false;
  int chars = 0;
  if (uriToStringCharsRequiredA(&result, &chars) != URI_SUCCESS) return false;
  sc.resolved.resize(static_cast<std::size_t>(chars) + 1);
  int written = 0;
  if (uriToStringA(sc.resolved.data(), &result, chars + 1, &written) != URI_SUCCESS) return false;
  sc.resolved.resize(std::strlen(sc.resolved.c_str()));
  return true;  // the arena drops result's members with the next reset
}

template <class Out>
void appendAddress(Out& out, const Parsed& base, std::string_view s, Scratch& sc) {
  out.append(kPrefix);
  if (!sc.escapedFolder.empty() && plainRelative(s)) {
    out.append(sc.escapedFolder);
    appendEscaped(out, s);
    out.append(sc.mark);
    if (sc.folderCarries) out.append(sc.suffix);
  } else if (base.absolute() && plainAbsolute(s)) {
    appendEscaped(out, s);
    out.append(sc.mark);
    carryFor(out, s, sc);
  } else if (resolveParsed(base, s, sc)) {
    appendEscaped(out, sc.resolved);
    out.append(sc.mark);
    carryFor(out, sc.resolved, sc);
  } else {
    appendEscaped(out, s);
    out.append(sc.mark);
  }
}

// A variant's line with its CODECS list as sc.codecs gives it.
template <class Out>
void rewriteCodecs(Out& out, std::string_view line, Scratch& sc) {
  static const std::string_view kOpen = "CODECS=\"";
  for (std::size_t at = line.find(kOpen); at != std::string_view::npos; at = line.find(kOpen, at + 1)) {
    if (at == 0 || (line[at - 1] != ':' && line[at - 1] != ',')) continue;  // SUPPLEMENTAL-CODECS and the like
    std::size_t from = at + kOpen.size();
    std::size_t close = line.find('"', from);
    if (close == std::string_view::npos) break;
    out.append(line.substr(0, from));
    out.append(sc.codecs(line.substr(from, close - from)));
    out.append(line.substr(close));
    return;
  }
  out.append(line);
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
  // Most lines start and end with a visible ASCII byte: nothing to trim.
  auto solid = [](char c) { return c > 0x20 && c < 0x7f; };
  if (!s.empty() && solid(s.front()) && solid(s.back())) return s;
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
template <class Out>
void rewriteTag(Out& out, const Parsed& base, std::string_view line, Scratch& sc) {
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
    appendAddress(out, base, line.substr(valueStart, close - valueStart), sc);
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
  Scratch sc;
  if (!resolveParsed(b, ref, sc)) return false;
  out = sc.resolved;
  return true;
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

struct PlaylistRewriter::Work {
  Work(std::string_view t, std::string_view url) : text(t), base(url) {
    if (resolveParsed(base, "x", sc) && !sc.resolved.empty() && sc.resolved.back() == 'x') {
      sc.resolved.pop_back();
      appendEscaped(sc.escapedFolder, sc.resolved);
    }
  }
  std::string_view text;
  const Parsed base;
  Scratch sc;
  std::size_t start = 0;
  bool done = false;
  template <class Out>
  bool run(Out& out, std::size_t budget);
};

PlaylistRewriter::PlaylistRewriter(std::string_view text, std::string_view finalUrl)
    : w_(std::make_unique<Work>(text, finalUrl)) {}

PlaylistRewriter::~PlaylistRewriter() = default;

template <class Out>
bool PlaylistRewriter::Work::run(Out& out, std::size_t budget) {
  while (!done && out.size() < budget) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = trimSpace(line);
    if (t.empty())
      out.append(line);
    else if (t.front() == '#' && sc.codecs && t.rfind("#EXT-X-STREAM-INF:", 0) == 0)
      rewriteCodecs(out, line, sc);
    else if (t.front() == '#')
      rewriteTag(out, base, line, sc);
    else
      appendAddress(out, base, t, sc);
    if (nl == std::string_view::npos) {
      done = true;
    } else {
      out.push_back('\n');
      start = nl + 1;
    }
  }
  return !done;
}

bool PlaylistRewriter::next(std::string& out, std::size_t budget) { return w_->run(out, budget); }

bool PlaylistRewriter::measure(std::size_t& length, std::size_t budget) {
  Counter c{length};
  bool more = w_->run(c, budget > SIZE_MAX - length ? SIZE_MAX : length + budget);
  length = c.n;
  return more;
}

void PlaylistRewriter::carry(std::string_view server, std::string_view handle) {
  Scratch& sc = w_->sc;
  if (server.empty() || handle.empty()) return;
  sc.server = server;
  sc.suffix = "&o=" + jsEscape(handle);
  sc.folderCarries = w_->base.absolute() && serverOf(w_->base.text) == sc.server;
}

void PlaylistRewriter::mark(std::string_view suffix) { w_->sc.mark = suffix; }

void PlaylistRewriter::codecs(std::function<std::string(std::string_view)> map) { w_->sc.codecs = std::move(map); }

void PlaylistRewriter::rewind() {
  w_->start = 0;
  w_->done = false;
}

std::string rewritePlaylist(std::string_view text, std::string_view finalUrl) {
  PlaylistRewriter rw(text, finalUrl);
  std::string out;
  out.reserve(text.size() * 2 + 64);
  while (rw.next(out, out.size() + 64 * 1024)) {
  }
  return out;
}

}  // namespace tavrin
