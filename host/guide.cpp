/*
 * Builds and answers an account's programme guide. Builder::Impl indexes the account's channels by
 * lower-cased tvg-id, exact tvg-name and normalised names, and takes each guide channel's id and
 * names. It keeps each account channel's best-ranked guide match and gives each matched guide id a
 * slot with a time window. wants() screens programmes against that window, and programme() appends
 * the kept ones to entries and a NUL-ended text pool until the memory cap. finish() sorts, dedups
 * and trims the entries into per-slot ranges of a Store, which answers by binary search inside a
 * slot, adds the channel's shift, and round-trips through a flat byte image that parse checks.
 */
#include "guide.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "text.h"

namespace tavrin::guide {

namespace {

// With is_transparent and std::equal_to<>, ViewMap can be searched with a string_view without
// building a std::string first.
struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using ViewMap = std::unordered_map<std::string, std::uint32_t, ViewHash, std::equal_to<>>;

// How well an account's channel matches a guide channel: lower is better.
enum Rank : int { ById = 0, ByTvgName = 1, ByNormalTvgName = 2, ByNormalName = 3, Unmatched = 4 };

// The first eight bytes of a stored file; parse refuses input that does not begin with them.
constexpr char kMagic[8] = {'T', 'V', 'G', 'U', 'I', 'D', 'E', '1'};

// Appends the value's bytes as they lie in memory, with no byte-order conversion, so it suits only
// plain trivially copyable values.
template <typename T>
void putRaw(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Copies sizeof v bytes out and advances the view; when too few remain it returns false and leaves
// the view as it was.
template <typename T>
bool getRaw(std::string_view& in, T& v) {
  if (in.size() < sizeof v) return false;
  std::memcpy(&v, in.data(), sizeof v);
  in.remove_prefix(sizeof v);
  return true;
}

}  // namespace

// ---- Store ----

Shown Store::show(std::uint32_t id, std::int64_t shift) const {
  // id is an index into entries_; the texts are views into pool_ and live as long as this Store.
  // Example: start 1000 with shift 3600 is shown as 4600.
  const Entry& e = entries_[id];
  const char* p = pool_.data();
  return {id, e.start + shift, e.stop + shift, p + e.title, p + e.desc, p + e.category};
}

std::optional<Shown> Store::programme(const std::string& key, std::uint32_t id) const {
  auto it = channels_.find(key);
  if (it == channels_.end()) return std::nullopt;
  auto [b, e] = slots_[it->second.slot];
  // An id from another channel's range is refused even though it is a valid index.
  if (id < b || id >= e) return std::nullopt;
  return show(id, it->second.shift);
}

std::pair<std::optional<Shown>, std::optional<Shown>> Store::nowNext(const std::string& key, std::int64_t now) const {
  auto it = channels_.find(key);
  if (it == channels_.end()) return {};
  auto [b, e] = slots_[it->second.slot];
  // Turns the shifted "now" back into guide time. With entries [100,200),[200,300),[400,500):
  // t=250 gives now [200,300) and next [400,500); t=350 gives no now and next [400,500); t=600
  // gives neither.
  std::int64_t t = now - it->second.shift;
  // Programmes of a channel do not overlap, so their ends are in order too.
  auto first = std::partition_point(entries_.begin() + b, entries_.begin() + e,
                                    [t](const Entry& x) { return x.stop <= t; });
  // This absolute index is also the programme's id that programme() accepts.
  auto at = static_cast<std::uint32_t>(first - entries_.begin());
  if (at == e) return {};
  if (first->start <= t) {
    std::optional<Shown> next;
    if (at + 1 < e) next = show(at + 1, it->second.shift);
    return {show(at, it->second.shift), next};
  }
  return {std::nullopt, show(at, it->second.shift)};
}

std::vector<Shown> Store::window(const std::string& key, std::int64_t from, std::int64_t to) const {
  std::vector<Shown> out;
  auto it = channels_.find(key);
  if (it == channels_.end()) return out;
  auto [b, e] = slots_[it->second.slot];
  std::int64_t s = it->second.shift;
  // Skips programmes whose shifted stop is at or before from, then collects while the shifted
  // start is before to. Example: shift 0, from 250, to 420 over the entries above gives [200,300)
  // and [400,500).
  auto first = std::partition_point(entries_.begin() + b, entries_.begin() + e,
                                    [&](const Entry& x) { return x.stop + s <= from; });
  for (auto i = static_cast<std::uint32_t>(first - entries_.begin()); i < e && entries_[i].start + s < to; ++i)
    out.push_back(show(i, s));
  return out;
}

std::size_t Store::bytes() const {
  // A rough figure: 8 bytes per slot pair and a flat 64 per channel for the map.
  return entries_.size() * sizeof(Entry) + pool_.size() + slots_.size() * 8 + channels_.size() * 64;
}

// The file: magic, the counts, the channels (key, slot, shift), the slots,
// the entries and the pool, in the machine's own byte order (the file
// never leaves the machine).
std::string Store::serialise() const {
  std::string out(kMagic, sizeof kMagic);
  putRaw(out, static_cast<std::uint64_t>(channels_.size()));
  putRaw(out, static_cast<std::uint64_t>(slots_.size()));
  putRaw(out, static_cast<std::uint64_t>(entries_.size()));
  putRaw(out, static_cast<std::uint64_t>(pool_.size()));
  for (const auto& [key, r] : channels_) {
    putRaw(out, static_cast<std::uint32_t>(key.size()));
    out += key;
    putRaw(out, r.slot);
    putRaw(out, r.shift);
  }
  // Each slot is two uint32 values, 8 bytes, matching the ns * 8 that parse reads back.
  out.append(reinterpret_cast<const char*>(slots_.data()), slots_.size() * sizeof slots_[0]);
  out.append(reinterpret_cast<const char*>(entries_.data()), entries_.size() * sizeof(Entry));
  out += pool_;
  return out;
}

std::optional<Store> Store::parse(std::string_view in) {
  if (in.size() < sizeof kMagic || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  in.remove_prefix(sizeof kMagic);
  std::uint64_t nc, ns, ne, np;
  if (!getRaw(in, nc) || !getRaw(in, ns) || !getRaw(in, ne) || !getRaw(in, np)) return std::nullopt;
  // Every count is weighed against the bytes left before anything is allocated, so a forged count
  // cannot force a huge resize.
  if (ns > in.size() / 8 || ne > in.size() / sizeof(Entry) || np > in.size() || nc > in.size()) return std::nullopt;
  Store s;
  for (std::uint64_t i = 0; i < nc; ++i) {
    std::uint32_t n;
    Route r;
    if (!getRaw(in, n) || in.size() < n) return std::nullopt;
    std::string key(in.substr(0, n));
    in.remove_prefix(n);
    // A route's slot must index slots_, or lookups would read out of range.
    if (!getRaw(in, r.slot) || !getRaw(in, r.shift) || r.slot >= ns) return std::nullopt;
    s.channels_.emplace(std::move(key), r);
  }
  // The rest must be exactly slots, entries and pool; any byte too many or too few refuses the
  // file.
  if (in.size() != ns * 8 + ne * sizeof(Entry) + np) return std::nullopt;
  s.slots_.resize(ns);
  std::memcpy(static_cast<void*>(s.slots_.data()), in.data(), ns * 8);
  in.remove_prefix(ns * 8);
  s.entries_.resize(ne);
  std::memcpy(s.entries_.data(), in.data(), ne * sizeof(Entry));
  in.remove_prefix(ne * sizeof(Entry));
  s.pool_ = std::string(in);
  // Everything an answer would follow must point inside the file.
  if (!s.pool_.empty() && s.pool_.back() != '\0') return std::nullopt;
  for (auto [b, e] : s.slots_)
    if (b > e || e > ne) return std::nullopt;
  for (const Entry& e : s.entries_)
    if (e.title >= np || e.desc >= np || e.category >= np || e.slot >= ns) return std::nullopt;
  return s;
}

// ---- Builder ----

struct Builder::Impl {
  const std::vector<Channel> channels;
  const Window window;
  const std::size_t cap;

  // The account's channels by what a guide channel may be known by.
  std::unordered_map<std::string, std::vector<std::uint32_t>> byId, byTvgName;
  std::unordered_map<std::string, std::vector<std::pair<std::uint32_t, Rank>>> byNormal;
  struct Best {
    Rank rank = Unmatched;
    std::string guideId;
  };
  // One per account channel, at the same index as channels.
  std::vector<Best> best;
  // Its values are unused: it serves as a set of the guide ids seen.
  ViewMap declared;  // guide channel ids seen

  // Guide channel id -> slot, rebuilt when a channel changed the matches.
  ViewMap routes;
  std::vector<std::pair<std::int64_t, std::int64_t>> slotWindow;  // guide times kept, per slot
  std::vector<std::string> slotIds;
  // Set whenever a best match changes, so routes and windows are rebuilt before the next use.
  bool dirty = true;

  std::vector<Entry> entries;
  std::string pool = std::string(1, '\0');  // offset 0: the empty text
  // Each distinct category goes into the pool once; titles and descriptions are not shared.
  std::map<std::string, std::uint32_t, std::less<>> categories;
  bool full = false;

  Impl(const std::vector<Channel>& c, Window w, std::size_t m) : channels(c), window(w), cap(m), best(c.size()) {
    for (std::uint32_t i = 0; i < channels.size(); ++i) {
      const Channel& ch = channels[i];
      if (!ch.tvgId.empty()) byId[lower(ch.tvgId)].push_back(i);
      if (!ch.tvgName.empty()) byTvgName[ch.tvgName].push_back(i);
      // A channel whose tvgName and name normalise alike appears twice under one key; offer keeps
      // the lower rank.
      if (auto n = xmltv::normaliseName(ch.tvgName); !n.empty()) byNormal[n].emplace_back(i, ByNormalTvgName);
      if (auto n = xmltv::normaliseName(ch.name); !n.empty()) byNormal[n].emplace_back(i, ByNormalName);
    }
  }

  void offer(std::uint32_t c, Rank rank, const std::string& id) {
    // Only a strictly better rank replaces: of two ByTvgName matches, the guide channel offered
    // first stays.
    if (rank < best[c].rank) {
      best[c] = {rank, id};
      dirty = true;
    }
  }

  // The guide channels remembered as seen; a guide of millions of channel
  // ids is hostile, and past this many its ids are looked up without being
  // remembered.
  static constexpr std::size_t kMaxDeclared = 200000;

  void channel(const std::string& id, const std::vector<std::string>& names) {
    // Past the cap the id is still matched, just not remembered.
    if (declared.size() < kMaxDeclared) declared.emplace(id, 0);
    if (auto it = byId.find(lower(id)); it != byId.end())
      for (auto c : it->second) offer(c, ById, id);
    for (const auto& name : names) {
      if (auto it = byTvgName.find(name); it != byTvgName.end())
        for (auto c : it->second) offer(c, ByTvgName, id);
      auto n = xmltv::normaliseName(name);
      if (n.empty()) continue;
      if (auto it = byNormal.find(n); it != byNormal.end())
        for (auto [c, rank] : it->second) offer(c, rank, id);
    }
  }

  std::uint32_t slotFor(const std::string& guideId) {
    auto it = routes.find(guideId);
    if (it != routes.end()) return it->second;
    auto slot = static_cast<std::uint32_t>(slotIds.size());
    slotIds.push_back(guideId);
    // A new slot starts with the empty window (max, min), which every min/max fold then widens.
    slotWindow.emplace_back(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min());
    routes.emplace(guideId, slot);
    return slot;
  }

  // Each guide channel keeps the union of the windows of the account's
  // channels matched to it, in the guide's own times (before tvg-shift).
  void rebuildRoutes() {
    dirty = false;
    // Slots are only ever added; a slot no longer chosen by any channel keeps the empty window, so
    // wants turns its programmes down.
    for (auto& w : slotWindow) w = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
    for (std::uint32_t c = 0; c < channels.size(); ++c) {
      if (best[c].rank == Unmatched) continue;
      auto slot = slotFor(best[c].guideId);
      auto shift = static_cast<std::int64_t>(channels[c].shiftHours * 3600);
      int days = std::clamp(channels[c].catchupDays, 0, Window::kMaxCatchupDays);
      // Example: now 1,000,000, 2 catch-up days, shift 1 h gives 1,000,000 − 172,800 − 3,600 =
      // 823,600 to 1,000,000 + 604,800 − 3,600 = 1,601,200; 0 days reaches back only backPlain.
      std::int64_t back = days > 0 ? days * 86400LL : window.backPlain;
      auto& w = slotWindow[slot];
      w.first = std::min(w.first, window.now - back - shift);
      w.second = std::max(w.second, window.now + window.ahead - shift);
    }
  }

  bool wants(std::string_view id, std::int64_t start, std::int64_t stop) {
    if (full) return false;
    if (declared.find(id) == declared.end() && declared.size() < kMaxDeclared)
      channel(std::string(id), {});  // programmes of an undeclared channel
    if (dirty) rebuildRoutes();
    auto it = routes.find(id);
    if (it == routes.end()) return false;
    auto [lo, hi] = slotWindow[it->second];
    // A programme without a positive length counts as one second. With a window [100,200),
    // [50,100) is refused because its end is not past 100.
    std::int64_t end = stop > start ? stop : start + 1;
    return end > lo && start < hi;
  }

  std::uint32_t text(const std::string& s) {
    auto at = static_cast<std::uint32_t>(pool.size());
    pool += s;
    pool += '\0';
    return at;
  }

  void programme(xmltv::Programme&& p) {
    auto it = routes.find(p.channel);
    // Relies on wants having brought routes up to date; a programme of an unrouted channel is
    // dropped.
    if (it == routes.end() || full) return;
    std::uint32_t cat = 0;
    if (!p.category.empty()) {
      auto c = categories.find(p.category);
      if (c == categories.end()) c = categories.emplace(p.category, text(p.category)).first;
      cat = c->second;
    }
    entries.push_back({p.start, p.stop, it->second, p.title.empty() ? 0 : text(p.title),
                       p.desc.empty() ? 0 : text(p.desc), cat});
    // The pool's offsets are 32 bits, and the cap keeps it far below that.
    if (entries.size() * sizeof(Entry) + pool.size() > cap) full = true;
  }

  Store finish() {
    if (dirty) rebuildRoutes();
    // A stable sort keeps the guide's order among equal slot and start, so unique below keeps the
    // first listing.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.slot != b.slot ? a.slot < b.slot : a.start < b.start;
    });
    Store s;
    s.slots_.assign(slotIds.size(), {0, 0});
    // A programme listed twice (same channel, same start) counts once.
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const Entry& a, const Entry& b) { return a.slot == b.slot && a.start == b.start; }),
                  entries.end());
    // Compacted in place, without a second array of the guide's size.
    std::size_t n = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Entry e = entries[i];
      bool last = i + 1 == entries.size() || entries[i + 1].slot != e.slot;
      // A programme without an end, or running into the next, ends where the next begins.
      if (!last && (e.stop == 0 || e.stop > entries[i + 1].start)) e.stop = entries[i + 1].start;
      // This also drops a last programme of its slot that has no end (stop 0).
      if (e.stop <= e.start) continue;
      entries[n++] = e;
    }
    entries.resize(n);
    std::uint32_t at = 0;
    for (std::uint32_t slot = 0; slot < slotIds.size(); ++slot) {
      std::uint32_t b = at;
      while (at < entries.size() && entries[at].slot == slot) ++at;
      s.slots_[slot] = {b, at};
    }
    s.entries_ = std::move(entries);
    s.entries_.shrink_to_fit();
    pool.shrink_to_fit();
    s.pool_ = std::move(pool);
    for (std::uint32_t c = 0; c < channels.size(); ++c)
      if (best[c].rank != Unmatched)
        s.channels_[channels[c].key] = {routes.at(best[c].guideId),
                                        static_cast<std::int64_t>(channels[c].shiftHours * 3600)};
    return s;
  }
};

Builder::Builder(const std::vector<Channel>& channels, Window window, std::size_t memoryCap)
    : d_(std::make_unique<Impl>(channels, window, memoryCap)) {}
Builder::~Builder() = default;
void Builder::channel(const std::string& id, const std::vector<std::string>& names) { d_->channel(id, names); }
bool Builder::wants(std::string_view c, std::int64_t start, std::int64_t stop) { return d_->wants(c, start, stop); }
void Builder::programme(xmltv::Programme&& p) { d_->programme(std::move(p)); }
// Counts entries before finish drops repeats and empty spans.
std::size_t Builder::kept() const { return d_->entries.size(); }
std::size_t Builder::matched() const {
  return static_cast<std::size_t>(std::count_if(d_->best.begin(), d_->best.end(),
                                                [](const Impl::Best& b) { return b.rank != Unmatched; }));
}
bool Builder::full() const { return d_->full; }
Store Builder::finish() { return d_->finish(); }

}  // namespace tavrin::guide
