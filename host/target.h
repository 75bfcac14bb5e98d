// Which addresses the relay may fetch: never the host's own listening
// address, however it is spelled, and which names count as loopback.
#pragma once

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

}  // namespace tavrin
