/*
 * Turns pointer presses, mask values and saved text into checked plain values for the mask
 * inspection and its sheet. A press becomes a whole-pixel square inside the mask, and a row of
 * mask values becomes tinted pixels through a table built from overlayPixel(). The sheet's size is
 * written by sizeText() and read back by sizeFromText(), which consumes the text piece by piece
 * with the small helpers. A size that was read still has to go through clamp() to fit the current
 * limits.
 */
#include "subject/MaskInspection.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/Format.h"

namespace pelorin::subject::MaskInspection {

std::optional<RegionEdit> brushEdit(Point point, double radius, bool include, int maskWidth, int maskHeight) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(radius) || maskWidth < 1 ||
        maskHeight < 1) {
        return std::nullopt;
    }
    // For x = 10.3 and radius 2.5, the side is 5 and x0 = floor(7.8) = 7, so columns 7 to 11 are
    // painted.
    const double side = std::ceil(2 * radius);
    const double x0 = std::floor(point.x - radius);
    const double y0 = std::floor(point.y - radius);
    // Wholly beyond any border: nothing is painted (moving it inward would paint a strip the
    // pointer never touched).
    if (side < 1 || x0 >= maskWidth || y0 >= maskHeight || x0 + side <= 0 || y0 + side <= 0) {
        return std::nullopt;
    }
    // With x0 = -2 and side 5 the square covers columns 0 to 4, not just 0 to 2. The overlap test
    // above keeps x and y inside the mask, so w and h are at least 1, and limiting them as doubles
    // keeps a huge radius from overflowing int.
    const int x = int(std::max(x0, 0.0));
    const int y = int(std::max(y0, 0.0));
    const int w = int(std::min(double(maskWidth - x), side));
    const int h = int(std::min(double(maskHeight - y), side));
    return RegionEdit{include ? "include" : "exclude", x, y, w, h};
}

std::array<std::uint8_t, 4> overlayPixel(std::uint8_t value) {
    // For 255, a is 107 and the pixel is (18, 88, 29, 107). Scaling the colours by a keeps them at
    // or below alpha, as premultiplied pixels need.
    const int a = int(value * 0.42);
    return {std::uint8_t(a * 45 / 255), std::uint8_t(a * 210 / 255), std::uint8_t(a * 70 / 255), std::uint8_t(a)};
}

void overlayRow(const std::uint8_t* values, int count, std::uint8_t* rgba) {
    // Built once, on the first call; C++ makes that initialisation safe when several threads
    // arrive together.
    static const auto table = [] {
        std::array<std::array<std::uint8_t, 4>, 256> t{};
        for (int v = 0; v < 256; ++v) t[std::size_t(v)] = overlayPixel(std::uint8_t(v));
        return t;
    }();
    for (int i = 0; i < count; ++i) {
        const auto& px = table[values[i]];
        std::copy(px.begin(), px.end(), rgba + std::size_t(i) * 4);
    }
}

bool acceptsMask(const ForegroundMask& mask) { return mask.isWellFormed(); }

nlohmann::json receipt(const BackgroundRemovalMaskRecord& record, const ForegroundMask& mask) {
    nlohmann::json object = record.receiptObject();
    object["resolved_mask_sha256"] = BackgroundRemovalMaskRecord::maskSHA256(mask);
    return object;
}

// A height of 1000 gives 420, 700 gives 240 and 500 gives 160.
double scrollHeight(double screenHeight) { return std::min(std::max(screenHeight - 460, 160.0), 420.0); }

std::string sizeText(Size size) {
    return "{" + platform::format::shortestDouble(size.width) + ", " + platform::format::shortestDouble(size.height) +
           "}";
}

namespace {

void skipSpaces(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

bool take(std::string_view& s, char c) {
    skipSpaces(s);
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// Reads the same in any locale and moves past the number only on success. It also accepts "inf"
// and "nan", which is why sizeFromText() tests for finite values.
std::optional<double> number(std::string_view& s) {
    skipSpaces(s);
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end == s.data()) return std::nullopt;
    s.remove_prefix(std::size_t(end - s.data()));
    return value;
}

} // namespace

std::optional<Size> sizeFromText(std::string_view text) {
    if (!take(text, '{')) return std::nullopt;
    const auto w = number(text);
    if (!w || !take(text, ',')) return std::nullopt;
    const auto h = number(text);
    if (!h || !take(text, '}')) return std::nullopt;
    skipSpaces(text);
    if (!text.empty()) return std::nullopt;
    if (!std::isfinite(*w) || !std::isfinite(*h) || !(*w > 0) || !(*h > 0)) return std::nullopt;
    return Size{*w, *h};
}

// The maximum is applied last and wins if it is below the minimum; a maximum from maxContentSize()
// with the same minimum never is.
Size clamp(Size size, Size minimum, Size maximum) {
    return {std::min(std::max(size.width, minimum.width), maximum.width),
            std::min(std::max(size.height, minimum.height), maximum.height)};
}

Size maxContentSize(Size parentContent, Size minimum) {
    return {std::max(parentContent.width, minimum.width), std::max(parentContent.height, minimum.height)};
}

} // namespace pelorin::subject::MaskInspection
