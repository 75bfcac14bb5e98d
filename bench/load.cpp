// Benchmark client on loopback (HTTP/1.1, keep-alive).
//   bench_load get PORT PATH                 one body: prints "bytes seconds"
//   bench_load many PORT PATH CONNS TOTAL    TOTAL requests over CONNS connections:
//                                            prints "mean_ms p50_ms p99_ms seconds"
//   bench_load hold PORT PATH CONNS SECONDS  CONNS streams read for SECONDS
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

static std::vector<char> scratch(1 << 20);

// One GET on an open connection; the body is read and dropped. Returns bytes.
static long long fetch(tcp::socket& s, beast::flat_buffer& buf, const std::string& path, unsigned short port,
                       const std::atomic<bool>* stop = nullptr) {
  http::request<http::empty_body> req(http::verb::get, path, 11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::user_agent, "bench");
  http::write(s, req);
  http::response_parser<http::buffer_body> p;
  p.body_limit(boost::none);
  http::read_header(s, buf, p);
  long long total = 0;
  std::vector<char> body(1 << 20);
  while (!p.is_done()) {
    p.get().body().data = body.data();
    p.get().body().size = body.size();
    beast::error_code ec;
    http::read(s, buf, p, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) throw beast::system_error(ec);
    total += static_cast<long long>(body.size() - p.get().body().size);
    if (stop && *stop) break;
  }
  return total;
}

static tcp::socket connect(net::io_context& io, unsigned short port) {
  tcp::socket s(io);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  s.set_option(tcp::no_delay(true));
  return s;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string mode = argv[1];
  auto port = static_cast<unsigned short>(std::atoi(argv[2]));
  std::string path = argv[3];
  net::io_context io;
  if (mode == "get") {
    auto s = connect(io, port);
    beast::flat_buffer buf;
    auto t0 = Clock::now();
    long long n = fetch(s, buf, path, port);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%lld %.4f\n", n, secs);
    return 0;
  }
  int conns = std::atoi(argv[4]);
  if (mode == "many") {
    int total = std::atoi(argv[5]);
    std::atomic<int> next{0};
    std::mutex mu;
    std::vector<double> lat;
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int c = 0; c < conns; ++c)
      ts.emplace_back([&] {
        net::io_context io2;
        auto s = connect(io2, port);
        beast::flat_buffer buf;
        std::vector<double> mine;
        while (next++ < total) {
          auto a = Clock::now();
          fetch(s, buf, path, port);
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        }
        std::lock_guard<std::mutex> g(mu);
        lat.insert(lat.end(), mine.begin(), mine.end());
      });
    for (auto& t : ts) t.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::sort(lat.begin(), lat.end());
    double sum = 0;
    for (double l : lat) sum += l;
    std::printf("%.3f %.3f %.3f %.3f\n", sum / lat.size(), lat[lat.size() / 2], lat[lat.size() * 99 / 100], secs);
    return 0;
  }
  if (mode == "hold") {
    double seconds = std::atof(argv[5]);
    std::atomic<bool> stop{false};
    std::atomic<long long> bytes{0};
    std::vector<std::thread> ts;
    for (int c = 0; c < conns; ++c)
      ts.emplace_back([&] {
        try {
          net::io_context io2;
          auto s = connect(io2, port);
          beast::flat_buffer buf;
          bytes += fetch(s, buf, path, port, &stop);
        } catch (...) {
        }
      });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : ts) t.join();
    std::printf("%lld\n", bytes.load());
    return 0;
  }
  return 2;
}
