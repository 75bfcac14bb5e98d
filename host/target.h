// Which addresses the relay may fetch: never the host's own listening
// address, however it is spelled; no address on this machine or the local
// network unless it is the signed-in account's server; and which names
// count as loopback.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The port this process serves on; 0 until the listener is open.
void setServedPort(int port);
int servedPort();

// A host as it stands in a URL or as a connected peer's address (IPv6
// with or without brackets) that reaches this machine's loopback:
// "localhost" and "*.localhost" in any case, 127.0.0.0/8 in every form
// the resolver reads as IPv4 (127.1, 2130706433, 0x7f.1, 0177.0.0.1),
// ::1, and IPv4 loopback mapped into IPv6.
bool loopbackHost(std::string_view host);

// host:port names the host's own listener: a loopback host, or the
// unspecified address (0.0.0.0, "0", ::), which Linux connects to the
// local machine, on the served port.
bool ownAddress(std::string_view host, long port);

// The absolute URL's host and port (the scheme's default when none is
// written) name the host's own listener. False for what does not parse.
bool ownTarget(std::string_view url);

// The absolute URL's host is a loopback host (see loopbackHost).
bool loopbackUrl(std::string_view url);

// A host as in loopbackHost that is no address of the Internet: loopback,
// the unspecified address and 0.0.0.0/8, link-local (169.254.0.0/16,
// fe80::/10), private (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16,
// fc00::/7, fec0::/10), also mapped into IPv6, in every form the resolver
// reads. Names other than the localhost ones are judged once resolved.
bool localHost(std::string_view host);

// The servers of the accounts the page has signed in with, by scheme, host
// (as written, any case) and port (the scheme's default when none is
// written). The relay reaches local addresses on these only, so a home
// server on the network keeps working while a playlist or a redirect
// cannot send requests to the other services of the machine or the
// network. Remembered for the run of the process, the latest 16.
// allowServer returns the server as compared ("http://host:port"), empty
// when url is no http or https address with a host.
std::string allowServer(std::string_view url);
bool accountServer(std::string_view url);

// The server of an http or https URL as allowServer compares it
// ("scheme://host:port"), empty for what is no web address.
std::string serverOf(std::string_view url);

// Why the relay must not fetch url, or "" when it may: "loop" for the host's
// own listener, "private" for a local host (localHost) that is not on an
// account's server.
std::string refusedTarget(std::string_view url);

// The same for a hop to url that has connected to the peer ip:port (names
// are judged here, once the resolver has made them addresses).
std::string refusedPeer(std::string_view url, std::string_view ip, long port);

// The port a proxy address (as HTTP_PROXY holds it, scheme optional)
// connects to: the written one, else 443 for https and 1080 otherwise, as
// libcurl does; -1 when it does not parse.
long proxyPort(std::string_view proxy);

}  // namespace tavrin
