// Benchmark client on loopback (libcurl easy handles, HTTP/1.1 keep-alive).
//   bench_load get PORT PATH                 one body: prints "bytes seconds"
//   bench_load many PORT PATH CONNS TOTAL    TOTAL requests over CONNS connections:
//                                            prints "mean_ms p50_ms p99_ms seconds"
//   bench_load hold PORT PATH CONNS SECONDS  CONNS streams read for SECONDS: prints bytes
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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

int main(int argc, char** argv) {
  if (argc < 4) return 2;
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
