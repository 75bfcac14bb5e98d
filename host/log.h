// The host's log file and the masking of credentials in what it records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin {

// Stamps text with the UTC time, echoes it to standard output and appends it
// to the log file, rotating past 512000 bytes. Never fails towards the caller.
void logLine(const std::string& text);

// The text with account names and passwords masked (paths of stream URLs and
// username=/password= parameters).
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
