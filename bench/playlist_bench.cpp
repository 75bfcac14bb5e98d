// rewritePlaylist in process on the realistic 200 000-segment playlists of
// bench/playlists.h (short relative names, absolute addresses).
// Prints per playlist: kind input_bytes output_bytes MB/s(cpu) peak_extra_bytes
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "playlist.h"
#include "playlists.h"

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

static double cpuNow() {
  timespec c{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c);
  return c.tv_sec + c.tv_nsec / 1e9;
}

int main() {
  for (bool absolute : {false, true}) {
    const std::string text = bench::mediaPlaylist(absolute);
    const char* url = "http://provider.example:8080/live/user/pass/123.m3u8?token=abc";
    std::size_t outBytes = 0;
    // CPU time, best of five: the figure holds on a busy machine.
    double best = 1e9;
    long extra = 0;
    for (int i = 0; i < 5; ++i) {
      resetPeak();
      long before = peakKiB();
      double c0 = cpuNow();
      std::string out = tavrin::rewritePlaylist(text, url);
      best = std::min(best, cpuNow() - c0);
      extra = std::max(extra, (peakKiB() - before) * 1024L);
      outBytes = out.size();
    }
    std::printf("%s %zu %zu %.1f %ld\n", absolute ? "absolute" : "relative", text.size(), outBytes,
                text.size() / 1e6 / best, extra);
  }
  return 0;
}
