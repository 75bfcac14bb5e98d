#include "target.h"

#include <uriparser/Uri.h>

#include <boost/asio/ip/address_v6.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "text.h"

namespace tavrin {

namespace {

std::atomic<int> served{0};

// An IPv4 address in any form the C resolver reads (inet_aton): one to four
// parts split by dots, each decimal, octal with a leading 0 or hexadecimal
// with 0x; the last part fills the bytes that are left.
std::optional<std::uint32_t> ipv4(std::string_view s) {
  std::uint64_t parts[4];
  int n = 0;
  std::size_t i = 0;
  for (;;) {
    if (n == 4 || i >= s.size()) return std::nullopt;
    int base = 10;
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

enum class Kind { Other, Loopback, Unspecified };

Kind classify(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);  // a fully qualified name
  if (host.empty()) return Kind::Other;
  std::string name = lower(host);
  // libcurl answers these names itself, without asking the resolver.
  if (name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0))
    return Kind::Loopback;
  if (auto v4 = ipv4(name)) {
    if ((*v4 >> 24) == 127) return Kind::Loopback;
    return *v4 == 0 ? Kind::Unspecified : Kind::Other;
  }
  if (name.find(':') == std::string::npos) return Kind::Other;
  boost::system::error_code ec;
  auto v6 = boost::asio::ip::make_address_v6(name, ec);
  if (ec) return Kind::Other;
  if (v6.is_loopback()) return Kind::Loopback;
  if (v6.is_unspecified()) return Kind::Unspecified;
  if (v6.is_v4_mapped()) {
    auto v4 = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint();
    if ((v4 >> 24) == 127) return Kind::Loopback;
    if (v4 == 0) return Kind::Unspecified;
  }
  return Kind::Other;
}

// Host text and port of an absolute URL; port -1 when it does not parse.
struct HostPort {
  std::string host;
  long port = -1;
};

HostPort hostPort(std::string_view url) {
  HostPort out;
  UriUriA uri;
  const char* err = nullptr;
  std::string text(url);
  if (uriParseSingleUriA(&uri, text.c_str(), &err) != URI_SUCCESS) return out;
  auto range = [](const UriTextRangeA& r) {
    return r.first ? std::string(r.first, r.afterLast) : std::string();
  };
  std::string scheme = lower(range(uri.scheme));
  out.host = range(uri.hostText);
  std::string port = range(uri.portText);
  uriFreeUriMembersA(&uri);
  if (port.empty()) {
    out.port = scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
    return out;
  }
  long p = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return HostPort{};
    p = p * 10 + (c - '0');
    if (p > 65535) return HostPort{};
  }
  out.port = p;
  return out;
}

}  // namespace

void setServedPort(int port) { served.store(port); }

int servedPort() { return served.load(); }

bool loopbackHost(std::string_view host) { return classify(host) == Kind::Loopback; }

bool ownAddress(std::string_view host, long port) {
  int own = served.load();
  return own > 0 && port == own && classify(host) != Kind::Other;
}

bool ownTarget(std::string_view url) {
  HostPort hp = hostPort(url);
  return hp.port >= 0 && ownAddress(hp.host, hp.port);
}

bool loopbackUrl(std::string_view url) {
  HostPort hp = hostPort(url);
  return hp.port >= 0 && loopbackHost(hp.host);
}

}  // namespace tavrin
