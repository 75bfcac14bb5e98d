// Reading one request from a browser connection: its header and its body,
// each within a size limit and a time limit, on the event loop.
#pragma once

#include <utility>  // before Asio: its C++20 parts need std::exchange

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "reply.h"

namespace tavrin {

// A request body kept up to its limit; more ends the reading with
// body_limit, and the connection is closed after the reply.
struct CappedBody {
  using value_type = std::string;
  struct reader {
    value_type& body;
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& b) : body(b) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec);
    void finish(boost::beast::error_code& ec) { ec = {}; }
  };
};

// The reader of one connection's requests, one at a time. It owns the
// bytes read ahead, which may hold the next request.
class RequestReader {
 public:
  enum class Header {
    Ready,     // request() has it
    TooLarge,  // past the header limit: 431
    Bad,       // not HTTP, or a path that does not decode: 400
    Gone,      // closed, timed out or cut before a header was whole
  };
  enum class Body {
    Whole,  // the body came whole (or there was none)
    Cut,    // longer than the limit: what fits was kept, the rest is unread
    Short,  // the browser ended it early: what came is kept
    Gone,   // the time limit passed, or the connection failed
  };

  // Bytes of a next request are already here.
  bool pending() const { return buffer_.size() > 0; }

  // Reads the next request's header within the header time; done runs on
  // the loop. The stream's timer belongs to the reader while it reads.
  void readHeader(boost::beast::tcp_stream& stream, std::function<void(Header)> done);
  // The request whose header was read; its body comes with readBody.
  Request& request() { return request_; }
  unsigned version() const { return version_; }
  bool keepAlive() const { return keepAlive_; }

  // Reads the body into request().body within the same time limit as a
  // header: a body that stalls holds no thread, and the connection is not
  // counted busy meanwhile, so it can be closed to make room. A browser
  // that asked to hear "100 Continue" first hears it.
  void readBody(boost::beast::tcp_stream& stream, std::function<void(Body)> done);

 private:
  Header takeHeader(boost::beast::error_code ec);

  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<CappedBody>> parser_;
  Request request_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
};

}  // namespace tavrin
