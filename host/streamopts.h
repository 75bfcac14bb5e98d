// A stream's own request headers as its playlist gives them (user agent,
// referrer, cookies and other headers): which of them may be sent at all,
// and the short handles under which the page registers them for the relay.
//
// The page posts a stream's headers once and gets a handle; its relay
// addresses (/p, /hls) carry the handle, never the values, so that cookies
// stay out of the addresses the page and the log see. The headers go to the
// stream's own server only (scheme, host and port of the address they were
// registered for).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::streamopts {

struct Options {
  std::string server;               // serverOf the stream's address
  std::string userAgent;            // empty: the browser's own
  std::vector<std::string> lines;   // "Name: value", the user agent not among them
};

// Why a header may not go out with a stream's requests ("bad name",
// "bad value", "reserved"), or "" when it may. Reserved are the headers that
// frame or route the request or that the relay sets itself: Host,
// Content-Length, Transfer-Encoding, Connection, Upgrade, TE, Trailer,
// Expect, Keep-Alive, Range, Accept-Encoding, Proxy-*, and the like.
std::string refusal(std::string_view name, std::string_view value);

// Reads the page's registration, {"u": address, "h": [[name, value], ...]}.
// Refused headers are dropped with a log line naming the header (never its
// value); the first of a name wins. Nothing when the body is no such object
// or the address no web address.
std::optional<Options> parse(std::string_view body);

// Keeps options for the run of the process (the latest 64) and returns their
// handle, the same for the same options.
std::string keep(const Options& options);

// The options kept under handle when url is on their server; nothing
// otherwise.
std::optional<Options> forUrl(std::string_view handle, std::string_view url);

}  // namespace tavrin::streamopts
