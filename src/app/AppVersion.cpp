/*
 * Turns version text into a list of numbers, orders such lists and writes them back. Parsing first
 * trims spaces from both ends, then splits at the dots, and gives nothing if any part is
 * malformed. Newlines are not trimmed, so "1.2" followed by one is refused.
 */
#include "app/AppVersion.h"

#include <algorithm>

namespace pelorin::app {
namespace {

// Length in bytes of a horizontal space starting at text[i] (UTF-8), or 0.
std::size_t spaceAt(std::string_view text, std::size_t i) {
    // Where char is signed, a byte such as 0xC2 reads as negative and would never equal the
    // constants below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (i >= text.size()) return 0;
    unsigned char c = byte(i);
    if (c == ' ' || c == '\t') return 1;
    if (c == 0xC2 && i + 1 < text.size() && byte(i + 1) == 0xA0) return 2; // U+00A0
    // Every space still to be tested takes three bytes, so a shorter rest cannot match.
    if (i + 2 >= text.size()) return 0;
    unsigned char c1 = byte(i + 1), c2 = byte(i + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                                 // U+1680
    if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xAF)) return 3; // U+2000–200A, U+202F
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                                 // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                                 // U+3000
    return 0;
}

// Length in bytes of a horizontal space ending just before text[end], or 0.
std::size_t spaceBefore(std::string_view text, std::size_t end) {
    for (std::size_t len : {1u, 2u, 3u}) {
        // The length must match exactly: a lone 0xA0 at the end counts only with 0xC2 before it,
        // so no other character is cut in half.
        if (end >= len && spaceAt(text, end - len) == len) return len;
    }
    return 0;
}

} // namespace

std::string trimHorizontalWhitespace(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (std::size_t n = spaceAt(text, begin)) begin += n;
    while (end > begin) {
        std::size_t n = spaceBefore(text, end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return std::string(text.substr(begin, end - begin));
}

std::optional<AppVersion> AppVersion::parse(std::string_view text) {
    const std::string trimmed = trimHorizontalWhitespace(text);
    std::vector<int> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = trimmed.find('.', start);
        const std::string_view piece =
            std::string_view(trimmed).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Refuses "", "1." and "1..2"; six digits at most keep the value at 999999, within int.
        if (piece.empty() || piece.size() > 6) return std::nullopt;
        int value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        parts.push_back(value);
        if (parts.size() > 4) return std::nullopt;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return AppVersion(std::move(parts));
}

std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b) {
    const std::size_t n = std::max(a.parts_.size(), b.parts_.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Missing parts count as 0, so 1.2 equals 1.2.0 while 1.2.1 is greater.
        const int x = i < a.parts_.size() ? a.parts_[i] : 0;
        const int y = i < b.parts_.size() ? b.parts_[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

// Leading zeros are lost in parsing: "1.02" comes back as "1.2". The number of parts is kept, so
// equal versions can print differently.
std::string AppVersion::toString() const {
    std::string out;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (i) out += '.';
        out += std::to_string(parts_[i]);
    }
    return out;
}

} // namespace pelorin::app
