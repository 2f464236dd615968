/*
 * Turns field text into bounded values and values back into field text. Sizes and crop origins
 * share one integer reader and fall back to a default when the text does not read, whereas a
 * centre or a colour reports nothing and leaves the choice to the caller. Parsing goes through
 * std::from_chars and must consume the whole text, so trailing characters make it fail.
 */
#include "subject/CanvasPreviewText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "subject/CanvasComposer.h"

namespace pelorin::subject::CanvasPreviewText {

int modeIndex(const std::optional<std::string>& mode) {
    if (!mode) return 0;
    if (*mode == Canvas::modeExact) return 1;
    if (*mode == Canvas::modeCrop) return 2;
    if (*mode == Canvas::modeSubjectAware) return 3;
    // Unknown text shares index 0 with no mode, and modeFor(0) gives nothing, so such a text does
    // not survive a round trip through the control.
    return 0;
}

std::optional<std::string> modeFor(int index) {
    switch (index) {
    case 1: return std::string(Canvas::modeExact);
    case 2: return std::string(Canvas::modeCrop);
    case 3: return std::string(Canvas::modeSubjectAware);
    default: return std::nullopt;
    }
}

namespace {

// A decimal integer in the 64-bit range: an optional sign, then digits only.
std::optional<long long> decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Read as unsigned so that the most negative value reads too.
    unsigned long long magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // The text holds only digits here, so a failure means the number exceeds 64 unsigned bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr unsigned long long limit = std::numeric_limits<long long>::max();
    if (negative) {
        if (magnitude > limit + 1) return std::nullopt;
        // The magnitude 9223372036854775808 has no positive long long to negate, so the minimum is
        // returned directly.
        return magnitude == limit + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
    }
    if (magnitude > limit) return std::nullopt;
    return static_cast<long long>(magnitude);
}

} // namespace

int canvasDimension(std::string_view text, int resampled) {
    // The fallback passes through the clamp as well, so a resampled size of 0 still gives 1.
    const long long value = decimalInteger(text).value_or(resampled);
    return int(std::clamp<long long>(value, 1, std::numeric_limits<int>::max()));
}

int cropOrigin(std::string_view text, int resampled, int canvas) {
    const long long value = decimalInteger(text).value_or(0);
    // Widened before subtracting so that the difference cannot overflow an int. With resampled 100
    // and canvas 60 the limit is 40, and "55" becomes 40; a canvas larger than the image leaves
    // only 0.
    const long long upper = std::max(0LL, static_cast<long long>(resampled) - canvas);
    return int(std::clamp<long long>(value, 0, upper));
}

std::optional<double> centreCoordinate(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // std::from_chars accepts a minus of its own, so without this check "--5" would read as 5.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::chars_format format = std::chars_format::general;
    // std::from_chars takes hexadecimal digits without their prefix, so it is removed here:
    // "0x1p4" is read as "1p4", which is 16. A bare "0x" stays in the general format and fails at
    // the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        format = std::chars_format::hex;
        if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) value = -value;
    // Beyond 2^53 whole numbers are no longer exact and the field text could not be written
    // back as an integer.
    constexpr double limit = 9007199254740992.0;
    // The general format also reads "inf" and "nan", which the finite test turns away.
    if (!std::isfinite(value) || std::abs(value) > limit) return std::nullopt;
    return value;
}

std::string fieldText(double centre) {
    constexpr double limit = 9007199254740992.0;
    // A NaN would pass through std::clamp unchanged, and converting it to an integer is undefined;
    // infinities become 0 here too rather than the limit.
    if (!std::isfinite(centre)) centre = 0;
    return std::to_string(static_cast<long long>(std::trunc(std::clamp(centre, -limit, limit))));
}

std::optional<RGB> colourFromHex(std::string_view text) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // The length is checked before the sign is removed, so a sign takes the place of one digit:
    // "+000FF" reads as 0000FF, while "+0000FF" is too long.
    if (text.size() != 6) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Only a negative zero gets past this, so "-00000" is black and "-00001" is nothing.
    if (negative && value != 0) return std::nullopt;
    return RGB{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

std::string hexString(const RGB& colour) {
    auto byte = [](double c) {
        if (!std::isfinite(c)) c = 0;
        // The clamp keeps the result within 0 to 255, so each component prints as exactly two
        // digits and the text with its terminator fills the 8 characters.
        return static_cast<unsigned>(std::trunc(std::clamp(c, 0.0, 1.0) * 255));
    };
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(colour.r), byte(colour.g), byte(colour.b));
    return text;
}

std::string fillNote(std::string_view formatTitle) {
    return std::string(formatTitle) + " can\u2019t carry transparency \u2014 padding needs a colour.";
}

std::string framingNote() {
    // The label is taken from CanvasComposer, so a change to it there also changes this sentence.
    return std::string(CanvasComposer::suggestedFramingLabel) +
           " (AI) is a proposal from the on-device segmentation model, not a marketplace-compliance check. Adjust "
           "the position above, or drag \u2014 it never changes until you confirm.";
}

} // namespace pelorin::subject::CanvasPreviewText
