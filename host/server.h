// The loopback HTTP/1.1 server: port selection, hand-over to a running
// copy, the capped table of browser connections, and each connection on
// the event loop as the StreamReply its relays write to.
#pragma once

#include <cstdint>

namespace tavrin {

// The port loop and the server; never returns (ends the process).
[[noreturn]] void start(std::int64_t firstPort);

// Whether a copy of this program answers /ping on the port.
bool probeIsCopy(std::int64_t port);

}  // namespace tavrin
