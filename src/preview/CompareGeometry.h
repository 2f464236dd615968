// The compare view's zoom and geometry: where the output image lies in the view, how large the
// view wants to be, device pixels per output pixel, the zoom ladder, and the presentation rules of
// the drawing (tile pixel alignment, interpolation, checkerboard, divider knob).
//
// Units: the output raster in output pixels, the view in points; the backing scale is device
// pixels per point (1 for a view without a window). Pure functions; safe from any thread.
#pragma once
#include "preview/Geometry.h"

#include <array>
#include <span>
#include <vector>

namespace pelorin::preview {

// Fit, or a percentage of output pixels in which 100 means one output pixel per device pixel.
class CompareZoom {
public:
    static constexpr CompareZoom fit() { return CompareZoom(true, 0); }
    static constexpr CompareZoom percent(int p) { return CompareZoom(false, p); }
    constexpr bool isFit() const { return fit_; }
    // The percentage of a percent zoom (0 for Fit).
    constexpr int percentValue() const { return percent_; }
    bool operator==(const CompareZoom&) const = default;

private:
    constexpr CompareZoom(bool fit, int p) : fit_(fit), percent_(fit ? 0 : p) {}
    bool fit_;
    int percent_;
};

namespace CompareGeometry {

inline constexpr std::array<int, 7> zoomLadder = {50, 75, 90, 100, 125, 150, 200};
inline constexpr double checkerSquare = 8;
inline constexpr double fitInset = 24;

// Points per output pixel at percent(p): (1 / backingScale) × p / 100, in that order.
double pointFactor(int percent, double backingScale);

// Where the whole output (W × H pixels) lies in view points; the zero rectangle when W or H < 1.
RectF imageFrame(const RectF& bounds, int outputWidth, int outputHeight, CompareZoom zoom, double backingScale);
// Rule 3 of the image frame for given numbers: size output × pointFactor, centred on whole device
// pixels when smaller than the container, else at the origin.
RectF percentImageRect(SizeF output, double pointFactor, SizeF container, double backingScale);
// Per axis the larger of output × pointFactor and the clip size.
SizeF percentDocumentSize(SizeF output, double pointFactor, SizeF clip);
// The frame size the view wants: the document size at a percent zoom with an output, else the
// clip size.
SizeF desiredSize(bool hasEngine, int outputWidth, int outputHeight, CompareZoom zoom, double backingScale, SizeF clip);
// Device pixels per output pixel: 1 without an engine or output; the zoom's own at a percent;
// at Fit the frame width over W times the backing scale.
double zoomFactor(bool hasEngine, int outputWidth, CompareZoom zoom, double backingScale, double imageFrameWidth);
// The next zoom up or down the ladder from the current zoom (Fit counts as fitPercent).
CompareZoom zoomStep(CompareZoom current, int fitPercent, bool increasing, std::span<const int> ladder = zoomLadder);

enum class Interpolation { none, high };
// Nearest neighbour from 100 % up (single output pixels stay sharp), high quality below and at Fit.
Interpolation interpolation(CompareZoom zoom);

// Left and top edges floored, right and bottom edges ceiled to device pixels (s = max(backing, 1)),
// so neighbouring tiles meet without a seam.
RectF pixelAlignedTileRect(const RectF& rect, double backingScale);
// (floor(minX + divider × width) + 0.5, floor(midY)) of the visible image rectangle.
PointF dividerHandlePoint(double divider, const RectF& visibleImage);
// The dark squares of the checkerboard anchored at `anchor`, row by row; the square at the
// anchor is light.
std::vector<RectF> checkerboardDarkSquares(const RectF& rect, PointF anchor, double square = checkerSquare);

} // namespace CompareGeometry

} // namespace pelorin::preview
