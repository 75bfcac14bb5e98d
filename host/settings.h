// Process-wide settings: computed once at start-up, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

struct Settings {
  std::string version = "3.0.0";
  std::int64_t firstPort = 8899;
  bool noBrowser = false;  // --no-browser: no window, no farewell or idle rule
  bool noWindow = false;   // TAVRIN_NO_WINDOW: no window, lifetime rules stay
  std::string exePath;     // the running executable (the file), may be empty
  std::string dataDir;
  std::string logPath;
  // Lifetime timings in milliseconds. Only the test suite shortens them.
  std::int64_t windowMinMs = 8000;
  std::int64_t farewellMs = 20000;
  std::int64_t idleMs = 3LL * 60 * 60 * 1000;
  std::int64_t idleTickMs = 60000;
  std::int64_t headerTimeoutMs = 30000;  // reading one request's header
  std::int64_t keepAliveMs = 120000;     // a kept-alive connection's wait for its next request
  // The outbound client: the proxies from HTTP_PROXY, HTTPS_PROXY and
  // NO_PROXY (the upper-case name first, then the lower-case one), and its
  // own limits, which only the test suite shortens.
  std::string httpProxy, httpsProxy, noProxy;
  std::int64_t answerWaitMs = 90000;      // an answer's headers, once the request has gone out
  std::int64_t tlsWaitMs = 20000;         // a TLS handshake
  std::int64_t idleConnectionMs = 90000;  // a pooled connection nobody uses
  std::int64_t guideStallMs = 60000;      // a guide's body that brings nothing new for so long is dropped
  // TAVRIN_TEST_FAULTS: the outbound client makes a transfer whose address
  // carries "tavrin-fault=<init|add|head|body>" fail that way, so that the
  // tests reach failures no real server can cause. Off in normal use.
  bool testFaults = false;
  // Live streams converted at once (convert.h): each takes up to a core's
  // half for a picture. TAVRIN_CONVERSIONS sets it; 0 converts none.
  std::int64_t conversions = 2;
  // How far a conversion's working time may pass the stream time it made
  // before the stream is marked slow (only the test suite shortens it).
  std::int64_t behindMs = 3000;
};

// The one settings record of the process. Written only by start-up.
Settings& settings();

// The first port from TAVRIN_PORT's value (null when unset): a base-10
// integer with an optional sign and digits only, used when above 0.
std::int64_t parseFirstPort(const char* value);

// What the arguments after the program name ask for.
struct Args {
  bool version = false;    // print the version and exit
  bool noBrowser = false;
};
Args parseArgs(int argc, const char* const* argv);

// The data folder: LOCALAPPDATA/TavrinIPTV when that is set; else the
// platform's per-user data folder (empty on Windows) joined with
// TavrinIPTV; else TavrinIPTV beside the executable.
std::string chooseDataDir(const std::string& localAppData, const std::string& platformBase,
                          const std::string& exePath);

// Fills the outbound client's part of settings() from the environment
// (part of loadSettings; the client's own tests call it alone).
void loadOutboundSettings();

// Fills settings() from the environment and the arguments. Returns the
// parsed arguments so that the caller can act on --version.
Args loadSettings(int argc, const char* const* argv);

}  // namespace tavrin
