/*
 * Writes and parses JSON text, and converts file paths and points in time to and from the strings
 * and numbers that stand for them. Paths that plain text cannot carry go through percent-encoding,
 * and pathBytes undoes what pathText produced. Both ISO 8601 readers share one parser with a
 * leniency switch. Malformed input to the parsers comes back as an empty optional, while pathBytes
 * hands back text it cannot decode unchanged.
 */
#include "platform/Json.h"

#include "platform/Url.h"

#include <cstdio>
#include <ctime>

namespace pelorin::platform::json {

namespace {
template <class J> std::string writeImpl(const J& value, WriteOptions options) {
    // An indent of -1 gives compact output on one line. Non-ASCII characters are written as they
    // are, and the replace handler puts U+FFFD in place of invalid UTF-8, where the default
    // handler would throw.
    std::string text = value.dump(options.pretty ? 2 : -1, ' ', false, J::error_handler_t::replace);
    if (options.escapeSlashes) {
        // "/" can only occur inside strings in JSON text, so a plain replacement is exact.
        std::string escaped;
        escaped.reserve(text.size() + 16);
        for (char c : text) {
            if (c == '/') escaped += "\\/";
            else escaped += c;
        }
        text = std::move(escaped);
    }
    if (options.trailingNewline) text += '\n';
    return text;
}

// Reads exactly `count` decimal digits at `pos`, with no sign or space allowed. On failure `out`
// may hold a partial number, so callers must check the result first.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    out = 0;
    if (pos + count > s.size()) return false;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

std::optional<TimePoint> parseImpl(std::string_view s, bool lenient) {
    int y, mo, d, h, mi, sec;
    // The order matters: the length test comes before any direct index into `s`, and the first
    // digits call checks its own bounds.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
        s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    // A coarse range check; the length of the month is checked after timegm. A second of 60 passes
    // and is carried over, so 12:30:60 reads as 12:31:00.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    std::size_t pos = 19;
    double fraction = 0;
    // Each digit weighs a tenth of the one before, so ".25" adds 0.2 and 0.05. A point without
    // digits is refused. In strict mode the point stays in `rest` and fails there.
    if (lenient && pos < s.size() && s[pos] == '.') {
        ++pos;
        double scale = 0.1;
        const std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            fraction += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    long offsetSeconds = 0;
    const std::string_view rest = s.substr(pos);
    // UTC in either spelling leaves the offset at zero and is accepted in both modes.
    if (rest == "Z" || rest == "+00:00") {
    } else if (lenient && rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        int oh, om;
        if (!digits(rest, 1, 2, oh) || !digits(rest, 4, 2, om)) return std::nullopt;
        offsetSeconds = (oh * 3600L + om * 60L) * (rest[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    const std::time_t t = ::timegm(&tm);
    // Reject dates timegm normalised (31 February and the like).
    std::tm check{};
    ::gmtime_r(&t, &check);
    // This compares the fields as written, so it must run before the offset is applied, which may
    // rightly change the day.
    if (check.tm_mday != d || check.tm_mon != mo - 1) return std::nullopt;
    // Local time minus its offset is UTC: 12:00:00+02:00 gives 7200 seconds and becomes 10:00:00Z.
    auto tp = std::chrono::system_clock::from_time_t(t - offsetSeconds);
    tp += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(fraction));
    return tp;
}

constexpr std::int64_t kReferenceDateUnix = 978307200; // 2001-01-01T00:00:00Z

constexpr std::string_view kFileScheme = "file:";

// "%" is not kept, so a literal percent sign becomes "%25" and cannot be taken for an escape when
// decoded.
bool keptInURL(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percentEncoded(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() + 16);
    for (unsigned char c : bytes) {
        if (keptInURL(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
} // namespace

std::string pathText(std::string_view bytes) {
    // Valid UTF-8 stays readable as it is, unless it starts with "file:", which pathBytes would
    // strip. Such a relative path gets a second prefix: "file:a" becomes "file:file:a" and reads
    // back as "file:a".
    if (url::validUtf8(bytes) && bytes.substr(0, kFileScheme.size()) != kFileScheme) return std::string(bytes);
    if (!bytes.empty() && bytes.front() == '/') return fileURL(bytes);
    return std::string(kFileScheme) + percentEncoded(bytes);
}

std::string pathBytes(std::string_view text) {
    if (text.substr(0, kFileScheme.size()) != kFileScheme) return std::string(text);
    std::string_view rest = text.substr(kFileScheme.size());
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        // "file://" is followed by the absolute path itself: an empty host.
        if (rest.empty() || rest.front() != '/') return std::string(text);
    }
    auto decoded = url::percentDecodedBytes(rest);
    // Text that does not decode, or decodes to nothing or to bytes with a NUL, which no path can
    // contain, is taken literally.
    if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos) return std::string(text);
    return *decoded;
}

std::string fileURL(std::string_view absolutePathBytes) { return "file://" + percentEncoded(absolutePathBytes); }

std::optional<std::string> pathOfFileURL(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.substr(0, scheme.size()) != scheme) return std::nullopt;
    text.remove_prefix(scheme.size());
    // A "localhost" host is dropped, but the next character must then be "/", so any other host,
    // even one that merely starts with "localhost", is refused.
    if (text.substr(0, 9) == "localhost") text.remove_prefix(9);
    if (text.empty() || text.front() != '/') return std::nullopt;
    auto decoded = url::percentDecodedBytes(text);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    return decoded;
}

std::string write(const Json& value, WriteOptions options) { return writeImpl(value, options); }
std::string write(const OrderedJson& value, WriteOptions options) { return writeImpl(value, options); }

std::optional<Json> parse(std::string_view text) {
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw. The
    // JSON literal null is an ordinary result, not an empty optional.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// Scans without recursion, so deep input costs no stack. Brackets inside strings are skipped, and
// an escaped quote does not end a string. With a limit of 2, "[[1]]" passes and "[[[" fails at its
// third bracket. Whether brackets match is not checked, so true does not mean valid JSON.
bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if (c == '}' || c == ']') --depth;
    }
    return true;
}

std::string formatISO8601(TimePoint time) {
    // Rounding down rather than towards zero keeps times before 1970 in the right second: half a
    // second before the epoch gives 1969-12-31T23:59:59Z.
    const auto secs = std::chrono::floor<std::chrono::seconds>(time);
    const std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::optional<TimePoint> parseISO8601(std::string_view text) { return parseImpl(text, false); }
std::optional<TimePoint> parseISO8601Lenient(std::string_view text) { return parseImpl(text, true); }

// Times before 2001 come out negative; fractions of a second are kept.
double secondsSinceReferenceDate(TimePoint time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - static_cast<double>(kReferenceDateUnix);
}

TimePoint fromSecondsSinceReferenceDate(double seconds) {
    // The cast truncates to the clock's tick. An input of 0 lands 978307200 seconds after the Unix
    // epoch.
    return TimePoint{} + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             std::chrono::duration<double>(seconds + static_cast<double>(kReferenceDateUnix)));
}

} // namespace pelorin::platform::json
