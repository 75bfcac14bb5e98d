// The relay behind /p and /hls: fetches a provider URL through the host's
// outbound client and passes status, a fixed set of headers and the body
// back to the browser; on /hls it rewrites HLS playlists.
#pragma once

#include <string>

#include "reply.h"
#include "upstream.h"

namespace tavrin {

// Relays one request for target (the decoded "u" parameter). Returns when
// the reply is complete or the browser has gone; the upstream transfer is
// abandoned in every case by then.
void proxy(Reply& reply, const Request& req, const std::string& target, bool playlist);

// Copies the rest of body to the browser in flushed pieces of at most
// 64 KiB. False when it stopped early (browser gone or upstream broke off).
bool stream(Reply& reply, upstream::Fetch& body);

// A short text naming why a request got no answer.
std::string reason(const upstream::Failure& failure);

}  // namespace tavrin
