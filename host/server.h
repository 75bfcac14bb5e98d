// The loopback HTTP/1.1 server: port selection, hand-over to a running
// copy, and one thread per connection that feeds the router.
#pragma once

#include <cstdint>

namespace tavrin {

// The port loop and the server; never returns (ends the process).
[[noreturn]] void start(std::int64_t firstPort);

// Whether a copy of this program answers /ping on the port.
bool probeIsCopy(std::int64_t port);

}  // namespace tavrin
