/*
 * Decides what a pointer press, drag or hover means from plain numbers passed in. The caller first
 * works out whether the image can be panned and hands that answer to the press and cursor rules,
 * so both agree.
 */
#include "preview/CompareInteraction.h"

#include <algorithm>
#include <cmath>

namespace pelorin::preview::CompareInteraction {

bool pannable(CompareZoom zoom, bool inScrollView, const RectF& F, SizeF clip) {
    if (zoom.isFit() || !inScrollView) return false;
    // Overflow on one axis is enough; the slack stops rounding differences from making a fitting
    // image pannable.
    return F.width > clip.width + pannableSlack || F.height > clip.height + pannableSlack;
}

Press press(PointF p, bool hasEngine, bool compare, double x, const RectF& F, bool canPan) {
    if (!hasEngine) return Press::none;
    // The divider is tested before panning, so it wins where both apply. The grown frame lets it
    // be grabbed slightly outside the image.
    if (compare && std::abs(p.x - x) <= grabTolerance && F.outset(grabTolerance, grabTolerance).contains(p)) {
        return Press::grabDivider;
    }
    if (canPan && F.contains(p)) return Press::pan;
    return Press::none;
}

PointF panTarget(PointF origin, PointF start, PointF location) {
    // Dragging 20 points left from an origin x of 100 gives 120, which moves the content left with
    // the pointer.
    return {origin.x - (location.x - start.x), origin.y - (location.y - start.y)};
}

PointF snapToDevicePixels(PointF p, double backingScale) {
    const double s = std::max(backingScale, 1.0);
    return {std::round(p.x * s) / s, std::round(p.y * s) / s};
}

bool followsCursor(PointF p, bool hasEngine, bool compare, bool panning, bool dragging, const RectF& F) {
    return compare && hasEngine && !panning && !dragging && F.contains(p);
}

std::vector<CursorRect> cursorRects(bool hasEngine, bool canPan, bool compare, double x, const RectF& F) {
    using C = CursorRect::Cursor;
    std::vector<CursorRect> out;
    if (!hasEngine) return out;
    const double half = cursorBand / 2;
    if (canPan) {
        if (!compare) {
            out.push_back({F, C::openHand});
        } else {
            // With F from 0 to 300 and x = 150.5, the hand covers 0 to 142.5 and 158.5 to 300.
            // Near an edge the max leaves a zero width instead of a negative one.
            out.push_back({{F.minX(), F.minY(), std::max(x - half - F.minX(), 0.0), F.height}, C::openHand});
            out.push_back({{x + half, F.minY(), std::max(F.maxX() - x - half, 0.0), F.height}, C::openHand});
        }
    }
    if (compare) out.push_back({{x - half, F.minY(), cursorBand, F.height}, C::resizeLeftRight});
    return out;
}

} // namespace pelorin::preview::CompareInteraction
