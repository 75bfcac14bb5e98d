// The host's one event loop: every relay, the outbound client's sockets and
// timers, and the browser connections between their requests run on it,
// on a thread of its own. Nothing on the relay data path crosses threads.
#pragma once

#include <utility>  // before Asio: its C++20 parts need std::exchange

#include <boost/asio/io_context.hpp>

namespace tavrin {

// The loop, started on first use; it runs as long as the process.
boost::asio::io_context& loop();

}  // namespace tavrin
