#include "relay.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "log.h"
#include "playlist.h"
#include "sys.h"
#include "target.h"
#include "text.h"

namespace tavrin {

namespace {

constexpr std::size_t kChunk = 65536;
constexpr std::size_t kPlaylistLimit = 16777216;
// The rewritten text may be some times longer than the playlist (every
// address grows by the final URL's folder, escaped), but not without
// bound: a 16 MiB list of one-letter lines under a long address would
// become hundreds of megabytes.
std::size_t rewriteLimit(std::size_t n) { return std::min<std::size_t>(64u << 20, 8 * n + (8u << 20)); }
const char* const kPassHeaders[] = {"content-type", "content-length", "content-range",
                                    "accept-ranges", "last-modified",  "etag"};

bool endsWith(const std::string& s, const char* tail) {
  std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The decoded path of an absolute URL, without query or fragment.
std::string urlPath(const std::string& url) {
  std::size_t p = url.find("://");
  if (p == std::string::npos) return {};
  std::size_t start = url.find_first_of("/?#", p + 3);
  if (start == std::string::npos || url[start] != '/') return {};
  std::size_t end = url.find_first_of("?#", start);
  std::string raw = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The client hands back a well-formed URL; should an escape be broken,
  // the path is judged as written.
  return percentDecode(raw, false).value_or(raw);
}

bool playlistType(const std::string& contentType) {
  std::string t = lower(contentType);
  return t.find("mpegurl") != std::string::npos || t.find("m3u") != std::string::npos ||
         t.find("text/plain") != std::string::npos;
}

bool playlistName(const std::string& finalUrl) {
  std::string path = lower(urlPath(finalUrl));
  return endsWith(path, ".m3u") || endsWith(path, ".m3u8");
}

bool hasBom(const std::string& s) { return s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0; }

// ^\s*#EXTM3U over the first 64 bytes, a byte-order mark left out.
bool playlistHead(const std::string& body) {
  std::size_t end = std::min<std::size_t>(body.size(), 64);
  std::size_t i = hasBom(body) ? 3 : 0;
  while (i < end && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r' || body[i] == '\f')) ++i;
  return end - i >= 7 && body.compare(i, 7, "#EXTM3U") == 0;
}

// A header value the browser reads as one value: visible characters, blanks
// and tabs. A bare carriage return would end the header in the browser
// and start another (a cookie, "Clear-Site-Data") under the app's origin.
bool plainFieldValue(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Relayed bytes are the provider's, not the app's: a page among them must
// neither be sniffed into something else nor run with the app's origin,
// its storage and the saved sign-in.
void confineAnswer(Reply& reply) {
  reply.setHeader("x-content-type-options", "nosniff");
  reply.setHeader("content-security-policy", "sandbox; default-src 'none'");
}

// Refuses a target that is the host's own listener: relaying to ourselves
// nests relays without end, and would reach /bye and /log from outside.
// The client refuses the same after every redirect.
bool checkTarget(Reply& reply, const std::string& url) {
  if (!ownTarget(url)) return true;
  logLine("proxy failed " + hidden(url) + ": loop");
  send(reply, 502, "proxy: loop");
  return false;
}

// The passed answer headers whose values are plain; "no-store" always.
void passHead(Reply& reply, const upstream::Fetch& up) {
  reply.setHeader("cache-control", "no-store");
  for (const char* name : kPassHeaders) {
    // A body that the client decoded is longer than the length announced for it.
    if (up.decoded() && std::strcmp(name, "content-length") == 0) continue;
    std::string v = up.header(name);
    if (!v.empty() && plainFieldValue(v)) reply.setHeader(name, v);
  }
}

}  // namespace

std::string reason(const upstream::Failure& f) {
  switch (f.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "ENOTFOUND";
    case CURLE_OPERATION_TIMEDOUT:
      return "ETIMEDOUT";
    default:
      break;
  }
  if (std::string word = sys::socketErrorName(f.osErrno); !word.empty()) return word;
  bool network = f.code == CURLE_COULDNT_CONNECT || f.code == CURLE_SEND_ERROR || f.code == CURLE_RECV_ERROR;
  if (network && f.osErrno != 0) return sys::socketErrorText(f.osErrno);
  return f.text.empty() ? curl_easy_strerror(static_cast<CURLcode>(f.code)) : f.text;
}

bool stream(Reply& reply, upstream::Fetch& body) {
  auto alive = [&reply] { return reply.alive(); };
  for (;;) {
    // Pieces of at most 64 KiB, written straight from the client's buffer.
    const char* data = nullptr;
    long n = body.peek(&data, kChunk, alive);
    if (n > 0) {
      bool ok = reply.write(data, static_cast<std::size_t>(n));
      body.consume(static_cast<std::size_t>(n));
      if (!ok) return false;
      continue;
    }
    if (n == -1) reply.abort();  // the browser must not take a short body for a whole one
    return n == 0;
  }
}

void proxy(Reply& reply, const Request& req, const std::string& target, bool playlist) {
  confineAnswer(reply);
  std::string url;
  if (!parseWebUrl(target, url)) {
    send(reply, 400, "bad url");
    return;
  }
  if (!checkTarget(reply, url)) return;
  // A HEAD gets the answer's head only: nothing of the body is ever
  // written, so a copy would never notice the browser leave.
  const bool headOnly = req.method == "HEAD";
  std::string ua = req.header("user-agent");
  if (ua.empty()) ua = "Mozilla/5.0";
  upstream::Fetch up(url, ua, req.header("range"));
  auto alive = [&reply] { return reply.alive(); };

  switch (up.waitHead(alive)) {
    case upstream::Fetch::Wait::Gone:
      return;
    case upstream::Fetch::Wait::Failed: {
      std::string why = reason(up.failure());
      if (reply.alive()) logLine("proxy failed " + hidden(url) + ": " + hidden(why));
      send(reply, 502, "proxy: " + why);
      return;
    }
    case upstream::Fetch::Wait::Ready:
      break;
  }

  passHead(reply, up);
  const int status = up.status();

  bool candidate = playlist && (playlistType(up.header("content-type")) || playlistName(up.finalUrl()));
  if (!candidate) {
    if (reply.sendHead(status) && !headOnly) stream(reply, up);
    return;
  }

  std::string body;
  for (;;) {
    std::size_t have = body.size();
    if (have >= kPlaylistLimit) break;
    std::size_t want = std::min(kChunk, kPlaylistLimit - have);
    body.resize(have + want);
    long n = up.read(body.data() + have, want, alive);
    body.resize(have + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n > 0) continue;
    if (n == 0) break;
    if (n == -2) return;
    reply.removeHeader("content-length");
    send(reply, 502, "proxy: read");
    return;
  }

  if (body.size() == kPlaylistLimit) {
    reply.removeHeader("content-length");
    if (reply.sendHead(status) && !headOnly && reply.write(body.data(), body.size())) stream(reply, up);
    return;
  }
  if (playlistHead(body)) {
    for (const char* name : {"content-length", "content-range", "accept-ranges", "etag", "last-modified"})
      reply.removeHeader(name);
    // A byte-order mark in front of #EXTM3U would turn the first line into
    // an address; the playlist is rewritten without it.
    std::string_view text(body);
    if (hasBom(body)) text.remove_prefix(3);
    auto rewritten = rewritePlaylist(text, up.finalUrl(), rewriteLimit(body.size()));
    if (!rewritten) {
      if (reply.alive()) logLine("proxy failed " + hidden(url) + ": playlist too large");
      send(reply, 502, "proxy: too large");
      return;
    }
    send(reply, status, *rewritten, "application/vnd.apple.mpegurl");
    return;
  }
  reply.setHeader("content-length", std::to_string(body.size()));
  if (reply.sendHead(status) && !body.empty()) reply.write(body.data(), body.size());
}

}  // namespace tavrin
