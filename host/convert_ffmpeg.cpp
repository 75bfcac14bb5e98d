// The conversion with FFmpeg's libraries: Debian's shared ones on Linux,
// static ones built from the pinned tarballs on Windows (cmake/windows.cmake).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "convert.h"
#include "decoders.h"
#include "log.h"
#include "settings.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tavrin::convert {

namespace {

std::atomic<int> g_running{0};

// The first picture should come no later than about 300 ms after a plain
// stream's: the demuxer looks at little before it starts.
constexpr int kProbeBytes = 256 * 1024;
constexpr std::int64_t kAnalyzeUs = 300000;
constexpr int kIoBuffer = 64 * 1024;

using Clock = std::chrono::steady_clock;

// A libav object freed with its own function; moved, never copied.
template <class T, void (*Free)(T**)>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  Owned(Owned&& o) noexcept : p(o.p) { o.p = nullptr; }
  Owned& operator=(Owned&&) = delete;
  ~Owned() {
    if (p) Free(&p);
  }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

void freeIo(AVIOContext** io) {
  if (*io) av_freep(&(*io)->buffer);
  avio_context_free(io);
}
void freeFifo(AVAudioFifo** f) {
  av_audio_fifo_free(*f);
  *f = nullptr;
}
void freeScaler(SwsContext** s) {
  sws_freeContext(*s);
  *s = nullptr;
}
void freeOutput(AVFormatContext** f) {
  avformat_free_context(*f);
  *f = nullptr;
}

// One stream of the output: copied, or decoded and encoded again.
struct Track {
  int in = -1;                 // the input stream's index
  AVStream* out = nullptr;
  AVRational inBase{1, 90000};
  bool copy = true;
  Owned<AVCodecContext, avcodec_free_context> dec, enc;
  Owned<SwrContext, swr_free> swr;
  Owned<AVAudioFifo, freeFifo> fifo;
  // A picture that is not 8-bit 4:2:0 (10-bit HEVC or H.264, 4:2:2) is
  // scaled into that before x264, which takes nothing else here.
  Owned<SwsContext, freeScaler> scaler;
  Owned<AVFrame, av_frame_free> scaled;
  int scaledFrom = AV_PIX_FMT_NONE;
  std::int64_t nextPts = AV_NOPTS_VALUE;  // audio: the next encoded frame's, in the encoder's base
  std::int64_t lastPts = AV_NOPTS_VALUE;  // video: the last frame given to the encoder
};

class Work final : public Job {
 public:
  Work(Need need, ts::Codecs decodable, std::function<void()> wake)
      : need_(need), decodable_(decodable), wake_(std::move(wake)) {}
  Work(std::unique_ptr<Source> source, FilmAsk ask, ts::Codecs decodable, std::function<void()> wake)
      : decodable_(decodable), wake_(std::move(wake)), source_(std::move(source)), ask_(std::move(ask)) {}

  ~Work() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (source_) source_->stop();
    if (thread_.joinable()) thread_.join();
    --g_running;
  }

  void begin() {
    thread_ = std::thread([this] { run(); });
  }

  bool push(const char* data, std::size_t n) override {
    if (n == 0) return true;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (done_) return true;  // the worker has stopped: nothing reads these any more
      if (inBytes_ >= kQueue) {
        inFull_ = true;
        return false;
      }
      in_.emplace_back(data, n);
      inBytes_ += n;
    }
    cv_.notify_all();
    return true;
  }

  void end() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      inEnded_ = true;
    }
    cv_.notify_all();
  }

  bool take(std::string& out) override {
    signalled_.store(false);
    {
      std::lock_guard<std::mutex> lock(m_);
      if (out_.empty()) return false;
      out.swap(out_);
      out_.clear();
    }
    cv_.notify_all();
    return true;
  }

  bool finished() override {
    std::lock_guard<std::mutex> lock(m_);
    return done_ && out_.empty();
  }

  bool ok() override {
    std::lock_guard<std::mutex> lock(m_);
    return clean_;
  }

  std::string why() override {
    std::lock_guard<std::mutex> lock(m_);
    return done_ ? why_ : std::string();
  }

  bool slow() override { return slow_.load(); }

 private:
  void signal() {
    if (!signalled_.exchange(true)) wake_();
  }

  static int readPacket(void* opaque, std::uint8_t* buf, int size) {
    auto* w = static_cast<Work*>(opaque);
    std::unique_lock<std::mutex> lock(w->m_);
    w->idle([&] { w->cv_.wait(lock, [w] { return w->stop_ || w->inEnded_ || !w->in_.empty(); }); });
    if (w->stop_) return AVERROR_EXIT;
    if (w->in_.empty()) return AVERROR_EOF;
    int n = 0;
    while (n < size && !w->in_.empty()) {
      std::string& front = w->in_.front();
      std::size_t take = std::min<std::size_t>(size - n, front.size() - w->inAt_);
      std::memcpy(buf + n, front.data() + w->inAt_, take);
      n += static_cast<int>(take);
      w->inAt_ += take;
      if (w->inAt_ == front.size()) {
        w->in_.pop_front();
        w->inAt_ = 0;
      }
    }
    w->inBytes_ -= n;
    bool room = w->inFull_ && w->inBytes_ < kQueue;
    if (room) w->inFull_ = false;
    lock.unlock();
    if (room) w->signal();
    return n;
  }

  static int writePacket(void* opaque, std::uint8_t* buf, int size) {
    auto* w = static_cast<Work*>(opaque);
    {
      std::unique_lock<std::mutex> lock(w->m_);
      w->idle([&] { w->cv_.wait(lock, [w] { return w->stop_ || w->out_.size() < kQueue; }); });
      if (w->stop_) return AVERROR_EXIT;
      w->out_.append(reinterpret_cast<const char*>(buf), size);
    }
    w->signal();
    return size;
  }

  static int interrupted(void* opaque) {
    auto* w = static_cast<Work*>(opaque);
    std::lock_guard<std::mutex> lock(w->m_);
    return w->stop_ ? 1 : 0;
  }

  // Time the worker spends waiting for input or for room is not work.
  template <class Wait>
  void idle(Wait wait) {
    Clock::time_point from = Clock::now();
    wait();
    idle_ += Clock::now() - from;
  }
  void timeConverted(const AVPacket* pkt, AVRational base);

  void run() {
    started_ = Clock::now();
    bool clean = false;
    try {
      clean = convert();
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
      clean_ = clean;
      in_.clear();
      inBytes_ = 0;
    }
    signal();
  }

  AVIOContext* makeIo(bool writing) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, kIoBuffer, writing ? 1 : 0, this, writing ? nullptr : readPacket,
                                         writing ? writePacket : nullptr, nullptr);
    if (!io) av_free(buffer);
    return io;
  }

  bool convert();
  bool openInput();
  bool openFilm();
  int pickAudio();
  bool filmGate(Track& t, AVPacket* pkt);
  bool addTrack(int index, bool video);
  bool openVideoEncoder(Track& t, AVStream* in);
  bool openAudioEncoder(Track& t);
  static bool openScaler(Track& t);
  static AVFrame* eightBit(Track& t, AVFrame* frame);
  bool handle(Track& t, AVPacket* pkt);
  bool decoded(Track& t, AVFrame* frame);
  bool encode(Track& t, AVFrame* frame);
  bool encodeAudio(Track& t, bool flushing);
  bool write(AVPacket* pkt, AVRational from, AVStream* to);

  Need need_;
  ts::Codecs decodable_;
  std::function<void()> wake_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> in_;
  std::size_t inAt_ = 0, inBytes_ = 0;
  bool inFull_ = false, inEnded_ = false, stop_ = false, done_ = false, clean_ = false;
  std::string out_;
  std::atomic<bool> signalled_{false};
  std::string why_;  // the worker's; read once it is done
  std::atomic<bool> slow_{false};
  Clock::time_point started_;
  Clock::duration idle_{};
  double firstTime_ = -1, lastTime_ = -1;  // stream seconds converted, by the output's times

  // The worker's own.
  Owned<AVIOContext, freeIo> inIo_, outIo_;
  Owned<AVFormatContext, avformat_close_input> input_;
  Owned<AVFormatContext, freeOutput> output_;
  std::vector<Track> tracks_;
  Owned<AVFrame, av_frame_free> frame_, resampled_;
  Owned<AVPacket, av_packet_free> packet_;

  // A film's: its source, what was asked, and where its picture begins.
  std::unique_ptr<Source> source_;
  FilmAsk ask_;
  std::int64_t filmFrom_ = AV_NOPTS_VALUE;  // the first key picture's time, in AV_TIME_BASE
};

bool Work::openInput() {
  if (source_) return openFilm();
  inIo_.p = makeIo(false);
  input_.p = avformat_alloc_context();
  if (!inIo_ || !input_) return false;
  input_->pb = inIo_;
  input_->flags |= AVFMT_FLAG_CUSTOM_IO;
  input_->probesize = kProbeBytes;
  input_->max_analyze_duration = kAnalyzeUs;
  input_->fps_probe_size = 0;  // the encoder's rate comes from the stream's header, or 25
  input_->interrupt_callback = {interrupted, this};
  AVFormatContext* f = input_.p;
  int r = avformat_open_input(&f, nullptr, av_find_input_format("mpegts"), nullptr);
  input_.p = f;  // freed by avformat_open_input on failure (then null)
  if (r < 0) return false;
  return avformat_find_stream_info(input_, nullptr) >= 0;
}

// A copied codec is one the browser decodes; for sound AAC only (need()
// in convert.cpp says why).
bool copies(const AVCodecParameters* c, ts::Codecs decodable) {
  switch (c->codec_id) {
    case AV_CODEC_ID_H264: return decodable & ts::bit(ts::Codec::H264);
    case AV_CODEC_ID_HEVC: return decodable & ts::bit(ts::Codec::Hevc);
    case AV_CODEC_ID_AAC: return decodable & ts::bit(ts::Codec::Aac);
    default: return false;
  }
}

// A film is read through its Source; FFmpeg asks for a place by offset or
// for the length (AVSEEK_SIZE).
int sourceRead(void* opaque, std::uint8_t* buf, int size) {
  int n = static_cast<Source*>(opaque)->read(buf, size);
  return n > 0 ? n : n == 0 ? AVERROR_EOF : AVERROR(EIO);
}

std::int64_t sourceSeek(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<Source*>(opaque);
  std::int64_t size = source->size();
  if (whence & AVSEEK_SIZE) return size >= 0 ? size : AVERROR(ENOSYS);
  whence &= ~AVSEEK_FORCE;
  if (whence == SEEK_END && size >= 0) offset += size;
  else if (whence != SEEK_SET) return AVERROR(ENOSYS);
  return offset >= 0 && source->seek(offset) ? offset : AVERROR(EIO);
}

// Opens a film's container through its source: a header read within a few
// megabytes (an index at the end is reached by seeking there).
bool openSource(Source& source, Owned<AVIOContext, freeIo>& io, Owned<AVFormatContext, avformat_close_input>& input,
                AVIOInterruptCB interrupt) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (!buffer) return false;
  io.p = avio_alloc_context(buffer, kIoBuffer, 0, &source, sourceRead, nullptr, sourceSeek);
  if (!io) {
    av_free(buffer);
    return false;
  }
  input.p = avformat_alloc_context();
  if (!input) return false;
  input->pb = io;
  input->flags |= AVFMT_FLAG_CUSTOM_IO;
  input->probesize = 2 << 20;
  input->max_analyze_duration = 2 * AV_TIME_BASE;
  input->interrupt_callback = interrupt;
  AVFormatContext* f = input.p;
  int r = avformat_open_input(&f, nullptr, nullptr, nullptr);
  input.p = f;
  return r >= 0 && avformat_find_stream_info(input, nullptr) >= 0;
}

// The codecs a program table names and FFmpeg's names for them.
constexpr std::pair<ts::Codec, AVCodecID> kCodecIds[] = {
    {ts::Codec::H264, AV_CODEC_ID_H264}, {ts::Codec::Hevc, AV_CODEC_ID_HEVC},
    {ts::Codec::Mpeg2, AV_CODEC_ID_MPEG2VIDEO}, {ts::Codec::Vc1, AV_CODEC_ID_VC1},
    {ts::Codec::Mpeg4, AV_CODEC_ID_MPEG4}, {ts::Codec::Aac, AV_CODEC_ID_AAC},
    {ts::Codec::Mp3, AV_CODEC_ID_MP3}, {ts::Codec::Mp2, AV_CODEC_ID_MP2},
    {ts::Codec::Ac3, AV_CODEC_ID_AC3}, {ts::Codec::Eac3, AV_CODEC_ID_EAC3},
    {ts::Codec::Dts, AV_CODEC_ID_DTS}, {ts::Codec::Opus, AV_CODEC_ID_OPUS}};

ts::Codec codecOf(AVCodecID id) {
  for (const auto& [c, i] : kCodecIds)
    if (i == id) return c;
  return ts::Codec::Other;
}

AVCodecID codecId(ts::Codec c) {
  // A program table cannot tell the MPEG audio layers apart; FFmpeg's MP2
  // decoder reads them all.
  if (c == ts::Codec::Mp3) c = ts::Codec::Mp2;
  for (const auto& [k, i] : kCodecIds)
    if (k == c) return i;
  return AV_CODEC_ID_NONE;
}

std::string codecText(AVCodecID id) {
  ts::Codec c = codecOf(id);
  return c != ts::Codec::Other ? ts::codecName(c) : avcodec_get_name(id);
}

// Whether the browser plays a film's track as it is. Beyond the codecs the
// page names, it plays Vorbis and FLAC itself; anything else (TrueHD, PCM
// in Matroska, MPEG-4 Part 2, VC-1) it does not.
bool playsAsIs(AVCodecID id, ts::Codecs decodable) {
  ts::Codec c = codecOf(id);
  if (c != ts::Codec::Other) return ts::decodableIn(c, decodable);
  return id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_VP8 || id == AV_CODEC_ID_VP9 ||
         id == AV_CODEC_ID_AV1;
}

// The sound a film plays when nothing is chosen: the one marked default,
// else the first.
int defaultAudio(AVFormatContext* f) {
  int first = -1;
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream* st = f->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (st->disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

// The picture of a film: the first video stream that is not a cover image.
int filmVideo(AVFormatContext* f) {
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream* st = f->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  }
  return -1;
}

std::string tag(const AVStream* st, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(st->metadata, key, nullptr, 0);
  return e && e->value ? e->value : "";
}

int Work::pickAudio() {
  if (source_) {
    if (ask_.audio >= 0 && ask_.audio < static_cast<int>(input_->nb_streams) &&
        input_->streams[ask_.audio]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      return ask_.audio;
    return defaultAudio(input_);
  }
  for (unsigned i = 0; i < input_->nb_streams; ++i) {
    const AVCodecParameters* c = input_->streams[i]->codecpar;
    if (c->codec_type == AVMEDIA_TYPE_AUDIO && copies(c, decodable_)) return static_cast<int>(i);
  }
  return av_find_best_stream(input_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
}

// A film opens where the viewer asked: at the key picture at or before
// that time (the seek lands there), else from its start.
bool Work::openFilm() {
  if (!openSource(*source_, inIo_, input_, AVIOInterruptCB{interrupted, this})) return false;
  if (ask_.at > 0) {
    auto at = static_cast<std::int64_t>(ask_.at * AV_TIME_BASE);
    if (av_seek_frame(input_, -1, at, AVSEEK_FLAG_BACKWARD) < 0) av_seek_frame(input_, -1, at, 0);
  }
  return true;
}

// Nothing goes out before the film's first key picture (the browser begins
// at one), and no sound from before it; the picture's time is where the
// page's time line starts.
bool Work::filmGate(Track& t, AVPacket* pkt) {
  const AVStream* in = input_->streams[t.in];
  bool video = in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  bool pictured = input_->streams[tracks_.front().in]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  if (filmFrom_ == AV_NOPTS_VALUE) {
    std::int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (ts == AV_NOPTS_VALUE || (pictured && !(video && (pkt->flags & AV_PKT_FLAG_KEY)))) return false;
    filmFrom_ = av_rescale_q(ts, in->time_base, AV_TIME_BASE_Q);
    if (ask_.started) ask_.started(static_cast<double>(filmFrom_) / AV_TIME_BASE);
    return true;
  }
  return video || pkt->pts == AV_NOPTS_VALUE || av_rescale_q(pkt->pts, in->time_base, AV_TIME_BASE_Q) >= filmFrom_;
}

bool Work::openVideoEncoder(Track& t, AVStream* in) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* d = t.dec;
  if (!codec || d->width <= 0 || d->height <= 0 || d->pix_fmt == AV_PIX_FMT_NONE) return false;
  if (d->pix_fmt != AV_PIX_FMT_YUV420P && d->pix_fmt != AV_PIX_FMT_YUVJ420P && !openScaler(t)) return false;
  t.enc.p = avcodec_alloc_context3(codec);
  if (!t.enc) return false;
  AVCodecContext* e = t.enc;
  e->width = d->width;
  e->height = d->height;
  e->pix_fmt = AV_PIX_FMT_YUV420P;
  e->sample_aspect_ratio = d->sample_aspect_ratio;
  e->time_base = t.inBase;
  AVRational rate = in->avg_frame_rate.num > 0 ? in->avg_frame_rate : in->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 120) rate = AVRational{25, 1};
  e->framerate = rate;
  // A key picture every two seconds: a viewer who tunes in waits no longer.
  e->gop_size = std::max(1, static_cast<int>(2 * av_q2d(rate) + 0.5));
  e->max_b_frames = 0;
  e->thread_count = 1;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "preset", "ultrafast", 0);
  av_dict_set(&opts, "tune", "zerolatency", 0);
  int r = avcodec_open2(e, codec, &opts);
  av_dict_free(&opts);
  return r >= 0;
}

bool Work::openScaler(Track& t) {
  AVCodecContext* d = t.dec;
  t.scaler.p = sws_getContext(d->width, d->height, d->pix_fmt, d->width, d->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                              nullptr, nullptr, nullptr);
  t.scaled.p = av_frame_alloc();
  if (!t.scaler || !t.scaled) return false;
  t.scaled->format = AV_PIX_FMT_YUV420P;
  t.scaled->width = d->width;
  t.scaled->height = d->height;
  t.scaledFrom = d->pix_fmt;
  return av_frame_get_buffer(t.scaled, 0) >= 0;
}

// The frame as x264 takes it, null when its size or layout is not the one
// the encoder was opened for.
AVFrame* Work::eightBit(Track& t, AVFrame* frame) {
  if (frame->width != t.enc->width || frame->height != t.enc->height) return nullptr;
  if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) return frame;
  if (!t.scaler || frame->format != t.scaledFrom || av_frame_make_writable(t.scaled) < 0) return nullptr;
  sws_scale(t.scaler, frame->data, frame->linesize, 0, frame->height, t.scaled->data, t.scaled->linesize);
  t.scaled->pts = frame->pts;
  return t.scaled;
}

bool Work::openAudioEncoder(Track& t) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  AVCodecContext* d = t.dec;
  if (!codec || d->sample_rate <= 0) return false;
  t.enc.p = avcodec_alloc_context3(codec);
  if (!t.enc) return false;
  AVCodecContext* e = t.enc;
  e->sample_rate = d->sample_rate;
  e->sample_fmt = AV_SAMPLE_FMT_FLTP;
  // Stereo, unless the page plays 5.1: then sound of more than two channels
  // stays 5.1 (7.1 is folded into it). The layout is chosen once; a later
  // change mid-stream goes through the resampler into this one.
  bool surround = (decodable_ & decoders::kSurround) && d->ch_layout.nb_channels > 2;
  av_channel_layout_default(&e->ch_layout, surround ? 6 : 2);
  e->bit_rate = surround ? 384000 : 160000;
  e->time_base = AVRational{1, d->sample_rate};
  e->thread_count = 1;
  if (avcodec_open2(e, codec, nullptr) < 0) return false;
  t.fifo.p = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, e->ch_layout.nb_channels, e->frame_size * 4);
  return t.fifo;
}

bool Work::addTrack(int index, bool video) {
  AVStream* in = input_->streams[index];
  Track t;
  t.in = index;
  t.inBase = in->time_base;
  t.copy = copies(in->codecpar, decodable_);
  t.out = avformat_new_stream(output_, nullptr);
  if (!t.out) return false;
  if (t.copy) {
    if (avcodec_parameters_copy(t.out->codecpar, in->codecpar) < 0) return false;
    t.out->codecpar->codec_tag = 0;
  } else {
    const AVCodec* codec = avcodec_find_decoder(in->codecpar->codec_id);
    if (!codec) return false;
    t.dec.p = avcodec_alloc_context3(codec);
    if (!t.dec || avcodec_parameters_to_context(t.dec, in->codecpar) < 0) return false;
    t.dec->pkt_timebase = in->time_base;
    t.dec->thread_count = 1;
    if (avcodec_open2(t.dec, codec, nullptr) < 0) return false;
    if (!(video ? openVideoEncoder(t, in) : openAudioEncoder(t))) return false;
    if (avcodec_parameters_from_context(t.out->codecpar, t.enc) < 0) return false;
    t.out->time_base = t.enc->time_base;
  }
  tracks_.push_back(std::move(t));
  return true;
}

// Whether the work so far took longer than the stream it made, by
// settings().behindMs (3 s): nothing here keeps up (a 4K picture on a small
// machine), and the viewer would wait ever longer.
void Work::timeConverted(const AVPacket* pkt, AVRational base) {
  std::int64_t t = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  if (t == AV_NOPTS_VALUE || slow_.load()) return;
  double s = t * av_q2d(base);
  if (firstTime_ < 0) firstTime_ = s;
  lastTime_ = std::max(lastTime_, s);
  double working = std::chrono::duration<double>(Clock::now() - started_ - idle_).count();
  if (working - (lastTime_ - firstTime_) > settings().behindMs / 1000.0) slow_.store(true);
}

bool Work::write(AVPacket* pkt, AVRational from, AVStream* to) {
  timeConverted(pkt, from);
  pkt->stream_index = to->index;
  av_packet_rescale_ts(pkt, from, to->time_base);
  if (source_) {
    // A film starts near 0, and the AAC encoder's first frame a little
    // before its sound: moved on by a second, no time wraps to the end of
    // the transport stream's clock (the player rebases the times anyway).
    std::int64_t shift = av_rescale_q(AV_TIME_BASE, AV_TIME_BASE_Q, to->time_base);
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += shift;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += shift;
  }
  pkt->pos = -1;
  int r = av_write_frame(output_, pkt);
  av_packet_unref(pkt);
  // A packet the muxer refuses (a timestamp out of order) is left out.
  return r >= 0 || r == AVERROR(EINVAL);
}

bool Work::encode(Track& t, AVFrame* frame) {
  if (avcodec_send_frame(t.enc, frame) < 0) return true;  // this frame is lost, the next may go
  for (;;) {
    int r = avcodec_receive_packet(t.enc, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    if (!write(packet_, t.enc->time_base, t.out)) return false;
  }
}

// Sound leaves the encoder in frames of its own size, numbered on from the
// first decoded frame's time, so picture and sound stay together.
bool Work::encodeAudio(Track& t, bool flushing) {
  int size = t.enc->frame_size;
  while (av_audio_fifo_size(t.fifo) >= size || (flushing && av_audio_fifo_size(t.fifo) > 0)) {
    AVFrame* f = resampled_;
    av_frame_unref(f);
    f->nb_samples = std::min(size, av_audio_fifo_size(t.fifo));
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = t.enc->sample_rate;
    if (av_channel_layout_copy(&f->ch_layout, &t.enc->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) return false;
    if (av_audio_fifo_read(t.fifo, reinterpret_cast<void**>(f->data), f->nb_samples) < f->nb_samples) return false;
    f->pts = t.nextPts;
    t.nextPts += f->nb_samples;
    if (!encode(t, f)) return false;
  }
  return true;
}

bool Work::decoded(Track& t, AVFrame* frame) {
  std::int64_t pts = frame->best_effort_timestamp;
  if (t.enc->codec_type == AVMEDIA_TYPE_VIDEO) {
    // The encoder takes only rising times; a frame without one follows the last.
    if (pts == AV_NOPTS_VALUE) pts = t.lastPts == AV_NOPTS_VALUE ? 0 : t.lastPts + 1;
    if (t.lastPts != AV_NOPTS_VALUE && pts <= t.lastPts) return true;
    t.lastPts = pts;
    frame->pts = pts;
    AVFrame* picture = eightBit(t, frame);
    if (!picture) return false;  // another picture size mid-stream: this stream ends, the page reconnects
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    return encode(t, picture);
  }
  if (t.nextPts == AV_NOPTS_VALUE)
    t.nextPts = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, t.inBase, t.enc->time_base);
  // The sound's layout may change (5.1 in the film, stereo in the adverts):
  // the resampler is set up again for it.
  AVFrame* out = resampled_;
  av_frame_unref(out);
  out->format = AV_SAMPLE_FMT_FLTP;
  out->sample_rate = t.enc->sample_rate;
  if (av_channel_layout_copy(&out->ch_layout, &t.enc->ch_layout) < 0) return false;
  if (!t.swr) {
    t.swr.p = swr_alloc();
    if (!t.swr || swr_config_frame(t.swr, out, frame) < 0 || swr_init(t.swr) < 0) return false;
  }
  int r = swr_convert_frame(t.swr, out, frame);
  if (r == AVERROR_INPUT_CHANGED || r == AVERROR_OUTPUT_CHANGED) {
    swr_close(t.swr);
    if (swr_config_frame(t.swr, out, frame) < 0 || swr_init(t.swr) < 0) return false;
    av_frame_unref(out);
    out->format = AV_SAMPLE_FMT_FLTP;
    out->sample_rate = t.enc->sample_rate;
    if (av_channel_layout_copy(&out->ch_layout, &t.enc->ch_layout) < 0) return false;
    r = swr_convert_frame(t.swr, out, frame);
  }
  if (r < 0) return false;
  if (out->nb_samples > 0 &&
      av_audio_fifo_write(t.fifo, reinterpret_cast<void**>(out->data), out->nb_samples) < out->nb_samples)
    return false;
  return encodeAudio(t, false);
}

bool Work::handle(Track& t, AVPacket* pkt) {
  if (t.copy) return write(pkt, t.inBase, t.out);
  int r = avcodec_send_packet(t.dec, pkt);
  if (pkt) av_packet_unref(pkt);
  // A broken packet is the decoder's to skip: the stream goes on.
  if (r < 0 && r != AVERROR(EAGAIN)) return true;
  for (;;) {
    r = avcodec_receive_frame(t.dec, frame_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return true;
    bool good = decoded(t, frame_);
    av_frame_unref(frame_);
    if (!good) return false;
  }
}

bool Work::convert() {
  frame_.p = av_frame_alloc();
  resampled_.p = av_frame_alloc();
  packet_.p = av_packet_alloc();
  why_ = "unreadable";
  if (!frame_ || !resampled_ || !packet_ || !openInput()) {
    if (source_ && !source_->why().empty()) why_ = source_->why();
    return false;
  }
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "mpegts", nullptr) < 0) return false;
  output_.p = out;
  outIo_.p = makeIo(true);
  if (!outIo_) return false;
  output_->pb = outIo_;
  output_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;
  // One picture and one sound: the first the demuxer finds best, a
  // decodable sound preferred over one that must be converted.
  int video = av_find_best_stream(input_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int audio = pickAudio();
  why_ = "no decoder or encoder";
  if (video >= 0 && !addTrack(video, true)) return false;
  if (audio >= 0 && !addTrack(audio, false)) return false;
  why_ = "nothing to convert";
  if (tracks_.empty()) return false;
  why_ = "failed";
  if (avformat_write_header(output_, nullptr) < 0) return false;
  for (int failures = 0;;) {
    int r = av_read_frame(input_, packet_);
    if (r < 0 && source_ && !source_->why().empty()) {
      why_ = source_->why();  // the film's server failed (a damaged file is read on)
      return false;
    }
    if (r == AVERROR_EOF || r == AVERROR_EXIT) break;
    if (r < 0) {
      // A damaged stretch: the demuxer finds its feet again, or gives up.
      if (avio_feof(input_->pb) || ++failures > 1000) break;
      continue;
    }
    failures = 0;
    Track* t = nullptr;
    for (Track& k : tracks_)
      if (k.in == packet_->stream_index) t = &k;
    if (!t || (source_ && !filmGate(*t, packet_))) {
      av_packet_unref(packet_);
      continue;
    }
    if (!handle(*t, packet_)) {
      if (t->enc && t->enc->codec_type == AVMEDIA_TYPE_VIDEO) why_ = "picture changed";
      return false;
    }
  }
  why_ = "stopped";
  if (interrupted(this)) return false;
  why_ = "failed";
  // The input ended: what the coders still hold goes out.
  for (Track& t : tracks_) {
    if (t.copy) continue;
    handle(t, nullptr);
    if (t.enc->codec_type == AVMEDIA_TYPE_AUDIO) encodeAudio(t, true);
    encode(t, nullptr);
  }
  return av_write_trailer(output_) >= 0;
}

// The libraries' own remarks on damaged streams would flood the console.
void quiet() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// One more conversion, while the settings allow it.
bool claim() {
  quiet();
  int now = g_running.load();
  do {
    if (now >= settings().conversions) return false;
  } while (!g_running.compare_exchange_weak(now, now + 1));
  return true;
}

// A conversion's worker started, when one more is allowed.
template <class... A>
std::unique_ptr<Job> launch(A&&... args) {
  if (!claim()) return nullptr;
  std::unique_ptr<Work> w;
  try {
    w = std::make_unique<Work>(std::forward<A>(args)...);
  } catch (...) {
    --g_running;
    throw;
  }
  w->begin();
  return w;
}

}  // namespace

Film probe(Source& source, ts::Codecs decodable) {
  quiet();
  Film film;
  Owned<AVIOContext, freeIo> io;
  Owned<AVFormatContext, avformat_close_input> input;
  if (!openSource(source, io, input, AVIOInterruptCB{})) {
    film.error = source.why().empty() ? "unreadable" : source.why();
    return film;
  }
  AVFormatContext* f = input;
  film.container = f->iformat && f->iformat->name ? f->iformat->name : "";
  if (f->duration > 0) film.duration = static_cast<double>(f->duration) / AV_TIME_BASE;
  int video = filmVideo(f), audio = defaultAudio(f);
  if (video >= 0) {
    AVCodecID id = f->streams[video]->codecpar->codec_id;
    film.video = codecText(id);
    film.need.picture = !playsAsIs(id, decodable);
  }
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream* st = f->streams[i];
    AVMediaType type = st->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) continue;
    FilmTrack t;
    t.index = static_cast<int>(i);
    t.codec = codecText(st->codecpar->codec_id);
    t.lang = tag(st, "language");
    t.title = tag(st, "title");
    if (type == AVMEDIA_TYPE_AUDIO) {
      t.channels = st->codecpar->ch_layout.nb_channels;
      t.picked = t.index == audio;
      if (t.picked) film.need.sound = !playsAsIs(st->codecpar->codec_id, decodable);
      film.audio.push_back(std::move(t));
    } else {
      film.subtitles.push_back(std::move(t));
    }
  }
  return film;
}

namespace {

int appendText(void* opaque, std::uint8_t* buf, int size) {
  static_cast<std::string*>(opaque)->append(reinterpret_cast<const char*>(buf), size);
  return size;
}

// One text subtitle stream, decoded and written again as WebVTT.
struct SubtitleWork {
  Owned<AVCodecContext, avcodec_free_context> dec, enc;
  Owned<AVIOContext, freeIo> io;
  Owned<AVFormatContext, freeOutput> out;
  std::string text;

  bool open(const AVStream* st) {
    const AVCodec* d = avcodec_find_decoder(st->codecpar->codec_id);
    const AVCodec* e = avcodec_find_encoder(AV_CODEC_ID_WEBVTT);
    if (!d || !e || !(dec.p = avcodec_alloc_context3(d)) || !(enc.p = avcodec_alloc_context3(e))) return false;
    if (avcodec_parameters_to_context(dec, st->codecpar) < 0) return false;
    dec->pkt_timebase = st->time_base;
    if (avcodec_open2(dec, d, nullptr) < 0 || !dec->subtitle_header) return false;
    // The encoder reads the styles the decoder's text comes in.
    enc->subtitle_header = static_cast<std::uint8_t*>(av_mallocz(dec->subtitle_header_size + 1));
    if (!enc->subtitle_header) return false;
    std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
    enc->subtitle_header_size = dec->subtitle_header_size;
    enc->time_base = AVRational{1, 1000};
    if (avcodec_open2(enc, e, nullptr) < 0) return false;
    AVFormatContext* f = nullptr;
    if (avformat_alloc_output_context2(&f, nullptr, "webvtt", nullptr) < 0) return false;
    out.p = f;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return false;
    io.p = avio_alloc_context(buffer, kIoBuffer, 1, &text, nullptr, appendText, nullptr);
    if (!io) {
      av_free(buffer);
      return false;
    }
    out->pb = io;
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* o = avformat_new_stream(out, nullptr);
    if (!o || avcodec_parameters_from_context(o->codecpar, enc) < 0) return false;
    o->time_base = enc->time_base;
    return avformat_write_header(out, nullptr) >= 0;
  }

  // One cue, at ms milliseconds for len; false when the output failed.
  bool cue(AVSubtitle& sub, std::int64_t ms, std::int64_t len) {
    std::vector<std::uint8_t> buf(256 * 1024);
    sub.start_display_time = 0;
    int n = avcodec_encode_subtitle(enc, buf.data(), static_cast<int>(buf.size()), &sub);
    if (n <= 0) return true;  // an empty or bitmap cue: left out
    Owned<AVPacket, av_packet_free> pkt;
    pkt.p = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, n) < 0) return false;
    std::memcpy(pkt->data, buf.data(), n);
    pkt->pts = pkt->dts = ms;
    pkt->duration = len;
    pkt->stream_index = 0;
    return av_write_frame(out, pkt) >= 0;
  }
};

}  // namespace

std::string subtitles(Source& source, int index, double from) {
  quiet();
  Owned<AVIOContext, freeIo> io;
  Owned<AVFormatContext, avformat_close_input> input;
  if (!openSource(source, io, input, AVIOInterruptCB{})) return {};
  if (index < 0 || index >= static_cast<int>(input->nb_streams)) return {};
  const AVStream* st = input->streams[index];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) return {};
  // Only the subtitles are read where the container lets the rest be skipped.
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (static_cast<int>(i) != index) input->streams[i]->discard = AVDISCARD_ALL;
  SubtitleWork w;
  Owned<AVPacket, av_packet_free> pkt;
  pkt.p = av_packet_alloc();
  if (!pkt || !w.open(st)) return {};
  auto fromMs = static_cast<std::int64_t>(from * 1000);
  while (av_read_frame(input, pkt) >= 0) {
    if (pkt->stream_index != index || pkt->pts == AV_NOPTS_VALUE) {
      av_packet_unref(pkt);
      continue;
    }
    std::int64_t at = av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000}) - fromMs;
    std::int64_t len = av_rescale_q(pkt->duration, st->time_base, AVRational{1, 1000});
    AVSubtitle sub{};
    int got = 0;
    int r = avcodec_decode_subtitle2(w.dec, &sub, &got, pkt);
    av_packet_unref(pkt);
    if (r < 0 || !got) continue;
    if (len <= 0 && sub.end_display_time > 0) len = sub.end_display_time;
    bool ok = true;
    if (at + len > 0) ok = w.cue(sub, std::max<std::int64_t>(at, 0), len + std::min<std::int64_t>(at, 0));
    avsubtitle_free(&sub);
    if (!ok) break;
  }
  av_write_trailer(w.out);
  avio_flush(w.io);
  return w.text;
}

namespace {

bool hasDecoder(ts::Codec c) {
  AVCodecID id = codecId(c);
  return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr;
}

}  // namespace

bool convertible(const ts::Program& p, Need need, ts::Codecs decodable) {
  bool picture = !need.picture, sound = !need.sound;
  for (const ts::Stream& s : p.streams) {
    if (!picture && ts::isVideo(s.codec) && !(decodable & ts::bit(s.codec))) picture = hasDecoder(s.codec);
    if (!sound && ts::isAudio(s.codec)) sound = hasDecoder(s.codec);
  }
  return picture && sound;
}

bool enabled() { return settings().conversions > 0; }

int running() { return g_running.load(); }

std::unique_ptr<Job> start(Need need, ts::Codecs decodable, std::function<void()> wake) {
  return launch(need, decodable, std::move(wake));
}

std::unique_ptr<Job> startFilm(std::unique_ptr<Source> source, FilmAsk ask, ts::Codecs decodable,
                               std::function<void()> wake) {
  return launch(std::move(source), std::move(ask), decodable, std::move(wake));
}

}  // namespace tavrin::convert
