#include "log.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "settings.h"
#include "sys.h"

namespace tavrin {

namespace {

std::mutex logMu;

constexpr std::uintmax_t kRotateAbove = 512000;

// Appends the line in one write; the file is closed again at once so that a
// second process can append to the same file between our lines.
void appendLine(const std::filesystem::path& path, const std::string& line) {
#ifdef _WIN32
  std::FILE* f = _wfopen(path.wstring().c_str(), L"ab");
  if (!f) return;
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
#else
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
#endif
}

bool startsWith(std::string_view s, std::size_t at, std::string_view word) {
  return s.size() - at >= word.size() && s.compare(at, word.size(), word) == 0;
}

// Length of a match of "/(live|movie|series|timeshift)/[^/]+/[^/]+/" at
// position at, and the length of its first group; 0 when there is none.
std::size_t pathMatchAt(std::string_view s, std::size_t at, std::size_t& groupLen) {
  static constexpr std::string_view kinds[] = {"live", "movie", "series", "timeshift"};
  if (s[at] != '/') return 0;
  for (std::string_view kind : kinds) {
    if (!startsWith(s, at + 1, kind) || !startsWith(s, at + 1 + kind.size(), "/")) continue;
    std::size_t i = at + kind.size() + 2;
    groupLen = i - at;
    for (int segment = 0; segment < 2; ++segment) {
      std::size_t start = i;
      while (i < s.size() && s[i] != '/') ++i;
      if (i == start || i == s.size()) return 0;
      ++i;  // the slash that ends the segment
    }
    return i - at;
  }
  return 0;
}

}  // namespace

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string timeStamp(std::int64_t ms) {
  using namespace std::chrono;
  // Floor, not truncation towards zero, so that the fraction is dropped
  // rather than rounded and times before 1970 stay in their own second.
  std::int64_t days = ms / 86400000;
  std::int64_t rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  int h = static_cast<int>(rest / 3600000);
  int m = static_cast<int>(rest / 60000 % 60);
  int sec = static_cast<int>(rest / 1000 % 60);
  int milli = static_cast<int>(rest % 1000);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), h, m, sec,
                milli);
  return buf;
}

void logLine(const std::string& text) {
  std::string line = timeStamp(nowMs());
  line.reserve(line.size() + text.size() + 2);
  line += ' ';
  line += text;
  line += '\n';
  try {
    std::lock_guard<std::mutex> lock(logMu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    const Settings& s = settings();
    if (s.logPath.empty()) return;
    std::error_code ec;
    sys::makeDirs(s.dataDir);
    std::filesystem::path path = sys::toPath(s.logPath);
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kRotateAbove) {
      std::filesystem::rename(path, sys::toPath(s.logPath + ".old"), ec);
    }
    appendLine(path, line);
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

std::string hidden(const std::string& text) {
  std::string_view s(text);
  std::string masked;
  masked.reserve(s.size());
  // The first stretch of /kind/name/password/ loses name and password.
  std::size_t groupLen = 0, matchLen = 0, at = 0;
  for (; at < s.size(); ++at) {
    matchLen = pathMatchAt(s, at, groupLen);
    if (matchLen) break;
  }
  if (matchLen) {
    masked.append(s.substr(0, at + groupLen));
    masked.append("***/***/");
    masked.append(s.substr(at + matchLen));
  } else {
    masked.assign(s);
  }
  // Every username= and password= value, up to the next '&'.
  std::string out;
  out.reserve(masked.size());
  std::string_view m(masked);
  for (std::size_t i = 0; i < m.size();) {
    std::string_view word;
    if (startsWith(m, i, "username=")) word = "username";
    else if (startsWith(m, i, "password=")) word = "password";
    if (word.empty()) {
      out += m[i++];
      continue;
    }
    out.append(word);
    out.append("=***");
    i += word.size() + 1;
    while (i < m.size() && m[i] != '&') ++i;
  }
  return out;
}

std::string firstCodePoints(const std::string& text, std::size_t n) {
  std::size_t i = 0, count = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size() && count < n) {
    unsigned char c = b[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (len > 1) {
      if (i + len > text.size()) len = 1;
      for (std::size_t k = 1; k < len; ++k)
        if ((b[i + k] & 0xC0) != 0x80) {
          len = 1;
          break;
        }
    }
    i += len;
    ++count;
  }
  return text.substr(0, i);
}

}  // namespace tavrin
