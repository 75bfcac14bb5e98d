#include "convert.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoders.h"
#include "settings.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavrin;

namespace {

namespace fs = std::filesystem;

std::string temp(const std::string& name) {
  return (fs::temp_directory_path() / ("tavrin-convert-" + std::to_string(::getpid()) + "-" + name)).string();
}

std::string readAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Two seconds of a live channel made by Debian's ffmpeg: a moving pattern
// and a tone, in the codecs given.
std::string fixture(const std::string& name, const std::string& codecs) {
  std::string file = temp(name);
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                    "sine=frequency=440:sample_rate=48000 -t 2 " + codecs + " -f mpegts " + file;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string bytes = readAll(file);
  fs::remove(file);
  return bytes;
}

const std::string kAc3 = "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a ac3 -ac 6 -b:a 192k";
const std::string kMpeg2 = "-c:v mpeg2video -g 25 -b:v 800k -c:a mp2 -ac 2 -b:a 192k";

struct Stream {
  std::string codec;
  int channels = 0;
  std::vector<std::string> packets;  // the video's packets as they are
};

// What a transport stream carries, read with libavformat.
std::vector<Stream> probe(const std::string& bytes) {
  std::string file = temp("probe.ts");
  std::ofstream(file, std::ios::binary) << bytes;
  std::vector<Stream> out;
  AVFormatContext* f = nullptr;
  if (avformat_open_input(&f, file.c_str(), nullptr, nullptr) == 0 && avformat_find_stream_info(f, nullptr) >= 0) {
    for (unsigned i = 0; i < f->nb_streams; ++i) {
      Stream s;
      s.codec = avcodec_get_name(f->streams[i]->codecpar->codec_id);
      s.channels = f->streams[i]->codecpar->ch_layout.nb_channels;
      out.push_back(s);
    }
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(f, p) >= 0) {
      if (f->streams[p->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        out[p->stream_index].packets.emplace_back(reinterpret_cast<const char*>(p->data), p->size);
      av_packet_unref(p);
    }
    av_packet_free(&p);
  }
  avformat_close_input(&f);
  fs::remove(file);
  return out;
}

// The loop's side of a job, played by the test's thread: it feeds the
// input in pieces and takes the output whenever the worker says so.
class Driver {
 public:
  std::unique_ptr<convert::Job> start(convert::Need need, ts::Codecs decodable) {
    return convert::start(need, decodable, [this] {
      std::lock_guard<std::mutex> lock(m_);
      woken_ = true;
      cv_.notify_all();
    });
  }

  void waitForNews() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return woken_; });
    woken_ = false;
  }

  // Feeds everything in pieces of the given sizes in turn; gives the output.
  std::string run(convert::Job& job, const std::string& input, const std::vector<std::size_t>& sizes) {
    std::string out, piece;
    std::size_t at = 0, k = 0;
    while (at < input.size()) {
      std::size_t n = std::min(sizes[k % sizes.size()], input.size() - at);
      if (job.push(input.data() + at, n)) {
        at += n;
        ++k;
      } else {
        while (job.take(piece)) out += piece;
        waitForNews();
      }
    }
    job.end();
    while (!job.finished()) {
      while (job.take(piece)) out += piece;
      waitForNews();
    }
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool woken_ = false;
};

constexpr ts::Codecs kChromium = ts::bit(ts::Codec::H264) | ts::bit(ts::Codec::Aac) | ts::bit(ts::Codec::Mp3);

TEST(Convert, MakesSoundAacAndPictureH264AndCopiesWhatTheBrowserDecodes) {
  struct Case {
    const char* name;
    std::string codecs;
    convert::Need need;
    std::vector<std::size_t> pieces;  // odd sizes, cutting packets anywhere
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"ac3", kAc3, {true, false}, {1, 187, 189, 4093, 65536, 7}, {"h264", "aac"}},
      {"mpeg2", kMpeg2, {true, true}, {188 * 7, 13, 100000}, {"h264", "aac"}},
      {"radio", "-map 1:a -c:a ac3 -ac 2", {true, false}, {5000}, {"aac"}},
      {"no sound", "-map 0:v -c:v mpeg2video -g 25", {false, true}, {5000}, {"h264"}},
      // 10-bit pictures reach x264 as 8-bit 4:2:0.
      {"hevc main10", "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params log-level=error -c:a aac -ac 2",
       {false, true}, {65536}, {"h264", "aac"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = fixture("case.ts", c.codecs);
    ASSERT_GT(input.size(), 10000u);
    Driver d;
    auto job = d.start(c.need, kChromium);
    ASSERT_TRUE(job);
    std::string output = d.run(*job, input, c.pieces);
    EXPECT_TRUE(job->ok());
    std::vector<Stream> in = probe(input), out = probe(output);
    std::vector<std::string> codecs;
    for (const Stream& s : out) codecs.push_back(s.codec);
    ASSERT_EQ(codecs, c.out);
    if (c.out.back() == "aac") {
      EXPECT_EQ(out.back().channels, 2);  // stereo: the page did not say it plays 5.1
    }
    // Every picture: copied as it came, or all of them encoded again.
    if (c.out[0] != "h264") continue;
    if (!c.need.picture) {
      EXPECT_EQ(out[0].packets, in[0].packets);
    } else {
      EXPECT_EQ(out[0].packets.size(), in[0].packets.size());
    }
  }
}

// Converted sound keeps up to 5.1 only for a page that plays 5.1; wider
// sound is folded into 5.1, and stereo or less becomes stereo.
TEST(Convert, SoundIsStereoOrFiveOneAsThePagePlays) {
  struct Case {
    const char* name;
    std::string codecs;
    ts::Codecs decodable;
    int channels;
  };
  const ts::Codecs surround = kChromium | decoders::kSurround;
  const std::string radio = "-map 1:a -c:a ";
  const Case cases[] = {
      {"5.1, stereo page", radio + "ac3 -ac 6", kChromium, 2},
      {"5.1, 5.1 page", radio + "ac3 -ac 6", surround, 6},
      {"5.0, 5.1 page", radio + "ac3 -ac 5", surround, 6},
      {"7.1, 5.1 page", radio + "libopus -ac 8", surround, 6},
      {"stereo, 5.1 page", radio + "ac3 -ac 2", surround, 2},
      {"mono, 5.1 page", radio + "mp2 -ac 1", surround, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = fixture("layout.ts", c.codecs);
    Driver d;
    auto job = d.start({true, false}, c.decodable);
    ASSERT_TRUE(job);
    std::vector<Stream> out = probe(d.run(*job, input, {65536}));
    EXPECT_TRUE(job->ok());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].codec, "aac");
    EXPECT_EQ(out[0].channels, c.channels);
  }
}

// A damaged stretch half-way: the decoders skip it and the stream goes on.
TEST(Convert, GoesOnPastDamage) {
  std::string ac3 = fixture("ac3.ts", kAc3);
  std::string damaged = ac3;
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 20000; ++i) damaged[i] = static_cast<char>(i * 7919 >> 3);
  Driver d;
  {
    auto job = d.start({true, false}, kChromium);
    ASSERT_TRUE(job);
    std::vector<Stream> out = probe(d.run(*job, damaged, {4096}));
    EXPECT_TRUE(job->ok());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].codec, "aac");
    // The pictures after the damage come through too.
    EXPECT_GT(out[0].packets.size(), probe(ac3)[0].packets.size() * 3 / 4);
  }
  EXPECT_EQ(convert::running(), 0);
}

TEST(Convert, StopsAndFreesWhenLeftMidStreamOrFedGarbage) {
  std::string input = fixture("stop.ts", kMpeg2);
  Driver d;
  {
    // Nobody takes the output: the worker waits on its full queue, and
    // the job is dropped there, as when the viewer leaves.
    auto job = d.start({true, true}, kChromium);
    ASSERT_TRUE(job);
    for (std::size_t at = 0; at < input.size() && job->push(input.data() + at, std::min<std::size_t>(9000, input.size() - at));)
      at += 9000;
    d.waitForNews();
    EXPECT_EQ(convert::running(), 1);
  }
  EXPECT_EQ(convert::running(), 0);
  {
    // The upstream never ends and sends nothing more: dropping it ends too.
    auto job = d.start({true, false}, kChromium);
    ASSERT_TRUE(job);
    job->push(input.data(), 5000);
  }
  // Bytes that are no transport stream end the job, not cleanly; a stream
  // cut after its first packets ends with what could be made of them.
  std::string garbage(300000, '\x47');
  for (std::size_t i = 0; i < garbage.size(); i += 7) garbage[i] = static_cast<char>(i * 31);
  for (const std::string& bad : {garbage, input.substr(0, 1000), input.substr(0, 50000)}) {
    auto job = d.start({true, true}, kChromium);
    ASSERT_TRUE(job);
    d.run(*job, bad, {4096});
    if (bad.size() == garbage.size()) {
      EXPECT_FALSE(job->ok());
      EXPECT_FALSE(job->why().empty());  // a word for the log
    }
  }
  EXPECT_EQ(convert::running(), 0);
}

TEST(Convert, NoMoreAtOnceThanTheSettingsAllow) {
  Driver d;
  auto saved = settings().conversions;
  settings().conversions = 1;
  {
    auto first = d.start({true, false}, kChromium);
    ASSERT_TRUE(first);
    EXPECT_FALSE(d.start({true, false}, kChromium));
  }
  EXPECT_TRUE(d.start({true, false}, kChromium));
  settings().conversions = 0;
  EXPECT_FALSE(convert::enabled());
  EXPECT_FALSE(d.start({true, false}, kChromium));
  settings().conversions = saved;
}

TEST(Convert, WhatAProgramNeeds) {
  using ts::Codec;
  auto program = [](std::vector<Codec> codecs) {
    ts::Program p;
    std::uint16_t pid = 0x100;
    for (Codec c : codecs) p.streams.push_back({pid++, 0, c, ""});
    return p;
  };
  struct Case {
    std::vector<Codec> streams;
    ts::Codecs decodable;
    bool sound, picture;
    const char* mark;
  };
  const Case cases[] = {
      {{Codec::H264, Codec::Aac}, kChromium, false, false, ""},
      {{Codec::H264, Codec::Ac3, Codec::Aac}, kChromium, false, false, ""},  // the filter's
      {{Codec::H264, Codec::Ac3}, kChromium, true, false, "converted=sound"},
      {{Codec::H264, Codec::Eac3, Codec::Dts}, kChromium, true, false, "converted=sound"},
      {{Codec::H264, Codec::Ac3}, kChromium | ts::bit(Codec::Ac3), false, false, ""},
      {{Codec::Mpeg2, Codec::Mp2}, kChromium, true, true, "converted=sound,picture"},
      {{Codec::Mpeg2, Codec::Mp2}, kChromium | ts::bit(Codec::Mpeg2), false, false, ""},
      {{Codec::Mpeg2, Codec::Ac3}, kChromium, true, true, "converted=sound,picture"},
      {{Codec::Hevc, Codec::Aac}, kChromium, false, true, "converted=picture"},
      {{Codec::Hevc, Codec::Aac}, kChromium | ts::bit(Codec::Hevc), false, false, ""},
      {{Codec::Ac3}, kChromium, true, false, "converted=sound"},  // radio
      {{Codec::H264}, kChromium, false, false, ""},                // no sound
      {{Codec::Other}, kChromium, false, false, ""},
      {{Codec::Vc1, Codec::Ac3}, kChromium, true, true, "converted=sound,picture"},
      {{Codec::Mpeg4, Codec::Aac}, kChromium, false, true, "converted=picture"},
  };
  for (const Case& c : cases) {
    convert::Need n = convert::need(program(c.streams), c.decodable);
    EXPECT_EQ(n.sound, c.sound) << ts::summary(program(c.streams));
    EXPECT_EQ(n.picture, c.picture) << ts::summary(program(c.streams));
    EXPECT_EQ(convert::mark(n), c.mark);
  }
}

// Debian's FFmpeg decodes all of these; a build without a decoder converts
// nothing that needs it.
TEST(Convert, ConvertsOnlyWhatThisBuildDecodes) {
  using ts::Codec;
  for (Codec video : {Codec::Mpeg2, Codec::Hevc, Codec::Vc1, Codec::Mpeg4}) {
    ts::Program p;
    p.streams = {{0x100, 0, video, ""}, {0x101, 0, Codec::Ac3, ""}};
    EXPECT_TRUE(convert::convertible(p, convert::need(p, kChromium), kChromium)) << ts::codecName(video);
  }
  ts::Program unknown;
  unknown.streams = {{0x100, 0, Codec::Other, ""}};
  EXPECT_TRUE(convert::convertible(unknown, convert::need(unknown, kChromium), kChromium));
}

}  // namespace
