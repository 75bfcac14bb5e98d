#include "hls.h"

#include <vector>

#include "convert.h"
#include "text.h"

namespace tavrin::hls {

namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> names(std::string_view list) {
  std::vector<std::string_view> out;
  for (std::size_t from = 0; from <= list.size();) {
    std::size_t comma = list.find(',', from);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view name = trimBlanks(list.substr(from, comma - from));
    if (!name.empty()) out.push_back(name);
    from = comma + 1;
  }
  return out;
}

}  // namespace

ts::Codec codecOf(std::string_view name) {
  std::string n = lower(std::string(trimBlanks(name)));
  std::string_view kind = std::string_view(n).substr(0, n.find('.'));
  std::string_view rest = n.size() > kind.size() ? std::string_view(n).substr(kind.size() + 1) : std::string_view();
  if (kind == "avc1" || kind == "avc3") return ts::Codec::H264;
  if (kind == "hvc1" || kind == "hev1") return ts::Codec::Hevc;
  if (kind == "mp2v") return ts::Codec::Mpeg2;
  if (kind == "ac-3") return ts::Codec::Ac3;
  if (kind == "ec-3") return ts::Codec::Eac3;
  if (kind == "opus") return ts::Codec::Opus;
  if (kind == "vc-1" || kind == "wvc1") return ts::Codec::Vc1;
  if (kind == "dtsc" || kind == "dtse" || kind == "dtsh" || kind == "dtsl" || kind == "dtsx") return ts::Codec::Dts;
  if (kind == "mp4v") {
    // Object types 0x60-0x65 are MPEG-2 video, 0x6A MPEG-1 video.
    if (rest.size() == 2 && rest[0] == '6' && (rest[1] <= '5' || rest[1] == 'a')) return ts::Codec::Mpeg2;
    if (rest.substr(0, 2) == "20") return ts::Codec::Mpeg4;  // MPEG-4 Part 2 video
    return ts::Codec::Other;
  }
  if (kind == "mp4a") {
    if (rest == "40.34" || rest == "69" || rest == "6b") return ts::Codec::Mp2;  // MPEG audio, any layer
    if (rest == "a5") return ts::Codec::Ac3;
    if (rest == "a6") return ts::Codec::Eac3;
    if (rest.substr(0, 3) == "40." || rest == "40" || rest.empty()) return ts::Codec::Aac;
  }
  return ts::Codec::Other;
}

ts::Program programOf(std::string_view list) {
  ts::Program p;
  for (std::string_view name : names(list)) {
    ts::Stream s;
    s.codec = codecOf(name);
    if (s.codec != ts::Codec::Other) p.streams.push_back(s);
  }
  return p;
}

std::string delivered(std::string_view list, ts::Codecs decodable, bool converts) {
  ts::Program p = programOf(list);
  convert::Need need = convert::need(p, decodable);
  bool heard = false;
  for (const ts::Stream& s : p.streams) heard = heard || (ts::isAudio(s.codec) && ts::decodableIn(s.codec, decodable));
  if (need.any() && !converts) return std::string(list);
  std::string out;
  bool changed = false, video = false, audio = false;
  auto add = [&out](std::string_view name) {
    if (!out.empty()) out += ',';
    out += name;
  };
  for (std::string_view name : names(list)) {
    ts::Codec c = codecOf(name);
    bool good = ts::decodableIn(c, decodable);
    if (c == ts::Codec::Other) {
      add(name);
    } else if (ts::isVideo(c)) {
      // A conversion keeps one picture.
      if (need.any() && video) {
        changed = true;
      } else {
        add(need.picture && !good ? "avc1.640028" : name);
        changed = changed || (need.picture && !good);
      }
      video = true;
    } else if (need.sound) {
      // One sound, converted to AAC.
      if (!audio) add("mp4a.40.2");
      changed = true;
      audio = true;
    } else if (need.picture) {
      // A converted picture keeps the first AAC beside it, and no other sound.
      bool kept = c == ts::Codec::Aac && good && !audio;
      if (kept) add(name);
      changed = changed || !kept;
      audio = audio || kept;
    } else if (!good && heard) {
      changed = true;  // the filter drops it
    } else {
      add(name);
    }
  }
  return changed ? out : std::string(list);
}

}  // namespace tavrin::hls
