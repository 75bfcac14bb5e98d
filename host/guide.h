// The programme guide: an account's channels matched to XMLTV guides, kept
// as a compact index (channel, start) with a string pool, stored on disk
// per account, and answered to the app on loopback under /guide.
//
// The app's interface (every answer is JSON and names the account it is
// for; an account other than the one loaded gets state "idle" and no data):
//   POST /guide/load   {"account": "...", "sources": ["http://..."],
//                       "channels": [[key, tvgId, tvgName, name, catchupDays, tvgShift], ...],
//                       "reload": false, "more": false}
//       Loads the guide for these channels from these addresses (plain or
//       gzip), or takes the stored one when it was made for the same
//       addresses and channels less than 12 hours ago (reload: fetch anyway;
//       the source may still answer 304). A request body is at most 200 KB:
//       a longer channel list comes in parts, each with "more": true but the
//       last. key is the app's own name for the channel. Answers the state.
//   GET /guide/state?account=A
//       {"account", "state": "idle"|"loading"|"ready"|"unavailable",
//        "bytes", "total" (null when unknown), "programmes", "channels",
//        "error" ("" or a word: "HTTP 404", "not a guide", "malformed",
//        "unsupported encoding", "bad gzip", "inflated too large", "token
//        too large", "too large" (the store's cap: later programmes
//        dropped), "timed out", a refused address's "private" or "loop", or
//        the client's reason such as "ECONNREFUSED"),
//        "line", "column" (where malformed XML broke, 0 otherwise),
//        "updated" (Unix seconds of the guide served, 0 when none)}
//   GET /guide/now?account=A&ids=k1,k2,...
//       {"account", "state", "channels": {"k1": {"now": P|null, "next": P|null}, ...}}
//   GET /guide/window?account=A&ids=k1,k2&from=T&to=T   (Unix seconds, at most 15 days)
//       {"account", "state", "channels": {"k1": [P, ...], ...}}
//   GET /guide/programme?account=A&channel=k1&id=N
//       {"account", "programme": P with "desc" and "category", or null}
// where P is {"id", "start", "stop", "title"} in Unix seconds with the
// channel's tvg-shift applied. A key the guide has no channel for answers
// null / [].
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reply.h"
#include "xmltv.h"

namespace tavrin::guide {

// One of the account's channels, as the app names it.
struct Channel {
  std::string key;        // the app's own name for it, unique in the account
  std::string tvgId, tvgName, name;
  int catchupDays = 0;    // days of recordings: the guide keeps that far back
  double shiftHours = 0;  // tvg-shift: hours added to the guide's times
};

// How far the guide reaches around the moment it is read.
struct Window {
  std::int64_t now = 0;
  std::int64_t backPlain = 4 * 3600;  // channels without recordings
  std::int64_t ahead = 7 * 86400;
  static constexpr int kMaxCatchupDays = 7;
};

// One kept programme: 40 bytes, its texts in the pool.
struct Entry {
  std::int64_t start, stop;  // the guide's times (UTC), without tvg-shift
  std::uint32_t slot;        // the guide channel it belongs to
  std::uint32_t title, desc, category;  // offsets of NUL-ended texts in the pool
};

// A programme as answered: times with the channel's shift.
struct Shown {
  std::uint32_t id;
  std::int64_t start, stop;
  std::string_view title, desc, category;
};

// The guide of one account, read-only once built or read back.
class Store {
 public:
  std::optional<Shown> programme(const std::string& key, std::uint32_t id) const;
  // The programme on now and the one after it.
  std::pair<std::optional<Shown>, std::optional<Shown>> nowNext(const std::string& key, std::int64_t now) const;
  std::vector<Shown> window(const std::string& key, std::int64_t from, std::int64_t to) const;
  bool knows(const std::string& key) const { return channels_.count(key) != 0; }

  std::size_t programmes() const { return entries_.size(); }
  std::size_t channelsMatched() const { return channels_.size(); }
  std::size_t bytes() const;  // what it holds in memory, roughly

  // The file form: the index and the pool as they are in memory.
  std::string serialise() const;
  // Nothing when the bytes are not a whole, consistent store.
  static std::optional<Store> parse(std::string_view bytes);

 private:
  friend class Builder;
  struct Route {
    std::uint32_t slot;
    std::int64_t shift;  // seconds
  };
  Shown show(std::uint32_t id, std::int64_t shift) const;
  std::unordered_map<std::string, Route> channels_;           // app key -> guide channel
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slots_;  // entries of each guide channel
  std::vector<Entry> entries_;  // by slot, then start; none overlap
  std::string pool_;
};

// Takes what an XMLTV reader hands over for an account's channels and
// builds their store. Several guides may go through one builder.
class Builder final : public xmltv::Handler {
 public:
  Builder(const std::vector<Channel>& channels, Window window, std::size_t memoryCap = 100u << 20);
  ~Builder() override;

  void channel(const std::string& id, const std::vector<std::string>& names) override;
  bool wants(std::string_view channel, std::int64_t start, std::int64_t stop) override;
  void programme(xmltv::Programme&& p) override;

  std::size_t kept() const;
  std::size_t matched() const;  // the account's channels matched so far
  bool full() const;            // the memory cap was reached: later programmes were dropped
  // Sorts, ends overlaps, drops zero-length and repeated programmes.
  Store finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// The /guide routes (see above), for the app only: the router has checked
// the request's host and site.
void serve(Reply& reply, const Request& req);

}  // namespace tavrin::guide
