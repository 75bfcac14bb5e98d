// Where a complete request is answered: a relay on the event loop, any
// other request on a thread of its own with a blocking reply.
#pragma once

#include <utility>  // before Asio: its C++20 parts need std::exchange

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>

#include "reply.h"

namespace tavrin {

// How the answer is framed: as the request asked.
struct Asked {
  bool headRequest = false;
  unsigned version = 11;
  bool keepAlive = true;
};

// Answers req. A relay runs on the loop through loopReply, which ends it;
// anything else gets a thread that answers through a Reply over socket
// (blocking writes, as simple as a file or a log line needs), then back runs
// on the loop with whether the connection may carry another request. False
// when no thread could be had: nothing was answered.
bool dispatch(const Request& req, const Asked& asked, std::shared_ptr<StreamReply> loopReply,
              boost::asio::ip::tcp::socket& socket, std::function<void(bool again)> back);

}  // namespace tavrin
