// The host's log file and the masking of credentials in what it records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin {

// Stamps text with the UTC time, echoes it to standard output and appends it
// to the log file, rotating past 512000 bytes. Line breaks and other control
// characters in text are written escaped ("\n", "\r", "\x1B"), so one call
// is always one line. Never fails towards the caller.
void logLine(const std::string& text);

// The text with account names and passwords masked, every occurrence of
// each shape: /live/, /movie/, /series/, /timeshift/ paths (any case), the
// short stream address host/name/password/12345, name and password before
// "@", username=, password=, user=, pass= (any case) and the same words as
// JSON keys; slashes, colons, equals signs and ampersands also percent-
// escaped once or twice, as addresses inside relay addresses are.
std::string hidden(const std::string& text);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for milliseconds since 1970-01-01 UTC.
std::string timeStamp(std::int64_t msSinceEpoch);

// The wall clock in milliseconds since 1970-01-01 UTC.
std::int64_t nowMs();

// At most the first n code points of text. A byte that does not start a
// well-formed UTF-8 sequence counts as one code point of its own, so the
// cut never splits a sequence and never fails on broken input.
std::string firstCodePoints(const std::string& text, std::size_t n);

}  // namespace tavrin
