#include "preview/CompareOverlays.h"

#include <array>
#include <charconv>

namespace pelorin::preview::CompareOverlays {

std::string scaleLabel(double scale) {
    std::array<char, 400> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), scale, std::chars_format::fixed, 2);
    std::string text = ec == std::errc() ? std::string(buffer.data(), end) : std::string("0");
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
    return RectF{visible.minX() + 12, visible.minY() + 12, w, pillHeight}.integral();
}

RectF rightPillFrame(const RectF& visible, double w) {
    return RectF{visible.maxX() - 12 - w, visible.minY() + 12, w, pillHeight}.integral();
}

RectF veilNoteFrame(const RectF& visible, double w) {
    return RectF{visible.midX() - w / 2, visible.maxY() - 16 - pillHeight, w, pillHeight}.integral();
}

Visibility visibility(bool hasEngine, bool veiled, bool noteDue, bool compare) {
    return {hasEngine && (veiled || compare), hasEngine && !veiled, hasEngine && noteDue};
}

} // namespace pelorin::preview::CompareOverlays
