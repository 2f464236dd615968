/*
 * Computes where the output lies in the view and how zoom, tile edges and the checkerboard map to
 * device pixels. Percent zooms go through one factor, points per output pixel, which feeds the
 * image rectangle, the document size and the reported zoom alike. Fit instead derives its scale
 * from the view's bounds. The functions keep no state, so callers must pass the same backing scale
 * throughout for the results to agree.
 */
#include "preview/CompareGeometry.h"

#include <algorithm>
#include <cmath>

namespace pelorin::preview::CompareGeometry {

// At 150 percent and backing scale 2 this is 0.5 × 1.5 = 0.75 points per output pixel. The backing
// scale must not be zero.
double pointFactor(int percent, double backingScale) { return (1.0 / backingScale) * percent / 100.0; }

RectF percentImageRect(SizeF output, double factor, SizeF container, double backingScale) {
    const double w = output.width * factor, h = output.height * factor;
    const double s = std::max(backingScale, 1.0);
    // Scaling by s before the floor puts the origin on a device pixel: a width of 50 in a
    // container of 100.5 at scale 2 gives floor(50.5) / 2 = 25. An axis that does not fit starts
    // at 0, leaving the overflow to scrolling.
    const double x = container.width > w ? std::floor((container.width - w) * 0.5 * s) / s : 0;
    const double y = container.height > h ? std::floor((container.height - h) * 0.5 * s) / s : 0;
    return {x, y, w, h};
}

RectF imageFrame(const RectF& bounds, int W, int H, CompareZoom zoom, double backingScale) {
    if (W < 1 || H < 1) return {};
    if (zoom.isFit()) {
        const RectF inner = bounds.inset(fitInset, fitInset);
        const double sx = inner.width / W, sy = inner.height / H;
        // Never more than one device pixel per output pixel; a view smaller than its insets
        // shows nothing rather than a negative frame.
        const double f = std::max(std::min({sx, sy, 1.0 / backingScale}), 0.0);
        // Both sides are floored to whole points, so the frame's proportions can differ slightly
        // from W : H. At backing scale 2 the factor is capped at 0.5, so an 800 × 600 output is
        // never larger than 400 × 300 points.
        const double w = std::floor(f * W), h = std::floor(f * H);
        return {std::floor(bounds.midX() - w / 2), std::floor(bounds.midY() - h / 2), w, h};
    }
    return percentImageRect({double(W), double(H)}, pointFactor(zoom.percentValue(), backingScale), bounds.size(),
                            backingScale);
}

SizeF percentDocumentSize(SizeF output, double factor, SizeF clip) {
    return {std::max(output.width * factor, clip.width), std::max(output.height * factor, clip.height)};
}

SizeF desiredSize(bool hasEngine, int W, int H, CompareZoom zoom, double backingScale, SizeF clip) {
    if (!hasEngine || W < 1 || zoom.isFit()) return clip;
    return percentDocumentSize({double(W), double(H)}, pointFactor(zoom.percentValue(), backingScale), clip);
}

double zoomFactor(bool hasEngine, int W, CompareZoom zoom, double backingScale, double imageFrameWidth) {
    if (!hasEngine || W < 1) return 1.0;
    if (!zoom.isFit()) return backingScale * pointFactor(zoom.percentValue(), backingScale);
    // A Fit frame 400 points wide for 800 output pixels at backing scale 2 gives 1: one device
    // pixel per output pixel.
    return imageFrameWidth / W * backingScale;
}

// The ladder must be in ascending order, as each direction takes the first rung strictly beyond v.
// From Fit at 83 percent, up gives 90 and down gives 75; at 200, up stays at 200. The result is a
// percent zoom even when the start was Fit.
CompareZoom zoomStep(CompareZoom current, int fitPercent, bool increasing, std::span<const int> ladder) {
    const int v = current.isFit() ? fitPercent : current.percentValue();
    if (ladder.empty()) return CompareZoom::percent(v);
    if (increasing) {
        for (int step : ladder)
            if (step > v) return CompareZoom::percent(step);
        return CompareZoom::percent(ladder.back());
    }
    for (auto it = ladder.rbegin(); it != ladder.rend(); ++it)
        if (*it < v) return CompareZoom::percent(*it);
    return CompareZoom::percent(ladder.front());
}

Interpolation interpolation(CompareZoom zoom) {
    return !zoom.isFit() && zoom.percentValue() >= 100 ? Interpolation::none : Interpolation::high;
}

RectF pixelAlignedTileRect(const RectF& rect, double backingScale) {
    const double s = std::max(backingScale, 1.0);
    // An edge that lies on a device pixel in exact arithmetic may come out a hair below or above
    // it (1.5 × 341.333… is 511.999…): such an edge stays where it is instead of moving a whole
    // device pixel, which would stretch the tile by one pixel.
    constexpr double slack = 1e-6;
    // At scale 2 an edge pair of 10.3 and 20.3 becomes 10 and 20.5: 20.6 is floored to 20 and 40.6
    // is raised to 41.
    auto down = [s](double v) { return std::floor(s * v + slack) / s; };
    auto up = [s](double v) { return std::ceil(s * v - slack) / s; };
    return RectF::fromEdges(down(rect.minX()), down(rect.minY()), up(rect.maxX()), up(rect.maxY()));
}

PointF dividerHandlePoint(double divider, const RectF& visible) {
    // The added half puts x in the middle of a point, so a 1-point line centred there fills one
    // whole point column.
    return {std::floor(visible.minX() + divider * visible.width) + 0.5, std::floor(visible.midY())};
}

std::vector<RectF> checkerboardDarkSquares(const RectF& rect, PointF anchor, double square) {
    std::vector<RectF> out;
    if (rect.isEmpty() || !(square > 0)) return out;
    const auto j0 = checkedFloor((rect.minY() - anchor.y) / square);
    // The upper indices are exclusive: for a rect from 0 to 20 with squares of 8, the columns are
    // 0 to 2. Border squares may reach past the rect, here to 24, so the painter has to clip them.
    const auto j1 = checkedCeil((rect.maxY() - anchor.y) / square);
    const auto i0 = checkedFloor((rect.minX() - anchor.x) / square);
    const auto i1 = checkedCeil((rect.maxX() - anchor.x) / square);
    if (!j0 || !j1 || !i0 || !i1) return out;
    for (long long j = *j0; j < *j1; ++j) {
        for (long long i = *i0; i < *i1; ++i) {
            // Testing for zero also works left of or above the anchor, where an odd sum has
            // remainder -1 rather than 1.
            if ((i + j) % 2 == 0) continue;
            out.push_back({anchor.x + square * double(i), anchor.y + square * double(j), square, square});
        }
    }
    return out;
}

} // namespace pelorin::preview::CompareGeometry
