// The one outbound HTTP client of the process (libcurl). Every relay fetches
// through it; its connections are pooled and reused across relays.
//
// The client owns libcurl's process-wide set-up, done once before its first
// handle.
//
// All transfers live on one curl multi handle in socket mode on the host's
// event loop (loop.h): libcurl's sockets and timers are Asio waits, and a
// transfer hands its answer to its Sink from libcurl's own callbacks, so the
// bytes go from libcurl's buffer to the browser's socket in one step. A
// Sink that cannot take a piece asks for a pause; the transfer then waits
// until resume(), and a slow browser never makes the host hold an endless
// stream in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::upstream {

// Why a request got no answer or its body broke off.
struct Failure {
  int code = 0;     // CURLcode
  int osErrno = 0;  // the system error behind it, 0 when none
  std::string text; // libcurl's detailed text, or its generic one
  // A redirect to another server that a stream's own headers must not
  // follow: the transfer stopped there, and this is where it pointed.
  std::string elsewhere = {};
};

// The final answer's head (after redirects).
struct Head {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case, values trimmed, in order
  std::string finalUrl;
  bool decoded = false;  // libcurl decodes a compressed body: its length is unknown
  std::string header(const std::string& lowerName) const;  // first value, empty when none
};

// What a transfer tells its owner, always on the loop thread. None of these
// may start or cancel a transfer; they return what the transfer does next.
class Sink {
 public:
  enum class Take { Taken, Pause, Stop };
  virtual ~Sink() = default;
  // The final answer's headers are in. False stops the transfer.
  virtual bool onHead(const Head& head) = 0;
  // A piece of the body. Pause: the same piece comes again after resume().
  // Stop: the transfer ends (onEnd follows with a failure).
  virtual Take onBody(const char* data, std::size_t n) = 0;
  // libcurl has done one round of work in which onBody ran: it hands a
  // read of up to 256 KiB over in pieces of 16 KiB, so pieces held back until now
  // leave in one write.
  virtual void onRound() {}
  // The transfer is over: failure is null when the body ended normally.
  // Before onHead, a failure means no answer came.
  virtual void onEnd(const Failure* failure) = 0;
};

struct State;

// One GET in flight, made and used on the loop thread. Destroying it
// abandons the transfer: it leaves the multi handle at once, and its
// connection is closed unless it can be reused.
class Fetch {
 public:
  // headers: more request header lines ("If-None-Match: ..."), for the
  // guide's conditional requests. With headersServer set they are a
  // stream's own (streamopts.h): redirects on that server keep them, and a
  // redirect to another server ends the transfer with Failure::elsewhere.
  Fetch(const std::string& url, const std::string& userAgent, const std::string& range,
        std::shared_ptr<Sink> sink, const std::vector<std::string>& headers = {},
        const std::string& headersServer = {});
  ~Fetch();
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  // Lets a paused transfer go on.
  void resume();

 private:
  std::shared_ptr<State> s_;
};

// A short blocking GET outside the loop, never through a proxy (start-up's
// look for a running copy): at most max bytes of the body, none when no
// answer came within limitMs.
std::optional<std::string> fetchShort(const std::string& url, std::size_t max, long limitMs);

}  // namespace tavrin::upstream
