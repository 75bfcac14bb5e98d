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
          // One handler's failure (out of memory, say) must not stop every
          // other relay: it is logged and the loop goes on.
          logLine(std::string("loop: ") + e.what());
        }
      }
    }).detach();
    return c;
  }();
  return *io;
}

}  // namespace tavrin
