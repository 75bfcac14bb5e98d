/*
 * Keeps the page's decoder set in an atomic, plus two short newest-first lists under one mutex.
 * parse and names convert between comma lists and bit sets, and the surround bit gets its own
 * word. noteMedia and markStream put entries at the front and drop the oldest once there are more
 * than sixteen. After that, mediaOf and streamOf return empty for the dropped entries.
 */
#include "decoders.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace tavrin::decoders {

namespace {

std::atomic<ts::Codecs> g_codecs{kDefault};

constexpr const char* kSurroundWord = "aac51";
constexpr std::size_t kRemembered = 16;
std::mutex g_mediaMutex;
std::deque<std::pair<std::string, std::string>> g_media;  // newest first
std::deque<std::pair<std::string, std::string>> g_marks;  // mark and address, newest first
unsigned g_lastMark = 0;

}  // namespace

ts::Codecs current() { return g_codecs.load(std::memory_order_relaxed); }
void set(ts::Codecs codecs) { g_codecs.store(codecs, std::memory_order_relaxed); }

ts::Codecs parse(const std::string& list) {
  ts::Codecs out = 0;
  std::size_t from = 0;
  // "<=" still reads the word after the last comma: "h264,aac" reads "aac" up to size 8, then from
  // becomes 9 and the loop stops.
  while (from <= list.size()) {
    std::size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    std::string word = list.substr(from, comma - from);
    ts::Codec c = ts::codecNamed(word);
    if (c != ts::Codec::Other) out |= ts::bit(c);
    // The surround bit is tested separately from codecNamed, so its word sets the extra bit.
    if (word == kSurroundWord) out |= kSurround;
    from = comma + 1;
  }
  return out;
}

std::string names(ts::Codecs codecs) {
  std::string out;
  for (unsigned i = 1; i <= static_cast<unsigned>(ts::kLastCodec); ++i) {
    if (!(codecs & ts::bit(static_cast<ts::Codec>(i)))) continue;
    if (!out.empty()) out += ',';
    out += ts::codecName(static_cast<ts::Codec>(i));
  }
  if (codecs & kSurround) out += out.empty() ? kSurroundWord : std::string(",") + kSurroundWord;
  return out;
}

void noteMedia(const std::string& url, const std::string& summary) {
  std::lock_guard<std::mutex> lock(g_mediaMutex);
  // Removing the old entry keeps each url listed once, with its newest summary at the front.
  for (auto it = g_media.begin(); it != g_media.end(); ++it) {
    if (it->first == url) {
      g_media.erase(it);
      break;
    }
  }
  g_media.emplace_front(url, summary);
  if (g_media.size() > kRemembered) g_media.pop_back();
}

std::string mediaOf(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_mediaMutex);
  for (const auto& [u, summary] : g_media)
    if (u == url) return summary;
  return {};
}

std::string markStream(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_mediaMutex);
  for (const auto& [mark, u] : g_marks)
    if (u == url) return mark;
  // Marks count up from "1". An evicted url gets a fresh number when it is marked again.
  g_marks.emplace_front(std::to_string(++g_lastMark), url);
  if (g_marks.size() > kRemembered) g_marks.pop_back();
  return g_marks.front().first;
}

std::string streamOf(const std::string& mark) {
  std::lock_guard<std::mutex> lock(g_mediaMutex);
  for (const auto& [m, u] : g_marks)
    if (m == mark) return u;
  return {};
}

}  // namespace tavrin::decoders
