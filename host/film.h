// Films and episodes whose sound or picture the browser cannot decode
// (AC-3, E-AC-3 or DTS sound, an HEVC picture in .mkv or .mp4): the page
// asks what a film carries (GET /film/probe?u=), and plays the ones that
// need it converted from GET /film?u=&t=&a=&s= as a transport stream
// through mpegts.js. The film is read where it lies through ranged requests
// of the outbound client (upstream.h), on the conversion's worker; FFmpeg
// never opens an address itself.
#pragma once

#include <functional>
#include <memory>

#include "reply.h"

namespace tavrin::film {

// GET /film/probe?u=<address>&o=<stream options>: what the film carries,
// as JSON: {"duration", "container", "video", "audio": [{"index", "codec",
// "lang", "title", "channels", "picked"}], "subtitles": [...],
// "convert": "sound,picture" (what this browser needs converted, empty for
// nothing)}, or {"error": "..."} when it cannot be read. Blocks the
// calling thread (never the loop) while the header is read.
void probe(Reply& reply, const Request& req);

// GET /film?u=&o=&t=<seconds>&a=<audio stream>&s=<token>: the film from the
// key picture at or before t, converted, as MPEG-TS; on the loop. done runs
// once when the answer has ended.
void convert(std::shared_ptr<StreamReply> reply, const Request& req, std::function<void()> done);

// GET /film/subs?u=&o=&i=<stream>&from=<seconds>: the film's text subtitle
// track as WebVTT, its times moved back by from (where the converted stream
// began), for the page's <track>. Blocks the calling thread (never the
// loop): a Matroska film is read through to its end.
void subtitles(Reply& reply, const Request& req);

// GET /film/start?s=<token>: the film time, in seconds, where the
// conversion asked with that token begins (the page's time line adds it to
// the element's time); empty until its first bytes are ready.
void start(Reply& reply, const Request& req);

}  // namespace tavrin::film
