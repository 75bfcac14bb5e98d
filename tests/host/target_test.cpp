// The relay's target checks: the host's own listener in every spelling the
// resolver reads, and which names count as loopback for the proxy bypass.
#include "target.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Target, OwnListenerInEverySpelling) {
  // setServedPort stores the port shared with every check below. ownTarget counts loopback and
  // unspecified addresses in any spelling the resolver accepts (shortened, single-number, hex,
  // octal, IPv6 and IPv4-mapped) but only for http on that port.
  tavrin::setServedPort(8899);
  const char* own[] = {
      "http://127.0.0.1:8899/p", "http://localhost:8899/", "http://LocalHost:8899/", "http://a.localhost:8899/",
      "http://localhost.:8899/", "http://127.1:8899/",     "http://2130706433:8899/", "http://0x7f.1:8899/",
      "http://0177.0.0.1:8899/", "http://0x7f000001:8899/", "http://127.000.000.001:8899/", "http://127.0.1:8899/",
      "http://127.9.9.9:8899/", "http://[::1]:8899/", "http://[::ffff:127.0.0.1]:8899/", "http://[::ffff:7f00:1]:8899/",
      "http://0.0.0.0:8899/", "http://0:8899/", "http://[::]:8899/", "HTTP://127.0.0.1:8899/bye",
  };
  for (const char* url : own) EXPECT_TRUE(tavrin::ownTarget(url)) << url;
  // These fail: another port, the http default port while 8899 is served, https, names that merely
  // begin with loopback digits, an octet over 255, five parts, a non-hex digit after 0x, and text
  // that is not a URL.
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
  // ownAddress reads the peer as the client reports it. The IPv4-mapped form of loopback counts,
  // but only with the served port.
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

TEST(Target, LocalAddressesInEverySpelling) {
  // Besides loopback and unspecified, this covers private IPv4 ranges, fc00 and fd IPv6, fec0,
  // link-local in both families (with or without a zone), IPv4-mapped forms of all of these, and
  // every numeric spelling.
  const char* local[] = {
      // loopback and the unspecified address
      "127.0.0.1", "127.1", "2130706433", "0x7f.1", "0177.0.0.1", "127.255.255.254", "localhost", "db.localhost",
      "::1", "[::1]", "0:0:0:0:0:0:0:1", "0.0.0.0", "0", "::", "[::]", "0.1.2.3",
      // private
      "10.0.0.1", "10.255.255.255", "012.1", "0xa000001", "167772161", "172.16.0.1", "172.31.255.255",
      "192.168.1.1", "0xc0.0xa8.1.1", "3232235777", "0300.0250.1.1", "fc00::1", "fd12:3456::1", "[FD00::1]",
      "fec0::1",
      // link-local
      "169.254.169.254", "0xa9fea9fe", "fe80::1", "[fe80::1%25eth0]", "fe80::1%eth0", "febf::1",
      // mapped into IPv6
      "::ffff:127.0.0.1", "::ffff:10.0.0.1", "[::ffff:192.168.0.1]", "::ffff:c0a8:1", "::ffff:169.254.1.1",
      "::ffff:0.0.0.0",
  };
  for (const char* h : local) EXPECT_TRUE(tavrin::localHost(h)) << h;
  // The edge cases just outside each range fail, as do public addresses, names, a bad octet and
  // the empty string.
  const char* other[] = {
      "8.8.8.8", "172.15.255.255", "172.32.0.1", "192.169.0.1", "169.255.0.1", "11.0.0.1", "100.64.0.1",
      "1.1.1.1", "0x08080808", "2001:db8::1", "fbff::1", "fe7f::1", "[::ffff:8.8.8.8]", "provider.example",
      "127.0.0.1.nip.io", "10.example", "256.0.0.1", "",
  };
  for (const char* h : other) EXPECT_FALSE(tavrin::localHost(h)) << h;
}

TEST(Target, LocalTargetsOnlyOnTheAccountsServer) {
  tavrin::setServedPort(8899);
  // allowServer returns "" for a non-http or unparsable URL. Otherwise it returns the normalised
  // origin, dropping userinfo and a trailing dot, lower-casing the host and writing the default
  // port, and it adds that origin to the allowed servers.
  EXPECT_EQ(tavrin::allowServer("ftp://10.0.0.5/"), "");
  EXPECT_EQ(tavrin::allowServer("not a url"), "");
  EXPECT_EQ(tavrin::allowServer("http://u:p@Home.LAN.:8080/get.php?username=u"), "http://home.lan:8080");
  EXPECT_EQ(tavrin::allowServer("http://192.168.1.5"), "http://192.168.1.5:80");
  struct Case {
    const char* url;
    const char* why;
  } cases[] = {
      {"http://provider.example/live/a/b/1.ts", ""},
      {"http://127.0.0.1:8899/bye", "loop"},            // the host itself, account or not
      {"http://127.0.0.1:6379/", "private"},
      {"http://localhost:9000/", "private"},
      {"http://[::1]:22/", "private"},
      {"http://169.254.169.254/latest/meta-data/", "private"},
      {"http://10.0.0.1/", "private"},
      {"http://[::ffff:10.0.0.1]/", "private"},
      {"http://0x7f000001:6379/", "private"},
      {"http://192.168.1.5/live/a/b/1.ts", ""},         // the account's server, default port written or not
      {"http://192.168.1.5:80/x", ""},
      {"https://192.168.1.5/x", "private"},             // another scheme is another server
      {"http://192.168.1.5:8080/x", "private"},         // another port too
      {"http://192.168.1.6/x", "private"},
      {"http://HOME.lan:8080/x", ""},                   // a name is judged once connected
      {"http://other.lan:8080/x", ""},
  };
  // refusedTarget returns "loop" for this program's own listener even on an allowed server. It
  // returns "private" for a local address not on an allowed origin, compared by scheme, host and
  // port. Names pass here and are judged later.
  for (const auto& c : cases) EXPECT_EQ(tavrin::refusedTarget(c.url), c.why) << c.url;
  // Connected addresses, as the client reports them, for a hop to a URL.
  EXPECT_EQ(tavrin::refusedPeer("http://home.lan:8080/x", "192.168.1.9", 8080), "");
  EXPECT_EQ(tavrin::refusedPeer("http://other.lan:8080/x", "192.168.1.9", 8080), "private");
  EXPECT_EQ(tavrin::refusedPeer("http://rebind.example/x", "::ffff:127.0.0.1", 80), "private");
  EXPECT_EQ(tavrin::refusedPeer("http://rebind.example:8899/x", "127.0.0.1", 8899), "loop");
  EXPECT_EQ(tavrin::refusedPeer("http://provider.example/x", "93.184.216.34", 80), "");
  // Only the latest 16 servers are kept.
  for (int i = 0; i < 16; ++i) tavrin::allowServer("http://10.1.1." + std::to_string(i) + "/");
  EXPECT_EQ(tavrin::refusedTarget("http://192.168.1.5/x"), "private");
  EXPECT_EQ(tavrin::refusedTarget("http://10.1.1.0/x"), "");
}

TEST(Target, ProxyPortAsLibcurlReadsIt) {
  // An explicit port wins. Without one, https gives 443 and other or missing schemes give 1080. An
  // empty proxy gives -1.
  EXPECT_EQ(tavrin::proxyPort("http://127.0.0.1:3128"), 3128);
  EXPECT_EQ(tavrin::proxyPort("proxy.lan:8080"), 8080);
  EXPECT_EQ(tavrin::proxyPort("http://proxy.lan"), 1080);
  EXPECT_EQ(tavrin::proxyPort("https://proxy.lan"), 443);
  EXPECT_EQ(tavrin::proxyPort("socks5://[::1]:9050"), 9050);
  EXPECT_EQ(tavrin::proxyPort(""), -1);
}

}  // namespace
