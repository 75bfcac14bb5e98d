// Benchmark upstream on loopback: one thread per connection, keep-alive.
//   /big           1 GiB with a content-length
//   /chunked       1 GiB in chunked framing (a long live-like body)
//   /seg           a 188 KiB segment
//   /live          an endless chunked stream, 64 KiB every 50 ms
//   /paced/N       an endless chunked stream of N-byte pieces at 1 MB/s (a viewer's channel)
//   /tabled/N      the same with a real channel's packets: a PAT and a PMT (H.264 and AAC)
//                  every 1410 packets (0.27 s at 1 MB/s), the viewer joining between two
//   /drip          an endless chunked stream, 64 KiB every 500 ms (held streams)
//   /pl/short.m3u8 /pl/abs.m3u8   200 000-segment playlists (bench/playlists.h)
//   /stall         headers never come
//   /close         a short answer that closes the connection
//   /stats         "answers N connections M": answers still being written, connections open
// Usage: bench_upstream PORT
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "playlists.h"

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

static const std::string kBlock(1 << 20, 'G');
static std::atomic<int> answering{0}, connections{0};

static bool put(tcp::socket& s, const char* p, std::size_t n) {
  boost::system::error_code ec;
  net::write(s, net::buffer(p, n), ec);
  return !ec;
}
static bool put(tcp::socket& s, const std::string& d) { return put(s, d.data(), d.size()); }

static bool sized(tcp::socket& s, std::size_t total, const char* type = "video/mp2t") {
  if (!put(s, std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\nContent-Length: " + std::to_string(total) +
                  "\r\n\r\n"))
    return false;
  while (total > 0) {
    std::size_t n = std::min(total, kBlock.size());
    if (!put(s, kBlock.data(), n)) return false;
    total -= n;
  }
  return true;
}

static bool text(tcp::socket& s, const std::string& body, const char* type) {
  return put(s, std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n") &&
         put(s, body);
}

// Pieces of `piece` bytes; total 0 means endless. pause between pieces, or
// none (then 1 MiB of pieces per write).
static bool chunked(tcp::socket& s, std::size_t total, std::size_t piece, std::chrono::microseconds pause) {
  if (!put(s, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nTransfer-Encoding: chunked\r\n\r\n")) return false;
  char head[32];
  std::snprintf(head, sizeof head, "%zx\r\n", piece);
  std::string frame = std::string(head) + kBlock.substr(0, piece) + "\r\n";
  std::string batch;
  for (std::size_t i = 0; i < (1u << 20) / piece; ++i) batch += frame;
  auto next = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; total == 0 || sent < total;) {
    if (pause.count() > 0) {
      if (!put(s, frame)) return false;
      sent += piece;
      next += pause;  // paced against the clock, so the rate holds under load
      std::this_thread::sleep_until(next);
    } else {
      if (!put(s, batch)) return false;
      sent += batch.size() / frame.size() * piece;
    }
  }
  return put(s, "0\r\n\r\n");
}

// A channel's packets: 16 runs of a PAT, a PMT and 1408 picture packets, so
// that every PID's continuity counter runs on across the end of the cycle.
static std::string channel() {
  constexpr std::uint16_t kPmt = 0x1000, kVideo = 0x100, kAudio = 0x101;
  auto crc = [](std::string& s) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
      c ^= std::uint32_t(b) << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    }
    for (int k = 3; k >= 0; --k) s += char(c >> (8 * k));
  };
  auto pid = [](std::uint16_t p) { return std::string{char(p >> 8), char(p & 0xFF)}; };
  // section_length counts from after itself to the end of the CRC.
  std::string pat = std::string{0x00, char(0xB0), 13, 0x00, 0x01, char(0xC1), 0x00, 0x00, 0x00, 0x01} +
                    char(0xE0 | (kPmt >> 8)) + char(kPmt & 0xFF);
  crc(pat);
  std::string pmt = std::string{0x02, char(0xB0), 23, 0x00, 0x01, char(0xC1), 0x00, 0x00} + char(0xE0 | (kVideo >> 8)) +
                    char(kVideo & 0xFF) + std::string{char(0xF0), 0x00} + char(0x1B) + char(0xE0 | (kVideo >> 8)) +
                    char(kVideo & 0xFF) + std::string{char(0xF0), 0x00} + char(0x0F) + char(0xE0 | (kAudio >> 8)) +
                    char(kAudio & 0xFF) + std::string{char(0xF0), 0x00};
  crc(pmt);
  auto table = [&](std::uint16_t p, const std::string& section, unsigned cc) {
    std::string pk = std::string{0x47} + char(0x40 | pid(p)[0]) + pid(p)[1] + char(0x10 | (cc & 15)) + '\0' + section;
    pk.resize(188, char(0xFF));
    return pk;
  };
  std::string out;
  unsigned videoCc = 0;
  for (unsigned run = 0; run < 16; ++run) {
    out += table(0, pat, run);
    out += table(kPmt, pmt, run);
    for (int i = 0; i < 1408; ++i) {
      std::string pk = std::string{0x47} + pid(kVideo) + char(0x10 | (videoCc++ & 15));
      pk.resize(188, 'G');
      out += pk;
    }
  }
  return out;
}

// An endless chunked channel of `piece`-byte pieces at 1 MB/s, begun half
// way between two tables.
static bool tabled(tcp::socket& s, std::size_t piece) {
  static const std::string cycle = channel();
  if (!put(s, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nTransfer-Encoding: chunked\r\n\r\n")) return false;
  char head[32];
  std::snprintf(head, sizeof head, "%zx\r\n", piece);
  std::size_t at = 705 * 188;
  std::string frame;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    frame = head;
    for (std::size_t left = piece; left > 0;) {
      std::size_t n = std::min(left, cycle.size() - at);
      frame.append(cycle, at, n);
      at = (at + n) % cycle.size();
      left -= n;
    }
    frame += "\r\n";
    if (!put(s, frame)) return false;
    next += std::chrono::microseconds(piece);
    std::this_thread::sleep_until(next);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  static const std::string shortList = bench::mediaPlaylist(false), absList = bench::mediaPlaylist(true);
  net::io_context io;
  tcp::acceptor acc(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))));
  for (;;) {
    auto sock = std::make_shared<tcp::socket>(io);
    acc.accept(*sock);
    ++connections;
    std::thread([sock] {
      sock->set_option(tcp::no_delay(true));
      boost::beast::flat_buffer buf;
      for (;;) {
        http::request<http::empty_body> req;
        boost::system::error_code ec;
        http::read(*sock, buf, req, ec);
        if (ec) break;
        std::string t(req.target());
        ++answering;
        bool ok;
        using us = std::chrono::microseconds;
        if (t == "/big") ok = sized(*sock, std::size_t(1) << 30);
        else if (t == "/seg") ok = sized(*sock, 188 * 1024);
        else if (t == "/chunked") ok = chunked(*sock, std::size_t(1) << 30, 65536, us(0));
        else if (t == "/live") ok = chunked(*sock, 0, 65536, us(50000));
        else if (t == "/drip") ok = chunked(*sock, 0, 65536, us(500000));
        else if (t.rfind("/paced/", 0) == 0) {
          std::size_t piece = std::max(1024l, std::atol(t.c_str() + 7));
          ok = chunked(*sock, 0, piece, us(piece));  // piece bytes per piece microseconds: 1 MB/s
        } else if (t.rfind("/tabled/", 0) == 0) {
          ok = tabled(*sock, std::max(1024l, std::atol(t.c_str() + 8)));
        } else if (t == "/pl/short.m3u8") ok = text(*sock, shortList, "application/vnd.apple.mpegurl");
        else if (t == "/pl/abs.m3u8") ok = text(*sock, absList, "application/vnd.apple.mpegurl");
        else if (t == "/stall") {
          char c;
          sock->read_some(net::buffer(&c, 1), ec);  // until the client goes
          ok = false;
        } else if (t == "/close") {
          put(*sock, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok");
          ok = false;
        } else if (t == "/stats") {
          std::string body = "answers " + std::to_string(answering - 1) + " connections " + std::to_string(connections - 1);
          ok = text(*sock, body, "text/plain");
        } else ok = put(*sock, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        --answering;
        if (!ok) break;
      }
      boost::system::error_code ig;
      sock->close(ig);
      --connections;
    }).detach();
  }
}
