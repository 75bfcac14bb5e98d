#include "loop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

#include "log.h"

namespace tavrin {

boost::asio::io_context& loop() {
  static boost::asio::io_context* io = [] {
    auto* c = new boost::asio::io_context(1);  // never destroyed: relays may run until exit
    std::thread([c] {
      auto work = boost::asio::make_work_guard(*c);
      for (;;) {
        try {
          c->run();
          return;
        } catch (const std::exception& e) {
          // The last resort: the units catch in their own handlers and end
          // what failed (a relay, a connection, a transfer). Should a
          // failure get here all the same, the handler's captures are gone
          // with it, and what they held gives itself back (a connection its
          // place in the table); the loop goes on for every other relay.
          logLine(std::string("loop: ") + e.what());
        } catch (...) {
          logLine("loop: unknown failure");
        }
      }
    }).detach();
    return c;
  }();
  return *io;
}

}  // namespace tavrin
