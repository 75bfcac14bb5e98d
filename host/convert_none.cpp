// A build without FFmpeg converts nothing: the relay passes such a stream
// as it is, and the page names the format it cannot play.
#include "convert.h"

namespace tavrin::convert {

bool enabled() { return false; }

int running() { return 0; }

std::unique_ptr<Job> start(Need, ts::Codecs, std::function<void()>) { return nullptr; }

}  // namespace tavrin::convert
