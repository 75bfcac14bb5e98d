// libFuzzer target: rewritePlaylist and jsEscape on arbitrary bytes.
// Input: final URL, a NUL byte, playlist text (no NUL: a fixed final URL).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view base = "https://h/a/b/index.m3u8?t=1";
  std::string_view text = in;
  if (auto nul = in.find('\0'); nul != std::string_view::npos) {
    base = in.substr(0, nul);
    text = in.substr(nul + 1);
  }
  std::string out = tavrin::rewritePlaylist(text, base);
  // Every line of the input is one line of the output.
  std::size_t linesIn = 0, linesOut = 0;
  for (char c : text) linesIn += c == '\n';
  for (char c : out) linesOut += c == '\n';
  if (linesIn != linesOut) std::abort();

  // A lone address comes out as the resolver makes it, though plain ones
  // take a quicker way.
  bool lone = !text.empty() && text[0] != '#';
  for (unsigned char c : text) lone = lone && c > ' ' && c < 0x7f;
  if (lone) {
    std::string resolved;
    bool ok = tavrin::resolveReference(base, text, resolved);
    if (out != "/hls?u=" + tavrin::jsEscape(ok ? resolved : text)) std::abort();
  }

  std::string esc = tavrin::jsEscape(text);
  for (std::size_t i = 0; i < esc.size(); ++i) {
    char c = esc[i];
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
    if (!plain && c != '%') std::abort();
  }
  return 0;
}
