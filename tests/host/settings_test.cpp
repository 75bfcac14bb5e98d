/*
 * Tests for start-up settings: the port read from a text value, the command-line flags, the choice
 * of data directory, and the outbound proxy and timing values loaded from the environment into the
 * shared settings() object.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tavrin;

// Unset, empty or non-numeric text falls back to 8899, as do surrounding blanks, a sign alone, a
// negative number or zero. A leading '+' and leading zeros are accepted. 70000 is returned as is,
// while a value past the 64-bit limit counts as non-numeric.
TEST(FirstPort, ParsesOnlyPositiveDecimalIntegers) {
  struct Case {
    const char* value;
    std::int64_t port;
  } cases[] = {
      {nullptr, 8899},  {"", 8899},          {"9000", 9000},   {"+9000", 9000}, {"-5", 8899},
      {"0", 8899},      {"abc", 8899},       {" 9000", 8899},  {"9000 ", 8899}, {"90a0", 8899},
      {"+", 8899},      {"-", 8899},         {"0009000", 9000}, {"70000", 70000},
      {"99999999999999999999", 8899},  // beyond 64 bits: not an integer
      {"9223372036854775807", 9223372036854775807LL},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFirstPort(c.value), c.port) << (c.value ? c.value : "(unset)");
}

// The lambda prepends a program name as argv[0]. Flags match only exactly, with case kept, and the
// walk stops at --version, so flags after it are never read.
TEST(Arguments, ExactMatchesOnlyAndVersionStopsTheWalk) {
  auto parse = [](std::vector<const char*> args) {
    args.insert(args.begin(), "tavrin-iptv");
    return parseArgs(static_cast<int>(args.size()), args.data());
  };
  EXPECT_TRUE(parse({"--no-browser"}).noBrowser);
  EXPECT_FALSE(parse({"--No-Browser", "-no-browser", "---no-browser", "--no-browser=1"}).noBrowser);
  Args a = parse({"--no-browser", "--version"});
  EXPECT_TRUE(a.version);
  EXPECT_TRUE(a.noBrowser);
  Args b = parse({"--version", "--no-browser"});
  EXPECT_TRUE(b.version);
  EXPECT_FALSE(b.noBrowser);  // not looked at after --version
  EXPECT_FALSE(parse({"--VERSION", "-version"}).version);
}

// A non-empty first argument wins, then the second. Otherwise the folder sits in the directory of
// the third, taken as an executable path, and with all three empty it is a bare relative name.
TEST(DataDir, LocalAppDataThenPlatformThenBesideTheExecutable) {
  EXPECT_EQ(chooseDataDir("/l/app", "/home/u/.local/share", "/opt/t/tavrin-iptv"), "/l/app/TavrinIPTV");
  EXPECT_EQ(chooseDataDir("/l/app/", "", ""), "/l/app/TavrinIPTV");  // no doubled separator
  EXPECT_EQ(chooseDataDir("", "/home/u/.local/share", "/opt/t/tavrin-iptv"), "/home/u/.local/share/TavrinIPTV");
  EXPECT_EQ(chooseDataDir("", "", "/opt/t/tavrin-iptv"), "/opt/t/TavrinIPTV");
  EXPECT_EQ(chooseDataDir("", "", ""), "TavrinIPTV");
}

// settings() is shared state, so it is reset first, and every variable set here is removed
// afterwards so later tests see a clean environment.
TEST(OutboundSettings, UpperCaseNameFirstAndOnlyWholePositiveTimings) {
  settings() = Settings{};
  struct Case {
    const char* upper;
    const char* lower;
    const char* proxy;
  } cases[] = {
      {"http://up:1", "http://low:2", "http://up:1"},
      {nullptr, "http://low:2", "http://low:2"},
      {"", "http://low:2", "http://low:2"},  // set but empty counts as unset
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // The upper-case HTTP_PROXY is tried first, but only when it is non-empty, which the third row
    // shows.
    c.upper ? setenv("HTTP_PROXY", c.upper, 1) : unsetenv("HTTP_PROXY");
    c.lower ? setenv("http_proxy", c.lower, 1) : unsetenv("http_proxy");
    loadOutboundSettings();
    EXPECT_EQ(settings().httpProxy, c.proxy) << (c.upper ? c.upper : "(unset)");
  }
  unsetenv("HTTP_PROXY");
  unsetenv("http_proxy");
  setenv("TAVRIN_TEST_TLS_WAIT_MS", "700", 1);
  // "15x" is not a whole positive number, so the idle timing keeps its default of 90000.
  setenv("TAVRIN_TEST_IDLE_CONN_MS", "15x", 1);
  loadOutboundSettings();
  EXPECT_EQ(settings().tlsWaitMs, 700);
  EXPECT_EQ(settings().idleConnectionMs, 90000);
  unsetenv("TAVRIN_TEST_TLS_WAIT_MS");
  unsetenv("TAVRIN_TEST_IDLE_CONN_MS");
}
