#include "router.h"

#include <atomic>
#include <cctype>

#include <nlohmann/json.hpp>

#include "decoders.h"
#include "external.h"
#include "embedded.h"
#include "film.h"
#include "guide.h"
#include "log.h"
#include "relay.h"
#include "streamopts.h"
#include "window.h"

namespace tavrin {

namespace {

constexpr std::size_t kLogLineCodePoints = 500;
// Deeper nesting than any application line could need; deeper documents are
// not logged, which keeps the recursive text conversion off a deep stack.
constexpr int kMaxLogNesting = 256;

bool validUtf8(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;  // no surrogates
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else return false;
    if (i + len > n) return false;
    if (b[i + 1] < lo || b[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Deepest nesting of arrays and objects in a JSON text, strings skipped.
int jsonNesting(std::string_view s) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The code unit of a "\\uXXXX" escape at position at, or -1.
long escapeAt(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long u = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    u = u * 16 + h;
  }
  return u;
}

// A browser's JSON.stringify keeps a lone UTF-16 surrogate as an escape
// (a provider title cut inside an emoji, say). Such a text is still JSON,
// but the reader refuses it, which would lose the whole batch of lines:
// each lone surrogate becomes U+FFFD instead.
std::string mendLoneSurrogates(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (!inString || (c != '\\' && c != '"')) {
      if (c == '"') inString = true;
      out += c;
      ++i;
    } else if (c == '"') {
      inString = false;
      out += c;
      ++i;
    } else if (long u = escapeAt(s, i); u >= 0xD800 && u <= 0xDFFF) {
      long low = u <= 0xDBFF ? escapeAt(s, i + 6) : -1;
      bool pair = low >= 0xDC00 && low <= 0xDFFF;
      out.append(pair ? s.substr(i, 12) : std::string_view("\\ufffd"));
      i += pair ? 12 : 6;
    } else {
      out.append(s.substr(i, 2));  // any other escape stays as it is
      i += 2;
    }
  }
  return out;
}

void logAppLines(const Request& req) {
  if (req.bodyCut || jsonNesting(req.body) > kMaxLogNesting) return;
  nlohmann::json lines = nlohmann::json::parse(mendLoneSurrogates(req.body), nullptr, false);
  if (lines.is_discarded() || !(lines.is_array() || lines.is_null())) return;
  for (const auto& el : lines) {
    std::string text = el.is_string() ? el.get<std::string>()
                                      : el.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    logLine("app " + firstCodePoints(hidden(text), kLogLineCodePoints));
  }
}

void serveLib(Reply& reply, const std::string& name) {
  std::optional<std::string_view> file;
  if (name == "hls.min.js" || name == "mpegts.js") file = embeddedFile("lib/" + name);
  if (!file) {
    send(reply, 404, "not found");
    return;
  }
  reply.setHeader("content-type", "text/javascript; charset=utf-8");
  reply.setHeader("cache-control", "no-cache");
  reply.setHeader("content-length", std::to_string(file->size()));
  if (reply.sendHead(200)) reply.write(file->data(), file->size());
}

// When a request came; a request made by hand (a test) counts as now.
std::int64_t cameAt(const Request& req) { return req.arrived ? req.arrived : nowMs(); }

}  // namespace

std::string queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto key = percentDecode(rawKey, true);
    if (!key) continue;
    auto value = percentDecode(rawValue, true);
    if (!value) continue;
    if (*key == name) return *value;
  }
  return {};
}

bool validFilePath(std::string_view rel) {
  if (!validUtf8(rel)) return false;
  if (rel == ".") return true;
  if (rel.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rel.find('/', start);
    std::string_view el = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (el.empty() || el == "." || el == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string contentTypeFor(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::size_t dot = last.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : lower(last.substr(dot));
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".png", "image/png"},
      {".svg", "image/svg+xml"},             {".json", "application/json"},
      {".ico", "image/x-icon"},              {".webp", "image/webp"},
  };
  for (const auto& t : types)
    if (ext == t.first) return t.second;
  return "application/octet-stream";
}

// The farewell comes from the app's own page as a beacon: Chromium marks it
// "same-origin" with the destination "empty". A frame, an image or a typed
// address asking for /bye is no farewell. (A beacon of the app framed by
// another page carries the same marks; that the app is never framed is
// what guards against it, see handle.)
bool farewellAllowed(const Request& req) {
  for (const auto& h : req.headers) {
    if (h.first == "sec-fetch-site" && lower(h.second) != "same-origin") return false;
    if (h.first == "sec-fetch-dest" && lower(h.second) != "empty") return false;
  }
  return true;
}

bool hostAllowed(const Request& req, int port) {
  std::string host = lower(req.header("host"));
  std::string p = ":" + std::to_string(port);
  return host == "127.0.0.1" + p || host == "localhost" + p || host == "[::1]" + p;
}

bool siteAllowed(const Request& req) {
  bool hasSite = false, hasOrigin = false;
  std::string site, origin;
  for (const auto& h : req.headers) {
    if (h.first == "sec-fetch-site" && !hasSite) hasSite = true, site = lower(h.second);
    if (h.first == "origin" && !hasOrigin) hasOrigin = true, origin = lower(h.second);
  }
  if (hasSite && site != "same-origin" && site != "none") return false;
  if (hasOrigin && origin != "http://" + lower(req.header("host"))) return false;
  return true;
}

void serveFile(Reply& reply, const std::string& relIn) {
  std::string rel = relIn.empty() ? "index.html" : relIn;
  if (!validFilePath(rel)) {
    send(reply, 403, "no");
    return;
  }
  auto file = embeddedFile("app/" + rel);
  if (!file) {
    send(reply, 404, "not found");
    return;
  }
  reply.setHeader("content-type", contentTypeFor(rel));
  reply.setHeader("cache-control", "no-cache");
  reply.setHeader("content-length", std::to_string(file->size()));
  if (reply.sendHead(200)) reply.write(file->data(), file->size());
}

bool isRelay(const Request& req) {
  return (req.path == "/p" || req.path == "/hls" || req.path == "/film") && hostAllowed(req, servedPort()) &&
         siteAllowed(req);
}

void startRelay(std::shared_ptr<StreamReply> reply, const Request& req) {
  noteActivity(cameAt(req));
  openStreams.fetch_add(1);
  auto counted = std::make_shared<bool>(true);
  auto done = [counted] {
    if (!*counted) return;
    *counted = false;
    openStreams.fetch_sub(1);
    noteActivity(nowMs());
  };
  try {
    std::string target = queryValue(req.query, "u");
    rememberAccount(target);  // masked in every later line
    if (req.path == "/film")
      film::convert(reply, req, done);
    else
      proxy(reply, req, target, req.path == "/hls", done, queryValue(req.query, "o"), queryValue(req.query, "s"));
  } catch (...) {
    // A failure inside the relay ends that relay only, and the browser
    // must not take what was sent for a whole body.
    reply->end(false);
    done();
  }
}

void handle(Reply& reply, const Request& req) {
  const std::string& path = req.path;
  bool guide = path.rfind("/guide/", 0) == 0;
  bool effects = path == "/p" || path == "/hls" || path == "/log" || path == "/bye" || path == "/server" ||
                 path == "/stream-options" || path == "/decoders" || path == "/media" || path == "/external" || guide ||
                 path.rfind("/film/", 0) == 0;
  // The page is never shown inside another page: a page of another origin
  // that framed the app and removed the frame would send its farewell, and
  // could make the viewer press keys in a frame it hides.
  reply.setHeader("content-security-policy", "frame-ancestors 'none'");
  reply.setHeader("x-frame-options", "DENY");
  // Another web site must not reach the host through the viewer's browser:
  // a foreign Host name is DNS rebinding, a foreign origin a cross-site call.
  if (!hostAllowed(req, servedPort()) || (effects && !siteAllowed(req))) {
    send(reply, 403, "no");
    return;
  }
  // A request counts from when it came, not from when its thread got to
  // it: one the page sent before its farewell must not cancel the farewell.
  noteActivity(cameAt(req));
  if (path == "/ping") {
    send(reply, 200, "tavrin-pc");
  } else if (path == "/bye") {
    if (!farewellAllowed(req)) {
      send(reply, 403, "no");
      return;
    }
    std::int64_t t = cameAt(req);
    send(reply, 200, "bye");
    armFarewell(t);
  } else if (path == "/log" && req.method == "POST") {
    try {
      logAppLines(req);
    } catch (...) {
      // Whatever the body holds, the page gets its "ok".
    }
    send(reply, 200, "ok");
  } else if (path == "/server" && req.method == "POST") {
    // The page names the server of the account it signs in with, so that
    // the relay may reach it should it be on this machine or the network.
    rememberAccount(req.body);  // an M3U address carries the account
    bool known = accountServer(req.body);
    std::string server = req.bodyCut ? std::string() : allowServer(req.body);
    if (server.empty()) {
      send(reply, 400, "bad url");
      return;
    }
    if (!known) logLine("account server " + server);
    send(reply, 200, "ok");
  } else if (path == "/stream-options" && req.method == "POST") {
    // The page registers a stream's own headers before playing it; its
    // relay addresses then carry the handle, never the values.
    auto options = req.bodyCut ? std::nullopt : streamopts::parse(req.body);
    if (!options) {
      send(reply, 400, "bad options");
      return;
    }
    send(reply, 200, streamopts::keep(*options));
  } else if (path == "/decoders" && req.method == "POST") {
    // The page says once what its browser decodes; the relay filters live
    // streams by it.
    decoders::set(decoders::parse(req.bodyCut ? std::string() : req.body));
    send(reply, 200, decoders::names(decoders::current()));
  } else if (path == "/external" && req.method == "POST") {
    // The viewer asks for the stream in an external player.
    external::Outcome o = req.bodyCut ? external::Outcome{400, "bad request"} : external::open(req.body);
    send(reply, o.status, o.text);
  } else if (path == "/media") {
    // What a live stream relayed lately carries, for the player's error.
    send(reply, 200, decoders::mediaOf(queryValue(req.query, "u")));
  } else if (path == "/film/probe") {
    // What a film carries, and what of it this browser needs converted.
    rememberAccount(queryValue(req.query, "u"));
    film::probe(reply, req);
  } else if (path == "/film/subs") {
    rememberAccount(queryValue(req.query, "u"));
    film::subtitles(reply, req);
  } else if (path == "/film/start") {
    film::start(reply, req);
  } else if (guide) {
    guide::serve(reply, req);
  } else if (path.size() >= 5 && path.compare(0, 5, "/lib/") == 0) {
    serveLib(reply, path.substr(5));
  } else {
    std::size_t start = path.find_first_not_of('/');
    serveFile(reply, start == std::string::npos ? std::string() : path.substr(start));
  }
}

}  // namespace tavrin
