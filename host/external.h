// Opening a stream in an external player, for the formats nothing here can
// play fast enough or at all: VLC or mpv found on this machine, or the
// program the viewer names in Settings. The host starts it (sys.h), with
// the stream's address as one argument and the stream's own headers
// (streamopts.h) as the player's own options where it has them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "streamopts.h"

namespace tavrin::external {

// The arguments program gets to play url: for VLC and mpv the user agent
// and referrer as their own options (mpv also every other header), then
// the address; for another program the address alone.
std::vector<std::string> arguments(const std::string& program, const std::string& url,
                                   const streamopts::Options* own);

struct Outcome {
  int status = 200;
  std::string text;  // the player's file name when started, else why not
};

// POST /external: {"u": address, "o": handle of its own headers,
// "program": the Settings' program, empty to look for VLC or mpv}.
// 200 and the player's file name once started; 400 "bad request"; 404
// "no player" when none is found, "no program" when the named one is not
// there; 502 "could not start: ..." when the
// system refused to start it.
Outcome open(std::string_view body);

}  // namespace tavrin::external
