/*
 * Builds HTTP/1.x response heads and keeps the body framing they promise. A Framer holds
 * lowercased fields set before head; head decides from them, the version and the status whether
 * the body has a length, is chunked or is absent, and admit then clips each write to that. head
 * resets the counts, so it must come before admit.
 */
#include "framing.h"

#include <utility>  // before Beast: Asio's C++20 parts need std::exchange

#include <boost/beast/http/status.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "text.h"

namespace tavrin {

namespace {

// "content-type" -> "Content-Type".
std::string canonicalName(std::string_view name) {
  // The first letter and each letter after a hyphen are raised, the rest lowered:
  // "x-content-type-options" becomes "X-Content-Type-Options".
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

}  // namespace

std::string httpDate() {
  using namespace std::chrono;
  auto now = floor<seconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day ymd{day};
  hh_mm_ss<seconds> time{now - day};
  static const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  // c_encoding counts Sunday as 0, matching dayNames; months are 1-based, hence the minus one. The
  // fixed form is 29 characters, well inside buf.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", dayNames[weekday{day}.c_encoding()],
                static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buf;
}

void Framer::set(const std::string& name, const std::string& value) {
  // Removing first keeps one field per name; a re-set field moves to the end.
  remove(name);
  fields_.emplace_back(lower(name), value);
}

void Framer::remove(const std::string& name) {
  std::string n = lower(name);
  std::erase_if(fields_, [&](const auto& h) { return h.first == n; });
}

std::string Framer::head(int status, unsigned version, bool headRequest, bool& keepAlive) {
  if (status < 100 || status > 999) status = 502;  // not a status HTTP can carry
  // HEAD, 1xx, 204 and 304 replies carry no body, whatever the fields say.
  noBody_ = headRequest || status / 100 == 1 || status == 204 || status == 304;
  hasLength_ = chunked_ = false;
  declared_ = written_ = 0;
  std::string h = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  h += std::to_string(status);
  h += ' ';
  auto why = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  h.append(why.data(), why.size());
  h += "\r\n";
  for (const auto& [name, value] : fields_) {
    if (name == "content-length") {
      // Eighteen digits stay below the range of stoull's result, so a length that passes never
      // overflows.
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        continue;  // a length that is no plain number is not sent
      declared_ = std::stoull(value);
      hasLength_ = true;
    }
    if (name == "transfer-encoding" || name == "connection") continue;  // framing is ours
    h += canonicalName(name);
    h += ": ";
    h += value;
    h += "\r\n";
  }
  if (!hasLength_ && !noBody_) {
    if (version >= 11) {
      chunked_ = true;
      h += "Transfer-Encoding: chunked\r\n";
    } else {
      keepAlive = false;  // an HTTP/1.0 body without a length ends with the connection
    }
  }
  h += "Date: " + httpDate() + "\r\n";
  if (version >= 11 && !keepAlive) h += "Connection: close\r\n";
  if (version < 11 && keepAlive) h += "Connection: keep-alive\r\n";
  h += "\r\n";
  return h;
}

std::size_t Framer::admit(std::size_t n) {
  if (noBody_) return 0;
  // Bytes past the declared length are dropped: declared 10, written 8, asking 5 admits 2.
  if (hasLength_ && written_ + n > declared_) n = static_cast<std::size_t>(declared_ - written_);
  written_ += n;
  return n;
}

void Framer::reset() { *this = Framer(); }

std::string chunkSize(std::size_t n) {
  char size[24];
  // The chunk size in hex then CRLF: 255 gives "ff\r\n".
  int len = std::snprintf(size, sizeof size, "%zx\r\n", n);
  return std::string(size, static_cast<std::size_t>(len));
}

}  // namespace tavrin
