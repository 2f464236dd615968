/*
 * Builds tab captions from a file name and a zoom percentage, shortening long names in the middle
 * so that the start and usually the extension stay readable. Names are decoded to code points
 * before cutting, so a multi-byte character is never split, and encoded again afterwards. Both
 * label overloads go through truncateMiddle.
 */
#include "window/TabLabel.h"

#include "platform/Rounding.h"

#include <optional>
#include <string>

namespace pelorin::window::TabLabel {
namespace {

std::u32string decode(const std::string& s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
        // stray continuation byte.
        int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc >> 6) != 0x2) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        // A broken or cut-off sequence yields one replacement character and advances a single
        // byte, so decoding resumes at the next byte and always ends.
        if (!ok) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

std::string encode(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Finds the last dot that has something other than dots before it; ".profile" and "..png"
// therefore count as having no extension.
std::optional<std::size_t> extensionDot(const std::u32string& s) {
    auto dot = s.rfind(U'.');
    if (dot == std::u32string::npos || dot == 0) return std::nullopt;
    for (std::size_t i = 0; i < dot; ++i)
        if (s[i] != U'.') return dot;
    return std::nullopt;
}

std::u32string join(const std::u32string& s, std::size_t budget) {
    // An odd budget gives its extra character to the head: 5 splits into 3 and 2. The budget must
    // not exceed the length of s, or the tail offset would underflow.
    const std::size_t head = (budget + 1) / 2;
    const std::size_t tail = budget / 2;
    return s.substr(0, head) + ellipsis + s.substr(s.size() - tail);
}

} // namespace

// Counts code points, not bytes. A name that fits is returned untouched, with its original bytes
// even if they are not valid UTF-8.
std::string truncateMiddle(const std::string& name, int maxChars) {
    const auto s = decode(name);
    const long long n = static_cast<long long>(s.size());
    if (maxChars >= n) return name;
    if (maxChars <= 1) return encode(std::u32string(1, ellipsis));
    if (auto d = extensionDot(s)) {
        const auto ext = s.substr(*d);
        // The 1 is the ellipsis. For "photograph.jpeg" and a limit of 12 the budget is 12 - 5 - 1
        // = 6, giving "pho…aph.jpeg", exactly 12 characters.
        const long long budget = maxChars - static_cast<long long>(ext.size()) - 1;
        // An extension of seven or more characters, dot included, or a stem left with under two,
        // falls through to a cut across the whole name.
        if (ext.size() < 7 && budget >= 2) return encode(join(s.substr(0, *d), static_cast<std::size_t>(budget)) + ext);
    }
    return encode(join(s, static_cast<std::size_t>(maxChars - 1)));
}

// maxChars limits only the name; the zoom suffix comes on top of it.
std::string label(const std::string& name, double zoomPercent, int maxChars) {
    return truncateMiddle(name, maxChars) + " @ " + std::to_string(platform::rounding::halfUp(zoomPercent)) + "%";
}

// An absent zoom means the photo is fitted, so the fit percentage is shown instead.
std::string label(const std::string& name, std::optional<double> zoomPercent, double fitPercent, int maxChars) {
    return label(name, zoomPercent ? *zoomPercent : fitPercent, maxChars);
}

} // namespace pelorin::window::TabLabel
