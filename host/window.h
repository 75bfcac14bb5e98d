// The app window and the rules that end the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

// Milliseconds since 1970-01-01 UTC of the latest request or relay end.
extern std::atomic<std::int64_t> lastActivity;
// Moves lastActivity on to at, never back: a request handled late on its
// thread must not hide a later one.
void noteActivity(std::int64_t at);
// Relay requests in progress.
extern std::atomic<std::int64_t> openStreams;

struct Browser {
  std::string path;  // empty when neither Edge nor Chrome is installed
  bool edge = false;
};

// The browser to open the window in: Edge first, then Chrome.
Browser findBrowser();

// The switches that make the browser a full-screen app window on page.
std::vector<std::string> browserArgs(const std::string& page, const std::string& profileDir);

// Turns off the offer to save passwords in the browser profile profileDir.
void quietPasswords(const std::string& profileDir);

// Opens the app window on page. With windowClosedRule the host ends when
// that browser ends after more than the minimum window time.
void openWindow(const std::string& page, bool windowClosedRule);

// Runs the farewell check for a farewell at moment t, after the grace time.
void armFarewell(std::int64_t t);

// Starts the idle watchdog on a thread of its own.
void startIdleWatchdog();

// Ends the host after its last log line.
[[noreturn]] void endProcess(int code);

}  // namespace tavrin
