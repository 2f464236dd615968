/*
 * Builds number texts that do not depend on the process locale, since the digits come from
 * std::to_string on integers or from std::to_chars. Both byte count functions share one routine,
 * whose base of 1024 or 1000 also selects the rule for decimals. No changing state is kept between
 * calls.
 */
#include "platform/Format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace pelorin::platform::format {

std::string groupedInteger(long long value) {
    const bool negative = value < 0;
    // Work in unsigned so LLONG_MIN has a magnitude.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes in where a multiple of three digits is still to come: for 4000, n is 4, so
        // at i = 1 three remain and "4,000" results.
        if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return negative ? "-" + out : out;
}

namespace {
// `digits` decimals with a point whatever the process locale, trailing zeros dropped.
std::string fixed(double v, int digits, const char* unit) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    std::string s(buf, res.ptr);
    // Only zeros behind a point may go: "1.50" becomes "1.5", but "100" printed without decimals
    // must keep its zeros.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s + " " + unit;
}

// Memory sizes: three significant digits at most (1.5, 12.3, 123, 3.12). File sizes: whole
// kilobytes, megabytes with one decimal, larger units with two (12 KB, 259.2 MB, 1.53 GB).
std::string byteCount(std::uint64_t bytes, double base) {
    if (bytes == 0) return "Zero KB";
    if (bytes < 1000 && base == 1000) return bytes == 1 ? "1 byte" : std::to_string(bytes) + " bytes";
    if (bytes < 1024 && base == 1024) return bytes == 1 ? "1 byte" : std::to_string(bytes) + " bytes";
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    const bool file = base == 1000;
    auto digits = [&](double v, int unit) {
        if (file) return unit == 0 ? 0 : unit == 1 ? 1 : 2;
        return v >= 100 ? 0 : v >= 10 ? 1 : 2;
    };
    double v = static_cast<double>(bytes) / base;
    int u = 0;
    while (v >= base && u < 5) {
        v /= base;
        ++u;
    }
    // Rounding may carry into the next unit ("1000 KB" → "1 MB").
    const double scale = std::pow(10.0, digits(v, u));
    // 1048575 bytes at base 1024 give just under 1024 KB, which rounds to 1024, so one more
    // division yields "1 MB". The decimals are then chosen afresh for the new value and unit.
    if (std::round(v * scale) / scale >= base && u < 5) {
        v /= base;
        ++u;
    }
    return fixed(v, digits(v, u), units[u]);
}
} // namespace

std::string byteCountMemory(std::uint64_t bytes) { return byteCount(bytes, 1024); }
std::string byteCountFile(std::uint64_t bytes) { return byteCount(bytes, 1000); }

std::string shortestDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a format argument, to_chars takes the shorter of fixed and scientific notation, so
    // 100000.0 becomes "1e+05".
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

double shortestWidened(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buf[32];
    const auto written = std::to_chars(buf, buf + sizeof buf, value);
    // Starts as the plain conversion, which stays the result if from_chars fails, because it then
    // leaves its output untouched.
    double widened = static_cast<double>(value);
    std::from_chars(buf, written.ptr, widened);
    return widened;
}

} // namespace pelorin::platform::format
