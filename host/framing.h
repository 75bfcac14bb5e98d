// The framing of an answer: its head as written on the wire, and the count
// that keeps its body within the length that head announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

// The current time as HTTP writes it: "Tue, 15 Dec 2026 20:25:28 GMT".
std::string httpDate();

// One answer's head and body framing, for both kinds of reply (reply.h).
// Header names are case-insensitive; the head writes them capitalised.
class Framer {
 public:
  void set(const std::string& name, const std::string& value);
  void remove(const std::string& name);

  // The status line and headers, framing ours: the length when it is a
  // plain number, else chunks on HTTP/1.1, or the connection's end on
  // HTTP/1.0 (keepAlive then turns false). HEAD answers and statuses
  // without a body get no framing at all.
  std::string head(int status, unsigned version, bool headRequest, bool& keepAlive);

  bool noBody() const { return noBody_; }
  bool hasLength() const { return hasLength_; }
  bool chunked() const { return chunked_; }
  // Of n body bytes, how many may go out: never past the announced length.
  // Those count as written.
  std::size_t admit(std::size_t n);
  // The body met its framing: a length is written whole.
  bool whole() const { return !hasLength_ || noBody_ || written_ == declared_; }

  // The next answer on the same connection.
  void reset();

 private:
  std::vector<std::pair<std::string, std::string>> fields_;  // names lower case, in the order set
  bool noBody_ = false, hasLength_ = false, chunked_ = false;
  std::uint64_t declared_ = 0, written_ = 0;
};

// A chunk's size line, "1a\r\n".
std::string chunkSize(std::size_t n);

}  // namespace tavrin
