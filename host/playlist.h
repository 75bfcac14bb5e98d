// HLS playlist rewriting: every address in a playlist is made absolute
// against the playlist's final URL and sent back through the host's /hls.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavrin {

// The playlist text with every address line and every URI="..." attribute
// of a tag or comment replaced by "/hls?u=" + the escaped absolute address.
// Line breaks come out as single line feeds. Never fails.
std::string rewritePlaylist(std::string_view text, std::string_view finalUrl);


// The same rewriting piece by piece, so that the first lines can leave
// while the rest is still being rewritten. The text and the URL must stay
// valid while it is used.
class PlaylistRewriter {
 public:
  PlaylistRewriter(std::string_view text, std::string_view finalUrl);
  ~PlaylistRewriter();
  PlaylistRewriter(const PlaylistRewriter&) = delete;
  PlaylistRewriter& operator=(const PlaylistRewriter&) = delete;
  // Appends whole rewritten lines to out until it holds at least budget
  // bytes or the text is done. False once the text is done.
  bool next(std::string& out, std::size_t budget);
  // The same lines measured instead of written: length grows by the size
  // they would have, by at least budget bytes unless the text is done.
  // False once the text is done.
  bool measure(std::size_t& length, std::size_t budget);
  // Back to the first line, to write what was measured.
  void rewind();
  // Every rewritten address on server (target.h's serverOf) also carries
  // "&o=" + handle, the stream's own headers (streamopts.h); addresses on
  // other servers do not. Set before the first line.
  void carry(std::string_view server, std::string_view handle);
  // Every rewritten address, on any server, also carries suffix (before
  // any "&o="): the mark of the stream it belongs to. Set before the first line.
  void mark(std::string_view suffix);
  // Each variant's CODECS="..." list (#EXT-X-STREAM-INF) replaced by what
  // map gives for it; called for every such list each time the lines are
  // measured or written, so it must give the same answer every time.
  void codecs(std::function<std::string(std::string_view)> map);

 private:
  struct Work;
  std::unique_ptr<Work> w_;
};

// Percent-escapes every byte except ASCII letters, digits and -_.!~*'()
// with two upper-case hex digits (the page's encodeURIComponent).
std::string jsEscape(std::string_view text);

// RFC 3986 reference resolution of ref against base, written out as an
// absolute URL. False when either does not parse (out is left alone).
bool resolveReference(std::string_view base, std::string_view ref, std::string& out);

// Parses an absolute http or https URL that names a host and writes it out
// again in out. Blanks and non-ASCII bytes are escaped first, as a browser
// does; control characters are refused.
bool parseWebUrl(std::string_view text, std::string& out);

}  // namespace tavrin
