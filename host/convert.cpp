#include "convert.h"

namespace tavrin::convert {

Need need(const ts::Program& p, ts::Codecs decodable) {
  Need n;
  bool sound = false, heard = false, aac = false;
  for (const ts::Stream& s : p.streams) {
    if (ts::isVideo(s.codec) && !(decodable & ts::bit(s.codec))) n.picture = true;
    if (ts::isAudio(s.codec)) {
      sound = true;
      if (ts::decodableIn(s.codec, decodable)) heard = true;
      if (s.codec == ts::Codec::Aac && (decodable & ts::bit(s.codec))) aac = true;
    }
  }
  // A converted picture takes its sound along as AAC unless AAC is there:
  // MPEG audio beside it is often layer II outside the transport stream's
  // rules, which the browser's player refuses.
  n.sound = sound && (n.picture ? !aac : !heard);
  return n;
}

std::string mark(Need n) {
  std::string out;
  if (n.sound) out = "sound";
  if (n.picture) out += out.empty() ? "picture" : ",picture";
  return out.empty() ? out : "converted=" + out;
}

}  // namespace tavrin::convert
