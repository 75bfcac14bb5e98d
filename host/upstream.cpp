#include "upstream.h"

#include <curl/curl.h>

#include "loop.h"

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>

#include "playlist.h"
#include "settings.h"
#include "sys.h"
#include "target.h"
#include "text.h"

namespace tavrin::upstream {

using Clock = std::chrono::steady_clock;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kHeaderBytes = 256 * 1024;  // most header bytes one answer may bring
// libcurl's read buffer. Each read costs a receive and a poll (libcurl asks
// the socket whether more is waiting), and its pieces leave in one write:
// 256 KiB a read takes a fast body in a quarter of the system calls of 64
// KiB, and a channel's piece of 64 KiB plus its chunk framing in one read
// instead of two. Its pages are touched only as far as reads fill them.
constexpr long kReadSize = 256 * 1024;
constexpr std::size_t kIdlePerHost = 8;
constexpr long kIdleTotal = 64;
constexpr auto kTimerTick = std::chrono::milliseconds(100);  // how often the clocks of ours are checked

std::string trim(const char* p, std::size_t n) {
  std::size_t b = 0, e = n;
  while (b < e && (p[b] == ' ' || p[b] == '\t')) ++b;
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == '\t' || p[e - 1] == '\r' || p[e - 1] == '\n')) --e;
  return std::string(p + b, e - b);
}

// A socket libcurl uses, as an Asio socket on the loop so that its waits
// are the loop's. Sockets libcurl made itself (a resolver's wake-up pair)
// are borrowed: watched, but never closed by us.
struct Watched {
  explicit Watched(net::io_context& io) : sock(io) {}
  tcp::socket sock;
  int what = 0;  // CURL_POLL_* that libcurl asks for
  bool reading = false, writing = false, erring = false;  // a wait is armed
  bool ours = true;
  bool gone = false;
};

}  // namespace

std::string Head::header(const std::string& lowerName) const {
  for (const auto& h : headers)
    if (h.first == lowerName) return h.second;
  return {};
}

struct State : std::enable_shared_from_this<State> {
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  bool askedGzip = false;
  std::shared_ptr<Sink> sink;  // null once the owner let go
  bool inCallback = false;
  bool inRound = false;  // its sink took body bytes in this round

  Head head;
  bool headReady = false;
  int blockStatus = 0;
  std::size_t blockBytes = 0;
  std::vector<std::pair<std::string, std::string>> block;
  bool requestSent = false;     // the current hop's request has gone out
  Clock::time_point sentAt;
  std::string localKey, peerKey;  // the connection the current hop uses
  bool tlsTiming = false;
  Clock::time_point tlsSince;
  std::vector<curl_socket_t> connecting;  // sockets the current hop is connecting
  std::string refused;  // why a hop was refused ("loop", "private"); empty when none
  long proxyPort = -1;  // the proxy's port when the transfer goes through one
  const char* thrown = nullptr;  // a callback of ours failed: why, for the failure
  std::string fault;  // the fault a test asked this transfer to meet
  std::string headersServer;  // the only server a stream's own headers go to
  std::string elsewhere;      // a redirect off that server, where the transfer stopped
};

namespace {

// libcurl's process-wide set-up, once, before any handle of it exists.
void globalInit() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// The fault a test asked a transfer to meet: with settings().testFaults on,
// an address carrying "tavrin-fault=<name>" names it; nothing otherwise.
std::string faultOf(const std::string& url) {
  if (!settings().testFaults) return {};
  std::size_t at = url.find("tavrin-fault=");
  if (at == std::string::npos) return {};
  std::size_t from = at + 13;
  return url.substr(from, url.find_first_of("&#", from) - from);
}

// What a failed callback of ours leaves for the transfer's failure.
const char* failureWord(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (...) {
    return "internal error";
  }
}

// What libcurl calls for our callback F: F, and should it fail, the value
// refused instead. No exception may pass through libcurl's C frames: it
// would leave the multi handle in the middle of its work, and every later
// transfer stuck. A failure in a transfer's own callbacks (its State is
// argument number state) fails that transfer only, and finish names why;
// one in the multi handle's fails the transfers libcurl says it fails. The
// loop and every other transfer go on.
template <auto F, auto refused, int state = -1>
struct Shielded;

template <class R, class... A, R (*F)(A...), auto refused, int state>
struct Shielded<F, refused, state> {
  static R call(A... a) {
    try {
      return F(a...);
    } catch (...) {
      if constexpr (state >= 0) {
        auto* s = static_cast<State*>(std::get<state>(std::tie(a...)));
        s->inCallback = false;
        s->thrown = failureWord(std::current_exception());
      }
      return static_cast<R>(refused);
    }
  }
};

class Client {
 public:
  Client() : timer_(loop()), tick_(loop()) {
    globalInit();
    const Settings& set = settings();
    headerWait_ = std::chrono::milliseconds(set.answerWaitMs);
    tlsWait_ = std::chrono::milliseconds(set.tlsWaitMs);
    idleLife_ = std::chrono::milliseconds(set.idleConnectionMs);
    httpProxy_ = set.httpProxy;
    httpsProxy_ = set.httpsProxy;
    const std::string& no = set.noProxy;
    noProxyAll_ = no == "*";
    // Loopback never goes through a proxy, whatever the environment says.
    noProxy_ = (no.empty() || noProxyAll_ ? std::string() : no + ",") + "localhost,127.0.0.0/8,::1";
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleTotal);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, (&Shielded<&Client::onSocket, -1>::call));
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, (&Shielded<&Client::onTimer, -1>::call));
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  void add(const std::shared_ptr<State>& s, const std::string& url, const std::string& ua, const std::string& range,
           const std::vector<std::string>& headers, const std::string& headersServer);
  void cancel(const std::shared_ptr<State>& s);
  void resume(const std::shared_ptr<State>& s);

 private:
  struct Idle {
    std::string localKey, peerKey;
    Clock::time_point since;
  };

  static int onSocket(CURL* e, curl_socket_t fd, int what, void* ud, void* sp);
  static int onTimer(CURLM* m, long ms, void* ud);
  static size_t onHeader(char* p, size_t size, size_t n, void* ud);
  static size_t onWrite(char* p, size_t size, size_t n, void* ud);
  static int onPrereq(void* ud, char* peerIp, char* localIp, int peerPort, int localPort);
  static int onCloseSocket(void* ud, curl_socket_t fd);
  static curl_socket_t onOpenSocket(void* ud, curlsocktype purpose, curl_sockaddr* addr);

  void arm(curl_socket_t fd, const std::shared_ptr<Watched>& w);
  void watchFor(curl_socket_t fd, const std::shared_ptr<Watched>& w, bool Watched::*armed,
                tcp::socket::wait_type type, int wish, int event);
  void act(curl_socket_t fd, int events);
  void collect();
  void endRound();
  void start(const std::shared_ptr<State>& s, const std::string& url, const std::string& ua,
             const std::string& range, const std::vector<std::string>& headers);
  void finish(State& s, CURLcode code);
  void failLater(const std::shared_ptr<State>& s, const char* why);
  void forgetSockets(State& s);
  void drop(State& s);
  void release(State& s, bool pooled);
  void markBusy(State& s, const std::string& localKey, const std::string& peerKey);
  void startTicking();
  void checkTimers(Clock::time_point now);
  void pruneIdle(Clock::time_point now);
  void closeIdle(curl_socket_t fd);

  CURLM* multi_ = nullptr;
  std::vector<std::shared_ptr<State>> round_;  // transfers whose sinks took bytes in this round
  net::steady_timer timer_;  // libcurl's own timeouts
  bool soon_ = false;        // libcurl's "at once" is posted
  net::steady_timer tick_;   // the header and handshake limits, the idle connections
  bool ticking_ = false, tickFast_ = false;
  std::unordered_map<CURL*, std::shared_ptr<State>> running_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watched>> sockets_;
  std::map<std::string, int> busy_;      // connection (local address) -> transfers on it
  std::map<curl_socket_t, Idle> idle_;   // pooled connections nobody uses
  std::map<curl_socket_t, State*> connecting_;  // sockets still being connected, by transfer
  std::chrono::milliseconds headerWait_{90000}, tlsWait_{20000}, idleLife_{90000};
  std::string httpProxy_, httpsProxy_, noProxy_;
  bool noProxyAll_ = false;
};

Client& client() {
  static Client* c = new Client();  // never destroyed: relays may run until exit
  return *c;
}

// libcurl says which sockets to watch for what; each wish becomes one Asio
// wait, armed again after libcurl has acted on it while it still applies.
int Client::onSocket(CURL*, curl_socket_t fd, int what, void* ud, void*) {
  auto& c = *static_cast<Client*>(ud);
  auto it = c.sockets_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it == c.sockets_.end()) return 0;
    auto w = it->second;
    w->what = 0;
    boost::system::error_code ec;
    if (!w->ours) {
      w->gone = true;
      w->sock.release(ec);
      c.sockets_.erase(it);
    } else {
      w->sock.cancel(ec);
    }
    return 0;
  }
  if (it == c.sockets_.end()) {
    auto w = std::make_shared<Watched>(loop());
    boost::system::error_code ec;
    w->sock.assign(tcp::v4(), fd, ec);
    if (ec) return 0;
    w->ours = false;
    it = c.sockets_.emplace(fd, w).first;
  }
  it->second->what = what;
  c.arm(fd, it->second);
  return 0;
}

void Client::arm(curl_socket_t fd, const std::shared_ptr<Watched>& w) {
  if (w->gone) return;
  watchFor(fd, w, &Watched::reading, tcp::socket::wait_read, CURL_POLL_IN, CURL_CSELECT_IN);
  watchFor(fd, w, &Watched::writing, tcp::socket::wait_write, CURL_POLL_OUT, CURL_CSELECT_OUT);
  // Without this a refused connect would wait out the connect limit and be
  // reported as a time-out where the platform never signals it as writable.
  if (sys::connectFailsAsError())
    watchFor(fd, w, &Watched::erring, tcp::socket::wait_error, CURL_POLL_OUT, CURL_CSELECT_ERR);
}

// One wait for what libcurl wishes (wish), unless one is armed already;
// libcurl hears of it as event.
void Client::watchFor(curl_socket_t fd, const std::shared_ptr<Watched>& w, bool Watched::*armed,
                      tcp::socket::wait_type type, int wish, int event) {
  if (!(w->what & wish) || (*w).*armed) return;
  (*w).*armed = true;
  w->sock.async_wait(type, [this, fd, w, armed, wish, event](const boost::system::error_code& ec) {
    (*w).*armed = false;
    if (w->gone) return;
    if (!ec && (w->what & wish)) act(fd, event);
    arm(fd, w);
  });
}

int Client::onTimer(CURLM*, long ms, void* ud) {
  auto& c = *static_cast<Client*>(ud);
  if (ms < 0) {
    c.timer_.cancel();
    return 0;
  }
  if (ms == 0) {
    // "At once" comes after every new transfer and every full read: a
    // handler posted to the loop, without a clock to set and wait for.
    c.timer_.cancel();
    if (!c.soon_) {
      c.soon_ = true;
      net::post(loop(), [&c] {
        c.soon_ = false;
        c.act(CURL_SOCKET_TIMEOUT, 0);
      });
    }
    return 0;
  }
  c.timer_.expires_after(std::chrono::milliseconds(ms));
  c.timer_.async_wait([&c](const boost::system::error_code& ec) {
    if (!ec) c.act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void Client::act(curl_socket_t fd, int events) {
  int still = 0;
  curl_multi_socket_action(multi_, fd, events, &still);
  collect();
  endRound();
}

void Client::endRound() {
  std::vector<std::shared_ptr<State>> round;
  round.swap(round_);
  for (auto& s : round) {
    s->inRound = false;
    if (auto sink = s->sink) sink->onRound();
  }
}

// Transfers that libcurl has finished.
void Client::collect() {
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    auto it = running_.find(m->easy_handle);
    if (it != running_.end()) finish(*it->second, m->data.result);
  }
}

// Why a redirect's target is refused (target.h); checked again on the
// connected address before each request goes out, for names that only
// the resolver turns into local addresses.
std::string refusedRedirect(State& s, const std::string& location) {
  char* eff = nullptr;
  curl_easy_getinfo(s.easy, CURLINFO_EFFECTIVE_URL, &eff);
  std::string next;
  return eff && resolveReference(eff, location, next) ? refusedTarget(next) : std::string();
}

// libcurl follows a redirect with the same custom headers to any server;
// a stream's own headers (a cookie, a referrer) belong to its server only,
// so a redirect elsewhere stops the transfer and the relay asks again
// without them.
bool leavesServer(State& s, const std::string& location) {
  if (s.headersServer.empty()) return false;
  char* eff = nullptr;
  curl_easy_getinfo(s.easy, CURLINFO_EFFECTIVE_URL, &eff);
  std::string next;
  if (!eff || !resolveReference(eff, location, next) || serverOf(next) == s.headersServer) return false;
  s.elsewhere = next;
  return true;
}

size_t Client::onHeader(char* p, size_t size, size_t n, void* ud) {
  auto& s = *static_cast<State*>(ud);
  size_t len = size * n;
  if (s.headReady) return len;  // trailers
  if (len >= 5 && std::memcmp(p, "HTTP/", 5) == 0) {
    s.block.clear();
    s.blockBytes = 0;
    const char* sp = static_cast<const char*>(std::memchr(p, ' ', len));
    s.blockStatus = sp ? std::atoi(sp + 1) : 0;
    return len;
  }
  std::string line = trim(p, len);
  if (!line.empty()) {
    // An answer whose headers never end is no answer.
    s.blockBytes += len;
    if (s.blockBytes > kHeaderBytes) return 0;
    if (p[0] == ' ' || p[0] == '\t') {
      // An obsolete folded line continues the header before it; read alone
      // it would be a header of its own (a second Content-Length, say).
      if (!s.block.empty()) s.block.back().second += " " + line;
      return len;
    }
    std::size_t colon = line.find(':');
    if (colon != std::string::npos)
      s.block.emplace_back(lower(trim(line.data(), colon)), trim(line.data() + colon + 1, line.size() - colon - 1));
    return len;
  }
  // End of one answer's headers: interim and followed redirect answers are skipped.
  int code = s.blockStatus;
  if (code >= 100 && code < 200) return len;
  if (code >= 300 && code < 400) {
    for (const auto& h : s.block)
      if (h.first == "location" && !h.second.empty()) {
        s.refused = refusedRedirect(s, h.second);
        if (!s.refused.empty()) return 0;
        if (leavesServer(s, h.second)) return 0;
        s.requestSent = false;  // the next hop connects and sends anew
        s.tlsTiming = false;
        return len;
      }
  }
  char* eff = nullptr;
  curl_easy_getinfo(s.easy, CURLINFO_EFFECTIVE_URL, &eff);
  std::string encoding;
  for (const auto& h : s.block)
    if (h.first == "content-encoding" && encoding.empty()) encoding = lower(h.second);
  s.head.status = code;
  s.head.headers = std::move(s.block);
  s.head.finalUrl = eff ? eff : "";
  s.head.decoded = s.askedGzip && !encoding.empty() && encoding != "identity";
  if (s.fault == "head") throw std::bad_alloc();
  s.headReady = true;
  if (!s.sink) return 0;
  auto keep = s.sink;
  s.inCallback = true;
  bool go = keep->onHead(s.head);
  s.inCallback = false;
  return go && s.sink ? len : 0;
}

size_t Client::onWrite(char* p, size_t size, size_t n, void* ud) {
  auto& s = *static_cast<State*>(ud);
  size_t len = size * n;
  if (!s.sink) return 0;  // ends the transfer: nobody takes its body
  if (s.fault == "body") throw std::bad_alloc();
  auto keep = s.sink;
  s.inCallback = true;
  Sink::Take t = keep->onBody(p, len);
  s.inCallback = false;
  if (!s.sink) return 0;
  if (t == Sink::Take::Pause) return CURL_WRITEFUNC_PAUSE;
  if (t != Sink::Take::Taken) return 0;
  if (!s.inRound) {
    s.inRound = true;
    client().round_.push_back(s.shared_from_this());
  }
  return len;
}

int Client::onPrereq(void* ud, char* peerIp, char* localIp, int peerPort, int localPort) {
  auto& s = *static_cast<State*>(ud);
  char* eff = nullptr;
  curl_easy_getinfo(s.easy, CURLINFO_EFFECTIVE_URL, &eff);
  s.refused = refusedPeer(eff ? eff : "", peerIp, peerPort);
  // Through a proxy the peer is the proxy, which the environment names and
  // which may well be local; the target's name was judged before. (A
  // NO_PROXY name reached directly on the proxy's very port passes too.)
  if (s.refused == "private" && peerPort == s.proxyPort) s.refused.clear();
  if (!s.refused.empty()) return CURL_PREREQFUNC_ABORT;
  std::string local = std::string(localIp) + "|" + std::to_string(localPort);
  std::string peer = std::string(peerIp) + "|" + std::to_string(peerPort);
  client().markBusy(s, local, peer);
  client().forgetSockets(s);
  s.requestSent = true;
  s.sentAt = Clock::now();
  s.tlsTiming = false;
  return CURL_PREREQFUNC_OK;
}

curl_socket_t Client::onOpenSocket(void* ud, curlsocktype, curl_sockaddr* addr) {
  auto& s = *static_cast<State*>(ud);
  auto& c = client();
  curl_socket_t fd = sys::openSocket(addr->family, addr->socktype, addr->protocol);
  if (fd == CURL_SOCKET_BAD) return CURL_SOCKET_BAD;
  auto w = std::make_shared<Watched>(loop());
  boost::system::error_code ec;
  w->sock.assign(addr->family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    tcp::socket(loop(), tcp::v4(), fd).close(ec);
    return CURL_SOCKET_BAD;
  }
  auto old = c.sockets_.find(fd);
  if (old != c.sockets_.end()) {  // a borrowed socket closed without a word: never close its new owner
    old->second->gone = true;
    old->second->sock.release(ec);
  }
  c.sockets_[fd] = w;
  s.connecting.push_back(fd);
  c.connecting_[fd] = &s;
  return fd;
}

int Client::onCloseSocket(void* ud, curl_socket_t fd) {
  auto& c = *static_cast<Client*>(ud);
  c.idle_.erase(fd);
  auto it = c.connecting_.find(fd);
  if (it != c.connecting_.end()) {
    auto& list = it->second->connecting;
    list.erase(std::remove(list.begin(), list.end(), fd), list.end());
    c.connecting_.erase(it);
  }
  boost::system::error_code ec;
  auto w = c.sockets_.find(fd);
  if (w != c.sockets_.end()) {
    w->second->gone = true;
    w->second->sock.close(ec);
    c.sockets_.erase(w);
  } else {
    tcp::socket(loop(), tcp::v4(), fd).close(ec);
  }
  return 0;
}

void Client::forgetSockets(State& s) {
  for (auto fd : s.connecting) connecting_.erase(fd);
  s.connecting.clear();
}

// Takes a transfer off the multi handle and frees what it holds.
void Client::drop(State& s) {
  CURL* e = s.easy;
  if (!e) return;
  auto keep = running_[e];  // s lives on until the end of this call
  curl_multi_remove_handle(multi_, e);
  forgetSockets(s);
  curl_easy_cleanup(e);
  s.easy = nullptr;
  curl_slist_free_all(s.headerList);
  s.headerList = nullptr;
  running_.erase(e);
}

void Client::markBusy(State& s, const std::string& localKey, const std::string& peerKey) {
  if (!s.localKey.empty() && s.localKey != localKey) {
    if (--busy_[s.localKey] <= 0) busy_.erase(s.localKey);
  }
  if (s.localKey != localKey) ++busy_[localKey];
  s.localKey = localKey;
  s.peerKey = peerKey;
  for (auto it = idle_.begin(); it != idle_.end();)
    it = it->second.localKey == localKey ? idle_.erase(it) : std::next(it);
}

// The transfer no longer uses its connection. When libcurl kept it for
// reuse and nobody else uses it, it joins the idle list.
void Client::release(State& s, bool pooled) {
  if (s.localKey.empty()) return;
  auto it = busy_.find(s.localKey);
  bool free = it == busy_.end() || --it->second <= 0;
  if (it != busy_.end() && it->second <= 0) busy_.erase(it);
  if (free && pooled) {
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(s.easy, CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK && fd != CURL_SOCKET_BAD) {
      idle_[fd] = Idle{s.localKey, s.peerKey, Clock::now()};
      // At most kIdlePerHost idle connections to one server: close the oldest.
      std::vector<std::pair<Clock::time_point, curl_socket_t>> same;
      for (const auto& [f, i] : idle_)
        if (i.peerKey == s.peerKey) same.emplace_back(i.since, f);
      std::sort(same.begin(), same.end());
      for (std::size_t k = 0; k + kIdlePerHost < same.size(); ++k) closeIdle(same[k].second);
      startTicking();
    }
  }
  s.localKey.clear();
}

// libcurl offers no call to drop one pooled connection. Shutting the socket
// down closes it towards the server at once; libcurl finds it dead on its
// next look at the pool and releases it (our close callback then forgets it).
void Client::closeIdle(curl_socket_t fd) {
  auto it = idle_.find(fd);
  if (it == idle_.end()) return;
  auto w = sockets_.find(fd);
  if (w != sockets_.end()) {
    boost::system::error_code ec;
    auto at = w->second->sock.local_endpoint(ec);
    // Only the very socket we recorded, never a descriptor number reused since.
    if (!ec && at.address().to_string() + "|" + std::to_string(at.port()) == it->second.localKey)
      w->second->sock.shutdown(tcp::socket::shutdown_both, ec);
  }
  idle_.erase(it);
}

void Client::pruneIdle(Clock::time_point now) {
  std::vector<curl_socket_t> old;
  for (const auto& [fd, i] : idle_)
    if (now - i.since >= idleLife_) old.push_back(fd);
  for (auto fd : old) closeIdle(fd);
}

// The transfer is over: its owner hears how, and it leaves the multi handle.
void Client::finish(State& s, CURLcode code) {
  Failure fail;
  bool failed = code != CURLE_OK || !s.headReady;
  if (failed) {
    long osErrno = 0;
    curl_easy_getinfo(s.easy, CURLINFO_OS_ERRNO, &osErrno);
    fail.code = code == CURLE_OK ? CURLE_GOT_NOTHING : code;
    bool refused = !s.refused.empty();
    fail.osErrno = refused ? 0 : static_cast<int>(osErrno);
    fail.text = refused ? s.refused : s.errbuf[0] ? s.errbuf : curl_easy_strerror(static_cast<CURLcode>(fail.code));
    fail.elsewhere = s.elsewhere;
    if (s.thrown) {
      fail.code = CURLE_ABORTED_BY_CALLBACK;
      fail.osErrno = 0;
      fail.text = s.thrown;
    }
  }
  release(s, code == CURLE_OK);
  auto sink = std::move(s.sink);
  s.sink.reset();
  drop(s);
  if (sink) sink->onEnd(failed ? &fail : nullptr);
}

void Client::add(const std::shared_ptr<State>& sp, const std::string& url, const std::string& ua,
                 const std::string& range, const std::vector<std::string>& headers, const std::string& headersServer) {
  sp->headersServer = headersServer;
  try {
    start(sp, url, ua, range, headers);
  } catch (...) {
    drop(*sp);  // whatever of it was made
    failLater(sp, failureWord(std::current_exception()));
  }
}

void Client::start(const std::shared_ptr<State>& sp, const std::string& url, const std::string& ua,
                   const std::string& range, const std::vector<std::string>& headers) {
  State& s = *sp;
  s.fault = faultOf(url);
  CURL* e = s.fault == "init" ? nullptr : curl_easy_init();
  if (!e) {
    failLater(sp, "out of memory");
    return;
  }
  s.easy = e;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 9L);  // the tenth redirect answer fails
  curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReadSize);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  const std::string& proxy = url.rfind("https:", 0) == 0 ? httpsProxy_ : httpProxy_;
  bool direct = noProxyAll_ || loopbackUrl(url) || proxy.empty();
  curl_easy_setopt(e, CURLOPT_PROXY, direct ? "" : proxy.c_str());
  if (!direct) s.proxyPort = proxyPort(proxy);
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy_.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, ua.c_str());
  s.headerList = curl_slist_append(s.headerList, "Accept: */*");
  for (const auto& h : headers) s.headerList = curl_slist_append(s.headerList, h.c_str());
  if (!range.empty()) {
    s.headerList = curl_slist_append(s.headerList, ("Range: " + range).c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    s.askedGzip = true;
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.headerList);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, (&Shielded<&Client::onHeader, 0, 3>::call));
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, (&Shielded<&Client::onWrite, 0, 3>::call));
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, (&Shielded<&Client::onPrereq, CURL_PREREQFUNC_ABORT, 0>::call));
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &s);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, (&Shielded<&Client::onOpenSocket, CURL_SOCKET_BAD, 0>::call));
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &s);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, (&Shielded<&Client::onCloseSocket, 0>::call));  // a descriptor left open rather than one closed twice
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(e, CURLOPT_PRIVATE, &s);
  running_[e] = sp;
  // libcurl starts it from its timer, on the loop.
  CURLMcode added = s.fault == "add" ? CURLM_OUT_OF_MEMORY : curl_multi_add_handle(multi_, e);
  if (added != CURLM_OK) {
    drop(s);
    failLater(sp, added == CURLM_OUT_OF_MEMORY ? "out of memory" : curl_multi_strerror(added));
    return;
  }
  startTicking();
}

// A transfer that never started: its owner hears so from the loop, after
// the Fetch that asked for it exists (unless it was abandoned by then).
void Client::failLater(const std::shared_ptr<State>& sp, const char* why) {
  net::post(loop(), [sp, why] {
    auto sink = std::move(sp->sink);
    sp->sink.reset();
    Failure fail{CURLE_FAILED_INIT, 0, why};
    if (sink) sink->onEnd(&fail);
  });
}

void Client::cancel(const std::shared_ptr<State>& sp) {
  sp->sink.reset();
  if (!sp->easy) return;
  if (sp->inCallback) {
    // Inside libcurl's own callback the handle cannot leave the multi
    // handle; the callback ends the transfer, and it leaves right after.
    net::post(loop(), [this, sp] {
      if (sp->easy) {
        release(*sp, false);
        drop(*sp);
      }
    });
    return;
  }
  release(*sp, false);
  drop(*sp);
}

void Client::resume(const std::shared_ptr<State>& sp) {
  if (!sp->easy || sp->inCallback) return;
  curl_easy_pause(sp->easy, CURLPAUSE_CONT);  // may hand the held piece to the sink right here
  collect();
  endRound();
}

// libcurl has no limit on the wait for an answer's headers, and its connect
// limit covers the TLS handshake only together with the TCP connect. Both
// limits are kept here: the headers' clock starts when a hop's request has
// gone out; the handshake's once one of the hop's sockets is connected (its
// peer address becomes readable), and it ends when the request goes out.
void Client::checkTimers(Clock::time_point now) {
  std::vector<std::shared_ptr<State>> expired;
  for (auto& [easy, sp] : running_) {
    State& s = *sp;
    const char* why = nullptr;
    if (s.headReady) continue;
    if (s.requestSent) {
      if (now - s.sentAt >= headerWait_) why = "Timed out waiting for the answer's headers";
    } else {
      char* eff = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff);
      bool tls = eff && std::strncmp(eff, "https:", 6) == 0;
      if (!s.tlsTiming && tls) {
        for (auto fd : s.connecting) {
          auto w = sockets_.find(fd);
          boost::system::error_code ec;
          if (w != sockets_.end() && (w->second->sock.remote_endpoint(ec), !ec)) {  // TCP is up
            s.tlsTiming = true;
            s.tlsSince = now;
            break;
          }
        }
      }
      if (s.tlsTiming && now - s.tlsSince >= tlsWait_) why = "TLS handshake timed out";
    }
    if (why) {
      std::snprintf(s.errbuf, sizeof s.errbuf, "%s", why);
      expired.push_back(sp);
    }
  }
  for (auto& sp : expired)
    if (sp->easy) finish(*sp, CURLE_OPERATION_TIMEDOUT);
}

// The clocks of ours are looked at every 100 ms while a transfer waits for
// its headers, and every second while connections lie idle.
void Client::startTicking() {
  bool waiting = false;
  for (auto& [e, sp] : running_)
    if (!sp->headReady) waiting = true;
  if (!waiting && idle_.empty()) return;
  if (ticking_ && (tickFast_ || !waiting)) return;
  ticking_ = true;
  tickFast_ = waiting;
  tick_.expires_after(waiting ? kTimerTick : std::chrono::milliseconds(1000));  // a slower tick gives way
  tick_.async_wait([this](const boost::system::error_code& ec) {
    if (ec == net::error::operation_aborted) return;
    ticking_ = false;
    auto now = Clock::now();
    checkTimers(now);
    pruneIdle(now);
    startTicking();
  });
}

}  // namespace

namespace {

std::size_t collectShort(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<std::pair<std::string, std::size_t>*>(user);
  std::size_t total = size * n;
  std::size_t take = std::min(total, c->second - c->first.size());
  c->first.append(data, take);
  return c->first.size() >= c->second ? 0 : total;  // 0 ends the transfer: enough read
}

}  // namespace

std::optional<std::string> fetchShort(const std::string& url, std::size_t max, long limitMs) {
  globalInit();
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  std::pair<std::string, std::size_t> body{std::string(), max};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limitMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectShort);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && body.first.size() >= max)) return body.first;
  return std::nullopt;
}

Fetch::Fetch(const std::string& url, const std::string& userAgent, const std::string& range,
             std::shared_ptr<Sink> sink, const std::vector<std::string>& headers, const std::string& headersServer)
    : s_(std::make_shared<State>()) {
  s_->sink = std::move(sink);
  client().add(s_, url, userAgent, range, headers, headersServer);
}

Fetch::~Fetch() { client().cancel(s_); }

void Fetch::resume() { client().resume(s_); }

}  // namespace tavrin::upstream
