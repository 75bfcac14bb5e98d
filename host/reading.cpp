/*
 * Reads one request at a time from a browser connection with Beast. readHeader parses the header
 * under a size and time limit, and takeHeader sorts the outcome and copies the header into a
 * Request. readBody then reads the body through the same parser into CappedBody's string. The
 * parser and the read-ahead buffer carry over between the two calls, so readBody must follow a
 * Ready header.
 */
#include "reading.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>

#include "log.h"
#include "settings.h"
#include "text.h"

namespace tavrin {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

constexpr std::size_t kBodyLimit = 200000;  // the largest body a route reads (/log)
// Long relay addresses fit easily; a page of header costs memory per
// connection, so far less than a megabyte.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

bool isParseError(const beast::error_code& ec) {
  // Beast's HTTP parse errors share this category, and so do end_of_stream, partial_message and
  // the limit errors, so callers handle those first.
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

}  // namespace

template <class ConstBufferSequence>
std::size_t CappedBody::reader::put(const ConstBufferSequence& buffers, beast::error_code& ec) {
  ec = {};
  std::size_t n = 0;
  for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
    net::const_buffer b = *it;
    // body never grows past kBodyLimit, so room cannot underflow. With 199990 bytes held and a
    // 30-byte buffer, take is 10 and the read ends with body_limit.
    std::size_t room = kBodyLimit - body.size();
    std::size_t take = std::min(room, b.size());
    body.append(static_cast<const char*>(b.data()), take);
    // The dropped bytes are counted as consumed too.
    n += b.size();
    if (take < b.size()) {
      ec = http::error::body_limit;
      return n;
    }
  }
  return n;
}

void RequestReader::readHeader(beast::tcp_stream& stream, std::function<void(Header)> done) {
  // Each request gets a fresh parser, since one parser reads one message.
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  // CappedBody keeps its own limit. (boost::none would compare as smaller
  // than any length in this Beast version, so the widest value stands in.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  stream.expires_after(std::chrono::milliseconds(settings().headerTimeoutMs));
  http::async_read_header(stream, buffer_, *parser_,
                          [this, &stream, done = std::move(done)](beast::error_code ec, std::size_t) {
                            // The timer is released whatever the outcome.
                            stream.expires_never();
                            done(takeHeader(ec));
                          });
}

RequestReader::Header RequestReader::takeHeader(beast::error_code ec) {
  if (ec == http::error::header_limit) return Header::TooLarge;
  if (ec) {
    // These two are in the HTTP category but mean the browser stopped mid-header, so they count as
    // Gone rather than Bad.
    bool bad = isParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message;
    return bad ? Header::Bad : Header::Gone;
  }
  auto& msg = parser_->get();
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  // For "/a%20b?x=1" the path is "/a b" and the query is "x=1". The query stays undecoded.
  std::size_t q = req.target.find('?');
  std::string rawPath = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  auto path = percentDecode(rawPath, false);
  if (!path) return Header::Bad;
  req.path = std::move(*path);
  // Names are lowercased, and repeated fields are all kept in order.
  for (const auto& field : msg) req.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
  req.arrived = nowMs();
  request_ = std::move(req);
  version_ = msg.version();
  keepAlive_ = msg.keep_alive();
  return Header::Ready;
}

void RequestReader::readBody(beast::tcp_stream& stream, std::function<void(Body)> done) {
  // A request with no body is already done after its header.
  if (parser_->is_done()) {
    done(Body::Whole);
    return;
  }
  auto read = [this, &stream, done = std::move(done)]() mutable {
    http::async_read(stream, buffer_, *parser_, [this, &stream, done = std::move(done)](beast::error_code ec, std::size_t) {
      stream.expires_never();
      request_.body = std::move(parser_->get().body());
      request_.bodyCut = ec == http::error::body_limit;
      // The order matters: body_limit is tested first, so a cut body reads as Cut rather than as a
      // parse error.
      Body got = !ec ? Body::Whole
                 : request_.bodyCut ? Body::Cut
                 : ec == beast::error::timeout ? Body::Gone
                 : isParseError(ec) || ec == net::error::eof ? Body::Short
                 : Body::Gone;
      // An unfinished body leaves unread bytes on the stream, so the connection cannot carry
      // another request.
      if (got != Body::Whole) keepAlive_ = false;
      done(got);
    });
  };
  // One time limit for the whole body, from its first byte on, as for a header.
  stream.expires_after(std::chrono::milliseconds(settings().headerTimeoutMs));
  if (!beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
    read();
    return;
  }
  static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  // The write's error is ignored, and the read still runs.
  net::async_write(stream, net::buffer(kContinue),
                   [read = std::move(read)](beast::error_code, std::size_t) mutable { read(); });
}

}  // namespace tavrin
