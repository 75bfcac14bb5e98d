// The realistic media playlists the rewrite benchmarks use: 200 000
// segments of a live channel, addressed by short relative names or by
// absolute addresses on a CDN host, as providers write them.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

constexpr int kSegments = 200000;

inline std::string mediaPlaylist(bool absolute) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:1700000000\n";
  text.reserve(absolute ? 16u << 20 : 8u << 20);
  char line[160];
  for (int i = 0; i < kSegments; ++i) {
    int n = absolute ? std::snprintf(line, sizeof line,
                                     "#EXTINF:10.000,\nhttp://cdn3.example-iptv.net:8080/hls/7Hq2xZ/1702/%d.ts\n",
                                     1700000000 + i)
                     : std::snprintf(line, sizeof line, "#EXTINF:10.000,\n%d.ts\n", 1700000000 + i);
    text.append(line, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace bench
