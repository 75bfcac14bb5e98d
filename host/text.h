// Small text helpers the host's units share: ASCII case folding and
// percent-decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// ASCII letters lower-cased; other bytes (UTF-8 included) unchanged.
std::string lower(std::string_view s);

// The value of one hexadecimal digit, -1 for any other character.
int hexValue(char c);

// Percent-decodes text; with plusAsBlank '+' becomes ' '. Nothing when an
// escape is malformed.
std::optional<std::string> percentDecode(std::string_view text, bool plusAsBlank);

}  // namespace tavrin
