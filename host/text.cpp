/*
 * ASCII case folding, hexadecimal digit values and percent-decoding, each working on the input
 * byte by byte.
 */
#include "text.h"

#include <cctype>

namespace tavrin {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast keeps bytes above 0x7F from reaching tolower as negative values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusAsBlank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two characters after '%', so a text ending in "%4" fails instead of
      // reading past its end.
      if (i + 2 >= text.size()) return std::nullopt;
      int h = hexValue(text[i + 1]), l = hexValue(text[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      // High digit times 16 plus low: "%4A" gives 4*16+10 = 74.
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else if (c == '+' && plusAsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tavrin
