/*
 * Turns a POST body into a started external player. The JSON is checked, a program chosen (the
 * named one, else the first candidate found), and arguments built from the address and the
 * stream's own headers. kindOf tells VLC and mpv apart by file name alone; each outcome is logged
 * and mapped to a status.
 */
#include "external.h"

#include <nlohmann/json.hpp>

#include "log.h"
#include "playlist.h"
#include "sys.h"
#include "text.h"

namespace tavrin::external {

namespace {

// "vlc" for ".../VLC/vlc.exe": how a player is told apart.
std::string kindOf(const std::string& program) {
  std::string name = lower(sys::fromPath(sys::toPath(program).filename()));
  // Only four-letter tails are cut, and only from a longer name: "C:/Tools/VLC/VLC.EXE" lowers to
  // "vlc.exe", then "vlc".
  for (const char* tail : {".exe", ".com"})
    if (name.size() > 4 && name.compare(name.size() - 4, 4, tail) == 0) name.resize(name.size() - 4);
  return name;
}

std::string trimmed(std::string_view s) {
  // e is only used when b found a character, so an all-blank string never reaches substr.
  std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

std::string fileName(const std::string& program) { return sys::fromPath(sys::toPath(program).filename()); }

}  // namespace

std::vector<std::string> arguments(const std::string& program, const std::string& url,
                                   const streamopts::Options* own) {
  std::string kind = kindOf(program);
  bool vlc = kind == "vlc", mpv = kind == "mpv";
  std::vector<std::string> args;
  if (own && (vlc || mpv)) {
    if (!own->userAgent.empty()) args.push_back((vlc ? "--http-user-agent=" : "--user-agent=") + own->userAgent);
    for (const std::string& line : own->lines) {
      // A line without a colon keeps its whole text as name and an empty value.
      std::size_t colon = line.find(':');
      std::string name = lower(line.substr(0, colon));
      std::string value = colon == std::string::npos ? std::string() : trimmed(std::string_view(line).substr(colon + 1));
      // Only a referer reaches VLC; mpv gets it as its own option and every other line, untrimmed,
      // as an extra header field.
      if (name == "referer")
        args.push_back((vlc ? "--http-referrer=" : "--referrer=") + value);
      else if (mpv)
        args.push_back("--http-header-fields-append=" + line);  // VLC has no option for other headers
    }
  }
  args.push_back(url);
  return args;
}

Outcome open(std::string_view body) {
  // Parsing without exceptions: malformed JSON yields a discarded value, which fails the object
  // check below and answers 400.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  std::string url;
  if (!j.is_object() || !j.contains("u") || !j["u"].is_string() || !parseWebUrl(j["u"].get<std::string>(), url))
    return {400, "bad request"};
  auto text = [&j](const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
  };
  std::string named = trimmed(text("program"));
  std::string program;
  if (!named.empty()) {
    program = sys::findProgram(named);
  } else if (auto found = sys::playerCandidates(); !found.empty()) {
    program = found.front();
  }
  if (program.empty()) {
    logLine(named.empty() ? "external player: none found" : "external player: no program " + named);
    return {404, named.empty() ? "no player" : "no program"};
  }
  auto own = streamopts::forUrl(text("o"), url);
  std::string err;
  if (!sys::startDetached(program, arguments(program, url, own ? &*own : nullptr), err)) {
    logLine("external player " + program + " could not start: " + err);
    return {502, "could not start: " + err};
  }
  logLine("external player " + program + ": " + hidden(url));
  return {200, fileName(program)};
}

}  // namespace tavrin::external
