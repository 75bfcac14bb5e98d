// The one handler of the loopback server: routes each request by its path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reply.h"
#include "target.h"
#include "text.h"

namespace tavrin {

// Whether a request goes to the relay: /p, /hls or /film (film.h), and allowed to reach it
// (hostAllowed, siteAllowed). Relays run on the event loop (startRelay);
// every other request goes to handle.
bool isRelay(const Request& req);

// Starts the relay for one request, on the loop thread. It counts in
// openStreams until it has ended; lastActivity is set at both ends.
void startRelay(std::shared_ptr<StreamReply> reply, const Request& req);

// Routes one request that is not a relay (called on a thread of its own).
void handle(Reply& reply, const Request& req);

// Serves one built-in application file by its path relative to app/.
void serveFile(Reply& reply, const std::string& rel);

// A relative file path the file route accepts: valid UTF-8, and "." or
// elements split by single slashes, none empty, "." or "..".
bool validFilePath(std::string_view rel);

// The content type for a file name by its lower-cased extension.
std::string contentTypeFor(std::string_view name);

// The first value of a query parameter, decoded as a form value; pairs that
// do not decode are skipped. Empty when there is none.
std::string queryValue(std::string_view query, std::string_view name);

// Whether a request may reach the host at all (Host names this loopback
// server), and whether it may use the routes with effects (not marked as
// coming from another site).
bool hostAllowed(const Request& req, int port);
bool siteAllowed(const Request& req);
// Whether a /bye may end the host: not marked as a frame's or another
// page's load, nor as an address the viewer typed.
bool farewellAllowed(const Request& req);

}  // namespace tavrin
