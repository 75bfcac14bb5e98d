// The seam between the loopback server and the handlers that answer on it
// (router, relay). dispatch.cpp implements Reply over one connection, for
// the router's thread; server.cpp implements StreamReply, for the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

struct Request {
  std::string method;  // exactly as sent ("GET", "POST", ...)
  std::string target;  // raw request target, e.g. "/p?u=http%3A%2F%2F..."
  std::string path;    // percent-decoded path, without the query
  std::string query;   // raw query text after '?', empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  std::string body;        // the request body, at most the reader's limit (reading.cpp)
  bool bodyCut = false;    // the body was longer than the limit
  // nowMs() when its header was read: taken on the loop, so requests keep
  // the order in which they came, whichever thread handles them later.
  std::int64_t arrived = 0;

  // First value of a header, empty when missing. name must be lower-case.
  std::string header(std::string_view name) const {
    for (const auto& h : headers)
      if (h.first == name) return h.second;
    return {};
  }
};

// One answer on one connection. Header names are case-insensitive; the
// server writes them capitalised. With "content-length" set the body is
// framed by length, otherwise it is sent chunked.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void setHeader(const std::string& name, const std::string& value) = 0;
  virtual void removeHeader(const std::string& name) = 0;
  // Sends the status line and headers. False when the browser has gone.
  virtual bool sendHead(int status) = 0;
  // Writes one piece of the body and flushes it at once. False when the
  // browser has gone (the caller stops writing).
  virtual bool write(const char* data, std::size_t n) = 0;
  // The body ended early (upstream broke off): the server closes the
  // connection without completing the framing, so the browser sees a
  // short body rather than a complete one.
  virtual void abort() = 0;
};

// One answer written from the event loop: no call blocks. The relay uses it;
// the server implements it over one connection. Header names as for Reply.
class StreamReply {
 public:
  enum class Put {
    Sent,    // the socket took everything
    Queued,  // the socket was full: the rest was copied and leaves in the
             // background; ready runs on the loop once it has
    Gone,    // the browser has gone
  };
  virtual ~StreamReply() = default;
  virtual void setHeader(const std::string& name, const std::string& value) = 0;
  virtual void removeHeader(const std::string& name) = 0;
  // The status line and headers. They leave with the first body piece when
  // a length frames the body, at once otherwise.
  virtual Put head(int status, std::function<void()> ready) = 0;
  // A HEAD request or a status without a body: the head is all there is.
  virtual bool bodyless() const = 0;
  // One body piece, flushed at once.
  virtual Put put(const char* data, std::size_t n, std::function<void()> ready) = 0;
  // One body piece copied and held back, so that pieces that come together
  // leave in one write at flush (or once 256 KiB are held).
  virtual Put hold(const char* data, std::size_t n, std::function<void()> ready) = 0;
  virtual Put flush(std::function<void()> ready) = 0;
  // True while the browser still holds the connection open. Cheap.
  virtual bool alive() = 0;
  // gone runs once should the browser close the connection before end.
  virtual void watch(std::function<void()> gone) = 0;
  // Ends the answer. Complete: the framing is finished once the queued
  // bytes have left, and the connection carries the next request. Not
  // complete (upstream broke off, the browser went): the connection is
  // closed, so a short body is never taken for a whole one.
  virtual void end(bool complete) = 0;
  // Buffers that live as long as the connection, reused by its requests.
  virtual std::string& buffer(int which) = 0;
};

// A small complete reply: content type (default "text/plain; charset=utf-8"),
// "cache-control: no-store", the body framed by length.
inline void send(Reply& r, int status, const std::string& body, const std::string& contentType = {}) {
  r.setHeader("content-type", contentType.empty() ? "text/plain; charset=utf-8" : contentType);
  r.setHeader("cache-control", "no-store");
  r.setHeader("content-length", std::to_string(body.size()));
  if (r.sendHead(status) && !body.empty()) r.write(body.data(), body.size());
}

// The same on the loop; it also ends the answer.
inline void send(StreamReply& r, int status, const std::string& body, const std::string& contentType = {}) {
  r.setHeader("content-type", contentType.empty() ? "text/plain; charset=utf-8" : contentType);
  r.setHeader("cache-control", "no-store");
  r.setHeader("content-length", std::to_string(body.size()));
  if (r.head(status, [] {}) != StreamReply::Put::Gone && !body.empty()) r.put(body.data(), body.size(), [] {});
  r.end(true);
}

}  // namespace tavrin
