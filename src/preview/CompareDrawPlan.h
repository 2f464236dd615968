// The compare view's draw pass as a list of steps: the checkerboard under a transparent source,
// the source or Exact side left of the divider and the rendered side right of it (tiles, earlier
// tiles and the display image standing in under a placeholder with its label), the veil of a slow
// render and its fade, the frame and the divider. The Qt view paints the steps in order; building
// the plan also queues the tiles it finds missing, as the draw pass does.
//
// Main thread only (it reads and drives a CompareModel).
#pragma once
#include "preview/CompareGeometry.h"
#include "preview/CompareModel.h"
#include "preview/Geometry.h"
#include "preview/PreviewImage.h"

#include <string>
#include <variant>
#include <vector>

namespace pelorin::preview {

namespace CompareDrawPlan {

inline constexpr double veilImageOpacity = 0.55;
inline constexpr double placeholderOpacity = 0.5;
inline constexpr double failedPlaceholderOpacity = 0.7;
inline constexpr double labelInset = 8;
inline constexpr double knobSize = 24;

// Colours the painter resolves (the named ones under the view's appearance).
enum class Colour {
    placeholderVeil,       // white at 0.5
    failedPlaceholderVeil, // white at 0.7
    placeholder,           // AppColors.placeholder (nothing lies under it)
    darkGrey,              // the label over a placeholder veil
    placeholderText,       // AppColors.placeholderText
};

// The light ground and dark squares (checkerboardDarkSquares) within `rect`, anchored at `anchor`.
struct Checkerboard {
    RectF rect;
    PointF anchor;
};
// An image drawn untiled into `target`, clipped to `clip`.
struct Image {
    SharedPreviewImage image;
    RectF target;
    RectF clip;
    CompareGeometry::Interpolation interpolation = CompareGeometry::Interpolation::high;
    bool operator==(const Image&) const = default;
};
struct Fill {
    RectF rect;
    RectF clip;
    Colour colour = Colour::placeholder;
};
struct Label {
    std::string text;
    RectF rect; // wrapping, 11 points
    Colour colour = Colour::darkGrey;
};
// Canvas grey over `rect`, then the veil picture drawn into `imageFrame` at 0.55, all composited
// at `alpha`.
struct Veil {
    RectF rect;
    RectF imageFrame;
    SharedPreviewImage veilImage;
    double alpha = 1;
};
// A 1-point line around `frame` outset by 0.5.
struct Frame {
    RectF frame;
};
// The divider line at x (a half point) from the frame's top to its bottom, and the knob centred
// at (x, knobY).
struct Divider {
    double x = 0;
    double top = 0;
    double bottom = 0;
    double knobY = 0;
};

using Step = std::variant<Checkerboard, Image, Fill, Label, Veil, Frame, Divider>;

// The steps for the dirty rectangle at `now`; queues what is missing (unless the run is
// cancelled) and asks for a progress refresh, as the draw pass does. Empty without an engine.
std::vector<Step> build(CompareModel& model, const RectF& dirty, double now);

} // namespace CompareDrawPlan

} // namespace pelorin::preview
