// Converting a live MPEG transport stream that the browser cannot play into
// one it can: undecodable sound becomes AAC stereo, undecodable picture
// becomes H.264 (x264), and what the browser decodes is copied. The result
// is a transport stream again, so the page plays it as any live .ts.
//
// The relay (relay.cpp) decides from the first program table (tsinfo.h)
// whether a stream needs this, feeds the upstream's bytes into a Job on the
// loop, and writes what comes out to the browser. A Job demuxes, decodes,
// encodes and muxes on a worker thread of its own, between two bounded
// queues; it never opens anything itself, so it reaches no network.
// convert_ffmpeg.cpp does it on both systems: with Debian's FFmpeg on Linux,
// with FFmpeg and x264 built from their pinned tarballs on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tsinfo.h"

namespace tavrin::convert {

// What a program needs converted for the browser that decodes `decodable`.
struct Need {
  bool sound = false;    // it has sound, none of it decodable
  bool picture = false;  // it has a picture the browser cannot decode
  bool any() const { return sound || picture; }
};
Need need(const ts::Program& p, ts::Codecs decodable);

// The mark /media adds to a converted stream's summary: "converted=sound,picture".
std::string mark(Need n);

// Whether this build converts at all and the settings allow it.
bool enabled();

// Whether this build has the decoders for what `need` converts in p: the
// first undecodable picture's, and for sound any track's. Looked up at run
// time, as a build may lack some (VC-1, MPEG-4 Part 2); what it lacks
// passes as it is and the page names its format.
bool convertible(const ts::Program& p, Need need, ts::Codecs decodable);

// The conversion of one stream. Made and used on one thread (the loop);
// its worker only ever calls wake.
class Job {
 public:
  // Each queue holds at most about this much.
  static constexpr std::size_t kQueue = 1u << 20;

  virtual ~Job() = default;  // stops the worker and frees everything
  // Input, in pieces of any size. False when the input queue is full:
  // nothing was taken, and wake runs once there is room.
  virtual bool push(const char* data, std::size_t n) = 0;
  // The upstream has ended: the worker converts what is queued and stops.
  virtual void end() = 0;
  // Moves the converted bytes ready now into out (replacing its content);
  // false when there are none.
  virtual bool take(std::string& out) = 0;
  // The worker has stopped and all its output was taken; ok: it stopped
  // because the input ended, not on an error.
  virtual bool finished() = 0;
  virtual bool ok() = 0;
  // Once finished and not ok: a short word for the log ("unreadable",
  // "no decoder or encoder", "picture changed").
  virtual std::string why() = 0;
  // The conversion has fallen behind real time by several seconds: this
  // machine cannot keep up with the stream.
  virtual bool slow() { return false; }
};

// Starts converting; wake is called from the worker thread whenever output
// is ready, input room has freed or the worker has stopped, and must only
// hand the news to the loop. Null when this build cannot convert, the
// settings' number of conversions at once is reached, or the worker could
// not start.
std::unique_ptr<Job> start(Need need, ts::Codecs decodable, std::function<void()> wake);

// A film or episode (.mkv, .mp4) is read where it lies, through ranged
// requests (film.h); the conversion seeks in it like in a file.
class Source {
 public:
  virtual ~Source() = default;
  // Up to size bytes from the current place: the count, 0 at the end,
  // negative when the bytes cannot be had (the answer says why).
  virtual int read(std::uint8_t* buf, int size) = 0;
  // Moves the current place; false when that cannot be done.
  virtual bool seek(std::int64_t offset) = 0;
  // The whole length, -1 while unknown.
  virtual std::int64_t size() = 0;
  // From any thread: a read waiting for bytes gives up at once.
  virtual void stop() = 0;
  // Why the last read failed ("stalled", "no ranges", "HTTP 404"), else empty.
  virtual std::string why() = 0;
};

// What a film carries, read from its header.
struct FilmTrack {
  int index = -1;         // the container's stream number
  std::string codec;      // ts::codecName where it is one of those, else FFmpeg's name
  std::string lang, title;
  int channels = 0;
  bool picked = false;    // the sound the browser would play: the default one
};
struct Film {
  double duration = 0;    // seconds, 0 when unknown
  std::string container;  // FFmpeg's name ("matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2")
  std::string video;      // the picture's codec, empty when none
  std::vector<FilmTrack> audio, subtitles;
  Need need;              // what the browser that decodes `decodable` needs converted
  std::string error;      // not empty: the film could not be read, and why
};
// Reads the film's header on the calling thread (not the loop).
Film probe(Source& source, ts::Codecs decodable);

// A film's text subtitle track (stream `index`) as WebVTT, its times moved
// back by `from` seconds (cues that ended before are left out); empty when
// there is no such track or it cannot be read. Reads the calling thread's
// way through the film (not on the loop).
std::string subtitles(Source& source, int index, double from);

// A film's conversion from `at` seconds (the key picture at or before it)
// with the sound of stream `audio` (-1: the default one). started runs on
// the worker with the film time of the first byte's picture, before any
// byte is ready. The job takes no input (push and end do nothing): its
// source is read on its worker.
struct FilmAsk {
  double at = 0;
  int audio = -1;
  std::function<void(double)> started;
};
std::unique_ptr<Job> startFilm(std::unique_ptr<Source> source, FilmAsk ask, ts::Codecs decodable,
                               std::function<void()> wake);

// Conversions running now.
int running();

}  // namespace tavrin::convert
