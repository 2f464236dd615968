// JSON text and timestamps as the file formats want them (nlohmann-json underneath).
#pragma once
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace pelorin::platform::json {

using Json = nlohmann::json;
// Keys keep insertion order (for formats whose key order is fixed).
using OrderedJson = nlohmann::ordered_json;

struct WriteOptions {
    bool pretty = false;        // two-space indentation, "key" : value as nlohmann writes it
    bool escapeSlashes = false; // write "/" as "\/"
    bool sortKeys = true;       // nlohmann::json objects are always sorted byte-wise
    bool trailingNewline = false;
};

// Serialises with sorted keys (nlohmann::json's std::map is byte-wise ordered) and UTF-8 kept.
std::string write(const Json& value, WriteOptions options = {});
std::string write(const OrderedJson& value, WriteOptions options = {});

// Parses; nothing on any error (no exceptions).
std::optional<Json> parse(std::string_view text);

// Whether the text's brackets (outside strings) nest no deeper than limit; a cheap guard before
// a recursive parser sees untrusted text. Stops early once too deep.
bool nestingWithin(std::string_view text, int limit);

using TimePoint = std::chrono::system_clock::time_point;

// "2026-12-12T15:00:00Z": UTC, seconds, no fraction.
std::string formatISO8601(TimePoint time);
// Strict: exactly YYYY-MM-DDTHH:MM:SSZ (a "+00:00" offset is accepted too); nothing otherwise.
std::optional<TimePoint> parseISO8601(std::string_view text);
// Lenient: also accepts fractional seconds and any ±HH:MM offset.
std::optional<TimePoint> parseISO8601Lenient(std::string_view text);

// Seconds since 1 January 2001 UTC (the reference date some stored dates use) and back.
double secondsSinceReferenceDate(TimePoint time);
TimePoint fromSecondsSinceReferenceDate(double seconds);

} // namespace pelorin::platform::json
