// The one outbound HTTP client of the process (libcurl). Every relay fetches
// through it; its connections are pooled and reused across relays.
//
// All transfers live on one curl multi handle that a single thread of its
// own drives: libcurl's connection cache is then only ever touched by that
// thread. A relay's thread talks to its transfer through a small locked
// buffer: the multi thread fills it, the relay drains it, and the transfer
// is paused while the buffer is full, so a slow browser never makes the
// host hold an endless stream in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::upstream {

// Why a request got no answer or its body broke off.
struct Failure {
  int code = 0;     // CURLcode
  int osErrno = 0;  // the system error behind it, 0 when none
  std::string text; // libcurl's detailed text, or its generic one
};

struct State;

// One GET in flight. Destroying it abandons the transfer: the multi thread
// removes it and closes its connection unless it can be reused.
class Fetch {
 public:
  enum class Wait { Ready, Failed, Gone };

  Fetch(const std::string& url, const std::string& userAgent, const std::string& range);
  ~Fetch();
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  // Blocks until the final answer's headers are in (Ready), the request
  // failed (Failed) or alive() turned false (Gone). alive is polled a few
  // times a second while nothing happens.
  Wait waitHead(const std::function<bool()>& alive);

  // After Ready: the final answer.
  int status() const;
  // Header names in lower case, values trimmed, in the order received.
  const std::vector<std::pair<std::string, std::string>>& headers() const;
  std::string header(const std::string& lowerName) const;  // first value, empty when none
  const std::string& finalUrl() const;  // after redirects
  bool decoded() const;  // libcurl decoded a compressed body: its length is unknown

  // Up to n bytes of the body. >0: bytes read; 0: the body ended; -1: it
  // broke off (failure() says why); -2: alive() turned false while waiting.
  long read(char* buf, std::size_t n, const std::function<bool()>& alive);

  // The same without a copy: up to n body bytes in place (results as for
  // read). They stay valid until consume(k) hands k of them back.
  long peek(const char** data, std::size_t n, const std::function<bool()>& alive);
  void consume(std::size_t k);

  Failure failure() const;

 private:
  bool hasMore() const;
  std::shared_ptr<State> s_;
};

}  // namespace tavrin::upstream
