/*
 * Builds the wording and the pill rectangles drawn around a before-and-after picture from the
 * values passed in, and keeps no state. scaleLabel formats the number in both the kept-scale
 * caption and the right pill's suffix, and the kept-scale caption ends with the ordinary caption
 * for the zoom. The over-limit text takes its cap from the engine's resolver and tries sizes on
 * it, so its advice follows the resolver's own rules.
 */
#include "preview/CompareOverlays.h"

#include "engine/DimensionResolver.h"
#include "engine/ExportFormat.h"
#include "platform/Format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace pelorin::preview::CompareOverlays {

std::string scaleLabel(double scale) {
    // The largest double has 309 digits before the point in fixed notation, so 400 characters also
    // hold a sign, the point and two decimals.
    std::array<char, 400> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), scale, std::chars_format::fixed, 2);
    std::string text = ec == std::errc() ? std::string(buffer.data(), end) : std::string("0");
    // Zeros are trimmed only behind a point: 2.50 becomes 2.5 and 4.00 becomes 4, while the
    // fallback "0" would otherwise be stripped to nothing.
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

std::string captionText(CompareZoom zoom) {
    if (zoom.isFit()) return "Fitted view — switch to 100% for exact pixels · drag the divider to compare";
    if (zoom.percentValue() == 100) return "Drag the divider to compare · 100% output pixels";
    return "Drag the divider to compare · " + std::to_string(zoom.percentValue()) +
           "% view — switch to 100% for exact pixels";
}

std::string keptScaleCaption(CompareZoom zoom, double keptScale) {
    return "Preview stays at " + scaleLabel(keptScale) + "× — the size chosen can’t be exported · " + captionText(zoom);
}

std::optional<std::string> unexportableText(int sourceW, int sourceH, int outputW, int outputH, int bitDepth,
                                            const std::string& format) {
    namespace DR = engine::DimensionResolver;
    const long long cap = DR::pixelCap(bitDepth, format, false);
    // Widened before multiplying, because 50,000 × 50,000 is already more than a 32-bit int holds.
    const long long pixels = static_cast<long long>(outputW) * outputH;
    if (pixels <= cap) return std::nullopt;
    // The export's own figure: its output image, 4 bytes a pixel, 8 for a 16-bit one.
    const auto parsed = engine::ExportFormat::fromRawValue(format);
    // 16-bit counts only when the format is known and can store it. At 4 bytes, 24,000 × 20,000
    // pixels take 1,920,000,000 bytes, shown as 1.79 GB.
    const long long perPixel = bitDepth == 16 && parsed && parsed->supports16Bit() ? 8 : 4;
    std::string text = platform::format::groupedInteger(outputW) + " × " + platform::format::groupedInteger(outputH) +
                       " is over the " + platform::format::groupedInteger(cap) + "-pixel export limit (" +
                       platform::format::byteCountMemory(static_cast<std::uint64_t>(pixels) * perPixel) +
                       " in memory).";
    // The largest long edge the resolver takes, from the one whose area is the cap downwards.
    const int longSide = std::max(sourceW, sourceH), shortSide = std::max(std::min(sourceW, sourceH), 1);
    // An edge e gives an area of e² × short / long, so the cap is met at √(cap × long / short).
    // For a 6000 × 5000 photo and a cap of 400,000,000 that is 21,908.9, and the search starts at
    // 21,909 to allow for rounding. It never goes below the photo's own long side.
    for (long long edge = static_cast<long long>(std::sqrt(double(cap) * longSide / shortSide)) + 1;
         edge >= longSide && edge > 0; --edge) {
        try {
            // Called only to see whether it throws: a DimensionError moves the search one pixel
            // down, and other exceptions pass through to the caller.
            DR::resolve(sourceW, sourceH, engine::SizeMode::longEdge, double(edge), 0, 0, bitDepth, format, false);
            return text + " Choose a long edge of at most " + platform::format::groupedInteger(edge) + " px.";
        } catch (const engine::DimensionError&) {}
    }
    return text + " This photo is over the limit even at its own size.";
}

// The veil is tested first, so a veiled estimate reads "Original" and not "Exact".
std::string leftPillText(bool veiled, engine::ResampleMethod method, CompareZoom zoom) {
    if (veiled) return "Original";
    if (method == engine::ResampleMethod::estimate) return "Exact";
    if (!zoom.isFit()) return "Original · scaled up";
    return "Original";
}

std::string rightPillSuffix(double scale, engine::ResampleMethod method) {
    return " · " + scaleLabel(scale) + "× · " + std::string(method.title());
}

RectF leftPillFrame(const RectF& visible, double w) {
    // integral() rounds outwards, so the pill can be wider than asked: from 12.5 with a width of
    // 80 it spans 12 to 93.
    return RectF{visible.minX() + 12, visible.minY() + 12, w, pillHeight}.integral();
}

RectF rightPillFrame(const RectF& visible, double w) {
    return RectF{visible.maxX() - 12 - w, visible.minY() + 12, w, pillHeight}.integral();
}

RectF veilNoteFrame(const RectF& visible, double w) {
    return RectF{visible.midX() - w / 2, visible.maxY() - 16 - pillHeight, w, pillHeight}.integral();
}

Visibility visibility(bool hasEngine, bool veiled, bool noteDue, bool compare) {
    // While veiled, the left pill shows even without compare and the right one is hidden. The note
    // follows noteDue and is not checked against veiled.
    return {hasEngine && (veiled || compare), hasEngine && !veiled, hasEngine && noteDue};
}

} // namespace pelorin::preview::CompareOverlays
