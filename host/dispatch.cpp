#include "dispatch.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <array>
#include <string>
#include <thread>

#include "framing.h"
#include "router.h"

namespace tavrin {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// One reply written straight to the connection's socket: every write goes
// out at once, so a relayed chunk never waits in a buffer of ours.
class ConnectionReply final : public Reply {
 public:
  ConnectionReply(tcp::socket& socket, const Asked& asked) : socket_(socket), asked_(asked) {}

  void setHeader(const std::string& name, const std::string& value) override { frame_.set(name, value); }
  void removeHeader(const std::string& name) override { frame_.remove(name); }

  bool sendHead(int status) override {
    if (headSent_) return !failed_;
    headSent_ = true;
    pendingHead_ = frame_.head(status, asked_.version, asked_.headRequest, asked_.keepAlive);
    // A body of known length follows at once: the head goes out with its
    // first piece, in one packet for small replies. Chunked bodies may
    // wait for upstream, so their head leaves now.
    if (!frame_.hasLength() || frame_.noBody()) return flushHead();
    return true;
  }

  bool write(const char* data, std::size_t n) override {
    if (!headSent_) sendHead(200);
    if (failed_ || aborted_) return false;
    if (frame_.noBody() || n == 0) return true;
    std::size_t fits = frame_.admit(n);
    boost::system::error_code ec;
    if (frame_.chunked()) {
      net::write(socket_, boost::beast::http::make_chunk(net::buffer(data, fits)), ec);
    } else if (fits > 0) {
      std::array<net::const_buffer, 2> pieces{net::buffer(pendingHead_), net::buffer(data, fits)};
      net::write(socket_, pieces, ec);
      pendingHead_.clear();
    }
    if (ec) {
      failed_ = true;
      return false;
    }
    return fits == n;
  }

  void abort() override { aborted_ = true; }

  // Completes the reply after the handler. True when the connection may
  // carry another request.
  bool finish() {
    if (!headSent_) {
      setHeader("content-length", "0");
      sendHead(200);
    }
    if (aborted_) return false;
    if (!flushHead()) return false;
    if (frame_.chunked()) {
      boost::system::error_code ec;
      net::write(socket_, boost::beast::http::make_chunk_last(), ec);
      if (ec) return false;
    }
    return frame_.whole() && asked_.keepAlive;
  }

 private:
  // Sends a head that is still held back.
  bool flushHead() {
    if (failed_) return false;
    if (pendingHead_.empty()) return true;
    boost::system::error_code ec;
    net::write(socket_, net::buffer(pendingHead_), ec);
    pendingHead_.clear();
    if (ec) failed_ = true;
    return !failed_;
  }

  tcp::socket& socket_;
  Asked asked_;
  Framer frame_;
  std::string pendingHead_;
  bool headSent_ = false, failed_ = false, aborted_ = false;
};

void answerOnThread(const Request& req, const Asked& asked, tcp::socket& socket,
                    const std::function<void(bool)>& back) {
  boost::system::error_code ec;
  socket.non_blocking(false, ec);
  ConnectionReply reply(socket, asked);
  try {
    handle(reply, req);
  } catch (...) {
    reply.abort();  // a handler failure ends this connection only
  }
  bool again = reply.finish();
  socket.non_blocking(true, ec);
  net::post(socket.get_executor(), [back, again] { back(again); });
}

}  // namespace

bool dispatch(const Request& req, const Asked& asked, std::shared_ptr<StreamReply> loopReply, tcp::socket& socket,
              std::function<void(bool again)> back) {
  if (isRelay(req)) {
    startRelay(std::move(loopReply), req);
    return true;
  }
  try {
    std::thread([req, asked, &socket, back = std::move(back), keep = std::move(loopReply)] {
      answerOnThread(req, asked, socket, back);
    }).detach();
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace tavrin
