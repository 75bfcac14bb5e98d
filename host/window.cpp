#include "window.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "log.h"
#include "settings.h"
#include "sys.h"

namespace tavrin {

std::atomic<std::int64_t> lastActivity{0};
std::atomic<std::int64_t> openStreams{0};

void noteActivity(std::int64_t at) {
  std::int64_t seen = lastActivity.load();
  while (seen < at && !lastActivity.compare_exchange_weak(seen, at)) {
  }
}

namespace {

std::string fileName(const std::string& path) { return sys::fromPath(sys::toPath(path).filename()); }

void sleepMs(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// What the browser printed last (a few KiB), kept while it runs: when it
// ends at once, its own words say why (Chromium run as root without its
// sandbox switch, a display it cannot open).
struct BrowserOutput {
  static constexpr std::size_t kKeep = 4096;
  std::mutex mu;
  std::condition_variable cv;
  std::string tail;
  bool closed = false;
};

// The last few non-empty lines of text, joined by " | ".
std::string lastLines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::size_t end = text.size();
  while (end > 0 && lines.size() < count) {
    std::size_t nl = text.find_last_of('\n', end - 1);
    std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.insert(lines.begin(), line);
    if (nl == std::string::npos) break;
    end = nl;
  }
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " | ") + l;
  return out;
}

// Waits for the browser; a window that lived long enough was closed by the
// user. One that ended within the minimum either handed the page to a
// browser that was already open or failed to start: its exit status and
// last lines are logged, so a window that never showed is explained.
void watchWindow(sys::Child child, std::chrono::steady_clock::time_point started, bool windowClosedRule,
                 std::shared_ptr<BrowserOutput> output) {
  std::string status = sys::waitChild(child);
  auto lived = std::chrono::steady_clock::now() - started;
  if (windowClosedRule && lived > std::chrono::milliseconds(settings().windowMinMs)) {
    logLine("window closed");
    endProcess(0);
  }
  if (lived > std::chrono::milliseconds(settings().windowMinMs)) return;
  std::string tail;
  {
    // Its last words are in the pipe already; a helper it left running
    // may hold the pipe open, so the wait for its end is short.
    std::unique_lock<std::mutex> g(output->mu);
    output->cv.wait_for(g, std::chrono::milliseconds(500), [&] { return output->closed; });
    tail = lastLines(output->tail, 5);
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(lived).count();
  logLine("browser ended after " + std::to_string(ms) + " ms (" + status + ")" +
          (tail.empty() ? std::string() : ": " + hidden(tail)));
}

void drainOutput(sys::Child child, std::shared_ptr<BrowserOutput> output) {
  sys::readOutput(child, [&output](const char* data, std::size_t n) {
    std::lock_guard<std::mutex> g(output->mu);
    output->tail.append(data, n);
    if (output->tail.size() > BrowserOutput::kKeep)
      output->tail.erase(0, output->tail.size() - BrowserOutput::kKeep);
  });
  {
    std::lock_guard<std::mutex> g(output->mu);
    output->closed = true;
  }
  output->cv.notify_all();
}

}  // namespace

// Edge and Chrome read these two preferences of the profile: with both off
// they never offer to save a password the app's pages hold. A file the
// browser left unreadable is left to the browser.
void quietPasswords(const std::string& profileDir) {
  std::filesystem::path file = sys::toPath(profileDir) / "Default" / "Preferences";
  nlohmann::json prefs = nlohmann::json::object();
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    prefs = nlohmann::json::parse(in, nullptr, false);
    if (!prefs.is_object()) return;
  }
  nlohmann::json& profile = prefs["profile"];
  if (!profile.is_object()) profile = nlohmann::json::object();
  auto off = [](const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && *it == false;
  };
  if (off(prefs, "credentials_enable_service") && off(profile, "password_manager_enabled")) return;
  prefs["credentials_enable_service"] = false;
  profile["password_manager_enabled"] = false;
  sys::makeDirs(sys::fromPath(file.parent_path()));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << prefs.dump();
  if (!out) logLine("could not write the browser's preferences");
}

void endProcess(int code) {
  std::fflush(stdout);
  sys::exitNow(code);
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
// Kiosk mode keeps the browser's full-screen notice ("press and hold Esc")
// off the picture: Esc is the app's Back, and a remote cannot hold it.
std::vector<std::string> browserArgs(const std::string& page, const std::string& profileDir) {
  return {"--app=" + page,
          "--user-data-dir=" + profileDir,
          "--start-fullscreen",
          "--kiosk",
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
    quietPasswords(profile);
    auto args = browserArgs(page, profile);
    if (sys::runningAsRoot()) {
      // Chromium and Edge refuse to run as root with their sandbox; make
      // demo and a sudo start run as root, so the window opens without it.
      // --test-type keeps off the bar that warns of that switch over the
      // picture, which a remote cannot close.
      args.push_back("--no-sandbox");
      args.push_back("--test-type");
      logLine("running as root: the browser's sandbox is off (--no-sandbox)");
    }
    auto started = std::chrono::steady_clock::now();
    sys::Child child;
    std::string err;
    if (!sys::spawn(b.path, args, child, err)) {
      logLine("could not open " + fileName(b.path) + ": " + err);
      return;
    }
    logLine("opened " + fileName(b.path) + " at " + page);
    auto output = std::make_shared<BrowserOutput>();
    std::thread(drainOutput, child, output).detach();
    std::thread(watchWindow, child, started, windowClosedRule, output).detach();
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
