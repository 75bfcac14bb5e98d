// The outbound client against small servers of the test's own on loopback.
#include "upstream.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loop.h"
#include "relay.h"
#include "target.h"
#include "settings.h"

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using tavrin::upstream::Failure;
using tavrin::upstream::Fetch;
using tavrin::upstream::Head;
using tavrin::upstream::Sink;
using namespace std::chrono_literals;

using Req = http::request<http::string_body>;
// Answers one request on the socket; false closes the connection.
using Handler = std::function<bool(const Req&, tcp::socket&)>;

struct Counts {
  std::atomic<int> accepted{0}, closed{0};
  std::mutex mu;
  std::vector<std::string> targets;
};

// A loopback server: one thread per connection, keep-alive, counting
// connections as they come and go. It stands for the account's server, the
// one local server the client may reach (target.h).
class TestServer {
 public:
  explicit TestServer(Handler h) : counts_(std::make_shared<Counts>()), handler_(std::move(h)) {
    acceptor_ = std::make_shared<tcp::acceptor>(*io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor_->local_endpoint().port();
    tavrin::allowServer(url("/"));
    auto acc = acceptor_;
    auto io = io_;
    auto counts = counts_;
    auto handler = handler_;
    std::thread([acc, io, counts, handler] {
      for (;;) {
        auto sock = std::make_shared<tcp::socket>(*io);
        boost::system::error_code ec;
        acc->accept(*sock, ec);
        if (ec) return;
        ++counts->accepted;
        std::thread([sock, counts, handler] {
          boost::beast::flat_buffer buf;
          for (;;) {
            Req req;
            boost::system::error_code rec;
            http::read(*sock, buf, req, rec);
            if (rec) break;
            {
              std::lock_guard<std::mutex> g(counts->mu);
              counts->targets.push_back(std::string(req.target()));
            }
            if (!handler(req, *sock)) break;
          }
          boost::system::error_code ig;
          sock->shutdown(tcp::socket::shutdown_both, ig);
          sock->close(ig);
          ++counts->closed;
        }).detach();
      }
    }).detach();
  }
  ~TestServer() {
    boost::system::error_code ig;
    acceptor_->close(ig);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  unsigned short port() const { return port_; }
  Counts& counts() { return *counts_; }

 private:
  std::shared_ptr<net::io_context> io_ = std::make_shared<net::io_context>();
  std::shared_ptr<tcp::acceptor> acceptor_;
  std::shared_ptr<Counts> counts_;
  Handler handler_;
  unsigned short port_ = 0;
};

bool writeAll(tcp::socket& s, const std::string& data) {
  boost::system::error_code ec;
  net::write(s, net::buffer(data), ec);
  return !ec;
}

bool respond(tcp::socket& s, const std::string& statusLine, const std::string& headers, const std::string& body) {
  return writeAll(s, "HTTP/1.1 " + statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body);
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 3000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

// Runs f on the host's event loop, where transfers live, and waits for it.
template <class F>
void onLoop(F f) {
  std::promise<void> done;
  net::post(tavrin::loop(), [&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

// A sink that gathers one transfer for the test's thread to look at. With
// holding on it asks for a pause on every piece after the first.
struct Gather : Sink {
  std::mutex mu;
  std::condition_variable cv;
  bool headIn = false, ended = false;
  Head head;
  std::string body;
  std::optional<Failure> failure;
  std::atomic<bool> holding{false};

  bool onHead(const Head& h) override {
    std::lock_guard<std::mutex> g(mu);
    headIn = true;
    head = h;
    cv.notify_all();
    return true;
  }
  Take onBody(const char* p, std::size_t n) override {
    std::lock_guard<std::mutex> g(mu);
    if (holding && !body.empty()) return Take::Pause;
    body.append(p, n);
    cv.notify_all();
    return Take::Taken;
  }
  void onEnd(const Failure* f) override {
    std::lock_guard<std::mutex> g(mu);
    ended = true;
    if (f) failure = *f;
    cv.notify_all();
  }
};

// One GET through the client, made on the loop; destroying it abandons it.
class Get {
 public:
  Get(const std::string& url, const std::string& ua, const std::string& range,
      std::shared_ptr<Gather> with = nullptr) {
    if (with) sink = std::move(with);
    onLoop([&] { fetch_ = std::make_unique<Fetch>(url, ua, range, sink); });
  }
  ~Get() {
    onLoop([&] { fetch_.reset(); });
  }
  // True when the answer's head came, false when the request failed.
  bool waitHead() {
    std::unique_lock<std::mutex> g(sink->mu);
    sink->cv.wait(g, [&] { return sink->headIn || sink->ended; });
    return sink->headIn;
  }
  std::string readAll() {
    std::unique_lock<std::mutex> g(sink->mu);
    sink->cv.wait(g, [&] { return sink->ended; });
    return sink->body;
  }
  std::size_t waitBody(std::size_t atLeast) {
    std::unique_lock<std::mutex> g(sink->mu);
    sink->cv.wait(g, [&] { return sink->ended || sink->body.size() >= atLeast; });
    return sink->body.size();
  }
  void resume() {
    onLoop([&] { fetch_->resume(); });
  }
  const Head& head() const { return sink->head; }
  Failure failure() {
    std::lock_guard<std::mutex> g(sink->mu);
    return sink->failure.value_or(Failure{});
  }

  std::shared_ptr<Gather> sink = std::make_shared<Gather>();

 private:
  std::unique_ptr<Fetch> fetch_;
};

// The client reads its settings once, when the first transfer starts; every
// test calls this first. HTTP_PROXY (upper case) points at a server that
// answers as a proxy would.
TestServer& proxyServer() {
  static TestServer* p = new TestServer([](const Req& req, tcp::socket& s) {
    return respond(s, "200 OK", "", "via proxy " + std::string(req.target()));
  });
  return *p;
}

void setup() {
  static bool done = [] {
    setenv("TAVRIN_TEST_HEADER_WAIT_MS", "700", 1);
    setenv("TAVRIN_TEST_TLS_WAIT_MS", "700", 1);
    setenv("TAVRIN_TEST_IDLE_CONN_MS", "1500", 1);
    unsetenv("http_proxy");
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");
    setenv("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(proxyServer().port())).c_str(), 1);
    tavrin::loadOutboundSettings();
    return true;
  }();
  (void)done;
}

std::string echoHeaders(const Req& req) {
  auto get = [&](http::field f) { auto it = req.find(f); return it == req.end() ? std::string("-") : std::string(it->value()); };
  return get(http::field::user_agent) + "|" + get(http::field::accept) + "|" + get(http::field::range) + "|" +
         get(http::field::accept_encoding) + "|" + get(http::field::authorization) + "|" + get(http::field::cookie);
}

TEST(Upstream, RedirectsCarryHeadersUpToTheLimit) {
  setup();
  TestServer srv([](const Req& req, tcp::socket& s) {
    std::string t(req.target());
    int n = std::atoi(t.c_str() + 3);
    if (n > 0)
      return respond(s, "302 Found", "Location: /r/" + std::to_string(n - 1) + "\r\nSet-Cookie: a=1\r\n", "moved");
    return respond(s, "200 OK", "Content-Type: text/plain\r\n", echoHeaders(req));
  });
  {
    Get f(srv.url("/r/9"), "TestAgent/1", "bytes=0-");
    ASSERT_TRUE(f.waitHead());
    EXPECT_EQ(f.head().status, 200);
    EXPECT_EQ(f.head().finalUrl, srv.url("/r/0"));
    EXPECT_EQ(f.head().header("content-type"), "text/plain");
    // Headers reach the last hop; no gzip with a range; no cookie kept.
    EXPECT_EQ(f.readAll(), "TestAgent/1|*/*|bytes=0-|-|-|-");
  }
  {
    Get f(srv.url("/r/10"), "TestAgent/1", "");
    ASSERT_FALSE(f.waitHead());
    EXPECT_EQ(f.failure().code, CURLE_TOO_MANY_REDIRECTS);
    EXPECT_EQ(tavrin::reason(f.failure()), f.failure().text);  // the whole text
    EXPECT_NE(f.failure().text.find("redirect"), std::string::npos);
  }
  // User information goes out as basic authentication.
  Get f("http://me:secret@127.0.0.1:" + std::to_string(srv.port()) + "/r/0", "A", "");
  ASSERT_TRUE(f.waitHead());
  EXPECT_EQ(f.readAll(), "A|*/*|-|gzip|Basic bWU6c2VjcmV0|-");
}

TEST(Upstream, GzipDecodedOnlyWithoutRange) {
  setup();
  static const unsigned char gz[] = {31, 139, 8, 0, 0, 0, 0, 0, 2, 255, 203, 72, 205, 201, 201, 87, 72, 175, 202,
                                     44, 80, 200, 24, 101, 142, 50, 177, 51, 1, 203, 24, 107, 135, 38, 2, 0, 0};
  TestServer srv([](const Req&, tcp::socket& s) {
    return respond(s, "200 OK", "Content-Encoding: gzip\r\n", std::string(reinterpret_cast<const char*>(gz), sizeof gz));
  });
  std::string plain;
  for (int i = 0; i < 50; ++i) plain += "hello gzip ";
  {
    Get f(srv.url("/g"), "A", "");
    ASSERT_TRUE(f.waitHead());
    EXPECT_TRUE(f.head().decoded);
    EXPECT_EQ(f.readAll(), plain);
  }
  Get f(srv.url("/g"), "A", "bytes=0-");
  ASSERT_TRUE(f.waitHead());
  EXPECT_FALSE(f.head().decoded);
  EXPECT_EQ(f.readAll().size(), sizeof gz);
}

TEST(Upstream, ConnectionsReusedNoQueueIdleCapped) {
  setup();
  std::atomic<bool> release{false};
  TestServer srv([&release](const Req& req, tcp::socket& s) {
    if (req.target() == "/slow") {
      if (!writeAll(s, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n")) return false;
      while (!release) std::this_thread::sleep_for(10ms);
      return writeAll(s, "done");
    }
    return respond(s, "200 OK", "", "ok");
  });
  for (int i = 0; i < 3; ++i) {
    Get f(srv.url("/fast"), "A", "");
    ASSERT_TRUE(f.waitHead());
    EXPECT_EQ(f.readAll(), "ok");
  }
  EXPECT_EQ(srv.counts().accepted.load(), 1);

  // Twelve streams to one server all get their answers at once.
  std::vector<std::unique_ptr<Get>> streams;
  for (int i = 0; i < 12; ++i) streams.push_back(std::make_unique<Get>(srv.url("/slow"), "A", ""));
  for (auto& f : streams) ASSERT_TRUE(f->waitHead());
  release = true;
  for (auto& f : streams) EXPECT_EQ(f->readAll(), "done");
  streams.clear();
  // Twelve connections went idle; at most eight of them stay open.
  EXPECT_TRUE(eventually([&] { return srv.counts().accepted - srv.counts().closed <= 8; }));
  EXPECT_GE(srv.counts().accepted.load(), 12);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(srv.counts().accepted - srv.counts().closed, 8);
  // The ones kept are reused.
  int before = srv.counts().accepted;
  Get again(srv.url("/fast"), "A", "");
  ASSERT_TRUE(again.waitHead());
  EXPECT_EQ(again.readAll(), "ok");
  EXPECT_EQ(srv.counts().accepted.load(), before);
}

TEST(Upstream, IdleConnectionClosedAfterItsTime) {
  setup();
  TestServer srv([](const Req&, tcp::socket& s) { return respond(s, "200 OK", "", "ok"); });
  {
    Get f(srv.url("/a"), "A", "");
    ASSERT_TRUE(f.waitHead());
    EXPECT_EQ(f.readAll(), "ok");
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(srv.counts().closed.load(), 0) << "kept for reuse";
  EXPECT_TRUE(eventually([&] { return srv.counts().closed.load() == 1; }, 4000ms));
  // The pool notices the closed connection and opens a new one.
  Get g(srv.url("/b"), "A", "");
  ASSERT_TRUE(g.waitHead());
  EXPECT_EQ(g.readAll(), "ok");
  EXPECT_EQ(srv.counts().accepted.load(), 2);
}

TEST(Upstream, SlowReaderPausesTransferAndAbandonCloses) {
  setup();
  auto written = std::make_shared<std::atomic<long long>>(0);
  TestServer srv([written](const Req&, tcp::socket& s) {
    if (!writeAll(s, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n\r\n")) return false;
    std::string chunk(65536, 'x');
    while (writeAll(s, chunk)) *written += static_cast<long long>(chunk.size());
    return false;
  });
  auto f = std::make_unique<Get>(srv.url("/live"), "A", "");
  f->sink->holding = true;  // a browser that stops reading
  ASSERT_TRUE(f->waitHead());
  ASSERT_GT(f->waitBody(1), 0u);  // chunks arrive while the body goes on
  std::this_thread::sleep_for(800ms);
  long long held = *written;
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(written->load(), held) << "the server kept sending to a reader that does not read";
  EXPECT_LT(held, 64LL << 20);
  f->sink->holding = false;
  f->resume();
  EXPECT_GE(f->waitBody(8 << 20), std::size_t(8) << 20);
  f.reset();
  EXPECT_TRUE(eventually([&] { return srv.counts().closed.load() == 1; }));
}

TEST(Upstream, AbandonWhileWaitingForHeaders) {
  setup();
  TestServer srv([](const Req&, tcp::socket& s) {
    char c;
    boost::system::error_code ec;
    s.read_some(net::buffer(&c, 1), ec);  // waits until the client goes
    return false;
  });
  auto f = std::make_unique<Get>(srv.url("/wait"), "A", "");
  EXPECT_TRUE(eventually([&] { return srv.counts().accepted.load() == 1; }));
  std::this_thread::sleep_for(200ms);
  f.reset();
  EXPECT_TRUE(eventually([&] { return srv.counts().closed.load() == 1; }));
}

TEST(Upstream, FailureReasons) {
  setup();
  auto reasonOf = [](const std::string& url) {
    Get f(url, "A", "");
    EXPECT_FALSE(f.waitHead()) << url;
    return tavrin::reason(f.failure());
  };
  // A port nobody listens on.
  unsigned short closedPort;
  {
    net::io_context io;
    tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    closedPort = a.local_endpoint().port();
  }
  tavrin::allowServer("http://127.0.0.1:" + std::to_string(closedPort));
  EXPECT_EQ(reasonOf("http://127.0.0.1:" + std::to_string(closedPort) + "/"), "ECONNREFUSED");
  EXPECT_EQ(reasonOf("https://nothing-here.invalid/x"), "ENOTFOUND");

  TestServer silent([](const Req&, tcp::socket& s) {
    char c;
    boost::system::error_code ec;
    s.read_some(net::buffer(&c, 1), ec);
    return false;
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(reasonOf(silent.url("/never")), "ETIMEDOUT");  // no headers in time
  // A server that accepts but never completes the TLS handshake.
  net::io_context io;
  tcp::acceptor mute(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  tavrin::allowServer("https://127.0.0.1:" + std::to_string(mute.local_endpoint().port()));
  EXPECT_EQ(reasonOf("https://127.0.0.1:" + std::to_string(mute.local_endpoint().port()) + "/"), "ETIMEDOUT");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  TestServer resetter([](const Req&, tcp::socket& s) {
    s.set_option(net::socket_base::linger(true, 0));
    boost::system::error_code ig;
    s.close(ig);  // a reset, no orderly close
    return false;
  });
  EXPECT_EQ(reasonOf(resetter.url("/")), "ECONNRESET");

  TestServer endless([](const Req&, tcp::socket& s) {
    if (!writeAll(s, "HTTP/1.1 200 OK\r\n")) return false;
    std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    while (writeAll(s, line)) {}
    return false;
  });
  {
    Get f(endless.url("/"), "A", "");
    EXPECT_FALSE(f.waitHead());
    EXPECT_EQ(f.failure().code, CURLE_WRITE_ERROR);
  }

  using tavrin::upstream::Failure;
  EXPECT_EQ(tavrin::reason(Failure{CURLE_COULDNT_CONNECT, EHOSTUNREACH, "Failed to connect to h port 1"}),
            "No route to host");
  EXPECT_EQ(tavrin::reason(Failure{CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: x"}),
            "SSL certificate problem: x");
  EXPECT_EQ(tavrin::reason(Failure{CURLE_COULDNT_RESOLVE_PROXY, 0, "x"}), "ENOTFOUND");
}

TEST(Upstream, ProxyFromUpperCaseEnvironmentButNeverForLoopback) {
  setup();
  Get f("http://provider.example/live/a.ts", "A", "");
  ASSERT_TRUE(f.waitHead());
  EXPECT_EQ(f.readAll(), "via proxy http://provider.example/live/a.ts");
  TestServer direct([](const Req&, tcp::socket& s) { return respond(s, "200 OK", "", "direct"); });
  tavrin::allowServer("http://localhost:" + std::to_string(direct.port()));
  Get g("http://localhost:" + std::to_string(direct.port()) + "/", "A", "");
  ASSERT_TRUE(g.waitHead());
  EXPECT_EQ(g.readAll(), "direct");
}

// Another service of the machine is never reached: not at the start, not
// after a redirect, not through a name the resolver turns into loopback.
TEST(Upstream, LocalServicesOnlyOnTheAccountsServer) {
  setup();
  TestServer other([](const Req&, tcp::socket& s) { return respond(s, "200 OK", "", "other service"); });
  std::string otherByName = "http://" + net::ip::host_name() + ":" + std::to_string(other.port()) + "/";
  TestServer account([&](const Req& req, tcp::socket& s) {
    std::string t(req.target());
    if (t == "/to-other") return respond(s, "302 Found", "Location: " + other.url("/x") + "\r\n", "");
    if (t == "/to-ipv6") return respond(s, "302 Found", "Location: http://[::1]:" + std::to_string(other.port()) + "/\r\n", "");
    if (t == "/to-name") return respond(s, "302 Found", "Location: " + otherByName + "\r\n", "");
    return respond(s, "200 OK", "", "account");
  });
  {
    Get f(account.url("/"), "A", "");
    EXPECT_EQ(f.readAll(), "account");
  }
  // Every test server registers itself; this one is pushed out of the
  // latest 16, so that only the account's server is known.
  for (int i = 0; i < 16; ++i) tavrin::allowServer("http://10.9.9." + std::to_string(i) + "/");
  tavrin::allowServer(account.url("/"));
  for (const char* path : {"/to-other", "/to-ipv6"}) {
    Get f(account.url(path), "A", "");
    EXPECT_FALSE(f.waitHead()) << path;
    EXPECT_EQ(tavrin::reason(f.failure()), "private") << path;
  }
  EXPECT_EQ(other.counts().accepted.load(), 0);
  // The machine's own name, where the resolver makes it a loopback address.
  boost::system::error_code ec;
  net::io_context io;
  auto found = tcp::resolver(io).resolve(net::ip::host_name(), "", ec);
  if (ec || found.empty() || !found.begin()->endpoint().address().is_loopback())
    GTEST_SKIP() << "the machine's name is no loopback address here";
  {
    Get f(account.url("/to-name"), "A", "");
    EXPECT_FALSE(f.waitHead());
    EXPECT_EQ(tavrin::reason(f.failure()), "private");
  }
  // Refused once connected: the other service may see the connection (or not
  // yet, when it ends first), never a request.
  EXPECT_LE(other.counts().accepted.load(), 1);
  EXPECT_EQ(other.counts().targets.size(), 0u);
  // Named as an account's server, the same name is reached.
  tavrin::allowServer(otherByName);
  Get g(account.url("/to-name"), "A", "");
  EXPECT_EQ(g.readAll(), "other service");
}

// A sink that fails as a lack of memory would: on the head, or on the
// body's first piece.
struct Failing : Gather {
  explicit Failing(bool onTheHead) : onTheHead(onTheHead) {}
  bool onTheHead;
  bool onHead(const Head& h) override {
    if (onTheHead) throw std::bad_alloc();
    return Gather::onHead(h);
  }
  Take onBody(const char*, std::size_t) override { throw std::bad_alloc(); }
};

bool endsIn(const std::shared_ptr<Gather>& sink, std::chrono::milliseconds limit = 5000ms) {
  return eventually([&] {
    std::lock_guard<std::mutex> g(sink->mu);
    return sink->ended;
  }, limit);
}

unsigned short closedPort() {
  net::io_context io;
  tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// A failure inside libcurl's callbacks fails that transfer, with its reason;
// the client goes on: a refused connect is still reported at once, and an
// answer still comes whole.
TEST(Upstream, FailureInsideACallbackEndsThatTransferOnly) {
  setup();
  TestServer srv([](const Req&, tcp::socket& s) { return respond(s, "200 OK", "", "whole"); });
  for (bool onTheHead : {true, false}) {
    auto sink = std::make_shared<Failing>(onTheHead);
    Get f(srv.url("/x"), "A", "", sink);
    ASSERT_TRUE(endsIn(sink)) << (onTheHead ? "head" : "body");
    EXPECT_EQ(f.failure().text, "out of memory");
    EXPECT_EQ(tavrin::reason(f.failure()), "out of memory");
  }
  {
    Get refused("http://127.0.0.1:" + std::to_string(closedPort()) + "/", "A", "");
    ASSERT_TRUE(endsIn(refused.sink));
    EXPECT_EQ(tavrin::reason(refused.failure()), "ECONNREFUSED");
  }
  Get ok(srv.url("/x"), "A", "");
  ASSERT_TRUE(endsIn(ok.sink));
  EXPECT_EQ(ok.readAll(), "whole");
}

// A transfer that cannot start (no easy handle, or the multi handle refuses
// it) fails from the loop, and holds nothing afterwards.
TEST(Upstream, TransferThatCannotStartFails) {
  setup();
  TestServer srv([](const Req&, tcp::socket& s) { return respond(s, "200 OK", "", "whole"); });
  tavrin::settings().testFaults = true;
  for (const char* fault : {"init", "add"}) {
    Get f(srv.url(std::string("/x?tavrin-fault=") + fault), "A", "");
    ASSERT_TRUE(endsIn(f.sink)) << fault;
    EXPECT_FALSE(f.sink->headIn);
    EXPECT_EQ(f.failure().code, CURLE_FAILED_INIT) << fault;
    EXPECT_EQ(tavrin::reason(f.failure()), "out of memory") << fault;
  }
  tavrin::settings().testFaults = false;
  Get ok(srv.url("/x?tavrin-fault=init"), "A", "");  // the marker means nothing once the switch is off
  EXPECT_EQ(ok.readAll(), "whole");
  EXPECT_EQ(srv.counts().targets.size(), 1u);
}

}  // namespace
