// Benchmark upstream on loopback: one thread per connection, keep-alive.
//   /big      1 GiB with a content-length
//   /chunked  1 GiB in chunked framing (a long live-like body)
//   /seg      a 188 KiB segment
//   /live     an endless chunked stream, 64 KiB every 50 ms
// Usage: bench_upstream PORT
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

static const std::string kBlock(1 << 20, 'G');

static bool put(tcp::socket& s, const char* p, std::size_t n) {
  boost::system::error_code ec;
  net::write(s, net::buffer(p, n), ec);
  return !ec;
}
static bool put(tcp::socket& s, const std::string& d) { return put(s, d.data(), d.size()); }

static bool sized(tcp::socket& s, std::size_t total) {
  if (!put(s, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n"))
    return false;
  while (total > 0) {
    std::size_t n = std::min(total, kBlock.size());
    if (!put(s, kBlock.data(), n)) return false;
    total -= n;
  }
  return true;
}

static bool chunked(tcp::socket& s, std::size_t total, std::chrono::milliseconds pause) {
  if (!put(s, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nTransfer-Encoding: chunked\r\n\r\n")) return false;
  const std::size_t piece = 65536;
  char head[32];
  std::snprintf(head, sizeof head, "%zx\r\n", piece);
  std::string frame = std::string(head) + kBlock.substr(0, piece) + "\r\n";
  std::string batch;
  for (int i = 0; i < 16; ++i) batch += frame;  // 1 MiB of chunks per write
  for (std::size_t sent = 0; total == 0 || sent < total;) {
    if (pause.count() > 0) {
      if (!put(s, frame)) return false;
      sent += piece;
      std::this_thread::sleep_for(pause);
    } else {
      if (!put(s, batch)) return false;
      sent += piece * 16;
    }
  }
  return put(s, "0\r\n\r\n");
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  net::io_context io;
  tcp::acceptor acc(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))));
  for (;;) {
    auto sock = std::make_shared<tcp::socket>(io);
    acc.accept(*sock);
    std::thread([sock] {
      sock->set_option(tcp::no_delay(true));
      boost::beast::flat_buffer buf;
      for (;;) {
        http::request<http::empty_body> req;
        boost::system::error_code ec;
        http::read(*sock, buf, req, ec);
        if (ec) break;
        std::string t(req.target());
        bool ok;
        if (t == "/big") ok = sized(*sock, std::size_t(1) << 30);
        else if (t == "/seg") ok = sized(*sock, 188 * 1024);
        else if (t == "/chunked") ok = chunked(*sock, std::size_t(1) << 30, std::chrono::milliseconds(0));
        else if (t == "/live") ok = chunked(*sock, 0, std::chrono::milliseconds(50));
        else ok = put(*sock, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        if (!ok) break;
      }
      boost::system::error_code ig;
      sock->close(ig);
    }).detach();
  }
}
