// What an HLS stream carries, read from a master playlist's CODECS lists
// (RFC 6381 names such as "avc1.4d401e,ac-3"), and the list the host will
// deliver once its segments are filtered or converted (relay.cpp).
//
// hls.js leaves out every variant whose CODECS the browser's Media Source
// refuses, so a variant the host makes playable must say what it will
// really be; one it cannot help keeps its own list.
#pragma once

#include <string>
#include <string_view>

#include "tsinfo.h"

namespace tavrin::hls {

// The codec an RFC 6381 name stands for; Other for one the relay does not know.
ts::Codec codecOf(std::string_view name);

// The streams a CODECS list names, in its order (PIDs left 0).
ts::Program programOf(std::string_view list);

// The CODECS list of what the host delivers for a variant that lists
// `list`, to a browser that decodes `decodable`: undecodable sound beside
// decodable sound is left out (the filter drops it); with `converts`,
// sound to convert becomes "mp4a.40.2" and a picture to convert
// "avc1.640028". The list itself when none of that applies.
std::string delivered(std::string_view list, ts::Codecs decodable, bool converts);

}  // namespace tavrin::hls
