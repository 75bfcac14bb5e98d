// The host's log file and the masking of credentials in what it records.
#pragma once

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

}  // namespace tavrin
