// What the page's browser decodes through Media Source, as the page tells
// it (POST /decoders), and what the live streams relayed lately carry.
// Until the page has spoken, the relay assumes what Chromium decodes:
// H.264, AAC and MP3, and none of AC-3, E-AC-3, DTS, MPEG-2 or HEVC.
#pragma once

#include <string>

#include "tsinfo.h"

namespace tavrin::decoders {

constexpr ts::Codecs kDefault = ts::bit(ts::Codec::H264) | ts::bit(ts::Codec::Aac) | ts::bit(ts::Codec::Mp3);
// Not a codec but carried with them: the page plays AAC in 5.1 (its word
// "aac51"), so converted sound with more than two channels stays 5.1.
constexpr ts::Codecs kSurround = ts::Codecs{1} << 31;

ts::Codecs current();
void set(ts::Codecs codecs);
// The page's list, names separated by commas ("h264,aac,mp3"); names this
// host does not know are left out.
ts::Codecs parse(const std::string& list);
// The names of a set, comma-separated, in the order of ts::Codec, then "aac51".
std::string names(ts::Codecs codecs);

// What a relayed live stream carries (ts::summary), kept for the few
// addresses relayed last, so that the page can name a format the browser
// failed on (GET /media?u=); empty when unknown.
void noteMedia(const std::string& url, const std::string& summary);
std::string mediaOf(const std::string& url);

// An HLS stream's mark: the playlists and segments of the stream the page
// plays at url carry it, so that what they hold is noted under url. The
// same mark for the same address; a short number, kept for the few
// streams marked last. streamOf gives the address back, empty when the
// mark is unknown.
std::string markStream(const std::string& url);
std::string streamOf(const std::string& mark);

}  // namespace tavrin::decoders
