// The compare view's pointer and keyboard rules: grabbing the divider (within 14 points of its
// line, inside the image grown by 14), panning an image larger than the viewport, the divider
// following the pointer, the arrow-key step, and where the open-hand and resize cursors apply.
//
// Pure functions; safe from any thread. Points are view points; window locations have y down.
#pragma once
#include "preview/CompareGeometry.h"
#include "preview/Geometry.h"

#include <vector>

namespace pelorin::preview::CompareInteraction {

inline constexpr double grabTolerance = 14;
inline constexpr double cursorBand = 16;
inline constexpr double arrowStep = 8;
inline constexpr double pannableSlack = 0.5;

// Not at Fit, inside a scroll view, and the image exceeds the clip view by more than half a point.
bool pannable(CompareZoom zoom, bool inScrollView, const RectF& imageFrame, SizeF clip);

enum class Press { none, grabDivider, pan };
// What a press at p starts.
Press press(PointF p, bool hasEngine, bool compare, double dividerX, const RectF& imageFrame, bool pannable);

// The clip view's new origin for a drag from panStart to location (window coordinates): the image
// follows the pointer.
PointF panTarget(PointF panOrigin, PointF panStart, PointF location);
// Each coordinate on whole device pixels (s = max(backing, 1), halves away from zero).
PointF snapToDevicePixels(PointF point, double backingScale);

// Hovering moves the divider in compare mode over the image, unless a press is under way.
bool followsCursor(PointF p, bool hasEngine, bool compare, bool panning, bool dragging, const RectF& imageFrame);

struct CursorRect {
    enum class Cursor { openHand, resizeLeftRight };
    RectF rect;
    Cursor cursor = Cursor::openHand;
    bool operator==(const CursorRect&) const = default;
};
// The cursor rectangles: open hand over a pannable image (leaving the divider band free in
// compare mode), the resize cursor over the 16-point band at the divider.
std::vector<CursorRect> cursorRects(bool hasEngine, bool pannable, bool compare, double dividerX,
                                    const RectF& imageFrame);

} // namespace pelorin::preview::CompareInteraction
