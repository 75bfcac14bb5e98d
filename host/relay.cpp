#include "relay.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include "convert.h"
#include "decoders.h"
#include "hls.h"
#include "log.h"
#include "loop.h"
#include "playlist.h"
#include "streamopts.h"
#include "sys.h"
#include "target.h"
#include "text.h"
#include "tsinfo.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tavrin {

namespace net = boost::asio;

namespace {

constexpr std::size_t kChunk = 65536;
constexpr std::size_t kPlaylistLimit = 16777216;
const char* const kPassHeaders[] = {"content-type", "content-length", "content-range",
                                    "accept-ranges", "last-modified",  "etag"};

bool endsWith(const std::string& s, const char* tail) {
  std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The decoded path of an absolute URL, without query or fragment.
std::string urlPath(const std::string& url) {
  std::size_t p = url.find("://");
  if (p == std::string::npos) return {};
  std::size_t start = url.find_first_of("/?#", p + 3);
  if (start == std::string::npos || url[start] != '/') return {};
  std::size_t end = url.find_first_of("?#", start);
  std::string raw = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The client hands back a well-formed URL; should an escape be broken,
  // the path is judged as written.
  return percentDecode(raw, false).value_or(raw);
}

bool playlistType(const std::string& contentType) {
  std::string t = lower(contentType);
  return t.find("mpegurl") != std::string::npos || t.find("m3u") != std::string::npos ||
         t.find("text/plain") != std::string::npos;
}

bool playlistName(const std::string& finalUrl) {
  std::string path = lower(urlPath(finalUrl));
  return endsWith(path, ".m3u") || endsWith(path, ".m3u8");
}

// The most a playlist of n bytes may grow to when rewritten.
std::size_t rewriteLimit(std::size_t n) { return std::min<std::size_t>(64u << 20, 8 * n + (8u << 20)); }

// Room for at least n bytes in a playlist being read. Large playlists are
// read into large pages: a fresh 16 MiB buffer costs 4096 page faults
// otherwise, as much time as reading it.
void makeRoom(std::string& s, std::size_t n) {
  if (n <= s.capacity()) return;
  s.reserve(std::min(kPlaylistLimit, std::max(n, 2 * s.capacity())));
  sys::preferLargePages(s.data(), s.capacity());
}

bool hasBom(const std::string& s) { return s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0; }

// ^\s*#EXTM3U over the first 64 bytes, a byte-order mark left out.
bool playlistHead(const std::string& body) {
  std::size_t end = std::min<std::size_t>(body.size(), 64);
  std::size_t i = hasBom(body) ? 3 : 0;
  while (i < end && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r' || body[i] == '\f')) ++i;
  return end - i >= 7 && body.compare(i, 7, "#EXTM3U") == 0;
}

// A header value the browser reads as one value: visible characters, blanks
// and tabs. A bare carriage return would end the header in the browser
// and start another (a cookie, "Clear-Site-Data") under the app's origin.
bool plainFieldValue(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string reason(const upstream::Failure& f) {
  switch (f.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "ENOTFOUND";
    case CURLE_OPERATION_TIMEDOUT:
      return "ETIMEDOUT";
    default:
      break;
  }
  if (std::string word = sys::socketErrorName(f.osErrno); !word.empty()) return word;
  bool network = f.code == CURLE_COULDNT_CONNECT || f.code == CURLE_SEND_ERROR || f.code == CURLE_RECV_ERROR;
  if (network && f.osErrno != 0) return sys::socketErrorText(f.osErrno);
  return f.text.empty() ? curl_easy_strerror(static_cast<CURLcode>(f.code)) : f.text;
}

namespace {

using Put = StreamReply::Put;
using Take = upstream::Sink::Take;

// One relay on the loop. It is its transfer's sink; the transfer keeps it
// alive until it ends, and the browser's watch and queued writes hold it
// too (the connection lets go of them when the answer ends).
class Relay final : public upstream::Sink, public std::enable_shared_from_this<Relay> {
 public:
  Relay(std::shared_ptr<StreamReply> reply, bool playlist, std::function<void()> done, std::string options,
        std::string stream)
      : reply_(std::move(reply)), playlist_(playlist), done_(std::move(done)),
        body_(reply_->buffer(0)), out_(reply_->buffer(1)), handle_(std::move(options)), stream_(std::move(stream)) {}
  ~Relay() override { account(); }

  void checkTarget(const Request& req, const std::string& target);
  void failed();

 private:
  void openUpstream(const Request& req);
  void askWhole();
  void leaveServer(const std::string& next);
  std::unique_ptr<upstream::Fetch> fetch();
  template <class Step>
  std::function<void()> guard(Step step);
  bool onHead(const upstream::Head& head) override;
  Take onBody(const char* data, std::size_t n) override;
  void onRound() override;
  void onEnd(const upstream::Failure* failure) override;
  bool passHead();
  void failBeforeHead(const std::string& why);
  bool sent(Put p);
  Take passBody(const char* data, std::size_t n);
  Take filterBody(const char* data, std::size_t n);
  bool decide();
  bool decideSegment();
  void noteVariant(std::string_view list);
  bool sameProgram(const char* data, std::size_t n);
  void pump();
  void passCollected(const upstream::Failure* failure);
  void passPlaylist();
  void measureMore();
  void writeMore();
  std::function<void()> then(void (Relay::*step)());
  void finish(bool complete);
  void account();
  void browserGone();
  std::function<void()> whenReady();

  std::shared_ptr<StreamReply> reply_;
  const bool playlist_;
  std::function<void()> done_;
  std::string& body_;  // a playlist candidate, read whole (the connection's buffer)
  std::string& out_;   // a slice of the rewritten playlist (the connection's buffer)
  std::string url_, ua_;
  std::unique_ptr<upstream::Fetch> up_;
  int status_ = 0;
  std::string finalUrl_;
  bool headSeen_ = false;   // upstream's answer came
  bool passed_ = false;     // the head went to the browser
  std::string range_;       // the browser's range, asked of upstream
  bool again_ = false;      // a playlist came as a part: asked again whole
  bool collecting_ = false; // a playlist candidate is being read into body_
  bool waiting_ = false;    // bytes queued for the browser: upstream waits
  bool ended_ = false;
  std::unique_ptr<PlaylistRewriter> rewriter_;
  std::size_t rewritten_ = 0;  // the rewritten playlist's length
  std::string target_;         // the address as the page gave it
  // A live transport stream's filter (tsinfo.h), and where it writes.
  struct ToBrowser final : ts::Out {
    Relay* relay = nullptr;
    bool put(const char* data, std::size_t n) override {
      if (relay->job_) return true;  // converted: the job's output goes to the browser instead
      if (relay->deciding_) return true;  // made again from raw_ once decided (decide)
      if (relay->replaying_) return relay->sent(relay->reply_->put(data, n, relay->whenReady()));
      return relay->sent(relay->reply_->hold(data, n, relay->whenReady()));
    }
  };
  std::unique_ptr<ts::TsFilter> filter_;
  ToBrowser toBrowser_;
  unsigned noted_ = 0;  // the filter's changes() when the media was last noted
  ts::Codecs decodable_ = 0;
  // Until the first program table says whether the stream is converted,
  // the upstream's own bytes wait in raw_ (bounded by the filter's probe
  // limit), for at most kDecideMs: a stream without tables must not wait
  // longer than a viewer notices. A live stream's bytes before its first
  // PAT wait for nothing: no demuxer, the browser's or the converter's,
  // can place a packet before it, so they go on as they come and only the
  // table and what follows it wait (rawFrom_: where raw_ begins in the
  // stream). A channel repeats its tables every few tenths of a second and
  // sends PMT right after PAT, so its hold is a few packets, and a stream
  // without tables holds none. The filter's output meanwhile is not kept:
  // a stream that is not converted goes through a fresh filter from the
  // first byte held, which ends where the first one stood.
  static constexpr int kDecideMs = 1000;
  static constexpr std::size_t kRawRoom = 256 * 1024;  // a segment without tables by then passes as it is
  bool deciding_ = false, replaying_ = false;
  std::string raw_;
  std::size_t rawFrom_ = 0;
  bool passUntilTable(const char* data, std::size_t n);
  std::unique_ptr<net::steady_timer> decideBy_;
  void startDeciding();
  // A converted stream (convert.h): its job, the converted bytes on their
  // way out, and whether the upstream waits for room in the job's queue.
  std::unique_ptr<convert::Job> job_;
  ts::Program convertedFrom_;  // the program as the conversion began
  std::string mark_;           // convert::mark of what is converted
  std::string converted_;
  bool inputWaits_ = false;
  bool upEnded_ = false, upFailed_ = false;
  // The stream's own headers (streamopts.h): its handle, and what goes to
  // its server while the transfer stays there.
  std::string handle_;
  std::optional<streamopts::Options> own_;
  std::string ownServer_;  // the server they belong to, for the playlist's addresses
  // An HLS stream's mark (decoders.h), the "s" parameter: what its playlists
  // and segments carry is noted under the address the page plays (noteAs_).
  // A segment (segment_) is held, head and all, until its own program
  // table says whether it passes as it is, with its length, or filtered or
  // converted, without one.
  std::string stream_;
  std::string noteAs_;
  bool segment_ = false;
  bool variantNoted_ = false;
  bool slowNoted_ = false;
};

// Check the target: only absolute http and https addresses with a host,
// never the host's own listener (relaying to ourselves nests relays
// without end, and would reach /bye and /log from outside), never another
// service of this machine or the local network except the account's own
// server (target.h). The client refuses the same after every redirect and
// on every connected address.
void Relay::checkTarget(const Request& req, const std::string& target) {
  // Relayed bytes are the provider's, not the app's: a page among them must
  // neither be sniffed into something else nor run with the app's origin,
  // its storage and the saved sign-in.
  reply_->setHeader("x-content-type-options", "nosniff");
  reply_->setHeader("content-security-policy", "sandbox; default-src 'none'");
  target_ = target;
  if (playlist_) {
    noteAs_ = stream_.empty() ? std::string() : decoders::streamOf(stream_);
    if (noteAs_.empty()) stream_ = decoders::markStream(noteAs_ = target);  // the page's own address
  } else {
    noteAs_ = target;
  }
  if (!parseWebUrl(target, url_)) {
    send(*reply_, 400, "bad url");
    finish(true);
    return;
  }
  if (std::string why = refusedTarget(url_); !why.empty()) {
    logLine("proxy failed " + hidden(url_) + ": " + why);
    send(*reply_, 502, "proxy: " + why);
    finish(true);
    return;
  }
  openUpstream(req);
}

// Open upstream: the request carries the browser's user agent and range
// only. From here on a browser that leaves abandons the transfer.
void Relay::openUpstream(const Request& req) {
  ua_ = req.header("user-agent");
  if (ua_.empty()) ua_ = "Mozilla/5.0";
  range_ = req.header("range");
  own_ = streamopts::forUrl(handle_, url_);
  if (own_) ownServer_ = own_->server;
  up_ = fetch();
  reply_->watch(guard([](Relay& r) { r.browserGone(); }));
}

// The transfer for url_, with the stream's own headers while it has them.
std::unique_ptr<upstream::Fetch> Relay::fetch() {
  if (!own_) return std::make_unique<upstream::Fetch>(url_, ua_, range_, shared_from_this());
  return std::make_unique<upstream::Fetch>(url_, own_->userAgent.empty() ? ua_ : own_->userAgent, range_,
                                           shared_from_this(), own_->lines, own_->server);
}

// A redirect left the stream's server: the request goes there again
// without the stream's own headers, which belong to its server only.
void Relay::leaveServer(const std::string& next) {
  own_.reset();
  url_ = next;
  up_ = fetch();
}

// A playlist is rewritten whole, and its rewritten length is not
// upstream's, so a range of it means nothing: it is asked for again without
// the range, and the browser gets the whole rewritten text with 200.
void Relay::askWhole() {
  again_ = false;
  headSeen_ = collecting_ = upEnded_ = upFailed_ = false;
  for (const char* name : kPassHeaders) reply_->removeHeader(name);
  range_.clear();
  up_ = fetch();
}

// Pass the head: status and the passed headers, or, for a playlist
// candidate, start reading the body whole.
bool Relay::onHead(const upstream::Head& head) {
  headSeen_ = true;
  status_ = head.status;
  finalUrl_ = head.finalUrl;
  reply_->setHeader("cache-control", "no-store");
  for (const char* name : kPassHeaders) {
    // A body that the client decoded is longer than the length announced for it.
    if (head.decoded && std::strcmp(name, "content-length") == 0) continue;
    std::string v = head.header(name);
    if (!v.empty() && plainFieldValue(v)) reply_->setHeader(name, v);
  }
  collecting_ = playlist_ && (playlistType(head.header("content-type")) || playlistName(finalUrl_));
  if (!collecting_) {
    // A live transport stream is an answer of no announced length whose
    // bytes are packets of 188 beginning with 0x47: the filter looks at its
    // first bytes and lets anything else pass untouched. Judging by the
    // bytes rather than by the address or a mark from the page catches the
    // many panels whose addresses end in nothing or in .php. An answer
    // with a length (a film, a segment) keeps it, so it is never shortened.
    bool unbounded = head.decoded || head.header("content-length").empty();
    if (!playlist_ && status_ == 200 && unbounded && !reply_->bodyless()) {
      decodable_ = decoders::current();
      filter_ = std::make_unique<ts::TsFilter>(decodable_);
      toBrowser_.relay = this;
      if (convert::enabled()) startDeciding();
    } else if (playlist_ && status_ == 200 && !reply_->bodyless()) {
      // Whatever an HLS stream fetches besides its playlists (segments,
      // keys, subtitles) is looked at before its head leaves: a transport
      // stream segment begins with its tables, anything else is told at
      // its first bytes, and both pass on at once when nothing is to fix.
      decodable_ = decoders::current();
      filter_ = std::make_unique<ts::TsFilter>(decodable_);
      toBrowser_.relay = this;
      segment_ = true;
      startDeciding();
      return true;
    }
    return passHead() && !reply_->bodyless();  // a HEAD answer is complete with its head
  }
  if (status_ == 206 && !range_.empty()) {
    again_ = true;  // this transfer ends here; onEnd asks again
    return false;
  }
  body_.clear();
  // Room for the announced length up front (no zero-filling: reserve only).
  std::string length = head.header("content-length");
  std::size_t announced = length.empty() || head.decoded ? 0 : std::strtoull(length.c_str(), nullptr, 10);
  makeRoom(body_, std::min<std::size_t>(std::max<std::size_t>(announced, kChunk), kPlaylistLimit));
  return true;
}

bool Relay::passHead() {
  passed_ = true;
  return sent(reply_->head(status_, whenReady()));
}

// Nothing went to the browser yet: it gets 502 and the reason, logged once.
void Relay::failBeforeHead(const std::string& why) {
  if (reply_->alive()) logLine("proxy failed " + hidden(url_) + ": " + hidden(why));
  for (const char* name : kPassHeaders) reply_->removeHeader(name);
  send(*reply_, 502, "proxy: " + why);
  finish(true);
}

// A step of the relay failed (out of memory, say): 502 while nothing was
// sent, else the browser's connection is cut; the relay ends either way, so
// that neither the browser nor the open relays' count waits for it.
void Relay::failed() {
  if (ended_) return;
  up_.reset();
  job_.reset();
  rewriter_.reset();
  if (!passed_) {
    try {
      failBeforeHead("internal error");
      return;
    } catch (...) {
    }
  }
  finish(false);
}

// A step that runs later on the loop: a failure in it ends this relay
// only, never the loop's other work.
template <class Step>
std::function<void()> Relay::guard(Step step) {
  return [self = shared_from_this(), step] {
    try {
      step(*self);
    } catch (...) {
      self->failed();
    }
  };
}

// Notes bytes queued for the browser; false when it has gone.
bool Relay::sent(Put p) {
  if (p == Put::Queued) waiting_ = true;
  return p != Put::Gone;
}

Take Relay::onBody(const char* data, std::size_t n) {
  if (ended_) return Take::Stop;
  if (!collecting_) return passBody(data, n);
  if (body_.size() + n <= kPlaylistLimit) {
    makeRoom(body_, body_.size() + n);
    body_.append(data, n);
    return Take::Taken;
  }
  // Past the limit, playlist or not: the bytes read go out unchanged and the
  // rest is copied; this piece comes again once they have left.
  collecting_ = false;
  reply_->removeHeader("content-length");
  if (!passHead() || !sent(reply_->put(body_.data(), body_.size(), whenReady()))) return Take::Stop;
  if (waiting_) return Take::Pause;
  return passBody(data, n);
}

// Pass the body: the pieces of one libcurl round go to the browser's socket
// in one write at the round's end (onRound). What the socket cannot take
// then is queued, and upstream pauses until it has left.
Take Relay::passBody(const char* data, std::size_t n) {
  if (reply_->bodyless()) return Take::Stop;  // a HEAD answer ends with its head
  if (job_) {
    // The job's queue is the bound; the browser's pace reaches upstream through it.
    if (!job_->push(data, n)) {
      inputWaits_ = true;
      return Take::Pause;
    }
    return sameProgram(data, n) ? Take::Taken : Take::Stop;
  }
  if (waiting_) return Take::Pause;
  if (filter_) return filterBody(data, n);
  return sent(reply_->hold(data, n, whenReady())) ? Take::Taken : Take::Stop;
}

// A live transport stream through its filter; whenever the filter has read
// a new program table, what it carries is noted for the page, and once it has
// stopped looking, the stream takes the plain path again.
Take Relay::filterBody(const char* data, std::size_t n) {
  if (deciding_ && segment_) raw_.append(data, n);
  if (!filter_->feed(data, n, toBrowser_)) return Take::Stop;
  if (deciding_ && !segment_ && !passUntilTable(data, n)) return Take::Stop;
  // A segment's tables come first; one without them by then passes as it is.
  bool late = segment_ && raw_.size() >= kRawRoom;
  if (deciding_ && (filter_->known() || filter_->off() || late)) {
    if (!decide()) return Take::Stop;
    if (job_ || !filter_) return Take::Taken;
  }
  if (filter_->changes() != noted_) {
    noted_ = filter_->changes();
    decoders::noteMedia(noteAs_, ts::summary(filter_->program()));
  }
  if (filter_->off()) filter_.reset();
  return Take::Taken;
}

// A live stream's piece, just fed to the filter, while the stream is
// undecided: what lies before its first PAT (and before a packet cut at
// the piece's end) goes to the browser, straight from the piece when
// nothing waits before it; the rest waits in raw_.
bool Relay::passUntilTable(const char* data, std::size_t n) {
  std::size_t upTo = std::min(filter_->tableAt(), filter_->settled());
  if (upTo <= rawFrom_) {
    raw_.append(data, n);
    return true;
  }
  bool going = true;
  std::size_t fromHeld = std::min(upTo - rawFrom_, raw_.size());
  if (fromHeld) going = sent(reply_->hold(raw_.data(), fromHeld, whenReady()));
  std::size_t fromPiece = upTo - rawFrom_ - fromHeld;
  if (going && fromPiece) going = sent(reply_->hold(data, fromPiece, whenReady()));
  raw_.erase(0, fromHeld);
  raw_.append(data + fromPiece, n - fromPiece);
  rawFrom_ = upTo;
  return going;
}

void Relay::startDeciding() {
  deciding_ = true;
  decideBy_ = std::make_unique<net::steady_timer>(loop(), std::chrono::milliseconds(kDecideMs));
  std::weak_ptr<Relay> weak = weak_from_this();
  decideBy_->async_wait([weak](const boost::system::error_code& ec) {
    auto r = weak.lock();
    if (ec || !r || !r->deciding_ || r->ended_) return;
    try {
      if (!r->decide()) r->browserGone();
    } catch (...) {
      r->failed();
    }
  });
}

// The first program table has come (or the stream is not one the filter
// reads): a stream the filter cannot fix is converted when a conversion is
// free; everything else goes on as the filter makes it, starting with what
// it held back. False when the browser has gone.
bool Relay::decide() {
  deciding_ = false;
  if (decideBy_) decideBy_->cancel();
  if (filter_->known() && convert::enabled()) {
    convert::Need need = convert::need(filter_->program(), decodable_);
    if (need.any() && convert::convertible(filter_->program(), need, decodable_)) {
      std::weak_ptr<Relay> weak = weak_from_this();
      job_ = convert::start(need, decodable_, [weak] {
        net::post(loop(), [weak] {
          if (auto r = weak.lock()) {
            try {
              r->pump();
            } catch (...) {
              r->failed();
            }
          }
        });
      });
    }
    if (job_) {
      noted_ = filter_->changes();
      convertedFrom_ = filter_->program();
      mark_ = convert::mark(need);
      // An HLS stream found too slow to convert stays so: its page has been told.
      bool slow = segment_ && endsWith(decoders::mediaOf(noteAs_), ";slow");
      decoders::noteMedia(noteAs_, ts::summary(convertedFrom_) + ";" + mark_ + (slow ? ";slow" : ""));
      if (segment_) {
        // Converted, its length is not upstream's.
        reply_->removeHeader("content-length");
        if (!passHead()) return false;
      } else {
        logLine("converting " + hidden(url_) + ": " + ts::summary(convertedFrom_) + ";" + mark_);
      }
      // The job takes the bytes read so far whole, past its queue's bound once.
      bool taken = job_->push(raw_.data(), raw_.size());
      std::string().swap(raw_);
      return taken;
    }
  }
  if (segment_) return decideSegment();
  // The filter's output, made again by a filter of the same codecs over
  // the same bytes (it ends in the same state), and written at once: past
  // kDecideMs no libcurl round may follow to flush it.
  std::string raw;
  raw.swap(raw_);
  filter_ = std::make_unique<ts::TsFilter>(decodable_);
  replaying_ = true;
  bool going = filter_->feed(raw.data(), raw.size(), toBrowser_);
  replaying_ = false;
  return going;
}

// A segment not converted: with tracks to drop it goes through a filter
// as a live stream does, without its length; else it passes as it came,
// with its length, and is not looked at any more.
bool Relay::decideSegment() {
  std::string raw;
  raw.swap(raw_);
  if (filter_->known()) {
    noted_ = filter_->changes();
    decoders::noteMedia(noteAs_, ts::summary(filter_->program()));
  }
  if (filter_->known() && !filter_->dropping().empty()) {
    reply_->removeHeader("content-length");
    if (!passHead()) return false;
    filter_ = std::make_unique<ts::TsFilter>(decodable_);
    replaying_ = true;
    bool going = filter_->feed(raw.data(), raw.size(), toBrowser_);
    replaying_ = false;
    return going;
  }
  filter_.reset();
  if (!passHead()) return false;
  return raw.empty() || sent(reply_->put(raw.data(), raw.size(), whenReady()));
}

bool sameTracks(const ts::Program& a, const ts::Program& b) {
  if (a.streams.size() != b.streams.size()) return false;
  for (std::size_t i = 0; i < a.streams.size(); ++i)
    if (a.streams[i].pid != b.streams[i].pid || a.streams[i].codec != b.streams[i].codec) return false;
  return true;
}

// A converted stream's program tables are still watched (the filter's
// output goes nowhere). When other tracks or codecs come (an advert break),
// the converter cannot follow them: the upstream stops, the answer ends with
// what was converted, and the page's reconnection decides afresh.
bool Relay::sameProgram(const char* data, std::size_t n) {
  if (!filter_) return true;
  if (!filter_->feed(data, n, toBrowser_)) return false;
  if (filter_->changes() == noted_) return true;
  noted_ = filter_->changes();
  bool same = sameTracks(filter_->program(), convertedFrom_);
  decoders::noteMedia(noteAs_, ts::summary(filter_->program()) + (same ? ";" + mark_ : std::string()));
  return same;
}

// The converted stream's next step on the loop: its output goes to the
// browser while the browser takes it, the upstream goes on once the job has
// room, and the answer ends when the job has ended.
void Relay::pump() {
  if (ended_ || !job_) return;
  while (!waiting_ && job_->take(converted_)) {
    Put p = reply_->put(converted_.data(), converted_.size(), whenReady());
    if (p == Put::Gone) {
      browserGone();
      return;
    }
    sent(p);
  }
  if (inputWaits_ && up_ && !upEnded_) {
    inputWaits_ = false;
    up_->resume();
  }
  if (!slowNoted_ && job_->slow()) {
    // The page offers an external player once it reads this.
    slowNoted_ = true;
    decoders::noteMedia(noteAs_, ts::summary(convertedFrom_) + ";" + mark_ + ";slow");
    logLine("converting too slowly " + hidden(url_));
  }
  if (!waiting_ && job_->finished()) {
    if (!job_->ok()) logLine("convert failed " + hidden(url_) + ": " + job_->why());
    bool complete = job_->ok() && !upFailed_;
    job_.reset();
    finish(complete);
  }
}

void Relay::onRound() {
  try {
    if (!ended_) sent(reply_->flush(whenReady()));
  } catch (...) {
    failed();
  }
}

// What runs once queued bytes have left. It holds the relay: after its
// transfer has ended, the browser's connection is what keeps it alive.
std::function<void()> Relay::whenReady() {
  return guard([](Relay& r) {
    r.waiting_ = false;
    if (r.job_)
      r.pump();
    else if (r.up_)
      r.up_->resume();
  });
}

void Relay::onEnd(const upstream::Failure* failure) {
  if (ended_) return;
  try {
    upEnded_ = true;
    upFailed_ = failure != nullptr;
    if (deciding_ && headSeen_ && !decide()) {
      finish(false);
      return;
    }
    if (job_) {
      // The job converts what it has, and the answer ends with its output.
      job_->end();
      pump();
    } else if (again_) {
      askWhole();
    } else if (failure && !headSeen_ && !failure->elsewhere.empty() && own_) {
      leaveServer(failure->elsewhere);
    } else if (!headSeen_ || (failure && !passed_ && !collecting_)) {
      failBeforeHead(reason(*failure));
    } else if (collecting_) {
      passCollected(failure);
    } else {
      // A HEAD answer stops its transfer after the head: that is complete.
      finish(!failure || reply_->bodyless());
    }
  } catch (...) {
    failed();
  }
}

// A playlist candidate read whole (or broken off): rewritten, passed as it
// is, or 502 "proxy: read".
void Relay::passCollected(const upstream::Failure* failure) {
  collecting_ = false;
  if (failure) {
    // A body broken off reads as "read"; a failure of ours names itself.
    failBeforeHead(failure->code == CURLE_ABORTED_BY_CALLBACK ? reason(*failure) : "read");
  } else if (playlistHead(body_)) {
    passPlaylist();
  } else {
    reply_->setHeader("content-length", std::to_string(body_.size()));
    if (passHead() && !body_.empty()) reply_->put(body_.data(), body_.size(), [] {});
    finish(true);
  }
}

// The playlist is measured, then rewritten and written a slice at a time,
// so that other relays on the loop are not held up by a long one and the
// rewritten text is never held whole: it goes out framed by the length the
// measuring found. That text may be some times longer than the playlist
// (every address grows by the final URL's folder, escaped), but not
// without bound: a 16 MiB list of one-letter lines under a long address
// would become hundreds of megabytes, so past rewriteLimit the answer is
// 502 "proxy: too large" instead, and nothing of it is written.
void Relay::passPlaylist() {
  for (const char* name : {"content-length", "content-range", "accept-ranges", "etag", "last-modified"})
    reply_->removeHeader(name);
  // A byte-order mark in front of #EXTM3U would turn the first line into
  // an address; the playlist is rewritten without it.
  std::string_view text(body_);
  if (hasBom(body_)) text.remove_prefix(3);
  rewriter_ = std::make_unique<PlaylistRewriter>(text, finalUrl_);
  if (!ownServer_.empty()) rewriter_->carry(ownServer_, handle_);
  rewriter_->mark("&s=" + jsEscape(stream_));
  decodable_ = decoders::current();
  rewriter_->codecs([this](std::string_view list) {
    noteVariant(list);
    ts::Program p = hls::programOf(list);
    return hls::delivered(list, decodable_, convert::enabled() && convert::convertible(p, convert::need(p, decodable_), decodable_));
  });
  rewritten_ = 0;
  measureMore();
}

// What a master playlist's first variant lists is what the stream carries
// until a segment tells more.
void Relay::noteVariant(std::string_view list) {
  if (variantNoted_) return;
  variantNoted_ = true;
  if (std::string summary = ts::summary(hls::programOf(list)); !summary.empty()) decoders::noteMedia(noteAs_, summary);
}

constexpr std::size_t kSlice = 256 * 1024;

void Relay::measureMore() {
  bool more = rewriter_->measure(rewritten_, kSlice);
  if (rewritten_ > rewriteLimit(body_.size())) {
    rewriter_.reset();
    if (reply_->alive()) logLine("proxy failed " + hidden(url_) + ": playlist too large");
    send(*reply_, 502, "proxy: too large");
    finish(true);
    return;
  }
  if (more) {
    net::post(loop(), then(&Relay::measureMore));
    return;
  }
  rewriter_->rewind();
  reply_->setHeader("content-type", "application/vnd.apple.mpegurl");
  reply_->setHeader("content-length", std::to_string(rewritten_));
  if (!passHead()) {
    finish(false);
    return;
  }
  if (reply_->bodyless()) {  // a HEAD answer: the length was all it asked for
    rewriter_.reset();
    finish(true);
    return;
  }
  writeMore();
}

// The playlist's next step, later on the loop: none once the relay has
// ended (the browser left) in between.
std::function<void()> Relay::then(void (Relay::*step)()) {
  return guard([step](Relay& r) {
    if (r.rewriter_ && !r.ended_) (r.*step)();
  });
}

// One slice into the connection's buffer and out; the next once the socket
// has taken it.
void Relay::writeMore() {
  out_.clear();
  bool more = rewriter_->next(out_, kSlice);
  Put p = reply_->put(out_.data(), out_.size(), then(&Relay::writeMore));
  if (p == Put::Gone) {
    browserGone();
  } else if (!more) {
    rewriter_.reset();
    finish(true);
  } else if (p == Put::Sent) {
    net::post(loop(), then(&Relay::writeMore));
  }
}

// The browser went away: the transfer is abandoned and the relay ends,
// without a log line.
void Relay::browserGone() {
  if (ended_) return;
  up_.reset();
  job_.reset();
  rewriter_.reset();
  finish(false);
}

// Finish and account: the answer is ended (completed or cut), and the
// router hears that the relay is over.
void Relay::finish(bool complete) {
  if (ended_) return;
  ended_ = true;
  job_.reset();  // the worker stops and its queues go
  reply_->end(complete);
  account();
  if (up_) {
    // Ending inside libcurl's callbacks is never done here; the transfer
    // leaves the multi handle at once.
    up_.reset();
  }
}

void Relay::account() {
  if (done_) {
    auto done = std::move(done_);
    done_ = nullptr;
    done();
  }
}

}  // namespace

void proxy(std::shared_ptr<StreamReply> reply, const Request& req, const std::string& target, bool playlist,
           std::function<void()> done, const std::string& options, const std::string& stream) {
  auto relay = std::make_shared<Relay>(std::move(reply), playlist, std::move(done), options, stream);
  try {
    relay->checkTarget(req, target);
  } catch (...) {
    relay->failed();
  }
}

}  // namespace tavrin
