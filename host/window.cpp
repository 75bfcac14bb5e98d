#include "window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "log.h"
#include "settings.h"
#include "sys.h"

namespace tavrin {

std::atomic<std::int64_t> lastActivity{0};
std::atomic<std::int64_t> openStreams{0};

namespace {

std::string fileName(const std::string& path) { return sys::fromPath(sys::toPath(path).filename()); }

void sleepMs(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits for the browser; a window that lived long enough was closed by the
// user, a shorter one handed the page to a browser that was already open.
void watchWindow(sys::Child child, std::chrono::steady_clock::time_point started, bool windowClosedRule) {
  sys::waitChild(child);
  auto lived = std::chrono::steady_clock::now() - started;
  if (windowClosedRule && lived > std::chrono::milliseconds(settings().windowMinMs)) {
    logLine("window closed");
    endProcess(0);
  }
}

}  // namespace

void endProcess(int code) {
  std::fflush(stdout);
  std::_Exit(code);
}

Browser findBrowser() {
  for (const auto& c : sys::browserCandidates()) {
    std::error_code ec;
    std::filesystem::path p = sys::toPath(c.path);
    if (std::filesystem::exists(p, ec) && !std::filesystem::is_directory(p, ec))
      return {c.path, c.edge};
  }
  return {};
}

// The AudioVideoTracks feature gives the video element its audioTracks list,
// without which Edge and Chrome play only the first audio track of a film.
std::vector<std::string> browserArgs(const std::string& page, const std::string& profileDir) {
  return {"--app=" + page,
          "--user-data-dir=" + profileDir,
          "--start-fullscreen",
          "--no-first-run",
          "--no-default-browser-check",
          "--autoplay-policy=no-user-gesture-required",
          "--disable-features=Translate",
          "--enable-blink-features=AudioVideoTracks"};
}

void openWindow(const std::string& page, bool windowClosedRule) {
  const Settings& s = settings();
  if (s.noBrowser || s.noWindow) return;
  Browser b = findBrowser();
  if (!b.path.empty()) {
    std::string profile =
        sys::fromPath((sys::toPath(s.dataDir) / (b.edge ? "edge-profile" : "chrome-profile")).lexically_normal());
    sys::makeDirs(profile);
    auto started = std::chrono::steady_clock::now();
    sys::Child child;
    std::string err;
    if (!sys::spawn(b.path, browserArgs(page, profile), child, err)) {
      logLine("could not open " + fileName(b.path) + ": " + err);
      return;
    }
    logLine("opened " + fileName(b.path) + " at " + page);
    std::thread(watchWindow, child, started, windowClosedRule).detach();
    return;
  }
  logLine("Edge/Chrome not found: opening the default browser");
  std::string err;
  if (!sys::openDefault(page, err)) {
    logLine("could not open a browser: " + err);
    sys::alert("Tavrin IPTV is running at " + page + "\nOpen this address in your browser.\n\n" +
               "تافرين شغّالة على العنوان ده، افتحه في المتصفح.");
  }
}

void armFarewell(std::int64_t t) {
  try {
    std::thread([t] {
    sleepMs(settings().farewellMs);
    if (settings().noBrowser) return;
    if (lastActivity.load() <= t && openStreams.load() == 0) {
      logLine("window closed");
      endProcess(0);
    }
    }).detach();
  } catch (...) {
    // Without a thread this farewell is spent; the idle rule still holds.
  }
}

void startIdleWatchdog() {
  std::thread([] {
    for (;;) {
      sleepMs(settings().idleTickMs);
      if (settings().noBrowser) continue;
      if (nowMs() - settings().idleMs >= lastActivity.load() && openStreams.load() == 0) {
        logLine("nothing heard for 3 hours");
        endProcess(0);
      }
    }
  }).detach();
}

}  // namespace tavrin
