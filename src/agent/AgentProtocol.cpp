/*
 * Supplies what the agent documents share: the mapping from error codes to exit statuses,
 * timestamps, JSON text and the helpers that report a badly shaped value. Incoming bytes go
 * through Decoder::parse, then a record's fromJson reads the members through an ObjectReader,
 * whose mismatch errors carry the path of the value. Outgoing records build a Json value with the
 * wire helpers and the Encoder turns it into text. The one static object, the status table, is
 * constant once built.
 */
#include "agent/AgentProtocol.h"
#include "agent/AgentJson.h"
#include "platform/Json.h"

#include <cstdio>

namespace pelorin::agent {

namespace {

using namespace std::chrono;

// Reads exactly count ASCII digits, with no sign or space allowed. It checks the length itself, so
// callers may pass a position past the end, and out is written only on success, so it must not be
// read after a false return.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

} // namespace

// A switch rather than a cast, because a cast would also accept numbers that have no case, such as
// 4.
std::optional<AgentExitCode> agentExitCodeFromValue(std::int64_t value) {
    switch (value) {
    case 0: return AgentExitCode::ok;
    case 1: return AgentExitCode::usage;
    case 2: return AgentExitCode::partial;
    case 3: return AgentExitCode::failed;
    case 5: return AgentExitCode::appUnavailable;
    case 6: return AgentExitCode::timeout;
    case 130: return AgentExitCode::interrupted;
    default: return std::nullopt;
    }
}

// All 18 declared codes have a row. A code added without one still compiles and is reported by
// exitCode as failed.
const std::map<AgentErrorCode, AgentExitCode>& agentErrorExitCodes() {
    static const std::map<AgentErrorCode, AgentExitCode> table{
        {AgentErrorCode::invalidArgument, AgentExitCode::usage},
        {AgentErrorCode::notAbsolutePath, AgentExitCode::usage},
        {AgentErrorCode::sourceMissing, AgentExitCode::failed},
        {AgentErrorCode::unreadableSource, AgentExitCode::failed},
        {AgentErrorCode::unsupportedFormat, AgentExitCode::failed},
        {AgentErrorCode::outRequiredForFolder, AgentExitCode::usage},
        {AgentErrorCode::outputExists, AgentExitCode::failed},
        {AgentErrorCode::recipeNotFound, AgentExitCode::usage},
        {AgentErrorCode::recipeInvalid, AgentExitCode::usage},
        {AgentErrorCode::onboardingIncomplete, AgentExitCode::appUnavailable},
        {AgentErrorCode::appNotFound, AgentExitCode::appUnavailable},
        {AgentErrorCode::versionMismatch, AgentExitCode::appUnavailable},
        {AgentErrorCode::appQuit, AgentExitCode::appUnavailable},
        {AgentErrorCode::timeout, AgentExitCode::timeout},
        {AgentErrorCode::cancelled, AgentExitCode::interrupted},
        {AgentErrorCode::requestExpired, AgentExitCode::usage},
        {AgentErrorCode::exportFailed, AgentExitCode::failed},
        {AgentErrorCode::internalError, AgentExitCode::failed},
    };
    return table;
}

AgentExitCode exitCode(AgentErrorCode code) {
    const auto& table = agentErrorExitCodes();
    auto it = table.find(code);
    return it == table.end() ? AgentExitCode::failed : it->second;
}

std::string AgentProtocol::timestampString(TimePoint time) {
    // floor, not duration_cast, keeps times before 1970 right: half a second before the epoch
    // becomes 23:59:59 of the previous day, where truncation toward zero would give 00:00:00.
    auto secs = floor<seconds>(time);
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss<seconds> hms{secs - day};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buffer;
}

std::optional<TimePoint> AgentProtocol::parseTimestamp(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    int y, mo, d, h, mi, s;
    // The order matters: the length test comes before the direct indexing. The shortest valid text
    // has 20 characters, 19 up to the seconds plus a "Z".
    if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, h) || text[13] != ':' ||
        !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
        return std::nullopt;
    // A leap second written as :60 is refused.
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Catches days the month does not have, such as 2025-02-30.
    if (!ymd.ok()) return std::nullopt;

    std::size_t at = 19;
    nanoseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t start = at;
        long long ns = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits after the ninth are consumed but dropped, which also keeps ns from
            // overflowing on a long fraction.
            if (at - start < 9) ns = ns * 10 + (text[at] - '0');
            ++at;
        }
        if (at == start) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".25" gives 25 after two digits, and seven
        // more factors of ten make 250000000.
        for (std::size_t n = at - start; n < 9; ++n) ns *= 10;
        fraction = nanoseconds{ns};
    }
    seconds offset{0};
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh, om;
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted below:
        // 10:00:00+02:00 becomes 08:00:00Z.
        offset = hours{oh} + minutes{om};
        if (text[at] == '-') offset = -offset;
        // Steps over the sign, two digits, the colon and two digits.
        at += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the whole text invalid.
    if (at != text.size()) return std::nullopt;

    // The clock counts nanoseconds in 64 bits (years 1678 to 2262); a text outside that span
    // names no time we can hold.
    auto utc = (sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - offset).time_since_epoch();
    // One second is held back at the end so that adding a fraction cannot overflow. The comparison
    // is made in whole seconds, before the cast to the finer clock unit, since that cast is what
    // would overflow for a year such as 9999.
    constexpr auto limit = duration_cast<seconds>(system_clock::duration::max()) - seconds{1};
    if (utc > limit || utc < -limit) return std::nullopt;
    return TimePoint{} + duration_cast<system_clock::duration>(utc) + duration_cast<system_clock::duration>(fraction);
}

AgentProtocol::Encoder AgentProtocol::makeEncoder() { return {}; }
AgentProtocol::Decoder AgentProtocol::makeDecoder() { return {}; }

std::string AgentProtocol::Encoder::encode(const Json& value) const {
    // nlohmann::json keeps object members in a std::map, so keys come out in byte order; file
    // names that are not UTF-8 are written with U+FFFD rather than failing the whole document.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json AgentProtocol::Decoder::parse(std::string_view bytes) const {
    // Bound the nesting before the parser sees the text.
    if (!platform::json::nestingWithin(bytes, maxNestingDepth))
        throw AgentError(AgentErrorKind::dataCorrupted, "The document is nested too deeply.");
    // With exceptions off, the parser returns a discarded value on bad or empty input, so callers
    // see an AgentError instead of a library exception.
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) throw AgentError(AgentErrorKind::dataCorrupted, "The given data was not valid JSON.");
    return value;
}

namespace wire {

std::string typeNameOf(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "a dictionary";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "bool";
    // The three number forms share one name because the difference is in how the library stores
    // them, not in the JSON a client wrote.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "something else";
    }
}

// Builds the path shown in errors: an empty path and "size" give "size", then "mode" gives
// "size.mode".
std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string join(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

void throwTypeMismatch(const std::string& expected, const Json& found, const std::string& path) {
    throw AgentError(AgentErrorKind::typeMismatch,
                     "Expected to decode " + expected + " but found " + typeNameOf(found) + " instead.", path);
}

ObjectReader::ObjectReader(const Json& object, std::string path) : object_(object), path_(std::move(path)) {
    if (!object_.is_object()) throwTypeMismatch("Dictionary", object_, path_);
}

// A null pointer means the key is missing. A key that is present with a JSON null gives a pointer
// to that null, so callers can tell the two apart.
const Json* ObjectReader::find(std::string_view key) const {
    auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
}

Json number(double value, const std::string& what) {
    // The library would write NaN or infinity as null without complaint, so the value is refused
    // here while its name is still known.
    if (!std::isfinite(value))
        throw AgentError(AgentErrorKind::invalidValue, "Unable to encode the non-finite number of " + what + ".", what);
    return Json(value);
}

Json timestamp(TimePoint time) { return Json(AgentProtocol::timestampString(time)); }

} // namespace wire

} // namespace pelorin::agent
