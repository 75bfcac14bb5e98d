#include "server.h"

#include <utility>  // before Asio: its C++20 parts need std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dispatch.h"
#include "framing.h"
#include "log.h"
#include "loop.h"
#include "reading.h"
#include "reply.h"
#include "settings.h"
#include "sys.h"
#include "target.h"
#include "upstream.h"
#include "window.h"

namespace tavrin {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Held body bytes that leave without waiting for a flush: one libcurl read
// (upstream.cpp), so that a read leaves in one write.
constexpr std::size_t kHoldAtMost = 256 * 1024;
// A connection's two relay buffers are kept for its next answer up to this
// size; a large playlist's are given back when its answer ends, so that
// connections kept alive do not each hold 16 MiB.
constexpr std::size_t kKeepBuffer = 256 * 1024;

// Buffers for held body pieces, shared by the answers on the loop (used on
// the loop thread only). An answer has one from its first held piece of a
// round to the flush that ends the round, so a stream that waits for its
// provider holds none: a held buffer less for each channel being watched.
std::vector<std::string>& spareHolds() {
  static std::vector<std::string> spare;
  return spare;
}

// The connections the server holds. Each costs a few descriptors, and a
// thread while a request other than a relay is answered, so their number is
// capped; when the cap is reached the connection that has waited longest
// (idle between requests, or still sending its header or body) is closed to
// make room, so that the page's own requests (its /ping above all) are
// always served. A connection that is answering a request, a streaming
// relay say, is never closed for this.
class Connections {
 public:
  struct Entry {
    sys::Socket fd;  // Asio's handle type is a class on Windows, not the socket
    bool busy = false;
    bool closing = false;
    std::chrono::steady_clock::time_point since;
  };

  // A connection's place in the table, for as long as the connection
  // lives: however it ends (closed, or dropped by a failure on the loop),
  // the place is given back before its socket is closed, so a descriptor
  // number the system has given to someone else is never shut down.
  class Place {
   public:
    Place() = default;
    Place(Connections* table, std::shared_ptr<Entry> e) : table_(table), e_(std::move(e)) {}
    Place(Place&& o) noexcept : table_(o.table_), e_(std::move(o.e_)) {}
    Place& operator=(Place&& o) noexcept {
      leave();
      table_ = o.table_;
      e_ = std::move(o.e_);
      return *this;
    }
    ~Place() { leave(); }
    explicit operator bool() const { return e_ != nullptr; }
    void busy(bool b) {
      if (e_) table_->setBusy(*e_, b);
    }
    void leave() {
      if (e_) table_->leave(e_);
      e_.reset();
    }

   private:
    Connections* table_ = nullptr;
    std::shared_ptr<Entry> e_;
  };

  void setCap(std::size_t cap) { cap_ = cap; }

  // Registers a new connection; at the cap, first closes the one idle
  // longest. An empty place when every held connection is busy.
  Place admit(sys::Socket fd) {
    std::lock_guard<std::mutex> g(mu_);
    std::size_t open = 0;
    for (const auto& e : held_)
      if (!e->closing) ++open;
    if (open >= cap_ && !closeOldestIdleLocked()) return {};
    auto e = std::make_shared<Entry>();
    e->fd = fd;
    e->since = std::chrono::steady_clock::now();
    held_.push_back(e);
    return Place(this, e);
  }

  // Frees descriptors when the system has run out of them.
  bool closeOldestIdle() {
    std::lock_guard<std::mutex> g(mu_);
    return closeOldestIdleLocked();
  }

 private:
  void setBusy(Entry& e, bool busy) {
    std::lock_guard<std::mutex> g(mu_);
    e.busy = busy;
    e.since = std::chrono::steady_clock::now();
  }

  void leave(const std::shared_ptr<Entry>& e) {
    std::lock_guard<std::mutex> g(mu_);
    std::erase(held_, e);
  }

  bool closeOldestIdleLocked() {
    std::shared_ptr<Entry> oldest;
    for (const auto& e : held_)
      if (!e->busy && !e->closing && (!oldest || e->since < oldest->since)) oldest = e;
    if (!oldest) return false;
    oldest->closing = true;
    // Its wait on the loop fails, and the connection ends.
    sys::shutdownSocket(oldest->fd);
    return true;
  }

  std::mutex mu_;
  std::vector<std::shared_ptr<Entry>> held_;
  std::size_t cap_ = 256;
};

Connections connections;

// A whole small answer that ends the connection, written at once.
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

// One browser connection on the event loop. Between requests it waits
// there without a thread; each request's header and body are read there
// too (reading.h). A relay answers on the loop through this connection
// (StreamReply); any other request gets a thread of its own (dispatch.h)
// that hands the connection back to the loop when it is done.
class Connection final : public StreamReply, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Connections::Place place)
      : stream_(std::move(socket)), idle_(stream_.get_executor()), place_(std::move(place)) {}

  void start() { readHeader(); }

 private:
  // A handler of this connection on the loop. A failure in it (out of
  // memory, say) ends this connection, never the loop's other work, and
  // nothing of it is left behind: the place in the table goes with it.
  template <class F>
  auto guard(F f) {
    return [self = shared_from_this(), f = std::move(f)](auto&&... args) {
      try {
        f(*self, std::forward<decltype(args)>(args)...);
      } catch (...) {
        self->close();
      }
    };
  }


  void setHeader(const std::string& name, const std::string& value) override { frame_.set(name, value); }
  void removeHeader(const std::string& name) override { frame_.remove(name); }

  Put head(int status, std::function<void()> ready) override {
    if (headSent_) return failed_ ? Put::Gone : Put::Sent;
    headSent_ = true;
    headText_ = frame_.head(status, asked_.version, asked_.headRequest, asked_.keepAlive);
    // A body of known length follows at once: the head goes out with its
    // first piece, in one packet for small replies. Chunked bodies may
    // wait for upstream, so their head leaves now.
    if (frame_.hasLength() && !frame_.noBody()) return Put::Sent;
    std::array<net::const_buffer, 1> b{net::buffer(headText_)};
    return out(b, std::move(ready));
  }

  bool bodyless() const override { return asked_.headRequest; }

  Put put(const char* data, std::size_t n, std::function<void()> ready) override {
    if (!held_.empty()) {  // behind what is held, in the same write
      Put p = hold(data, n, ready);
      return p != Put::Sent ? p : flush(std::move(ready));
    }
    if (!headSent_) head(200, ready);
    if (failed_) return Put::Gone;
    n = frame_.admit(n);
    if (n == 0) return Put::Sent;
    if (frame_.chunked()) {
      std::string size = chunkSize(n);
      std::array<net::const_buffer, 3> b{net::buffer(size), net::buffer(data, n), net::buffer("\r\n", 2)};
      return out(b, std::move(ready));
    }
    std::array<net::const_buffer, 2> b{net::buffer(headText_), net::buffer(data, n)};
    return out(b, std::move(ready));
  }

  Put hold(const char* data, std::size_t n, std::function<void()> ready) override {
    if (!headSent_) head(200, ready);
    if (failed_) return Put::Gone;
    n = frame_.admit(n);
    if (n == 0) return Put::Sent;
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
    if (frame_.chunked()) {
      std::string size = chunkSize(held_.size());
      std::array<net::const_buffer, 3> b{net::buffer(size), net::buffer(held_), net::buffer("\r\n", 2)};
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
    stream_.socket().async_wait(tcp::socket::wait_read, guard([answer](Connection& c, beast::error_code ec) {
      if (answer != c.answer_ || c.ending_ || !c.gone_) return;
      if (ec == net::error::operation_aborted) return;
      if (ec || !c.alive()) {
        auto gone = std::move(c.gone_);
        c.gone_ = nullptr;
        gone();
      }
      // Otherwise the next request is already here: the browser stays.
    }));
  }

  void end(bool complete) override {
    if (ending_) return;
    ending_ = true;
    gone_ = nullptr;  // what the relay left here holds it: let go
    ready_ = nullptr;
    for (auto& b : keep_)
      if (b.capacity() > kKeepBuffer) std::string().swap(b);  // an assignment would keep the capacity
    if (!headSent_) {
      setHeader("content-length", "0");
      head(200, [] {});
    }
    if (complete && !failed_) flush([] {});
    if (complete && !failed_ && !headText_.empty()) {  // a length-framed answer whose body never came
      std::array<net::const_buffer, 1> b{net::buffer(headText_)};
      out(b, [] {});
    }
    if (complete && !failed_ && frame_.chunked()) {
      std::array<net::const_buffer, 1> b{net::buffer("0\r\n\r\n", 5)};
      out(b, [] {});
    }
    reuse_ = complete && !failed_ && asked_.keepAlive && frame_.whole();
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
    net::async_write(stream_.socket(), net::buffer(queued_), guard([](Connection& c, beast::error_code ec, std::size_t) {
      c.writing_ = false;
      c.queued_.clear();
      if (ec) {
        c.failed_ = true;
        c.later_.clear();
      } else if (!c.later_.empty()) {
        c.queued_.swap(c.later_);
        c.flushQueued();
        return;
      }
      if (c.ending_) {
        if (c.closed_) return;
        if (c.failed_) c.close();
        else c.ended();
        return;
      }
      if (auto ready = std::move(c.ready_)) {
        c.ready_ = nullptr;
        ready();
      }
    }));
  }

  // The answer is out: the next request, or the end of the connection.
  void ended() {
    if (!reuse_) {
      close();
      return;
    }
    beast::error_code ec;
    stream_.socket().cancel(ec);  // the browser's watch
    net::post(stream_.get_executor(), guard([](Connection& c) { c.readNext(); }));
  }

  void newAnswer() {
    ++answer_;
    frame_.reset();
    headText_.clear();
    held_.clear();
    ready_ = nullptr;
    gone_ = nullptr;
    headSent_ = failed_ = ending_ = reuse_ = false;
  }

  void readNext() {
    newAnswer();
    place_.busy(false);
    if (reader_.pending()) {
      readHeader();
      return;
    }
    // A kept-alive connection that stays quiet past the keep-alive time is
    // closed; the browser opens a new one when it needs it. The first
    // request's header is timed from the connection's start.
    idle_.expires_after(std::chrono::milliseconds(settings().keepAliveMs));
    idle_.async_wait(guard([](Connection& c, beast::error_code ec) {
      if (!ec) c.close();
    }));
    stream_.socket().async_wait(tcp::socket::wait_read, guard([](Connection& c, beast::error_code ec) {
      c.idle_.cancel();
      if (ec) c.close();
      else c.readHeader();
    }));
  }

  void readHeader() {
    reader_.readHeader(stream_, guard([](Connection& c, RequestReader::Header h) { c.onHeader(h); }));
  }

  void onHeader(RequestReader::Header h) {
    using Header = RequestReader::Header;
    if (h != Header::Ready) {
      if (h == Header::TooLarge)
        plainAnswer(stream_.socket(), http::status::request_header_fields_too_large, "header too large");
      else if (h == Header::Bad)
        plainAnswer(stream_.socket(), http::status::bad_request, "bad request");
      close();
      return;
    }
    failForTest(reader_.request());
    // A body is read on the loop before anything answers; a relay takes
    // none and drops it.
    reader_.readBody(stream_, guard([](Connection& c, RequestReader::Body b) { c.onBody(b); }));
  }

  void onBody(RequestReader::Body b) {
    if (b == RequestReader::Body::Gone) {
      close();  // nobody to answer: timed out, or closed to make room
      return;
    }
    const Request& req = reader_.request();
    asked_ = Asked{req.method == "HEAD", reader_.version(), reader_.keepAlive()};
    place_.busy(true);
    auto self = shared_from_this();
    bool taken = dispatch(req, asked_, self, stream_.socket(), [self](bool again) {
      try {
        if (again) self->readNext();
        else self->close();
      } catch (...) {
        self->close();
      }
    });
    if (!taken) close();  // no thread for it: the connection is dropped, the server goes on
  }

  // With TAVRIN_TEST_FAULTS, a request whose address carries
  // "tavrin-fault=connection" fails on the loop as a lack of memory would.
  static void failForTest(const Request& req) {
    if (settings().testFaults && req.query.find("tavrin-fault=connection") != std::string::npos)
      throw std::bad_alloc();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    gone_ = nullptr;
    ready_ = nullptr;
    idle_.cancel();
    place_.leave();  // before the descriptor number can be reused
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  net::steady_timer idle_;  // the keep-alive time between requests
  Connections::Place place_;  // after the socket: given back before it closes
  RequestReader reader_;
  Asked asked_;
  // The answer in progress.
  int answer_ = 0;
  Framer frame_;
  std::string headText_;         // a framed head waiting for the body's first piece
  std::string queued_, later_;   // bytes the socket did not take yet: in flight, and behind them
  std::string held_;             // body pieces held back until the next flush
  std::function<void()> ready_, gone_;
  bool writing_ = false, closed_ = false;
  bool headSent_ = false, failed_ = false;
  bool ending_ = false, reuse_ = false;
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
    auto place = connections.admit(socket.native_handle());
    if (!place) {
      plainAnswer(socket, http::status::service_unavailable, "busy");
      continue;
    }
    socket.non_blocking(true, ec);  // the loop's writes never wait
    try {
      auto c = std::make_shared<Connection>(std::move(socket), std::move(place));
      net::post(loop(), [c] { c->start(); });
    } catch (...) {
      // No memory for it: the connection is dropped (its place with it), the server goes on.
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

}  // namespace

bool probeIsCopy(std::int64_t port) {
  if (port <= 0 || port > 65535) return false;
  auto body = upstream::fetchShort("http://127.0.0.1:" + std::to_string(port) + "/ping", 100, 2000);
  return body && *body == "tavrin-pc";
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
