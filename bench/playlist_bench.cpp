// rewritePlaylist on a 16 MiB media playlist of 200 000 segments.
// Prints: input_bytes output_bytes seconds MB/s(wall) MB/s(cpu) peak_extra_bytes peak_rss_bytes
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "playlist.h"

static long peakKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

static void resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";  // resets VmHWM to the current resident size
}

int main() {
  const std::size_t target = 16u << 20;
  const int segments = 200000;
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:1\n";
  // Pad segment names so that 200 000 entries fill close to 16 MiB.
  const std::size_t perSegment = (target - 200) / segments;
  const std::size_t fixed = std::strlen("#EXTINF:6.000,\n") + std::strlen("seg-000000-.ts\n");
  std::string pad(perSegment > fixed ? perSegment - fixed : 0, 'p');
  char name[64];
  for (int i = 0; i < segments; ++i) {
    std::snprintf(name, sizeof name, "%06d", i);
    text += "#EXTINF:6.000,\nseg-";
    text += name;
    text += "-" + pad + ".ts\n";
  }
  if (text.size() > target - 1) text.resize(target - 1);
  resetPeak();
  long before = peakKiB();
  timespec c0{}, c1{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
  auto t0 = std::chrono::steady_clock::now();
  std::string out = tavrin::rewritePlaylist(text, "http://provider.example:8080/live/user/pass/123.m3u8?token=abc");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
  double cpu = (c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) / 1e9;
  long peak = peakKiB();
  // Wall-clock and CPU-time rates: the CPU figure holds on a busy machine.
  std::printf("%zu %zu %.4f %.1f %.1f %ld %ld\n", text.size(), out.size(), secs, text.size() / 1e6 / secs,
              text.size() / 1e6 / cpu, (peak - before) * 1024L, peak * 1024L);
  return 0;
}
