/*
 * Fills the one process-wide Settings record at start-up. loadSettings finds the executable and
 * derives the data folder and log path from it, reads the port and window switch, lets the test
 * variables shorten the timings, then has loadOutboundSettings read the proxies and client limits,
 * and finally parses the arguments. settings() hands out a function-local static, so every caller
 * sees the same record. A value that is missing or does not parse leaves the default in place.
 */
#include "settings.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "sys.h"

namespace tavrin {

Settings& settings() {
  static Settings s;
  return s;
}

// Examples: "+9000" gives 9000, while "-5", "0", "80x", "+" and "" all give 8899.
std::int64_t parseFirstPort(const char* value) {
  const std::int64_t fallback = 8899;
  if (!value) return fallback;
  std::string_view v(value);
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return fallback;
  std::int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return fallback;
    // Beyond the 64-bit range the text is no integer at all.
    if (n > (INT64_MAX - (c - '0')) / 10) return fallback;
    n = n * 10 + (c - '0');
  }
  // "0" and "-0" reach here as 0 and fall back, and any negative falls back even when its digits
  // are valid.
  if (negative || n <= 0) return fallback;
  return n;
}

// Unknown arguments are ignored. Because --version stops the scan, "--version --no-browser" leaves
// noBrowser false.
Args parseArgs(int argc, const char* const* argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg == "--no-browser") {
      a.noBrowser = true;
    } else if (arg == "--version") {
      a.version = true;
      break;  // nothing after it is looked at
    }
  }
  return a;
}

static std::string joinClean(const std::string& base, const char* name) {
  // lexically_normal collapses ".", ".." and doubled separators on the text alone, without
  // touching the disk.
  return sys::fromPath((sys::toPath(base) / name).lexically_normal());
}

std::string chooseDataDir(const std::string& localAppData, const std::string& platformBase,
                          const std::string& exePath) {
  if (!localAppData.empty()) return joinClean(localAppData, "TavrinIPTV");
  if (!platformBase.empty()) return joinClean(platformBase, "TavrinIPTV");
  std::string parent = sys::fromPath(sys::toPath(exePath).parent_path());
  // An empty exePath or a bare file name has no parent, so the folder is relative and resolves
  // against the working directory.
  if (parent.empty()) return "TavrinIPTV";
  return joinClean(parent, "TavrinIPTV");
}

// Test-only shortening of the timings; absent in normal use.
static void testTiming(const char* name, std::int64_t& target) {
  std::string v = sys::env(name);
  if (v.empty()) return;
  char* end = nullptr;
  long long ms = std::strtoll(v.c_str(), &end, 10);
  // Only a whole decimal string above zero is taken, so "250ms" or "0" keeps the default.
  if (end && *end == '\0' && ms > 0) target = ms;
}

// The first of the two names that is set and not empty.
static std::string eitherEnv(const char* upper, const char* lower) {
  std::string v = sys::env(upper);
  return v.empty() ? sys::env(lower) : v;
}

void loadOutboundSettings() {
  Settings& s = settings();
  s.httpProxy = eitherEnv("HTTP_PROXY", "http_proxy");
  s.httpsProxy = eitherEnv("HTTPS_PROXY", "https_proxy");
  s.noProxy = eitherEnv("NO_PROXY", "no_proxy");
  testTiming("TAVRIN_TEST_HEADER_WAIT_MS", s.answerWaitMs);
  testTiming("TAVRIN_TEST_TLS_WAIT_MS", s.tlsWaitMs);
  testTiming("TAVRIN_TEST_IDLE_CONN_MS", s.idleConnectionMs);
}

Args loadSettings(int argc, const char* const* argv) {
  Settings& s = settings();
  // The order matters here: dataDir needs exePath, and logPath needs dataDir.
  s.exePath = sys::exePath();
  s.dataDir = chooseDataDir(sys::env("LOCALAPPDATA"), sys::userDataBase(), s.exePath);
  s.logPath = joinClean(s.dataDir, "tavrin-pc-log.txt");
  s.noWindow = !sys::env("TAVRIN_NO_WINDOW").empty();
  std::string port = sys::env("TAVRIN_PORT");
  // An empty TAVRIN_PORT is treated the same as an unset one.
  s.firstPort = parseFirstPort(port.empty() ? nullptr : port.c_str());
  testTiming("TAVRIN_TEST_WINDOW_MS", s.windowMinMs);
  testTiming("TAVRIN_TEST_FAREWELL_MS", s.farewellMs);
  testTiming("TAVRIN_TEST_IDLE_MS", s.idleMs);
  testTiming("TAVRIN_TEST_TICK_MS", s.idleTickMs);
  testTiming("TAVRIN_TEST_HEADER_MS", s.headerTimeoutMs);
  testTiming("TAVRIN_TEST_KEEPALIVE_MS", s.keepAliveMs);
  testTiming("TAVRIN_TEST_GUIDE_STALL_MS", s.guideStallMs);
  testTiming("TAVRIN_TEST_BEHIND_MS", s.behindMs);
  loadOutboundSettings();
  s.testFaults = !sys::env("TAVRIN_TEST_FAULTS").empty();
  std::string conversions = sys::env("TAVRIN_CONVERSIONS");
  if (!conversions.empty()) {
    char* end = nullptr;
    long long n = std::strtoll(conversions.c_str(), &end, 10);
    // Anything outside 0 to 64, or not wholly numeric, keeps the default of 2.
    if (end && *end == '\0' && n >= 0 && n <= 64) s.conversions = n;
  }
  // The arguments come last. Only noBrowser is stored, and version goes back to the caller.
  Args a = parseArgs(argc, argv);
  s.noBrowser = a.noBrowser;
  return a;
}

}  // namespace tavrin
