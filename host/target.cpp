/*
 * Decides whether a URL or a peer address may be fetched, and why not. Host text is sorted into
 * loopback, unspecified, private or link-local, and other; IPv4 is read in every inet_aton
 * spelling so that odd spellings of a local address are still caught. Two pieces of state are
 * shared: the port the host serves on (atomic, 0 until set), against which loops are detected, and
 * a mutex-guarded list of the latest sixteen account servers, which are exempt from the
 * private-address refusal. refusedTarget and refusedPeer combine both; setServedPort and
 * allowServer must come first for either check to take effect.
 */
#include "target.h"

#include <uriparser/Uri.h>

#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "text.h"

namespace tavrin {

namespace {

// 0 means no port is served yet; ownAddress then reports nothing as the host's own.
std::atomic<int> served{0};

// An IPv4 address in any form the C resolver reads (inet_aton): one to four
// parts split by dots, each decimal, octal with a leading 0 or hexadecimal
// with 0x; the last part fills the bytes that are left.
std::optional<std::uint32_t> ipv4(std::string_view s) {
  std::uint64_t parts[4];
  int n = 0;
  std::size_t i = 0;
  for (;;) {
    // More than four parts, or an empty part after a dot, rejects the text.
    if (n == 4 || i >= s.size()) return std::nullopt;
    int base = 10;
    // A leading 0x means hexadecimal, any other leading 0 octal: "010" is 8, "08" is rejected and
    // "0x7f.1" is 127.0.0.1.
    if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      base = 16;
      i += 2;
    } else if (s[i] == '0') {
      base = 8;
    }
    std::uint64_t v = 0;
    std::size_t digits = 0;
    for (; i < s.size() && s[i] != '.'; ++i, ++digits) {
      int d = hexValue(s[i]);
      if (d < 0 || d >= base) return std::nullopt;
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
      // The running value is capped so that a long digit string cannot overflow before the range
      // checks below.
      if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    if (digits == 0 && base != 16) return std::nullopt;
    parts[n++] = v;
    if (i == s.size()) break;
    ++i;  // the dot
  }
  std::uint64_t addr = 0;
  for (int k = 0; k < n - 1; ++k) {
    if (parts[k] > 255) return std::nullopt;
    addr |= parts[k] << (8 * (3 - k));
  }
  std::uint64_t last = parts[n - 1];
  if (last > (0xFFFFFFFFu >> (8 * (n - 1)))) return std::nullopt;
  return static_cast<std::uint32_t>(addr | last);
}

enum class Kind { Other, Loopback, Unspecified, Local };

Kind classifyV4(std::uint32_t a) {
  if ((a >> 24) == 127) return Kind::Loopback;
  if (a == 0) return Kind::Unspecified;
  bool local = (a >> 24) == 0 ||                    // 0.0.0.0/8, "this network"
               (a >> 24) == 10 ||                   // 10.0.0.0/8
               (a >> 20) == ((172u << 4) | 1) ||    // 172.16.0.0/12
               (a >> 16) == ((192u << 8) | 168) ||  // 192.168.0.0/16
               (a >> 16) == ((169u << 8) | 254);    // 169.254.0.0/16, link-local
  return local ? Kind::Local : Kind::Other;
}

Kind classify(std::string_view host) {
  // Brackets are stripped first so that "[::1]" from a URL reads as an address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // An IPv6 zone ("fe80::1%eth0", "%25" in a URL) names an interface, not the address.
  if (host.find(':') != std::string_view::npos) host = host.substr(0, host.find('%'));
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);  // a fully qualified name
  if (host.empty()) return Kind::Other;
  std::string name = lower(host);
  // libcurl answers these names itself, without asking the resolver.
  if (name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0))
    return Kind::Loopback;
  if (auto v4 = ipv4(name)) return classifyV4(*v4);
  if (name.find(':') == std::string::npos) return Kind::Other;
  boost::system::error_code ec;
  auto v6 = boost::asio::ip::make_address_v6(name, ec);
  if (ec) return Kind::Other;
  if (v6.is_loopback()) return Kind::Loopback;
  if (v6.is_unspecified()) return Kind::Unspecified;
  if (v6.is_v4_mapped()) return classifyV4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint());
  auto bytes = v6.to_bytes();
  bool unique = (bytes[0] & 0xfe) == 0xfc;  // fc00::/7
  if (unique || v6.is_link_local() || v6.is_site_local()) return Kind::Local;
  return Kind::Other;
}

// Scheme (lower case), host text and port of an absolute URL; port -1
// when it does not parse.
struct HostPort {
  std::string scheme;
  std::string host;
  long port = -1;
  bool written = false;  // the port stands in the URL
};

HostPort hostPort(std::string_view url) {
  HostPort out;
  UriUriA uri;
  const char* err = nullptr;
  std::string text(url);
  // Any parse failure returns the default, port -1, which every caller treats as "no usable URL".
  if (uriParseSingleUriA(&uri, text.c_str(), &err) != URI_SUCCESS) return out;
  auto range = [](const UriTextRangeA& r) {
    return r.first ? std::string(r.first, r.afterLast) : std::string();
  };
  std::string scheme = lower(range(uri.scheme));
  out.scheme = scheme;
  out.host = range(uri.hostText);
  std::string port = range(uri.portText);
  uriFreeUriMembersA(&uri);
  if (port.empty()) {
    // Without a written port, http and https take 80 and 443; any other scheme gets -1.
    out.port = scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
    return out;
  }
  long p = 0;
  for (char c : port) {
    // A port that is not all digits or is above 65535 voids the whole result, scheme and host
    // included.
    if (c < '0' || c > '9') return HostPort{};
    p = p * 10 + (c - '0');
    if (p > 65535) return HostPort{};
  }
  out.port = p;
  out.written = true;
  return out;
}

// An account's server as it is compared: "scheme://host:port", the host
// in lower case without a closing dot; empty for what is no web address.
std::string serverKey(std::string_view url) {
  HostPort hp = hostPort(url);
  if (hp.port < 0 || hp.host.empty() || (hp.scheme != "http" && hp.scheme != "https")) return {};
  std::string host = lower(hp.host);
  if (host.back() == '.') host.pop_back();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";  // IPv6, as written in a URL
  return hp.scheme + "://" + host + ":" + std::to_string(hp.port);
}

constexpr std::size_t kServers = 16;
std::mutex serversMu;
std::deque<std::string> servers;  // the latest last

bool local(Kind k) { return k != Kind::Other; }

}  // namespace

void setServedPort(int port) { served.store(port); }

int servedPort() { return served.load(); }

bool loopbackHost(std::string_view host) { return classify(host) == Kind::Loopback; }

bool ownAddress(std::string_view host, long port) {
  int own = served.load();
  Kind k = classify(host);
  // Only loopback and unspecified hosts count as this host's own; a LAN address of this machine
  // does not.
  return own > 0 && port == own && (k == Kind::Loopback || k == Kind::Unspecified);
}

bool ownTarget(std::string_view url) {
  HostPort hp = hostPort(url);
  return hp.port >= 0 && ownAddress(hp.host, hp.port);
}

bool loopbackUrl(std::string_view url) {
  HostPort hp = hostPort(url);
  return hp.port >= 0 && loopbackHost(hp.host);
}

bool localHost(std::string_view host) { return local(classify(host)); }

std::string allowServer(std::string_view url) {
  std::string key = serverKey(url);
  if (key.empty()) return key;
  std::lock_guard<std::mutex> lock(serversMu);
  // A server already in the list moves to the back instead of being added twice; beyond sixteen,
  // the oldest is dropped.
  servers.erase(std::remove(servers.begin(), servers.end(), key), servers.end());
  servers.push_back(key);
  if (servers.size() > kServers) servers.pop_front();
  return key;
}

std::string serverOf(std::string_view url) { return serverKey(url); }

bool accountServer(std::string_view url) {
  std::string key = serverKey(url);
  if (key.empty()) return false;
  std::lock_guard<std::mutex> lock(serversMu);
  return std::find(servers.begin(), servers.end(), key) != servers.end();
}

std::string refusedTarget(std::string_view url) {
  // The loop check comes first, so even a listed account server is refused when it is this host's
  // own port.
  if (ownTarget(url)) return "loop";
  HostPort hp = hostPort(url);
  if (hp.port >= 0 && localHost(hp.host) && !accountServer(url)) return "private";
  return {};
}

// Here the address and port are checked as given, while the exemption for account servers still
// goes by the URL's server.
std::string refusedPeer(std::string_view url, std::string_view ip, long port) {
  if (ownAddress(ip, port)) return "loop";
  if (localHost(ip) && !accountServer(url)) return "private";
  return {};
}

long proxyPort(std::string_view proxy) {
  std::string text(proxy);
  // Proxy text without a scheme is read as http, so "proxy:3128" has port 3128.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  HostPort hp = hostPort(text);
  if (hp.host.empty()) return -1;
  if (hp.written) return hp.port;
  // With no written port, only an https proxy gets 443; every other scheme, http included, gets
  // 1080.
  return hp.scheme == "https" ? 443 : 1080;
}

}  // namespace tavrin
