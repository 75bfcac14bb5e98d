#include "server.h"

#include <curl/curl.h>

#include <utility>  // before Asio: its C++20 parts need std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <ctime>
#include <array>
#include <limits>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "log.h"
#include "loop.h"
#include "reply.h"
#include "router.h"
#include "settings.h"
#include "text.h"
#include "sys.h"
#include "window.h"

namespace tavrin {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t kBodyLimit = 200000;        // the largest body a route reads (/log)
constexpr std::size_t kHoldAtMost = 64 * 1024;  // held body bytes that leave without waiting for a flush
// Long relay addresses fit easily; a page of header costs memory per
// connection, so far less than a megabyte.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// A request body kept up to kBodyLimit bytes; more ends the reading with
// body_limit, and the connection is closed after the reply.
struct CappedBody {
  using value_type = std::string;
  struct reader {
    value_type& body;
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& b) : body(b) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
        net::const_buffer b = *it;
        std::size_t room = kBodyLimit - body.size();
        std::size_t take = std::min(room, b.size());
        body.append(static_cast<const char*>(b.data()), take);
        n += b.size();
        if (take < b.size()) {
          ec = http::error::body_limit;
          return n;
        }
      }
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

// "content-type" -> "Content-Type".
std::string canonicalName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

std::string httpDate() {
  using namespace std::chrono;
  auto now = floor<seconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day ymd{day};
  hh_mm_ss<seconds> time{now - day};
  static const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", dayNames[weekday{day}.c_encoding()],
                static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buf;
}

// Buffers for held body pieces, shared by the answers on the loop (used on
// the loop thread only). An answer has one from its first held piece of a
// round to the flush that ends the round, so a stream that waits for its
// provider holds none: 64 KiB less for each channel being watched.
std::vector<std::string>& spareHolds() {
  static std::vector<std::string> spare;
  return spare;
}

// The header fields of an answer in the making: names lower case, one value
// each, in the order they were set.
struct Fields {
  std::vector<std::pair<std::string, std::string>> list;
  void set(const std::string& name, const std::string& value) {
    remove(name);
    list.emplace_back(lower(name), value);
  }
  void remove(const std::string& name) {
    std::string n = lower(name);
    std::erase_if(list, [&](const auto& h) { return h.first == n; });
  }
};

// How an answer's body is framed, decided with its head.
struct Framing {
  bool noBody = false;     // a HEAD answer, or a status that carries no body
  bool hasLength = false;  // framed by the length given
  bool chunked = false;    // framed in chunks (HTTP/1.1 without a length)
  std::uint64_t declared = 0;
};

// The status line and headers, framing ours: the length when it is a plain
// number, else chunks on HTTP/1.1 or the connection's end on HTTP/1.0
// (keepAlive then turns false).
std::string frameHead(int status, unsigned version, bool headRequest, bool& keepAlive, const Fields& fields,
                      Framing& f) {
  if (status < 100 || status > 999) status = 502;  // not a status HTTP can carry
  f = Framing{};
  // HEAD answers and these statuses carry no body, so no framing either.
  f.noBody = headRequest || status / 100 == 1 || status == 204 || status == 304;
  std::string h = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  h += std::to_string(status);
  h += ' ';
  auto why = http::obsolete_reason(static_cast<http::status>(status));
  h.append(why.data(), why.size());
  h += "\r\n";
  for (const auto& [name, value] : fields.list) {
    if (name == "content-length") {
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        continue;  // a length that is no plain number is not sent
      f.declared = std::stoull(value);
      f.hasLength = true;
    }
    if (name == "transfer-encoding" || name == "connection") continue;  // framing is ours
    h += canonicalName(name);
    h += ": ";
    h += value;
    h += "\r\n";
  }
  if (!f.hasLength && !f.noBody) {
    if (version >= 11) {
      f.chunked = true;
      h += "Transfer-Encoding: chunked\r\n";
    } else {
      keepAlive = false;  // an HTTP/1.0 body without a length ends with the connection
    }
  }
  h += "Date: " + httpDate() + "\r\n";
  if (version >= 11 && !keepAlive) h += "Connection: close\r\n";
  if (version < 11 && keepAlive) h += "Connection: keep-alive\r\n";
  h += "\r\n";
  return h;
}

// One reply written straight to the connection's socket: every write goes
// out at once, so a relayed chunk never waits in a buffer of ours.
class ConnectionReply final : public Reply {
 public:
  ConnectionReply(tcp::socket& socket, bool head, unsigned version, bool keepAlive)
      : socket_(socket), head_(head), version_(version), keepAlive_(keepAlive) {}

  void setHeader(const std::string& name, const std::string& value) override { headers_.set(name, value); }
  void removeHeader(const std::string& name) override { headers_.remove(name); }

  bool sendHead(int status) override {
    if (headSent_) return !failed_;
    headSent_ = true;
    pendingHead_ = frameHead(status, version_, head_, keepAlive_, headers_, f_);
    // A body of known length follows at once: the head goes out with its
    // first piece, in one packet for small replies. Chunked bodies may
    // wait for upstream, so their head leaves now.
    if (!f_.hasLength || f_.noBody) return flushHead();
    return true;
  }

  bool write(const char* data, std::size_t n) override {
    if (!headSent_) sendHead(200);
    if (failed_ || aborted_) return false;
    if (f_.noBody || n == 0) return true;
    bool overflow = false;
    if (f_.hasLength && written_ + n > f_.declared) {
      n = static_cast<std::size_t>(f_.declared - written_);  // never past the announced length
      overflow = true;
    }
    beast::error_code ec;
    if (f_.chunked) {
      net::write(socket_, http::make_chunk(net::buffer(data, n)), ec);
    } else if (n > 0) {
      std::array<net::const_buffer, 2> pieces{net::buffer(pendingHead_), net::buffer(data, n)};
      net::write(socket_, pieces, ec);
      pendingHead_.clear();
    }
    if (ec) {
      failed_ = true;
      return false;
    }
    written_ += n;
    return !overflow;
  }

  void abort() override { aborted_ = true; }

  // Sends a head that is still held back.
  bool flushHead() {
    if (failed_) return false;
    if (pendingHead_.empty()) return true;
    beast::error_code ec;
    net::write(socket_, net::buffer(pendingHead_), ec);
    pendingHead_.clear();
    if (ec) failed_ = true;
    return !failed_;
  }

  // Completes the reply after the handler. True when the connection may
  // carry another request.
  bool finish() {
    if (!headSent_) {
      setHeader("content-length", "0");
      sendHead(200);
    }
    if (aborted_) return false;
    if (!flushHead()) return false;
    if (f_.chunked) {
      beast::error_code ec;
      net::write(socket_, http::make_chunk_last(), ec);
      if (ec) return false;
    }
    if (f_.hasLength && !f_.noBody && written_ != f_.declared) return false;
    return keepAlive_;
  }

 private:
  tcp::socket& socket_;
  bool head_;
  unsigned version_;
  bool keepAlive_;
  Fields headers_;
  std::string pendingHead_;
  Framing f_;
  bool headSent_ = false, failed_ = false, aborted_ = false;
  std::uint64_t written_ = 0;
};

// The connections the server holds. Each costs a thread and a few
// descriptors, so their number is capped; when the cap is reached the
// connection that has waited longest for a request (idle between requests,
// or still sending its header) is closed to make room, so that the page's
// own requests (its /ping above all) are always served. A connection that
// is handling a request, a streaming relay say, is never closed for this.
class Connections {
 public:
  struct Entry {
    sys::Socket fd;  // Asio's handle type is a class on Windows, not the socket
    bool busy = false;
    bool closing = false;
    std::chrono::steady_clock::time_point since;
  };

  void setCap(std::size_t cap) { cap_ = cap; }

  // Registers a new connection; at the cap, first closes the one idle
  // longest. Nothing when every held connection is busy.
  std::shared_ptr<Entry> admit(sys::Socket fd) {
    std::lock_guard<std::mutex> g(mu_);
    std::size_t open = 0;
    for (const auto& e : held_)
      if (!e->closing) ++open;
    if (open >= cap_ && !closeOldestIdleLocked()) return nullptr;
    auto e = std::make_shared<Entry>();
    e->fd = fd;
    e->since = std::chrono::steady_clock::now();
    held_.push_back(e);
    return e;
  }

  // Frees descriptors when the system has run out of them.
  bool closeOldestIdle() {
    std::lock_guard<std::mutex> g(mu_);
    return closeOldestIdleLocked();
  }

  void setBusy(Entry& e, bool busy) {
    std::lock_guard<std::mutex> g(mu_);
    e.busy = busy;
    e.since = std::chrono::steady_clock::now();
  }

  // Called before the socket is closed, so that a descriptor number is
  // never shut down after the system has given it to someone else.
  void leave(const std::shared_ptr<Entry>& e) {
    std::lock_guard<std::mutex> g(mu_);
    std::erase(held_, e);
  }

 private:
  bool closeOldestIdleLocked() {
    std::shared_ptr<Entry> oldest;
    for (const auto& e : held_)
      if (!e->busy && !e->closing && (!oldest || e->since < oldest->since)) oldest = e;
    if (!oldest) return false;
    oldest->closing = true;
    // Wakes the connection's thread, which then ends the connection.
    sys::shutdownSocket(oldest->fd);
    return true;
  }

  std::mutex mu_;
  std::vector<std::shared_ptr<Entry>> held_;
  std::size_t cap_ = 256;
};

Connections connections;

void plainAnswer(tcp::socket& socket, http::status status, const std::string& body) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::date, httpDate());
  res.keep_alive(false);
  res.body() = body;
  res.prepare_payload();
  beast::error_code ec;
  http::write(socket, res, ec);
}

bool isParseError(const beast::error_code& ec) { return ec.category() == http::make_error_code(http::error::bad_method).category(); }

// One browser connection on the event loop. Between requests it waits
// there without a thread; each request's header is read there too. A relay
// answers on the loop through this connection (StreamReply); any other
// request gets a thread of its own that answers with ConnectionReply and
// hands the connection back to the loop when it is done.
class Connection final : public StreamReply, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Connections::Entry> entry)
      : stream_(std::move(socket)), idle_(stream_.get_executor()), entry_(std::move(entry)) {}

  void start() { readHeader(); }

  void setHeader(const std::string& name, const std::string& value) override { headers_.set(name, value); }
  void removeHeader(const std::string& name) override { headers_.remove(name); }

  Put head(int status, std::function<void()> ready) override {
    if (headSent_) return failed_ ? Put::Gone : Put::Sent;
    headSent_ = true;
    headText_ = frameHead(status, version_, headRequest_, keepAlive_, headers_, f_);
    // A body of known length follows at once: the head goes out with its
    // first piece, in one packet for small replies. Chunked bodies may
    // wait for upstream, so their head leaves now.
    if (f_.hasLength && !f_.noBody) return Put::Sent;
    std::array<net::const_buffer, 1> b{net::buffer(headText_)};
    return out(b, std::move(ready));
  }

  bool bodyless() const override { return headRequest_; }

  Put put(const char* data, std::size_t n, std::function<void()> ready) override {
    if (!held_.empty()) {  // behind what is held, in the same write
      Put p = hold(data, n, ready);
      return p != Put::Sent ? p : flush(std::move(ready));
    }
    if (!headSent_) head(200, ready);
    if (failed_) return Put::Gone;
    if (f_.noBody || n == 0) return Put::Sent;
    if (f_.hasLength && written_ + n > f_.declared) n = static_cast<std::size_t>(f_.declared - written_);  // never past the length
    written_ += n;
    if (f_.chunked) {
      char size[24];
      int len = std::snprintf(size, sizeof size, "%zx\r\n", n);
      std::array<net::const_buffer, 3> b{net::buffer(size, static_cast<std::size_t>(len)), net::buffer(data, n),
                                         net::buffer("\r\n", 2)};
      return out(b, std::move(ready));
    }
    std::array<net::const_buffer, 2> b{net::buffer(headText_), net::buffer(data, n)};
    return out(b, std::move(ready));
  }

  Put hold(const char* data, std::size_t n, std::function<void()> ready) override {
    if (!headSent_) head(200, ready);
    if (failed_) return Put::Gone;
    if (f_.noBody || n == 0) return Put::Sent;
    if (f_.hasLength && written_ + n > f_.declared) n = static_cast<std::size_t>(f_.declared - written_);  // never past the length
    written_ += n;
    if (held_.capacity() < kHoldAtMost && !spareHolds().empty()) {
      held_ = std::move(spareHolds().back());
      spareHolds().pop_back();
    }
    held_.append(data, n);
    return held_.size() >= kHoldAtMost ? flush(std::move(ready)) : Put::Sent;
  }

  Put flush(std::function<void()> ready) override {
    if (held_.empty() || failed_) return failed_ ? Put::Gone : Put::Sent;
    Put p;
    if (f_.chunked) {
      char size[24];
      int len = std::snprintf(size, sizeof size, "%zx\r\n", held_.size());
      std::array<net::const_buffer, 3> b{net::buffer(size, static_cast<std::size_t>(len)), net::buffer(held_),
                                         net::buffer("\r\n", 2)};
      p = out(b, std::move(ready));
    } else {
      std::array<net::const_buffer, 2> b{net::buffer(headText_), net::buffer(held_)};
      p = out(b, std::move(ready));
    }
    held_.clear();  // what the socket did not take was copied
    if (spareHolds().size() < 16) spareHolds().push_back(std::move(held_));
    held_ = std::string();
    return p;
  }

  bool alive() override {
    if (failed_) return false;
    char c;
    beast::error_code ec;
    // Readable: either the next request already came, or the peer closed.
    stream_.socket().receive(net::buffer(&c, 1), tcp::socket::message_peek, ec);
    return !ec || ec == net::error::would_block || ec == net::error::try_again;
  }

  void watch(std::function<void()> gone) override {
    gone_ = std::move(gone);
    int answer = answer_;
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), answer](beast::error_code ec) {
      if (answer != self->answer_ || self->ending_ || !self->gone_) return;
      if (ec == net::error::operation_aborted) return;
      if (ec || !self->alive()) {
        auto gone = std::move(self->gone_);
        self->gone_ = nullptr;
        gone();
      }
      // Otherwise the next request is already here: the browser stays.
    });
  }

  void end(bool complete) override {
    if (ending_) return;
    ending_ = true;
    gone_ = nullptr;  // what the relay left here holds it: let go
    ready_ = nullptr;
    if (!headSent_) {
      setHeader("content-length", "0");
      head(200, [] {});
    }
    if (complete && !failed_) flush([] {});
    if (complete && !failed_ && !headText_.empty()) {  // a length-framed answer whose body never came
      std::array<net::const_buffer, 1> b{net::buffer(headText_)};
      out(b, [] {});
    }
    if (complete && !failed_ && f_.chunked) {
      std::array<net::const_buffer, 1> b{net::buffer("0\r\n\r\n", 5)};
      out(b, [] {});
    }
    reuse_ = complete && !failed_ && keepAlive_ && (!f_.hasLength || f_.noBody || written_ == f_.declared);
    if (!complete) {
      close();
    } else if (!writing_) {
      ended();
    }
  }

  std::string& buffer(int which) override { return keep_[which & 1]; }

 private:
  // Writes what the socket takes now; the rest is copied and leaves in the
  // background, ready running once it has.
  template <class Buffers>
  Put out(const Buffers& bufs, std::function<void()> ready) {
    if (failed_) return Put::Gone;
    std::size_t total = net::buffer_size(bufs);
    std::size_t done = 0;
    if (!writing_) {
      beast::error_code ec;
      done = stream_.socket().write_some(bufs, ec);
      if (ec && ec != net::error::would_block && ec != net::error::try_again) {
        failed_ = true;
        return Put::Gone;
      }
      headText_.clear();
      if (done == total) return Put::Sent;
    }
    // Copied behind what is already queued; the piece in flight is never touched.
    std::string& q = writing_ ? later_ : queued_;
    if (ending_) ready = nullptr;
    std::size_t skip = done;
    for (auto it = net::buffer_sequence_begin(bufs); it != net::buffer_sequence_end(bufs); ++it) {
      net::const_buffer b = *it;
      std::size_t drop = std::min(skip, b.size());
      skip -= drop;
      q.append(static_cast<const char*>(b.data()) + drop, b.size() - drop);
    }
    headText_.clear();
    ready_ = std::move(ready);
    if (!writing_) flushQueued();
    return Put::Queued;
  }

  void flushQueued() {
    writing_ = true;
    net::async_write(stream_.socket(), net::buffer(queued_),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       self->queued_.clear();
                       if (ec) {
                         self->failed_ = true;
                         self->later_.clear();
                       } else if (!self->later_.empty()) {
                         self->queued_.swap(self->later_);
                         self->flushQueued();
                         return;
                       }
                       if (self->ending_) {
                         if (self->closed_) return;
                         if (self->failed_) self->close();
                         else self->ended();
                         return;
                       }
                       if (auto ready = std::move(self->ready_)) {
                         self->ready_ = nullptr;
                         ready();
                       }
                     });
  }

  // The answer is out: the next request, or the end of the connection.
  void ended() {
    if (!reuse_) {
      close();
      return;
    }
    beast::error_code ec;
    stream_.socket().cancel(ec);  // the browser's watch
    auto self = shared_from_this();
    net::post(stream_.get_executor(), [self] { self->readNext(); });
  }

  void newAnswer() {
    ++answer_;
    headers_.list.clear();
    headText_.clear();
    held_.clear();
    ready_ = nullptr;
    gone_ = nullptr;
    f_ = Framing{};
    headSent_ = failed_ = ending_ = reuse_ = false;
    written_ = 0;
  }

  void readNext() {
    newAnswer();
    connections.setBusy(*entry_, false);
    if (buffer_.size() > 0) {
      readHeader();
      return;
    }
    // A kept-alive connection that stays quiet past the keep-alive time is
    // closed; the browser opens a new one when it needs it. The first
    // request's header is timed from the connection's start.
    idle_.expires_after(std::chrono::milliseconds(settings().keepAliveMs));
    idle_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->close();
    });
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->idle_.cancel();
      if (ec) self->close();
      else self->readHeader();
    });
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // CappedBody keeps its own limit. (boost::none would compare as smaller
    // than any length in this Beast version, so the widest value stands in.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(std::chrono::milliseconds(settings().headerTimeoutMs));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    stream_.expires_never();
    if (ec) {
      if (ec == http::error::header_limit)
        plainAnswer(stream_.socket(), http::status::request_header_fields_too_large, "header too large");
      else if (isParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
        plainAnswer(stream_.socket(), http::status::bad_request, "bad request");
      close();
      return;
    }
    auto& msg = parser_->get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    std::size_t q = req.target.find('?');
    std::string rawPath = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    auto path = percentDecode(rawPath, false);
    if (!path) {
      plainAnswer(stream_.socket(), http::status::bad_request, "bad request");
      close();
      return;
    }
    req.path = std::move(*path);
    for (const auto& field : msg) req.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
    version_ = msg.version();
    connections.setBusy(*entry_, true);
    headRequest_ = req.method == "HEAD";
    keepAlive_ = msg.keep_alive();
    if (!isRelay(req)) {
      answerOnThread(std::move(req));
    } else if (parser_->is_done()) {
      startRelay(shared_from_this(), req);
    } else {
      // A relay takes no body; it is read (up to the limit) and dropped.
      auto r = std::make_shared<Request>(std::move(req));
      http::async_read(stream_, buffer_, *parser_, [self = shared_from_this(), r](beast::error_code e, std::size_t) {
        self->keepAlive_ = self->keepAlive_ && !e;
        startRelay(self, *r);
      });
    }
  }

  // Every request but a relay: the router on a thread of its own, with
  // blocking writes, as simple as a file or a log line needs.
  void answerOnThread(Request req) {
    try {
      std::thread([self = shared_from_this(), req = std::move(req)]() mutable { self->answer(req); }).detach();
    } catch (...) {
      close();  // no thread for it: the connection is dropped, the server goes on
    }
  }

  void answer(Request& req) {
    tcp::socket& socket = stream_.socket();
    beast::error_code ec;
    socket.non_blocking(false, ec);
    auto& msg = parser_->get();
    if (!parser_->is_done()) {
      if (beast::iequals(msg[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, 11};
        http::write(socket, cont, ec);
        ec = {};
      }
      http::read(socket, buffer_, *parser_, ec);  // no time limit beyond the header's
      // Past the limit the body counts as cut; a read error only ends the
      // reading, and what arrived is used.
      req.bodyCut = ec == http::error::body_limit;
    }
    req.body = std::move(msg.body());
    ConnectionReply reply(socket, headRequest_, version_, keepAlive_ && !ec);
    try {
      handle(reply, req);
    } catch (...) {
      reply.abort();  // a handler failure ends this connection only
    }
    bool again = reply.finish();
    socket.non_blocking(true, ec);
    auto self = shared_from_this();
    net::post(stream_.get_executor(), [self, again] {
      if (again) self->readNext();
      else self->close();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    gone_ = nullptr;
    ready_ = nullptr;
    idle_.cancel();
    connections.leave(entry_);  // before the descriptor number can be reused
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  net::steady_timer idle_;  // the keep-alive time between requests
  std::shared_ptr<Connections::Entry> entry_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<CappedBody>> parser_;
  unsigned version_ = 11;
  bool headRequest_ = false, keepAlive_ = true;
  // The answer in progress.
  int answer_ = 0;
  Fields headers_;
  std::string headText_;         // a framed head waiting for the body's first piece
  std::string queued_, later_;   // bytes the socket did not take yet: in flight, and behind them
  std::string held_;             // body pieces held back until the next flush
  std::function<void()> ready_, gone_;
  bool writing_ = false, closed_ = false;
  Framing f_;
  bool headSent_ = false, failed_ = false;
  bool ending_ = false, reuse_ = false;
  std::uint64_t written_ = 0;
  std::string keep_[2];
};

bool transientAcceptError(const beast::error_code& ec) {
  using namespace boost::asio::error;
  return ec == connection_aborted || ec == interrupted || ec == no_descriptors || ec == no_buffer_space ||
         ec == no_memory || ec == connection_reset || ec == try_again || ec == would_block || ec == timed_out ||
         ec == boost::system::errc::too_many_files_open_in_system || ec == boost::system::errc::protocol_error;
}

[[noreturn]] void failServing(const std::string& error) {
  logLine("cannot start: " + error);
  sys::alert("Tavrin IPTV could not start: " + error + "\n\n" + "تعذّر تشغيل تافرين.");
  endProcess(1);
}

[[noreturn]] void serve(tcp::acceptor& acceptor) {
  // A connection holds its socket, and a relay a few more upstream; what is
  // left serves the log and the browser.
  std::size_t limit = sys::descriptorLimit();
  connections.setCap(std::clamp<std::size_t>(limit > 64 ? (limit - 64) / 8 : 0, 8, 256));
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    tcp::socket socket(loop());
    beast::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) {
      if (!transientAcceptError(ec)) failServing(ec.message());
      // Out of descriptors or similar: make room, wait a little, accept again.
      connections.closeOldestIdle();
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(1000));
      continue;
    }
    pause = std::chrono::milliseconds(5);
    socket.set_option(tcp::no_delay(true), ec);
    auto entry = connections.admit(socket.native_handle());
    if (!entry) {
      plainAnswer(socket, http::status::service_unavailable, "busy");
      continue;
    }
    socket.non_blocking(true, ec);  // the loop's writes never wait
    try {
      auto c = std::make_shared<Connection>(std::move(socket), entry);
      net::post(loop(), [c] { c->start(); });
    } catch (...) {
      // No memory for it: the connection is dropped, the server goes on.
      connections.leave(entry);
    }
  }
}

// What will end the host, for its start line.
std::string howItEnds() {
  if (settings().noBrowser) return "no window: open the address in a browser; stop the host with Ctrl-C";
  if (settings().noWindow)
    return "no window: open the address in a browser; the host ends when that page has closed, or after 3 idle hours";
  return "close the app window to stop";
}

bool listenOn(tcp::acceptor& acceptor, std::int64_t port) {
  if (port <= 0 || port > 65535) return false;
  beast::error_code ec;
  if (acceptor.is_open()) acceptor.close(ec);
  acceptor.open(tcp::v4(), ec);
  if (ec) return false;
  if (sys::reuseListenAddress()) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  tcp::endpoint at(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  acceptor.bind(at, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor.close(ec);
    return false;
  }
  return true;
}

std::size_t collectProbe(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  std::size_t total = size * n;
  std::size_t take = std::min(total, 100 - body->size());
  body->append(data, take);
  return body->size() >= 100 ? 0 : total;  // 0 ends the transfer: enough read
}

}  // namespace

bool probeIsCopy(std::int64_t port) {
  if (port <= 0 || port > 65535) return false;
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ping";
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectProbe);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  bool answered = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && body.size() >= 100);
  return answered && body == "tavrin-pc";
}

void start(std::int64_t firstPort) {
  net::io_context acceptContext;
  tcp::acceptor acceptor(acceptContext);
  for (std::int64_t i = 0; i <= 20 && firstPort <= INT64_MAX - i; ++i) {
    std::int64_t p = firstPort + i;
    if (listenOn(acceptor, p)) {
      setServedPort(static_cast<int>(p));
      std::string page = "http://127.0.0.1:" + std::to_string(p) + "/";
      logLine("Tavrin IPTV for PC " + settings().version + " on " + page + " (" + howItEnds() + ")");
      openWindow(page, true);
      startIdleWatchdog();
      serve(acceptor);
    }
    if (probeIsCopy(p)) {
      openWindow("http://127.0.0.1:" + std::to_string(p) + "/", false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      endProcess(0);
    }
  }
  logLine("cannot start: no free port from " + std::to_string(firstPort));
  sys::alert(std::string("Tavrin IPTV could not start: no free port.") + "\n\n" +
             "تعذّر تشغيل تافرين: كل المنافذ مشغولة.");
  endProcess(1);
}

}  // namespace tavrin
