/*
 * Checks and stores the request headers the page registers for a stream. parse reads the JSON
 * body, tests each pair with refusal, drops repeated names (compared in lower case) and counts
 * those past 32. keep files the result in a mutex-guarded deque of at most 64 entries under a
 * numeric handle. forUrl gives the options back only for an address on the same server. A handle
 * pushed out of the deque simply finds nothing.
 */
#include "streamopts.h"

#include <deque>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "log.h"
#include "target.h"
#include "text.h"

namespace tavrin::streamopts {

namespace {

// kNameMax and kValueMax bound one header, kHeadersMax the distinct names in one registration, and
// kKept the options kept at once.
constexpr std::size_t kNameMax = 100;
constexpr std::size_t kValueMax = 8192;
constexpr std::size_t kHeadersMax = 32;
constexpr std::size_t kKept = 64;

// RFC 9110 token characters.
bool tokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (char t : std::string_view("!#$%&'*+-.^_`|~"))
    if (c == static_cast<unsigned char>(t)) return true;
  return false;
}

// Only spaces and tabs are trimmed; any other control stays in place for refusal to reject.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// key is the options flattened into one string, so equal options find the same entry.
struct Kept {
  std::string key, handle;
  Options options;
};

// mu guards both kept and counter; keep and forUrl each take it.
std::mutex mu;
std::deque<Kept> kept;  // the latest last
unsigned long counter = 0;

}  // namespace

std::string refusal(std::string_view name, std::string_view value) {
  if (name.empty() || name.size() > kNameMax) return "bad name";
  for (unsigned char c : name)
    if (!tokenChar(c)) return "bad name";
  // A line break would end the header and start another one of the
  // provider's choosing; NUL and other controls cut or confuse it.
  if (value.size() > kValueMax) return "bad value";
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return "bad value";
  static const char* const reserved[] = {
      "host",  "content-length", "transfer-encoding", "connection", "upgrade",  "te",
      "trailer", "expect",       "keep-alive",        "range",      "accept-encoding", "content-encoding",
      "http2-settings", "if-range", "max-forwards", "via", "forwarded", "alt-used",
  };
  // Header names are compared in lower case, so "Proxy-Authorization" becomes
  // "proxy-authorization" and meets the "proxy-" prefix below.
  std::string n = lower(name);
  for (const char* r : reserved)
    if (n == r) return "reserved";
  if (n.rfind("proxy-", 0) == 0) return "reserved";
  return {};
}

std::optional<Options> parse(std::string_view body) {
  // Exceptions are off, so malformed JSON comes back as a discarded value instead of throwing.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto u = j.find("u");
  if (u == j.end() || !u->is_string()) return std::nullopt;
  Options out;
  out.server = serverOf(u->get<std::string>());
  if (out.server.empty()) return std::nullopt;
  auto h = j.find("h");
  // A missing or non-array "h" still yields options holding just the server.
  if (h == j.end() || !h->is_array()) return out;
  std::vector<std::string> seen;
  std::size_t over = 0;
  for (const auto& pair : *h) {
    // Malformed pairs are skipped without a log line.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
    std::string name = std::string(trimBlanks(pair[0].get_ref<const std::string&>()));
    std::string value = std::string(trimBlanks(pair[1].get_ref<const std::string&>()));
    if (std::string why = refusal(name, value); !why.empty()) {
      // The name only: a value may be a cookie. A name that is no token
      // may hold anything, so it is masked as well.
      logLine("stream header refused: " + (why == "bad name" ? std::string("(unreadable name)") : hidden(name)) + " (" +
              why + ")");
      continue;
    }
    std::string key = lower(name);
    bool again = false;
    // Repeats are caught before the cap is checked, so they never add to over. With 34 distinct
    // names, the first 32 are kept and over is 2.
    for (const auto& s : seen) again = again || s == key;
    if (again) continue;
    if (seen.size() >= kHeadersMax) {
      ++over;
      continue;
    }
    seen.push_back(key);
    // The user agent is kept apart from the lines but still counts toward the 32.
    if (key == "user-agent")
      out.userAgent = value;
    else
      out.lines.push_back(name + ": " + value);
  }
  if (over) logLine("stream headers refused: " + std::to_string(over) + " past the first " + std::to_string(kHeadersMax));
  return out;
}

std::string keep(const Options& o) {
  // Names are tokens and values hold no line breaks, so the '\n' separators cannot be forged from
  // inside a header.
  std::string key = o.server + '\n' + o.userAgent;
  for (const auto& l : o.lines) key += '\n' + l;
  std::lock_guard<std::mutex> lock(mu);
  for (const auto& k : kept)
    if (k.key == key) return k.handle;
  kept.push_back(Kept{std::move(key), std::to_string(++counter), o});
  // The 65th entry pushes out the oldest, whose handle stops resolving. back() is still the new
  // entry.
  if (kept.size() > kKept) kept.pop_front();
  return kept.back().handle;
}

std::optional<Options> forUrl(std::string_view handle, std::string_view url) {
  if (handle.empty()) return std::nullopt;
  std::string server = serverOf(url);
  std::lock_guard<std::mutex> lock(mu);
  for (const auto& k : kept)
    if (k.handle == handle) {
      // A server mismatch, or an address with no server, gives nothing, so the headers never reach
      // another host.
      if (server.empty() || server != k.options.server) return std::nullopt;
      return k.options;
    }
  return std::nullopt;
}

}  // namespace tavrin::streamopts
