// The host's log file and the masking of credentials in what it records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

// Stamps text with the UTC time, echoes it to standard output and appends it
// to the log file, rotating past 512000 bytes. Line breaks and other control
// characters in text are written escaped ("\n", "\r", "\x1B"), and so are
// the Unicode line breaks ("\u2028"), so one call is always one line in any
// viewer; remembered account names and passwords are masked (see hidden).
// Never fails towards the caller.
void logLine(const std::string& text);

// The text with account names and passwords masked, every occurrence of
// each shape: /live/, /movie/, /series/, /timeshift/, /play/ paths (any
// case, the kind word also percent-escaped; the password may end the
// address), //name/password/ after anything but a colon, the short stream
// address host/name/password/12345, name and password before "@",
// username=, password=, user=, pass= (any case) and the same words as JSON
// keys; slashes, colons, equals signs and ampersands also percent-escaped
// once or twice, as addresses inside relay addresses are, or escaped as
// in JSON ("\/"). Then every name and password rememberAccount has seen,
// in any of those spellings, wherever it stands alone.
std::string hidden(const std::string& text);

// Remembers the account name and password in a relayed address (a stream
// path /live/NAME/PASSWORD/FILE and its like, username= and password= or
// user= and pass= in the query, NAME:PASSWORD@ before the host), in memory
// only, so that hidden() and logLine mask them wherever they appear later.
// Strings shorter than four bytes are not remembered (see log.cpp).
void rememberAccount(std::string_view url);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for milliseconds since 1970-01-01 UTC.
std::string timeStamp(std::int64_t msSinceEpoch);

// The wall clock in milliseconds since 1970-01-01 UTC.
std::int64_t nowMs();

// At most the first n code points of text. A byte that does not start a
// well-formed UTF-8 sequence counts as one code point of its own, so the
// cut never splits a sequence and never fails on broken input.
std::string firstCodePoints(const std::string& text, std::size_t n);

}  // namespace tavrin
