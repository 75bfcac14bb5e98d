// Benchmark client on loopback (libcurl easy handles, HTTP/1.1 keep-alive).
//   bench_load get PORT PATH                 one body: prints "bytes seconds"
//   bench_load many PORT PATH CONNS TOTAL    TOTAL requests over CONNS connections:
//                                            prints "mean_ms p50_ms p99_ms seconds"
//   bench_load hold PORT PATH CONNS SECONDS  CONNS streams read for SECONDS: prints bytes
//   bench_load cut PORT COUNT PATH...        COUNT requests for random PATHs, each left at a
//                                            random point (right away, after a pause, or
//                                            mid-body), half of them with a reset: prints COUNT
#include <curl/curl.h>
#include <poll.h>

#include <utility>

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

struct Sink {
  long long bytes = 0;
  const std::atomic<bool>* stop = nullptr;
};

static size_t onData(char*, size_t size, size_t n, void* ud) {
  auto* s = static_cast<Sink*>(ud);
  s->bytes += static_cast<long long>(size * n);
  if (s->stop && *s->stop) return 0;  // ends the transfer
  return size * n;
}

static CURL* handle(const std::string& url, Sink& sink) {
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "bench");
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
  return e;
}

// One request left at a random point: the browser that closes a tab, zaps
// on, or crashes.
static void cutOne(const std::string& port, const std::string& path, std::mt19937& rng) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  net::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))), ec);
  if (ec) return;
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nUser-Agent: bench\r\n\r\n";
  net::write(s, net::buffer(req), ec);
  switch (rng() % 3) {
    case 0: break;
    case 1: std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000)); break;
    default: {
      // Reads up to a random count, giving up after 100 ms of silence (a
      // stalled upstream sends nothing).
      std::size_t want = 1 + rng() % (256 * 1024), got = 0;
      char buf[16384];
      pollfd p{s.native_handle(), POLLIN, 0};
      while (got < want && !ec && ::poll(&p, 1, 100) > 0)
        got += s.read_some(net::buffer(buf, std::min(sizeof buf, want - got)), ec);
    }
  }
  if (rng() % 2) s.set_option(net::socket_base::linger(true, 0), ec);  // a reset, not an orderly close
  s.close(ec);
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  if (std::string(argv[1]) == "cut") {
    int count = std::atoi(argv[3]);
    std::vector<std::string> paths(argv + 4, argv + argc);
    if (paths.empty()) return 2;
    std::atomic<int> next{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 16; ++t)
      ts.emplace_back([&, t] {
        std::mt19937 rng(1234 + t);
        while (next++ < count) cutOne(argv[2], paths[rng() % paths.size()], rng);
      });
    for (auto& t : ts) t.join();
    std::printf("%d\n", count);
    return 0;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string mode = argv[1];
  std::string url = std::string("http://127.0.0.1:") + argv[2] + argv[3];
  if (mode == "get") {
    Sink sink;
    CURL* e = handle(url, sink);
    auto t0 = Clock::now();
    CURLcode rc = curl_easy_perform(e);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (rc != CURLE_OK) std::fprintf(stderr, "%s\n", curl_easy_strerror(rc));
    std::printf("%lld %.4f\n", sink.bytes, secs);
    curl_easy_cleanup(e);
    return rc == CURLE_OK ? 0 : 1;
  }
  if (argc < 6) return 2;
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
        Sink sink;
        CURL* e = handle(url, sink);  // one handle: its connection is kept alive
        std::vector<double> mine;
        while (next++ < total) {
          auto a = Clock::now();
          if (curl_easy_perform(e) != CURLE_OK) break;
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        }
        curl_easy_cleanup(e);
        std::lock_guard<std::mutex> g(mu);
        lat.insert(lat.end(), mine.begin(), mine.end());
      });
    for (auto& t : ts) t.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (lat.empty()) return 1;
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
        Sink sink;
        sink.stop = &stop;
        CURL* e = handle(url, sink);
        curl_easy_perform(e);
        curl_easy_cleanup(e);
        bytes += sink.bytes;
      });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : ts) t.join();
    std::printf("%lld\n", bytes.load());
    return 0;
  }
  return 2;
}
