#include "upstream.h"

#include "playlist.h"
#include "sys.h"
#include "target.h"
#include "text.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tavrin::upstream {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBufferCap = 512 * 1024;     // what one transfer holds before it is paused
constexpr std::size_t kResumeBelow = 256 * 1024;   // resumed once drained below this
constexpr std::size_t kHeaderBytes = 256 * 1024;  // most header bytes one answer may bring
constexpr std::size_t kIdlePerHost = 8;
constexpr long kIdleTotal = 64;
constexpr auto kPollEvery = std::chrono::milliseconds(100);  // how often a waiting relay checks the browser

std::chrono::milliseconds envMs(const char* name, long fallback) {
  const char* v = std::getenv(name);
  long ms = v && *v ? std::strtol(v, nullptr, 10) : 0;
  return std::chrono::milliseconds(ms > 0 ? ms : fallback);
}

std::string envAny(const char* upper, const char* lower) {
  for (const char* n : {upper, lower}) {
    const char* v = std::getenv(n);
    if (v && *v) return v;
  }
  return {};
}

std::string trim(const char* p, std::size_t n) {
  std::size_t b = 0, e = n;
  while (b < e && (p[b] == ' ' || p[b] == '\t')) ++b;
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == '\t' || p[e - 1] == '\r' || p[e - 1] == '\n')) --e;
  return std::string(p + b, e - b);
}

// Rings of kBufferCap bytes are kept for the next transfers: a stream of
// short segments then costs no fresh pages per request.
constexpr std::size_t kRingsKept = 8;
std::mutex ringMu;
std::vector<std::vector<char>> ringPool;

std::vector<char> takeRing(std::size_t atLeast) {
  if (atLeast <= kBufferCap) {
    std::lock_guard<std::mutex> g(ringMu);
    if (!ringPool.empty()) {
      std::vector<char> r = std::move(ringPool.back());
      ringPool.pop_back();
      return r;
    }
  }
  return std::vector<char>(std::max(kBufferCap, atLeast));
}

void giveRing(std::vector<char>&& r) {
  if (r.size() != kBufferCap) return;
  std::lock_guard<std::mutex> g(ringMu);
  if (ringPool.size() < kRingsKept) ringPool.push_back(std::move(r));
}

}  // namespace

struct State {
  ~State() { giveRing(std::move(ring)); }

  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  bool askedGzip = false;

  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  bool headReady = false;
  bool done = false;
  bool cancelled = false;
  bool paused = false;
  Failure fail;
  bool readerWaiting = false;
  bool wakeQueued = false;
  // Body bytes between the multi thread and the relay: a ring of up to
  // kBufferCap bytes, allocated when the first bytes come.
  std::vector<char> ring;
  std::size_t head = 0, held = 0;

  // Written by the multi thread before headReady, read-only afterwards.
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string finalUrl;
  bool decoded = false;

  // Multi thread only.
  int blockStatus = 0;
  std::size_t blockBytes = 0;
  std::vector<std::pair<std::string, std::string>> block;
  bool requestSent = false;     // the current hop's request has gone out
  Clock::time_point sentAt;
  std::string localKey, peerKey;  // the connection the current hop uses
  bool tlsTiming = false;
  Clock::time_point tlsSince;
  std::vector<curl_socket_t> connecting;  // sockets the current hop is connecting
  bool expired = false;
  bool loop = false;  // a hop led back to the host itself
};

namespace {

class Client {
 public:
  Client() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    headerWait_ = envMs("TAVRIN_TEST_HEADER_WAIT_MS", 90000);
    tlsWait_ = envMs("TAVRIN_TEST_TLS_WAIT_MS", 20000);
    idleLife_ = envMs("TAVRIN_TEST_IDLE_CONN_MS", 90000);
    httpProxy_ = envAny("HTTP_PROXY", "http_proxy");
    httpsProxy_ = envAny("HTTPS_PROXY", "https_proxy");
    std::string no = envAny("NO_PROXY", "no_proxy");
    noProxyAll_ = no == "*";
    // Loopback never goes through a proxy, whatever the environment says.
    noProxy_ = (no.empty() || noProxyAll_ ? std::string() : no + ",") + "localhost,127.0.0.0/8,::1";
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleTotal);
    thread_ = std::thread([this] { run(); });
    thread_.detach();  // lives as long as the process
  }

  void add(const std::shared_ptr<State>& s, const std::string& url, const std::string& ua, const std::string& range);
  void post(std::vector<std::shared_ptr<State>> Client::*list, const std::shared_ptr<State>& s) {
    {
      std::lock_guard<std::mutex> g(qmu_);
      (this->*list).push_back(s);
    }
    curl_multi_wakeup(multi_);
  }

  std::vector<std::shared_ptr<State>> adds_, cancels_, resumes_;
  std::vector<State*> wakeList_;  // multi thread only: relays to wake after this round

 private:
  struct Idle {
    std::string localKey, peerKey;
    Clock::time_point since;
  };

  static size_t onHeader(char* p, size_t size, size_t n, void* ud);
  static size_t onWrite(char* p, size_t size, size_t n, void* ud);
  static int onPrereq(void* ud, char* peerIp, char* localIp, int peerPort, int localPort);
  static int onCloseSocket(void* ud, curl_socket_t fd);
  static curl_socket_t onOpenSocket(void* ud, curlsocktype purpose, curl_sockaddr* addr);
  void forgetSockets(State& s);
  void drop(CURL* e, State& s);

  void run();
  void wakeReaders();
  void finish(State& s, CURLcode code);
  void release(State& s, bool pooled);
  void markBusy(State& s, const std::string& localKey, const std::string& peerKey);
  void checkTimers(Clock::time_point now);
  void pruneIdle(Clock::time_point now);
  void closeIdle(curl_socket_t fd);

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex qmu_;
  std::unordered_map<CURL*, std::shared_ptr<State>> running_;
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

// A redirect whose target is the host's own listener (checked again on the
// connected address before each request goes out, for names that only
// the resolver turns into loopback).
bool redirectsHome(State& s, const std::string& location) {
  char* eff = nullptr;
  curl_easy_getinfo(s.easy, CURLINFO_EFFECTIVE_URL, &eff);
  std::string next;
  return eff && resolveReference(eff, location, next) && ownTarget(next);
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
        if (redirectsHome(s, h.second)) {
          s.loop = true;
          return 0;
        }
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
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.status = code;
    s.headers = std::move(s.block);
    s.finalUrl = eff ? eff : "";
    s.decoded = s.askedGzip && !encoding.empty() && encoding != "identity";
    s.headReady = true;
  }
  s.cv.notify_all();
  return len;
}

size_t Client::onWrite(char* p, size_t size, size_t n, void* ud) {
  auto& s = *static_cast<State*>(ud);
  size_t len = size * n;
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.cancelled) return 0;  // fails the transfer; it is being removed anyway
    if (s.ring.empty()) s.ring = takeRing(len);
    if (s.held + len > s.ring.size()) {
      if (s.held > 0) {
        s.paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      s.ring.assign(len, 0);  // one piece larger than the ring; never with libcurl's piece sizes
      s.head = 0;
    }
    std::size_t cap = s.ring.size();
    std::size_t tail = (s.head + s.held) % cap;
    std::size_t first = std::min(len, cap - tail);
    std::memcpy(s.ring.data() + tail, p, first);
    std::memcpy(s.ring.data(), p + first, len - first);
    s.held += len;
    wake = s.readerWaiting && !s.wakeQueued;
    if (wake) s.wakeQueued = true;
  }
  // The relay is woken once per round of the multi loop, not per piece, so
  // it finds everything that came in that round at once.
  if (wake) client().wakeList_.push_back(&s);
  return len;
}

int Client::onPrereq(void* ud, char* peerIp, char* localIp, int peerPort, int localPort) {
  auto& s = *static_cast<State*>(ud);
  if (ownAddress(peerIp, peerPort)) {
    s.loop = true;
    return CURL_PREREQFUNC_ABORT;
  }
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
  curl_socket_t fd = sys::openSocket(addr->family, addr->socktype, addr->protocol);
  if (fd != CURL_SOCKET_BAD) {
    s.connecting.push_back(fd);
    client().connecting_[fd] = &s;
  }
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
  return sys::closeSocket(fd);
}

void Client::forgetSockets(State& s) {
  for (auto fd : s.connecting) connecting_.erase(fd);
  s.connecting.clear();
}

// Takes a transfer off the multi handle and frees what it holds.
void Client::drop(CURL* e, State& s) {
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
  // Only the very socket we recorded, never a descriptor number reused since.
  if (sys::localEndpoint(fd) == it->second.localKey) sys::shutdownSocket(fd);
  idle_.erase(it);
}

void Client::pruneIdle(Clock::time_point now) {
  std::vector<curl_socket_t> old;
  for (const auto& [fd, i] : idle_)
    if (now - i.since >= idleLife_) old.push_back(fd);
  for (auto fd : old) closeIdle(fd);
}

void Client::finish(State& s, CURLcode code) {
  long osErrno = 0;
  curl_easy_getinfo(s.easy, CURLINFO_OS_ERRNO, &osErrno);
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.done = true;
    if (code != CURLE_OK || !s.headReady) {
      s.fail.code = code == CURLE_OK ? CURLE_GOT_NOTHING : code;
      s.fail.osErrno = s.loop ? 0 : static_cast<int>(osErrno);
      s.fail.text = s.loop ? "loop" : s.errbuf[0] ? s.errbuf : curl_easy_strerror(static_cast<CURLcode>(s.fail.code));
    }
  }
  s.cv.notify_all();
}

void Client::add(const std::shared_ptr<State>& sp, const std::string& url, const std::string& ua,
                 const std::string& range) {
  State& s = *sp;
  CURL* e = curl_easy_init();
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
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  const std::string& proxy = url.rfind("https:", 0) == 0 ? httpsProxy_ : httpProxy_;
  curl_easy_setopt(e, CURLOPT_PROXY, noProxyAll_ || loopbackUrl(url) ? "" : proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy_.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, ua.c_str());
  s.headerList = curl_slist_append(s.headerList, "Accept: */*");
  if (!range.empty()) {
    s.headerList = curl_slist_append(s.headerList, ("Range: " + range).c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    s.askedGzip = true;
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.headerList);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Client::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Client::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Client::onPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &s);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Client::onOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &s);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Client::onCloseSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(e, CURLOPT_PRIVATE, &s);
  post(&Client::adds_, sp);
}

// libcurl has no limit on the wait for an answer's headers, and its connect
// limit covers the TLS handshake only together with the TCP connect. Both
// limits are kept here: the headers' clock starts when a hop's request has
// gone out; the handshake's once one of the hop's sockets is connected (its
// peer address becomes readable), and it ends when the request goes out.
void Client::checkTimers(Clock::time_point now) {
  for (auto& [easy, sp] : running_) {
    State& s = *sp;
    bool expired = false;
    const char* why = nullptr;
    if (s.headReady) continue;
    if (s.requestSent) {
      if (now - s.sentAt >= headerWait_) {
        expired = true;
        why = "Timed out waiting for the answer's headers";
      }
    } else {
      char* eff = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff);
      bool tls = eff && std::strncmp(eff, "https:", 6) == 0;
      if (!s.tlsTiming && tls) {
        for (auto fd : s.connecting) {
          if (sys::connected(fd)) {  // TCP is up
            s.tlsTiming = true;
            s.tlsSince = now;
            break;
          }
        }
      }
      if (s.tlsTiming && now - s.tlsSince >= tlsWait_) {
        expired = true;
        why = "TLS handshake timed out";
      }
    }
    if (expired) {
      std::snprintf(s.errbuf, sizeof s.errbuf, "%s", why);
      s.expired = true;
    }
  }
  for (auto it = running_.begin(); it != running_.end();) {
    State& s = *it->second;
    if (!s.expired) {
      ++it;
      continue;
    }
    finish(s, CURLE_OPERATION_TIMEDOUT);
    release(s, false);
    CURL* e = it->first;
    auto keep = it->second;
    ++it;
    drop(e, *keep);
  }
}

void Client::wakeReaders() {
  for (State* s : wakeList_) {
    {
      std::lock_guard<std::mutex> g(s->mu);
      s->wakeQueued = false;
    }
    s->cv.notify_all();
  }
  wakeList_.clear();
}

void Client::run() {
  for (;;) {
    std::vector<std::shared_ptr<State>> adds, cancels, resumes;
    {
      std::lock_guard<std::mutex> g(qmu_);
      adds.swap(adds_);
      cancels.swap(cancels_);
      resumes.swap(resumes_);
    }
    for (auto& sp : adds) {
      running_[sp->easy] = sp;
      curl_multi_add_handle(multi_, sp->easy);
    }
    for (auto& sp : cancels) {
      CURL* e = sp->easy;
      if (!e || !running_.count(e)) continue;
      release(*sp, false);
      drop(e, *sp);
    }
    for (auto& sp : resumes)
      if (sp->easy && running_.count(sp->easy)) curl_easy_pause(sp->easy, CURLPAUSE_CONT);

    int still = 0;
    curl_multi_perform(multi_, &still);
    wakeReaders();
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* e = m->easy_handle;
      CURLcode code = m->data.result;
      auto it = running_.find(e);
      if (it == running_.end()) continue;
      auto sp = it->second;
      finish(*sp, code);
      release(*sp, code == CURLE_OK);
      drop(e, *sp);
    }
    auto now = Clock::now();
    checkTimers(now);
    pruneIdle(now);

    // Wake at least every 100 ms while something waits on a clock of ours.
    bool timing = false;
    for (auto& [e, sp] : running_)
      if (!sp->headReady) timing = true;
    int waitMs = timing ? 100 : (idle_.empty() ? 10000 : 1000);
    curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
  }
}

}  // namespace

Fetch::Fetch(const std::string& url, const std::string& userAgent, const std::string& range)
    : s_(std::make_shared<State>()) {
  client().add(s_, url, userAgent, range);
}

Fetch::~Fetch() {
  bool active;
  {
    std::lock_guard<std::mutex> g(s_->mu);
    s_->cancelled = true;
    active = !s_->done;
  }
  if (active) client().post(&Client::cancels_, s_);
}

Fetch::Wait Fetch::waitHead(const std::function<bool()>& alive) {
  std::unique_lock<std::mutex> g(s_->mu);
  while (!s_->headReady && !s_->done) {
    if (s_->cv.wait_for(g, kPollEvery) == std::cv_status::timeout) {
      g.unlock();
      bool still = alive();
      g.lock();
      if (!still) return Wait::Gone;
    }
  }
  return s_->headReady ? Wait::Ready : Wait::Failed;
}

int Fetch::status() const { return s_->status; }
const std::vector<std::pair<std::string, std::string>>& Fetch::headers() const { return s_->headers; }
const std::string& Fetch::finalUrl() const { return s_->finalUrl; }
bool Fetch::decoded() const { return s_->decoded; }

std::string Fetch::header(const std::string& lowerName) const {
  for (const auto& h : s_->headers)
    if (h.first == lowerName) return h.second;
  return {};
}

long Fetch::peek(const char** data, std::size_t n, const std::function<bool()>& alive) {
  State& s = *s_;
  std::unique_lock<std::mutex> g(s.mu);
  while (s.held == 0 && !s.done) {
    s.readerWaiting = true;
    auto woke = s.cv.wait_for(g, kPollEvery);
    s.readerWaiting = false;
    if (woke == std::cv_status::timeout) {
      g.unlock();
      bool still = alive();
      g.lock();
      if (!still) return -2;
    }
  }
  if (s.held == 0) return s.fail.code == 0 ? 0 : -1;
  // The multi thread only writes outside the held stretch, and the ring is
  // never replaced while it holds bytes: the stretch can be used unlocked.
  *data = s.ring.data() + s.head;
  return static_cast<long>(std::min({s.held, n, s.ring.size() - s.head}));
}

void Fetch::consume(std::size_t k) {
  State& s = *s_;
  std::unique_lock<std::mutex> g(s.mu);
  k = std::min(k, s.held);
  s.head = (s.head + k) % s.ring.size();
  s.held -= k;
  if (s.held == 0) s.head = 0;
  bool resume = s.paused && s.held < kResumeBelow;
  if (resume) s.paused = false;
  g.unlock();
  if (resume) client().post(&Client::resumes_, s_);
}

long Fetch::read(char* out, std::size_t n, const std::function<bool()>& alive) {
  std::size_t got = 0;
  while (got < n) {
    const char* p = nullptr;
    long k = peek(&p, n - got, alive);
    if (k <= 0) return got > 0 ? static_cast<long>(got) : k;
    std::memcpy(out + got, p, static_cast<std::size_t>(k));
    consume(static_cast<std::size_t>(k));
    got += static_cast<std::size_t>(k);
    if (!hasMore()) break;  // never wait for more once something is in hand
  }
  return static_cast<long>(got);
}

bool Fetch::hasMore() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->held > 0;
}

Failure Fetch::failure() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->fail;
}

}  // namespace tavrin::upstream
