// JSON text and timestamps as the file formats want them (nlohmann-json underneath).
#pragma once
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// ---- Paths in documents
// Linux file names are bytes, JSON strings are UTF-8. A path (or a bare file name) is written as its
// own text when its bytes are UTF-8 and it does not begin with "file:"; any other is written as a
// file URI: "file://" and the path when it is absolute, "file:" and the name otherwise, every byte
// outside ASCII letters, digits, "-._~!$&'()*+,;=:@" and "/" as %XX. No absolute path and no name
// of that first form begins with "file:", so a reader tells the two apart by that prefix alone and
// gets the same bytes back. Every document that carries a path goes through these two.
std::string pathText(std::string_view pathBytes);
inline std::string pathText(const std::string& pathBytes) { return pathText(std::string_view(pathBytes)); }
inline std::string pathText(const std::filesystem::path& path) { return pathText(std::string_view(path.native())); }
// The bytes a pathText stands for. A "file:" text that is no such URI (a broken escape, a NUL, a
// host) stands for itself.
std::string pathBytes(std::string_view text);
inline std::filesystem::path pathFromText(std::string_view text) { return std::filesystem::path(pathBytes(text)); }

// The file URI of an absolute path, whatever its bytes ("file:///a%20b.png"), and back: nothing
// unless the text is "file://" (or "file://localhost") followed by an absolute path whose escapes
// are whole and hold no NUL.
std::string fileURL(std::string_view absolutePathBytes);
std::optional<std::string> pathOfFileURL(std::string_view url);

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
