#include "film.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include <boost/asio/post.hpp>

#include "convert.h"
#include "decoders.h"
#include "log.h"
#include "loop.h"
#include "playlist.h"
#include "relay.h"
#include "router.h"
#include "streamopts.h"
#include "target.h"

namespace tavrin::film {

namespace net = boost::asio;

namespace {

// What a transfer may hold ahead of the reader; past it the transfer pauses.
constexpr std::size_t kWindow = 1u << 20;
// A place this little ahead is read up to rather than asked for anew.
constexpr std::int64_t kForward = 512 * 1024;
// A server without ranges sends from the start: at most this much is read
// through to reach a later place.
constexpr std::int64_t kThrough = 64 << 20;
// A transfer that brings nothing for this long is asked again from the same
// place (servers, and the connections between, do drop a transfer without a
// word); after this many tries the film has stalled.
constexpr auto kAskAgain = std::chrono::seconds(5);
constexpr int kTries = 3;
constexpr auto kStall = kAskAgain * kTries;
// What a look at a film's header may read, and for how long; its subtitles
// may take the whole film.
constexpr std::int64_t kLookBytes = 64 << 20;
constexpr std::int64_t kSubtitleBytes = std::int64_t{8} << 30;
constexpr auto kLookTime = std::chrono::seconds(30);

// Shared by the reader (a worker or the probe's thread) and its transfers
// (on the loop).
struct Flow {
  std::mutex m;
  std::condition_variable cv;
  bool stopped = false;
};

// One ranged transfer's answer, as the loop hands it over.
struct Pipe final : upstream::Sink {
  explicit Pipe(std::shared_ptr<Flow> f) : flow(std::move(f)) {}
  std::shared_ptr<Flow> flow;
  // Under flow->m.
  std::string data;
  std::size_t at = 0;  // data before this has been read
  bool head = false, ended = false, paused = false;
  int status = 0;
  std::int64_t length = -1;
  std::string failure;

  bool onHead(const upstream::Head& h) override {
    std::lock_guard<std::mutex> lock(flow->m);
    head = true;
    status = h.status;
    std::string n = h.header("content-length");
    if (!h.decoded && !n.empty()) length = std::strtoll(n.c_str(), nullptr, 10);
    flow->cv.notify_all();
    return status == 200 || status == 206;
  }
  Take onBody(const char* piece, std::size_t n) override {
    std::lock_guard<std::mutex> lock(flow->m);
    if (flow->stopped) return Take::Stop;
    if (data.size() - at >= kWindow) {
      paused = true;
      return Take::Pause;
    }
    data.erase(0, at);
    at = 0;
    data.append(piece, n);
    flow->cv.notify_all();
    return Take::Taken;
  }
  void onEnd(const upstream::Failure* f) override {
    std::lock_guard<std::mutex> lock(flow->m);
    ended = true;
    if (f) failure = reason(*f);
    flow->cv.notify_all();
  }
};

// The transfer itself lives on the loop; the reader reaches it by posting.
struct Holder {
  std::unique_ptr<upstream::Fetch> fetch;
};

// A film on its server as a file: reads go through an open-ended ranged
// request from the place asked, which goes on as long as the reads follow
// one another; a seek elsewhere drops it and asks from there.
class Ranged final : public convert::Source {
 public:
  Ranged(std::string url, std::string ua, std::optional<streamopts::Options> own)
      : url_(std::move(url)), ua_(std::move(ua)), own_(std::move(own)), flow_(std::make_shared<Flow>()) {}
  ~Ranged() override { close(); }

  // A look at a film reads at most `bytes`, within `within` (a server that
  // sends endless noise or drips must not hold a thread for ever).
  void bound(std::int64_t bytes, std::chrono::seconds within) {
    left_ = bytes;
    by_ = std::chrono::steady_clock::now() + within;
  }

  int read(std::uint8_t* buf, int size) override {
    if (size_ >= 0 && pos_ >= size_) return 0;
    if (left_ <= 0 || std::chrono::steady_clock::now() > by_) return fail("too long");
    if (!pipe_) open();
    std::unique_lock<std::mutex> lock(flow_->m);
    for (int tries = 1;;) {
      Pipe& p = *pipe_;
      if (flow_->stopped) return -1;
      if (!settle(p)) return -1;
      std::size_t have = p.data.size() - p.at;
      if (have > 0 && p.head) {
        if (discard_ > 0) {
          std::size_t n = std::min<std::size_t>(have, static_cast<std::size_t>(discard_));
          discard_ -= static_cast<std::int64_t>(n);
          taken(p, n);
          continue;
        }
        std::size_t n = std::min<std::size_t>(have, static_cast<std::size_t>(size));
        std::memcpy(buf, p.data.data() + p.at, n);
        pos_ += static_cast<std::int64_t>(n);
        left_ -= static_cast<std::int64_t>(n);
        taken(p, n);
        return static_cast<int>(n);
      }
      if (p.ended) {
        if (!p.failure.empty()) return fail(p.failure);
        if (!p.head) return fail("no answer");
        return 0;
      }
      bool moved = flow_->cv.wait_for(lock, kAskAgain, [&] {
        return flow_->stopped || p.ended || (p.head && !headSeen_) || p.data.size() > p.at;
      });
      if (moved) continue;
      logLine("film read quiet at " + std::to_string(pos_) + " (asked from " + std::to_string(opened_) +
              (p.head ? ", HTTP " + std::to_string(p.status) : ", no answer yet") + (p.paused ? ", paused)" : ")") +
              (tries < kTries ? ": asking again" : ": stalled"));
      if (tries++ == kTries) return fail("stalled");
      open();  // from pos_: what the dropped transfer held is not lost, pos_ never passed it
    }
  }

  bool seek(std::int64_t offset) override {
    if (offset == pos_) return true;
    if (pipe_ && offset > pos_ && offset - pos_ <= kForward) {
      discard_ += offset - pos_;
      pos_ = offset;
      return true;
    }
    close();
    pos_ = offset;
    return true;
  }

  std::int64_t size() override {
    if (size_ >= 0 || !why_.empty()) return size_;
    if (!pipe_) open();
    std::unique_lock<std::mutex> lock(flow_->m);
    Pipe& p = *pipe_;
    bool came = flow_->cv.wait_for(lock, kStall, [&] { return flow_->stopped || p.ended || p.head; });
    if (came) settle(p);
    return size_;
  }

  void stop() override {
    std::lock_guard<std::mutex> lock(flow_->m);
    flow_->stopped = true;
    flow_->cv.notify_all();
  }

  std::string why() override {
    std::lock_guard<std::mutex> lock(flow_->m);
    return why_;
  }

 private:
  // A transfer from pos_ to the end.
  void open() {
    close();
    pipe_ = std::make_shared<Pipe>(flow_);
    holder_ = std::make_shared<Holder>();
    opened_ = pos_;
    headSeen_ = false;
    discard_ = 0;
    std::string range = "bytes=" + std::to_string(pos_) + "-";
    net::post(loop(), [h = holder_, p = pipe_, url = url_, ua = ua_, own = own_, range] {
      try {
        if (!own)
          h->fetch = std::make_unique<upstream::Fetch>(url, ua, range, p);
        else
          h->fetch = std::make_unique<upstream::Fetch>(url, own->userAgent.empty() ? ua : own->userAgent, range, p,
                                                       own->lines, own->server);
      } catch (...) {
        std::lock_guard<std::mutex> lock(p->flow->m);
        p->ended = true;
        p->failure = "internal error";
        p->flow->cv.notify_all();
      }
    });
  }

  // n bytes of the transfer read (under the lock): a paused transfer goes
  // on once half its window is free.
  void taken(Pipe& p, std::size_t n) {
    p.at += n;
    if (p.paused && p.data.size() - p.at < kWindow / 2) {
      p.paused = false;
      net::post(loop(), [h = holder_] {
        if (h->fetch) h->fetch->resume();
      });
    }
  }

  // The transfer is dropped on the loop, where it lives.
  void close() {
    if (!holder_) return;
    net::post(loop(), [h = std::move(holder_)] { h->fetch.reset(); });
    holder_.reset();
    pipe_.reset();
  }

  // Once the head is in: what the answer means for the reads (under the
  // lock). False when it cannot serve them.
  bool settle(Pipe& p) {
    if (!p.head || headSeen_) return true;
    headSeen_ = true;
    if (p.status != 200 && p.status != 206) {
      fail("HTTP " + std::to_string(p.status));
      return false;
    }
    bool whole = p.status == 200;
    if (p.length >= 0 && size_ < 0) size_ = (whole ? 0 : opened_) + p.length;
    if (whole && opened_ > 0) {
      // No ranges: the place is reached by reading through, within a bound.
      if (opened_ > kThrough) {
        fail("no ranges");
        return false;
      }
      discard_ += opened_;
    }
    return true;
  }

  int fail(const std::string& why) {
    if (why_.empty()) why_ = why;
    return -1;
  }

  const std::string url_, ua_;
  const std::optional<streamopts::Options> own_;
  std::shared_ptr<Flow> flow_;
  std::shared_ptr<Pipe> pipe_;
  std::shared_ptr<Holder> holder_;
  std::int64_t pos_ = 0, opened_ = 0, size_ = -1, discard_ = 0;
  std::int64_t left_ = INT64_MAX;
  std::chrono::steady_clock::time_point by_ = std::chrono::steady_clock::time_point::max();
  bool headSeen_ = false;
  std::string why_;  // under flow_->m once set by a read
};

// Where the conversions asked lately begin, by the page's token.
std::mutex g_startsMutex;
std::deque<std::pair<std::string, double>> g_starts;  // newest first
constexpr std::size_t kStartsKept = 16;

void noteStart(const std::string& token, double at) {
  std::lock_guard<std::mutex> lock(g_startsMutex);
  g_starts.emplace_front(token, at);
  if (g_starts.size() > kStartsKept) g_starts.pop_back();
}

// The film's address, checked as the relay checks its targets; empty with
// why set when it may not be fetched.
std::string filmUrl(const Request& req, std::string& why) {
  std::string url;
  if (!parseWebUrl(queryValue(req.query, "u"), url)) {
    why = "bad url";
    return {};
  }
  why = refusedTarget(url);
  return why.empty() ? url : std::string();
}

std::unique_ptr<Ranged> source(const Request& req, const std::string& url) {
  std::string ua = req.header("user-agent");
  return std::make_unique<Ranged>(url, ua.empty() ? "Mozilla/5.0" : ua,
                                  streamopts::forUrl(queryValue(req.query, "o"), url));
}

nlohmann::json tracks(const std::vector<convert::FilmTrack>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const convert::FilmTrack& t : list) {
    out.push_back({{"index", t.index}, {"codec", t.codec}, {"lang", t.lang}, {"title", t.title},
                   {"channels", t.channels}, {"picked", t.picked}});
  }
  return out;
}

// The answer of /film: the conversion's output as it comes, after a head
// sent with its first bytes (a film that cannot be read gets 502 instead).
class Answer final : public std::enable_shared_from_this<Answer> {
 public:
  Answer(std::shared_ptr<StreamReply> reply, std::function<void()> done)
      : reply_(std::move(reply)), done_(std::move(done)) {}
  ~Answer() { account(); }

  void begin(const Request& req) {
    reply_->setHeader("x-content-type-options", "nosniff");
    reply_->setHeader("content-security-policy", "sandbox; default-src 'none'");
    std::string why;
    url_ = filmUrl(req, why);
    if (url_.empty()) {
      send(*reply_, why == "bad url" ? 400 : 502, why == "bad url" ? why : "proxy: " + why);
      finish(true);
      return;
    }
    convert::FilmAsk ask;
    ask.at = std::max(0.0, std::atof(queryValue(req.query, "t").c_str()));
    std::string a = queryValue(req.query, "a");
    ask.audio = a.empty() ? -1 : std::atoi(a.c_str());
    std::string token = queryValue(req.query, "s");
    if (!token.empty()) ask.started = [token](double at) { noteStart(token, at); };
    std::weak_ptr<Answer> weak = weak_from_this();
    job_ = convert::startFilm(source(req, url_), std::move(ask), decoders::current(), [weak] {
      net::post(loop(), [weak] {
        if (auto a = weak.lock()) a->guarded(&Answer::pump);
      });
    });
    if (!job_) {
      send(*reply_, 503, "busy");
      finish(true);
      return;
    }
    logLine("converting film " + hidden(url_) + " from " + queryValue(req.query, "t"));
    // The connection holds the answer until it ends; the job's news reach
    // it only while it lives.
    reply_->watch([self = shared_from_this()] { self->finish(false); });
  }

 private:
  void guarded(void (Answer::*step)()) {
    try {
      (this->*step)();
    } catch (...) {
      finish(false);
    }
  }

  // Output to the browser while it takes it; the end once the job ends.
  void pump() {
    if (ended_ || !job_) return;
    while (!waiting_ && job_->take(out_)) {
      if (!headed_) {
        headed_ = true;
        reply_->setHeader("content-type", "video/mp2t");
        reply_->setHeader("cache-control", "no-store");
        if (reply_->head(200, ready()) == StreamReply::Put::Gone) return finish(false);
      }
      StreamReply::Put p = reply_->put(out_.data(), out_.size(), ready());
      if (p == StreamReply::Put::Gone) return finish(false);
      if (p == StreamReply::Put::Queued) waiting_ = true;
    }
    if (waiting_ || !job_->finished()) return;
    bool ok = job_->ok();
    if (!ok) logLine("convert failed " + hidden(url_) + ": " + job_->why());
    if (!headed_) {
      send(*reply_, 502, "film: " + (ok ? std::string("empty") : job_->why()));
      return finish(true);
    }
    finish(ok);
  }

  std::function<void()> ready() {
    return [self = shared_from_this()] {
      self->waiting_ = false;
      self->guarded(&Answer::pump);
    };
  }

  void finish(bool complete) {
    if (ended_) return;
    ended_ = true;
    job_.reset();  // the worker stops, its transfer is dropped
    reply_->end(complete);
    account();
  }

  void account() {
    if (done_) std::exchange(done_, nullptr)();
  }

  std::shared_ptr<StreamReply> reply_;
  std::function<void()> done_;
  std::string url_, out_;
  std::unique_ptr<convert::Job> job_;
  bool headed_ = false, waiting_ = false, ended_ = false;
};

}  // namespace

void probe(Reply& reply, const Request& req) {
  std::string why;
  std::string url = filmUrl(req, why);
  nlohmann::json out;
  if (url.empty()) {
    out["error"] = why;
  } else {
    std::unique_ptr<Ranged> src = source(req, url);
    src->bound(kLookBytes, kLookTime);
    convert::Film f = convert::probe(*src, decoders::current());
    if (!f.error.empty()) {
      logLine("film probe failed " + hidden(url) + ": " + f.error);
      out["error"] = f.error;
    } else {
      std::string need = convert::mark(f.need);
      out = {{"duration", f.duration}, {"container", f.container}, {"video", f.video},
             {"audio", tracks(f.audio)}, {"subtitles", tracks(f.subtitles)},
             {"convert", need.empty() ? need : need.substr(need.find('=') + 1)}};
    }
  }
  send(reply, 200, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
       "application/json; charset=utf-8");
}

void convert(std::shared_ptr<StreamReply> reply, const Request& req, std::function<void()> done) {
  auto answer = std::make_shared<Answer>(std::move(reply), std::move(done));
  answer->begin(req);
}

void subtitles(Reply& reply, const Request& req) {
  std::string why;
  std::string url = filmUrl(req, why);
  std::string text;
  if (!url.empty()) {
    std::unique_ptr<Ranged> src = source(req, url);
    src->bound(kSubtitleBytes, kLookTime * 4);
    text = convert::subtitles(*src, std::atoi(queryValue(req.query, "i").c_str()),
                              std::max(0.0, std::atof(queryValue(req.query, "from").c_str())));
  }
  if (text.empty()) {
    send(reply, 404, "no subtitles");
    return;
  }
  send(reply, 200, text, "text/vtt; charset=utf-8");
}

void start(Reply& reply, const Request& req) {
  std::string token = queryValue(req.query, "s");
  std::string at;
  {
    std::lock_guard<std::mutex> lock(g_startsMutex);
    for (const auto& [t, seconds] : g_starts)
      if (t == token) {
        at = std::to_string(seconds);
        break;
      }
  }
  send(reply, 200, at);
}

}  // namespace tavrin::film
