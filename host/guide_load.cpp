// The guide's loading and its routes: the download through the outbound
// client on the event loop, the reading on a worker thread of its own, the
// store kept on disk per account, and the answers under /guide.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "guide.h"
#include "log.h"
#include "loop.h"
#include "playlist.h"
#include "relay.h"
#include "router.h"
#include "settings.h"
#include "sys.h"
#include "target.h"
#include "upstream.h"

namespace tavrin::guide {

namespace {

using json = nlohmann::json;

constexpr std::size_t kQueueBytes = 4u << 20;  // read but not yet parsed: the transfer pauses beyond
constexpr std::int64_t kFreshSeconds = 12 * 3600;
constexpr std::size_t kMaxSources = 16;
constexpr std::size_t kMaxChannels = 500000;  // an account's channels, all parts together
constexpr std::int64_t kMaxWindow = 15 * 86400;

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::uint64_t fnv(std::string_view s, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string hex(std::uint64_t v) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

// What a load was made from: a stored guide serves again only for the same.
std::string fingerprint(const std::vector<std::string>& sources, const std::vector<Channel>& channels) {
  std::uint64_t h = fnv("guide");
  for (const auto& s : sources) h = fnv(s + '\n', h);
  for (const auto& c : channels)
    h = fnv(c.key + '\x1f' + c.tvgId + '\x1f' + c.tvgName + '\x1f' + c.name + '\x1f' +
                std::to_string(c.catchupDays) + '\x1f' + std::to_string(c.shiftHours) + '\n',
            h);
  return hex(h);
}

// Per account: <data>/guide/<hash of the account>.{bin,json}; the account's
// name (which may carry its credentials) is never written.
std::string storePath(const std::string& account, const char* ext) {
  return sys::fromPath(sys::toPath(settings().dataDir) / "guide" / (hex(fnv(account)) + ext));
}

struct Validator {
  std::string etag, lastModified;
};

// What the stored guide was made from, beside it on disk.
struct Meta {
  std::string fingerprint;
  std::int64_t updated = 0;
  std::vector<Validator> validators;  // one per source, in order
};

bool writeFile(const std::string& path, const std::string& data) {
  std::error_code ec;
  auto p = sys::toPath(path);
  auto tmp = p;
  tmp += ".new";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f.write(data.data(), static_cast<std::streamsize>(data.size()))) return false;
  }
  std::filesystem::rename(tmp, p, ec);  // a reader sees the old file or the new one, never half
  if (ec) {
    // Windows may refuse to replace a file by renaming over it.
    std::filesystem::remove(p, ec);
    std::filesystem::rename(tmp, p, ec);
  }
  return !ec;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream f(sys::toPath(path), std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void save(const std::string& account, const Store& store, const Meta& meta) {
  sys::makeDirs(sys::fromPath(sys::toPath(settings().dataDir) / "guide"));
  json m = {{"fingerprint", meta.fingerprint}, {"updated", meta.updated}, {"validators", json::array()}};
  for (const auto& v : meta.validators) m["validators"].push_back({v.etag, v.lastModified});
  if (!writeFile(storePath(account, ".bin"), store.serialise()) || !writeFile(storePath(account, ".json"), m.dump()))
    logLine("guide: could not store the guide");
}

// A stored guide, when both files are whole.
std::optional<std::pair<Store, Meta>> readStored(const std::string& account) {
  auto m = readFile(storePath(account, ".json"));
  if (!m) return std::nullopt;
  json j = json::parse(*m, nullptr, false);
  Meta meta;
  try {
    meta.fingerprint = j.at("fingerprint").get<std::string>();
    meta.updated = j.at("updated").get<std::int64_t>();
    for (const auto& v : j.at("validators")) meta.validators.push_back({v.at(0).get<std::string>(), v.at(1).get<std::string>()});
  } catch (...) {
    return std::nullopt;
  }
  auto bytes = readFile(storePath(account, ".bin"));
  if (!bytes) return std::nullopt;
  auto store = Store::parse(*bytes);
  if (!store) return std::nullopt;
  return std::make_pair(std::move(*store), std::move(meta));
}

class Load;

// The one guide the host serves: for one account at a time.
struct Service {
  std::mutex m;
  std::string account;
  std::string fingerprint;
  std::vector<std::string> sources;
  std::vector<Channel> channels;
  std::string state = "idle";
  std::shared_ptr<const Store> store;
  std::int64_t updated = 0;
  std::string error;
  std::uint64_t line = 0, column = 0;
  std::uint64_t bytes = 0;  // of the last load, once over
  std::int64_t total = -1;
  std::shared_ptr<Load> load;
  // A channel list that comes in parts.
  std::string partsAccount;
  std::vector<Channel> parts;
};

Service& service() {
  static Service s;
  return s;
}

// One load under way: the transfers on the loop, the reading on its worker
// thread, between them a queue of at most kQueueBytes.
class Load final : public upstream::Sink, public std::enable_shared_from_this<Load> {
 public:
  Load(std::string account, Meta meta, std::vector<std::string> sources, std::vector<Channel> channels,
       bool conditional)
      : account_(std::move(account)), meta_(std::move(meta)), sources_(std::move(sources)),
        channels_(std::move(channels)) {
    meta_.validators.resize(sources_.size());
    for (std::size_t i = 0; i < sources_.size(); ++i) order_.push_back({i, conditional});
  }

  void start() {
    auto self = shared_from_this();
    std::thread([self] { self->work(); }).detach();
    boost::asio::post(loop(), [self] {
      self->fetchNext();
      self->watch();
    });
  }

  // From any thread: the transfer is abandoned, the worker ends, nothing is published.
  void cancel() {
    cancelled_ = true;
    cv_.notify_all();
    boost::asio::post(loop(), [self = shared_from_this()] {
      self->fetch_.reset();
      self->timer_.cancel();
    });
  }

  std::atomic<std::uint64_t> bytes{0}, programmes{0}, matched{0};
  std::atomic<std::int64_t> total{-1};

 private:
  struct Item {
    enum Kind { Begin, Data, End, Done } kind;
    std::size_t source = 0;
    std::string data;  // the piece, or the failure's word at End
  };

  // ---- on the loop ----

  void fetchNext() {
    fetch_.reset();
    ++progress_;
    if (cancelled_ || pos_ > order_.size()) return;
    if (pos_ == order_.size() && changed_) {
      // A source that answered 304 while another changed is read again
      // whole: the new store is built from every source.
      for (std::size_t i : unchanged_) order_.push_back({i, false});
      unchanged_.clear();
    }
    if (pos_ == order_.size()) {
      push({Item::Done, 0, changed_ ? "" : "not modified"});
      ++pos_;  // nothing more to fetch or to watch
      timer_.cancel();
      return;
    }
    auto [i, conditional] = order_[pos_++];
    current_ = i;
    headSeen_ = false;
    failure_.clear();
    std::string url;
    std::string why = parseWebUrl(sources_[i], url) ? refusedTarget(url) : "bad url";
    if (!why.empty()) {
      push({Item::End, i, why});
      boost::asio::post(loop(), [self = shared_from_this()] { self->fetchNext(); });
      return;
    }
    std::vector<std::string> headers;
    const Validator& v = meta_.validators[i];
    if (conditional && !v.etag.empty()) headers.push_back("If-None-Match: " + v.etag);
    if (conditional && !v.lastModified.empty()) headers.push_back("If-Modified-Since: " + v.lastModified);
    conditional_ = !headers.empty();
    fetch_ = std::make_unique<upstream::Fetch>(url, "Mozilla/5.0 TavrinIPTV/" + settings().version, "",
                                               shared_from_this(), headers);
  }

  // libcurl waits on a silent body without end: a guide address that sends
  // its headers and then nothing would hold the load "loading" for ever.
  // A transfer paused for the worker is not silent.
  void watch() {
    timer_.expires_after(std::chrono::milliseconds(std::max<std::int64_t>(settings().guideStallMs / 4, 10)));
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->cancelled_) return;
      auto now = std::chrono::steady_clock::now();
      bool paused;
      {
        std::lock_guard<std::mutex> lock(self->qm_);
        paused = self->paused_;
      }
      if (!self->fetch_ || paused || self->progress_ != self->seen_) {
        self->seen_ = self->progress_;
        self->since_ = now;
      } else if (now - self->since_ >= std::chrono::milliseconds(settings().guideStallMs)) {
        self->fetch_.reset();
        self->push({Item::End, self->current_, "timed out"});
        self->fetchNext();
      }
      if (self->pos_ <= self->order_.size()) self->watch();
    });
  }

  bool onHead(const upstream::Head& head) override {
    ++progress_;
    // A 304 to a request that asked nothing is the source's fault; taken
    // as "unchanged" it would be asked again without end.
    if (head.status == 304 && conditional_) {
      unchanged_.push_back(current_);
      return true;
    }
    if (head.status != 200) {
      failure_ = "HTTP " + std::to_string(head.status);
      return false;
    }
    changed_ = true;
    headSeen_ = true;
    meta_.validators[current_] = {head.header("etag"), head.header("last-modified")};
    std::string length = head.header("content-length");
    total = head.decoded || length.empty() ? -1 : std::atoll(length.c_str());
    push({Item::Begin, current_, {}});
    return true;
  }

  Take onBody(const char* data, std::size_t n) override {
    ++progress_;
    if (cancelled_ || stopSource_ == static_cast<std::int64_t>(current_)) return Take::Stop;
    {
      std::lock_guard<std::mutex> lock(qm_);
      if (queued_ >= kQueueBytes) {
        paused_ = true;
        return Take::Pause;
      }
      queued_ += n;
      q_.push_back({Item::Data, current_, std::string(data, n)});
    }
    bytes += n;
    cv_.notify_one();
    return Take::Taken;
  }

  void onEnd(const upstream::Failure* failure) override {
    ++progress_;  // the watch leaves an ended transfer to the fetchNext posted below
    std::string word = failure_;
    if (word.empty() && failure && stopSource_ != static_cast<std::int64_t>(current_)) word = reason(*failure);
    if (word.empty() && !headSeen_ && failure) word = reason(*failure);
    if (headSeen_ || !word.empty()) push({Item::End, current_, word});
    // A transfer is neither started nor dropped inside its own callbacks.
    boost::asio::post(loop(), [self = shared_from_this()] { self->fetchNext(); });
  }

  void push(Item item) {
    {
      std::lock_guard<std::mutex> lock(qm_);
      q_.push_back(std::move(item));
    }
    cv_.notify_one();
  }

  // ---- on the worker ----

  std::optional<Item> pop() {
    std::unique_lock<std::mutex> lock(qm_);
    cv_.wait(lock, [this] { return cancelled_ || !q_.empty(); });
    if (cancelled_) return std::nullopt;
    Item item = std::move(q_.front());
    q_.pop_front();
    if (item.kind == Item::Data) queued_ -= item.data.size();
    if (paused_ && queued_ < kQueueBytes / 2) {
      paused_ = false;
      boost::asio::post(loop(), [self = shared_from_this()] {
        if (self->fetch_) self->fetch_->resume();
      });
    }
    return item;
  }

  void fail(const std::string& word, std::uint64_t line = 0, std::uint64_t column = 0) {
    if (!error_.empty()) return;  // the first says most
    error_ = word;
    line_ = line;
    column_ = column;
  }

  void work() {
    Builder builder(channels_, Window{nowSeconds()});
    std::unique_ptr<xmltv::Reader> reader;
    bool read = false;  // some source gave a guide
    while (auto item = pop()) {
      switch (item->kind) {
        case Item::Begin:
          reader = std::make_unique<xmltv::Reader>(builder);
          break;
        case Item::Data:
          if (reader && reader->error().empty() && !reader->feed(item->data.data(), item->data.size())) {
            stopSource_ = static_cast<std::int64_t>(item->source);  // the rest of it is not worth reading
            fail(reader->error(), reader->line(), reader->column());
          }
          programmes = builder.kept();
          matched = builder.matched();
          break;
        case Item::End:
          if (!item->data.empty()) {
            fail(item->data);
          } else if (reader && reader->error().empty() && !reader->finish()) {
            fail(reader->error(), reader->line(), reader->column());
          }
          // A guide read whole counts even when it kept nothing; one that broke
          // off counts for what it gave (an HTML page gives nothing).
          if (reader && (reader->error().empty() && item->data.empty() ? true : builder.kept() > 0)) read = true;
          reader.reset();
          break;
        case Item::Done:
          publish(builder, read, item->data == "not modified");
          return;
      }
    }
  }

  void publish(Builder& builder, bool read, bool notModified) {
    Service& s = service();
    if (notModified && error_.empty()) {
      std::lock_guard<std::mutex> lock(s.m);
      if (s.load.get() != this) return;
      meta_.updated = nowSeconds();
      s.bytes = bytes;
      s.total = total;
      s.state = "ready";
      s.updated = meta_.updated;
      s.load.reset();
      if (s.store) save(account_, *s.store, meta_);
      return;
    }
    std::shared_ptr<const Store> store;
    if (read) store = std::make_shared<const Store>(builder.finish());
    if (read && builder.full()) fail("too large");
    std::lock_guard<std::mutex> lock(s.m);
    if (s.load.get() != this) return;
    s.load.reset();
    s.bytes = bytes;
    s.total = total;
    s.error = error_;
    s.line = line_;
    s.column = column_;
    if (!store) {
      s.state = "unavailable";  // a stored guide of the same account still answers
      logLine("guide unavailable: " + hidden(error_));
      return;
    }
    meta_.updated = nowSeconds();
    s.store = store;
    s.updated = meta_.updated;
    s.state = "ready";
    save(account_, *store, meta_);
  }

  const std::string account_;
  Meta meta_;
  const std::vector<std::string> sources_;
  const std::vector<Channel> channels_;

  // The loop's side.
  std::unique_ptr<upstream::Fetch> fetch_;
  boost::asio::steady_timer timer_{loop()};
  std::uint64_t progress_ = 0, seen_ = 0;  // events of the transfers, and those the watch has seen
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  std::vector<std::pair<std::size_t, bool>> order_;  // source, conditional
  std::size_t pos_ = 0, current_ = 0;
  std::vector<std::size_t> unchanged_;
  bool changed_ = false, headSeen_ = false, conditional_ = false;
  std::string failure_;

  // Between the two.
  std::atomic<bool> cancelled_{false};
  std::atomic<std::int64_t> stopSource_{-1};
  std::mutex qm_;
  std::condition_variable cv_;
  std::deque<Item> q_;
  std::size_t queued_ = 0;
  bool paused_ = false;

  // The worker's side.
  std::string error_;
  std::uint64_t line_ = 0, column_ = 0;
};

// Starts loading (or takes the stored guide); the service's lock is held.
void startLoad(Service& s, const std::string& account, std::vector<std::string> sources,
               std::vector<Channel> channels, bool reload) {
  std::string fp = fingerprint(sources, channels);
  std::int64_t now = nowSeconds();
  if (s.account == account && s.fingerprint == fp && !reload &&
      (s.load || (s.state == "ready" && now - s.updated < kFreshSeconds)))
    return;
  if (s.load) s.load->cancel();
  s.load.reset();
  Meta meta{fp, 0, {}};
  bool conditional = false;
  if (s.account != account || s.fingerprint != fp) {
    s.store.reset();
    s.updated = 0;
    if (auto stored = readStored(account); stored && stored->second.fingerprint == fp) {
      s.store = std::make_shared<const Store>(std::move(stored->first));
      s.updated = stored->second.updated;
      meta = stored->second;
    }
  } else if (s.store) {
    if (auto stored = readStored(account); stored && stored->second.fingerprint == fp) meta = stored->second;
  }
  s.account = account;
  s.fingerprint = fp;
  s.sources = sources;
  s.channels = channels;
  s.error.clear();
  s.bytes = 0;
  s.total = -1;
  s.line = s.column = 0;
  if (s.store && !reload && now - s.updated < kFreshSeconds) {
    s.state = "ready";
    return;
  }
  conditional = s.store != nullptr;  // a 304 keeps the guide at hand
  s.state = "loading";
  s.load = std::make_shared<Load>(account, meta, std::move(sources), std::move(channels), conditional);
  s.load->start();
}

// [key, tvgId, tvgName, name, catchupDays, tvgShift]; missing fields are empty.
std::optional<Channel> channelFrom(const json& j) {
  if (!j.is_array() || j.empty()) return std::nullopt;
  auto text = [&](std::size_t i) -> std::string {
    if (i >= j.size()) return {};
    if (j[i].is_string()) return j[i].get<std::string>();
    if (j[i].is_number_integer()) return std::to_string(j[i].get<std::int64_t>());
    return {};
  };
  auto number = [&](std::size_t i) -> double {
    if (i >= j.size()) return 0;
    if (j[i].is_number()) return j[i].get<double>();
    if (j[i].is_string()) return std::strtod(j[i].get<std::string>().c_str(), nullptr);
    return 0;
  };
  Channel c{text(0), text(1), text(2), text(3), static_cast<int>(std::clamp(number(4), 0.0, 30.0)),
            std::clamp(number(5), -48.0, 48.0)};
  if (c.key.empty()) return std::nullopt;
  return c;
}

void sendJson(Reply& reply, int status, const json& j) {
  send(reply, status, j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

json stateOf(const Service& s, const std::string& account) {
  json j = {{"account", account}};
  if (account != s.account) {
    j["state"] = "idle";
    return j;
  }
  j["state"] = s.state;
  j["bytes"] = s.load ? s.load->bytes.load() : s.bytes;
  std::int64_t total = s.load ? s.load->total.load() : s.total;
  j["total"] = total < 0 ? json(nullptr) : json(total);
  j["programmes"] = s.load ? s.load->programmes.load() : (s.store ? s.store->programmes() : 0);
  j["channels"] = s.load ? s.load->matched.load() : (s.store ? s.store->channelsMatched() : 0);
  j["error"] = s.error;
  j["line"] = s.line;
  j["column"] = s.column;
  j["updated"] = s.updated;
  return j;
}

json shown(const Shown& p, bool details) {
  json j = {{"id", p.id}, {"start", p.start}, {"stop", p.stop}, {"title", p.title}};
  if (details) {
    j["desc"] = p.desc;
    j["category"] = p.category;
  }
  return j;
}

std::vector<std::string> keysOf(const std::string& ids) {
  std::vector<std::string> keys;
  std::size_t at = 0;
  while (at <= ids.size() && keys.size() < 5000) {
    std::size_t comma = ids.find(',', at);
    std::string k = ids.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!k.empty()) keys.push_back(k);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return keys;
}

std::int64_t integer(const std::string& s, std::int64_t fallback) {
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  return s.empty() || *end ? fallback : v;
}

void serveLoad(Reply& reply, const Request& req) {
  json body = req.bodyCut ? json() : json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("account") || !body["account"].is_string() ||
      body["account"].get<std::string>().empty()) {
    send(reply, 400, "bad request");
    return;
  }
  std::string account = body["account"].get<std::string>();
  std::vector<std::string> sources;
  if (body.contains("sources") && body["sources"].is_array())
    for (const auto& v : body["sources"])
      if (v.is_string() && sources.size() < kMaxSources) sources.push_back(v.get<std::string>());
  std::vector<Channel> channels;
  if (body.contains("channels") && body["channels"].is_array())
    for (const auto& v : body["channels"])
      if (auto c = channelFrom(v)) channels.push_back(std::move(*c));
  auto flag = [&](const char* name) { return body.contains(name) && body[name].is_boolean() && body[name].get<bool>(); };
  bool more = flag("more");
  bool reload = flag("reload");
  Service& s = service();
  std::lock_guard<std::mutex> lock(s.m);
  if (s.partsAccount != account) s.parts.clear();
  s.partsAccount = account;
  if (channels.size() > kMaxChannels - std::min(kMaxChannels, s.parts.size()))
    channels.resize(kMaxChannels - std::min(kMaxChannels, s.parts.size()));
  s.parts.insert(s.parts.end(), std::make_move_iterator(channels.begin()), std::make_move_iterator(channels.end()));
  if (more) {
    sendJson(reply, 200, {{"account", account}, {"state", "parts"}, {"channels", s.parts.size()}});
    return;
  }
  std::vector<Channel> all = std::move(s.parts);
  s.parts.clear();
  s.partsAccount.clear();
  if (sources.empty()) {
    send(reply, 400, "no sources");
    return;
  }
  startLoad(s, account, std::move(sources), std::move(all), reload);
  sendJson(reply, 200, stateOf(s, account));
}

}  // namespace

void serve(Reply& reply, const Request& req) {
  Service& s = service();
  if (req.path == "/guide/load") {
    if (req.method != "POST") return send(reply, 405, "POST only");
    return serveLoad(reply, req);
  }
  std::string account = queryValue(req.query, "account");
  std::shared_ptr<const Store> store;
  json j;
  {
    std::lock_guard<std::mutex> lock(s.m);
    // A guide older than 12 hours is fetched again when the app next looks.
    if (account == s.account && s.state == "ready" && !s.load && nowSeconds() - s.updated >= kFreshSeconds)
      startLoad(s, s.account, s.sources, s.channels, false);
    j = stateOf(s, account);
    if (account == s.account) store = s.store;
  }
  if (req.path == "/guide/state") return sendJson(reply, 200, j);
  json out = {{"account", account}, {"state", j["state"]}};
  if (req.path == "/guide/now") {
    std::int64_t now = nowSeconds();
    out["channels"] = json::object();
    for (const auto& key : keysOf(queryValue(req.query, "ids"))) {
      std::pair<std::optional<Shown>, std::optional<Shown>> nn;
      if (store) nn = store->nowNext(key, now);
      out["channels"][key] = {{"now", nn.first ? shown(*nn.first, false) : json(nullptr)},
                              {"next", nn.second ? shown(*nn.second, false) : json(nullptr)}};
    }
  } else if (req.path == "/guide/window") {
    // Times far beyond any guide are held to its years, so that the sums below cannot overflow.
    constexpr std::int64_t kFar = 100000000000LL;
    std::int64_t from = std::clamp<std::int64_t>(integer(queryValue(req.query, "from"), nowSeconds()), -kFar, kFar);
    std::int64_t to = std::clamp<std::int64_t>(integer(queryValue(req.query, "to"), from + 3 * 3600), -kFar, kFar);
    to = std::min(to, from + kMaxWindow);
    out["channels"] = json::object();
    for (const auto& key : keysOf(queryValue(req.query, "ids"))) {
      json list = json::array();
      if (store)
        for (const auto& p : store->window(key, from, to)) list.push_back(shown(p, false));
      out["channels"][key] = list;
    }
  } else if (req.path == "/guide/programme") {
    std::int64_t id = integer(queryValue(req.query, "id"), -1);
    std::optional<Shown> p;
    if (store && id >= 0 && id <= 0xffffffffLL)
      p = store->programme(queryValue(req.query, "channel"), static_cast<std::uint32_t>(id));
    out["programme"] = p ? shown(*p, true) : json(nullptr);
  } else {
    return send(reply, 404, "not found");
  }
  sendJson(reply, 200, out);
}

}  // namespace tavrin::guide
