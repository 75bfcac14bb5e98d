// The relay behind /p and /hls: fetches a provider URL through the host's
// outbound client and passes status, a fixed set of headers and the body
// back to the browser; on /hls it rewrites HLS playlists.
//
// A relay runs on the event loop (loop.h) as a pipeline of phases, each a
// handler of its own: check the target, open upstream, pass the head, pass
// the body (or collect a playlist and rewrite it), finish and account.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "reply.h"
#include "upstream.h"

namespace tavrin {

// Starts relaying one request for target (the decoded "u" parameter), on
// the loop thread; returns at once. done runs once when the relay has
// ended, however it ended; by then the upstream transfer is over or
// abandoned. options is the handle of the stream's own headers
// (streamopts.h, the "o" parameter), empty when it has none; stream is the
// mark of the HLS stream a /hls request belongs to (decoders.h, the "s"
// parameter), empty for the page's own first request.
void proxy(std::shared_ptr<StreamReply> reply, const Request& req, const std::string& target, bool playlist,
           std::function<void()> done, const std::string& options = {}, const std::string& stream = {});

// A short text naming why a request got no answer.
std::string reason(const upstream::Failure& failure);

}  // namespace tavrin
