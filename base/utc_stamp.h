#pragma once
// Times of the last check of a schedule, stored as text: written in the round-trip form
// "2026-01-31T08:05:09.1234567Z" (UTC, seven fractional digits) and read invariantly, never by the machine's
// culture.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orv::base {

std::string FormatUtcStamp(std::chrono::system_clock::time_point t);
// yyyy-MM-ddTHH:mm:ss[.fraction] followed by Z, an offset or nothing (a time without a zone is UTC); blanks
// around it are ignored. Nothing for any other text.
std::optional<std::chrono::system_clock::time_point> ParseUtcStamp(std::string_view text);

}  // namespace orv::base
