// What an HLS master's CODECS lists say, what the host delivers in their
// place, and the rewriter that marks a stream's addresses and lists.
#include "hls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "playlist.h"

namespace {

using tavrin::ts::bit;
using tavrin::ts::Codec;

TEST(HlsCodecs, Names) {
  const struct {
    const char* name;
    Codec codec;
  } cases[] = {
      {"avc1.4d401e", Codec::H264}, {"AVC3.640028", Codec::H264}, {"hvc1.1.6.L93.B0", Codec::Hevc},
      {"hev1.2.4.L120.B0", Codec::Hevc}, {"mp4a.40.2", Codec::Aac}, {"mp4a.40.5", Codec::Aac},
      {"mp4a.40.34", Codec::Mp2}, {"mp4a.6B", Codec::Mp2}, {"mp4a.69", Codec::Mp2},
      {"mp4a.a5", Codec::Ac3}, {"ac-3", Codec::Ac3}, {"ec-3", Codec::Eac3}, {"mp4a.A6", Codec::Eac3},
      {"dtsc", Codec::Dts}, {"dtsx", Codec::Dts}, {"Opus", Codec::Opus}, {"mp4v.61", Codec::Mpeg2},
      {"mp2v", Codec::Mpeg2}, {" mp4v.6a ", Codec::Mpeg2}, {"mp4v.20.9", Codec::Mpeg4},
      {"vc-1.0", Codec::Vc1}, {"wvc1", Codec::Vc1}, {"mp4v.40", Codec::Other},
      {"vp09.00.10.08", Codec::Other}, {"wvtt", Codec::Other}, {"", Codec::Other}, {"mp4a", Codec::Aac},
  };
  for (const auto& c : cases) EXPECT_EQ(tavrin::hls::codecOf(c.name), c.codec) << c.name;
}

TEST(HlsCodecs, Delivered) {
  const tavrin::ts::Codecs chromium = bit(Codec::H264) | bit(Codec::Aac) | bit(Codec::Mp3);
  const struct {
    const char* list;
    bool converts;
    const char* want;
  } cases[] = {
      {"avc1.4d401e,mp4a.40.2", true, "avc1.4d401e,mp4a.40.2"},
      // Decodable sound beside: the filter drops the other, conversions or not.
      {"avc1.4d401e,ac-3,mp4a.40.2", false, "avc1.4d401e,mp4a.40.2"},
      {"avc1.4d401e, ec-3 , mp4a.40.5", true, "avc1.4d401e,mp4a.40.5"},
      // Sound alone that cannot be heard: converted, else left for the page to name.
      {"avc1.4d401e,ac-3", true, "avc1.4d401e,mp4a.40.2"},
      {"avc1.4d401e,ac-3,ec-3", true, "avc1.4d401e,mp4a.40.2"},
      {"avc1.4d401e,ac-3", false, "avc1.4d401e,ac-3"},
      // A converted picture keeps AAC, and turns other sound into AAC.
      {"mp4v.61,mp4a.40.34", true, "avc1.640028,mp4a.40.2"},
      {"hvc1.1.6.L93.B0,mp4a.40.2,ac-3", true, "avc1.640028,mp4a.40.2"},
      {"hvc1.1.6.L93.B0", true, "avc1.640028"},
      {"mp4v.61,mp4a.40.34", false, "mp4v.61,mp4a.40.34"},
      // Names the relay does not know stay.
      {"avc1.4d401e,mp4a.40.2,wvtt", true, "avc1.4d401e,mp4a.40.2,wvtt"},
      {"vp09.00.10.08,opus", true, "vp09.00.10.08,mp4a.40.2"},
      {"", true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tavrin::hls::delivered(c.list, chromium, c.converts), c.want) << c.list << " " << c.converts;
  // A browser that decodes HEVC and AC-3 gets the list as it is.
  tavrin::ts::Codecs more = chromium | bit(Codec::Hevc) | bit(Codec::Ac3);
  EXPECT_EQ(tavrin::hls::delivered("hvc1.1.6.L93.B0,ac-3", more, true), "hvc1.1.6.L93.B0,ac-3");
  EXPECT_EQ(tavrin::ts::summary(tavrin::hls::programOf("avc1.4d401e,ac-3,mp4a.40.2,wvtt")), "video=h264;audio=ac3,aac");
}

TEST(HlsCodecs, RewriterMarksAddressesAndReplacesVariantLists) {
  std::string text =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.4d401e,ac-3\",AUDIO=\"a\"\n"
      "low.m3u8\n"
      "#EXT-X-STREAM-INF:SUPPLEMENTAL-CODECS=\"x\",CODECS=\"mp4v.61\"\n"
      "http://cdn.example/high.m3u8\n"
      "#EXT-X-I-FRAME-STREAM-INF:CODECS=\"avc1.4d401e\",URI=\"i.m3u8\"\n";
  // Marked, with its own headers' handle and every list in brackets.
  auto rewriter = [&text] {
    auto rw = std::make_unique<tavrin::PlaylistRewriter>(text, "http://tv.example:8080/live/master.m3u8");
    rw->carry("http://tv.example:8080", "7");
    rw->mark("&s=3");
    rw->codecs([](std::string_view list) { return "[" + std::string(list) + "]"; });
    return rw;
  };
  auto rw = rewriter();
  std::string out;
  while (rw->next(out, 1 << 20)) {
  }
  const char* want =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"/hls?u=http%3A%2F%2Ftv.example%3A8080%2Flive%2Faudio.m3u8&s=3&o=7\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"[avc1.4d401e,ac-3]\",AUDIO=\"a\"\n"
      "/hls?u=http%3A%2F%2Ftv.example%3A8080%2Flive%2Flow.m3u8&s=3&o=7\n"
      "#EXT-X-STREAM-INF:SUPPLEMENTAL-CODECS=\"x\",CODECS=\"[mp4v.61]\"\n"
      "/hls?u=http%3A%2F%2Fcdn.example%2Fhigh.m3u8&s=3\n"
      "#EXT-X-I-FRAME-STREAM-INF:CODECS=\"avc1.4d401e\",URI=\"/hls?u=http%3A%2F%2Ftv.example%3A8080%2Flive%2Fi.m3u8&s=3&o=7\"\n";
  EXPECT_EQ(out, want);
  auto m = rewriter();
  std::size_t length = 0;
  while (m->measure(length, 1 << 20)) {
  }
  EXPECT_EQ(length, out.size());
}

}  // namespace
