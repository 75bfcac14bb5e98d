// The relay's target checks: the host's own listener in every spelling the
// resolver reads, and which names count as loopback for the proxy bypass.
#include "target.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Target, OwnListenerInEverySpelling) {
  tavrin::setServedPort(8899);
  const char* own[] = {
      "http://127.0.0.1:8899/p", "http://localhost:8899/", "http://LocalHost:8899/", "http://a.localhost:8899/",
      "http://localhost.:8899/", "http://127.1:8899/",     "http://2130706433:8899/", "http://0x7f.1:8899/",
      "http://0177.0.0.1:8899/", "http://0x7f000001:8899/", "http://127.000.000.001:8899/", "http://127.0.1:8899/",
      "http://127.9.9.9:8899/", "http://[::1]:8899/", "http://[::ffff:127.0.0.1]:8899/", "http://[::ffff:7f00:1]:8899/",
      "http://0.0.0.0:8899/", "http://0:8899/", "http://[::]:8899/", "HTTP://127.0.0.1:8899/bye",
  };
  for (const char* url : own) EXPECT_TRUE(tavrin::ownTarget(url)) << url;
  const char* other[] = {
      "http://127.0.0.1:8898/",    "http://127.0.0.1/",         "https://127.0.0.1/",  "http://127.example.invalid:8899/",
      "http://127.0.0.1.nip.io:8899/", "http://10.0.0.1:8899/", "http://[::2]:8899/",  "http://localhost.example:8899/",
      "http://256.0.0.1:8899/",    "http://1.2.3.4.5:8899/",    "not a url",           "http://0x7g.1:8899/",
  };
  for (const char* url : other) EXPECT_FALSE(tavrin::ownTarget(url)) << url;
  // Default ports count when the host serves on them.
  tavrin::setServedPort(80);
  EXPECT_TRUE(tavrin::ownTarget("http://127.0.0.1/"));
  EXPECT_FALSE(tavrin::ownTarget("https://127.0.0.1/"));
  // A connected peer as the client reports it.
  tavrin::setServedPort(8899);
  EXPECT_TRUE(tavrin::ownAddress("127.0.0.1", 8899));
  EXPECT_TRUE(tavrin::ownAddress("::ffff:127.0.0.1", 8899));
  EXPECT_FALSE(tavrin::ownAddress("192.168.1.2", 8899));
  EXPECT_FALSE(tavrin::ownAddress("127.0.0.1", 7700));
}

TEST(Target, LoopbackOnlyForLoopbackAddresses) {
  for (const char* url : {"http://127.0.0.1:7/", "http://127.1/", "http://2130706433/", "http://LOCALHOST/",
                          "http://[::1]:80/", "http://[::ffff:127.0.0.1]/", "http://u:p@127.0.0.1/"})
    EXPECT_TRUE(tavrin::loopbackUrl(url)) << url;
  for (const char* url : {"http://127.example.invalid/", "http://127.0.0.1.nip.io/", "http://0.0.0.0/",
                          "http://provider.example/", "http://[::ffff:10.0.0.1]/", "http://127.0.0.1@evil.example/"})
    EXPECT_FALSE(tavrin::loopbackUrl(url)) << url;
}

}  // namespace
