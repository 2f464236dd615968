/*
 * Checks the arithmetic that places a zoomed image in a view and turns pointer positions into
 * actions. Three units meet here: output pixels of the image, points of the view, and device
 * pixels, with the backing value giving device pixels per point. A CompareZoom is either Fit or a
 * percentage, and together with the backing it decides how many points an output pixel takes. The
 * frame, tile and divider functions work in points but must land on device pixels, and the
 * interaction functions take such a frame and a divider position. The tests pass literal values to
 * free functions, so they share no state and can run in any order.
 */
#include "preview/CompareGeometry.h"
#include "preview/CompareInteraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelorin::preview {
namespace {

using namespace CompareGeometry;

TEST(CompareGeometryTest, ImageFrameAtFitAndPercent) {
    struct Case {
        const char* name;
        RectF bounds;
        int W, H;
        CompareZoom zoom;
        double backing;
        RectF frame;
    };
    // In the first case an inset of 24 points on each side leaves 1000 × 800 points, but 1000
    // output pixels at backing 2 may take only 500 points, so the frame is 500 × 400 and starts at
    // (1048 - 500) / 2 = 274. Limited by height, the room is 800 × 400 and the smaller ratio, 400
    // / 800, wins. An image larger than the view starts at 0, not at a negative centred origin. At
    // backing 1.5 the x origin is 250.5 points, or 375.75 device pixels, which floors to 375 and
    // gives 250 points.
    const Case cases[] = {
        // Fit never shows an output pixel larger than one device pixel.
        {"fit backing 2", {0, 0, 1048, 848}, 1000, 800, CompareZoom::fit(), 2, {274, 224, 500, 400}},
        {"fit backing 1 large view", {0, 0, 1048, 848}, 1000, 800, CompareZoom::fit(), 1, {24, 24, 1000, 800}},
        {"fit limited by height", {0, 0, 848, 448}, 1000, 800, CompareZoom::fit(), 1, {174, 24, 500, 400}},
        {"fit smaller than insets", {0, 0, 30, 30}, 1000, 800, CompareZoom::fit(), 1, {15, 15, 0, 0}},
        {"100 % backing 2", {0, 0, 3000, 1600}, 4000, 3000, CompareZoom::percent(100), 2, {500, 50, 2000, 1500}},
        {"100 % larger than view", {0, 0, 800, 600}, 4000, 3000, CompareZoom::percent(100), 1, {0, 0, 4000, 3000}},
        // Centred on whole device pixels at backing 1.5.
        {"75 % backing 1.5",
         {0, 0, 1001, 701},
         1000,
         700,
         CompareZoom::percent(75),
         1.5,
         {std::floor((1001 - 500.0) * 0.75) / 1.5, std::floor((701 - 350.0) * 0.75) / 1.5, 500, 350}},
        {"no output", {0, 0, 800, 600}, 0, 0, CompareZoom::fit(), 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RectF f = imageFrame(c.bounds, c.W, c.H, c.zoom, c.backing);
        EXPECT_DOUBLE_EQ(f.x, c.frame.x);
        EXPECT_DOUBLE_EQ(f.y, c.frame.y);
        EXPECT_DOUBLE_EQ(f.width, c.frame.width);
        EXPECT_DOUBLE_EQ(f.height, c.frame.height);
    }
}

TEST(CompareGeometryTest, DesiredSizeAndZoomFactor) {
    // percent(100) at backing 2: 0.5 points per output pixel, the view at least 2000 wide.
    EXPECT_EQ(desiredSize(true, 4000, 3000, CompareZoom::percent(100), 2, {800, 600}), (SizeF{2000, 1500}));
    // Here the image needs only 200 × 150 points, so the viewport size wins. The larger value is
    // taken for each axis by itself: below, 100 × 5000 at 0.5 is 50 × 2500 and becomes 300 × 2500.
    EXPECT_EQ(desiredSize(true, 400, 300, CompareZoom::percent(100), 2, {800, 600}), (SizeF{800, 600}));
    EXPECT_EQ(desiredSize(true, 4000, 3000, CompareZoom::fit(), 2, {800, 600}), (SizeF{800, 600}));
    EXPECT_EQ(desiredSize(false, 0, 0, CompareZoom::percent(200), 1, {800, 600}), (SizeF{800, 600}));
    EXPECT_EQ(percentDocumentSize({100, 5000}, 0.5, {300, 300}), (SizeF{300, 2500}));

    // With no output the factor is 1. A percentage is used directly, whatever the backing or the
    // frame width. At Fit it is device pixels per output pixel: 500 points × 2 / 1000 = 1, and
    // 1000 × 1 / 4000 = 0.25.
    EXPECT_DOUBLE_EQ(zoomFactor(false, 0, CompareZoom::fit(), 2, 0), 1.0);
    EXPECT_DOUBLE_EQ(zoomFactor(true, 4000, CompareZoom::percent(150), 2, 0), 1.5);
    EXPECT_DOUBLE_EQ(zoomFactor(true, 1000, CompareZoom::fit(), 2, 500), 1.0);
    EXPECT_DOUBLE_EQ(zoomFactor(true, 4000, CompareZoom::fit(), 1, 1000), 0.25);
    EXPECT_DOUBLE_EQ(pointFactor(100, 2), 0.5);
}

TEST(CompareGeometryTest, ZoomStepsAlongTheLadder) {
    struct Case {
        CompareZoom current;
        int fitPercent;
        bool up;
        int expected;
    };
    // The fit percentage matters only when the current zoom is Fit, so the percent cases pass 0. A
    // value between rungs goes to the nearest rung in the chosen direction: 110 goes up to 125 and
    // down to 100. The ends clamp at 50 and 200, so zooming out from a Fit of 37 still gives 50,
    // and zooming in from a Fit of 300 gives 200.
    const Case cases[] = {
        {CompareZoom::fit(), 37, true, 50},        {CompareZoom::fit(), 37, false, 50},
        {CompareZoom::percent(200), 0, true, 200}, {CompareZoom::percent(100), 0, false, 90},
        {CompareZoom::percent(110), 0, true, 125}, {CompareZoom::percent(110), 0, false, 100},
        {CompareZoom::percent(50), 0, false, 50},  {CompareZoom::fit(), 300, true, 200},
        {CompareZoom::percent(125), 0, true, 150},
    };
    for (const auto& c : cases) {
        const CompareZoom z = zoomStep(c.current, c.fitPercent, c.up);
        EXPECT_FALSE(z.isFit());
        EXPECT_EQ(z.percentValue(), c.expected) << c.current.percentValue() << (c.up ? " up" : " down");
    }
    EXPECT_EQ(CompareZoom::fit(), CompareZoom::fit());
    EXPECT_NE(CompareZoom::percent(100), CompareZoom::fit());
    // Enlarged or 1:1 pixels stay sharp without smoothing. Only the reducing percentage and Fit
    // ask for high quality.
    EXPECT_EQ(interpolation(CompareZoom::percent(100)), Interpolation::none);
    EXPECT_EQ(interpolation(CompareZoom::percent(200)), Interpolation::none);
    EXPECT_EQ(interpolation(CompareZoom::percent(90)), Interpolation::high);
    EXPECT_EQ(interpolation(CompareZoom::fit()), Interpolation::high);
}

TEST(CompareGeometryTest, TileRectanglesMeetOnDevicePixels) {
    // At backing 1.5 two neighbouring tiles of 341.33 points share their edge or overlap by at most
    // one device pixel: never a gap.
    for (double backing : {1.0, 1.5, 2.0, 0.5}) {
        // The added 0.001 and the origin of 7.3 keep tile edges off the pixel grid, so the 50
        // steps meet many different fractions of a pixel.
        const double pf = 1.0 / 3.0 + 0.001;
        for (int i = 0; i < 50; ++i) {
            const RectF a = pixelAlignedTileRect({7.3 + pf * 512 * i, 3.1, pf * 512, pf * 512}, backing);
            const RectF b = pixelAlignedTileRect({7.3 + pf * 512 * (i + 1), 3.1, pf * 512, pf * 512}, backing);
            EXPECT_GE(a.maxX(), b.minX());
            // Below a backing of 1 the grid does not get coarser: at 0.5 the edges must still lie
            // on whole points.
            const double s = std::max(backing, 1.0);
            EXPECT_LE((a.maxX() - b.minX()) * s, 1.0 + 1e-9);
            EXPECT_DOUBLE_EQ(a.minX() * s, std::round(a.minX() * s));
        }
    }
}

TEST(CompareGeometryTest, EdgesOnDevicePixelsStayPut) {
    // At backing 1.5 and 100 %, the tile at output x 512 starts at 341.333… points, that is at
    // device pixel 511.999… in floating point: it must stay at 512, not move to 511 and stretch.
    const double pf = (1600 / 1.5) / 1600;
    for (int k = 1; k < 40; ++k) {
        const RectF t = pixelAlignedTileRect({512 * pf * k, 512 * pf * k, 512 * pf, 512 * pf}, 1.5);
        // Rounding here removes the error left by going through points at backing 1.5, so whole
        // device pixels are compared. A plain floor of 511.999… would give 511, and with the far
        // edge at 1024 the tile would be 513 wide.
        EXPECT_DOUBLE_EQ(std::round(t.minX() * 1.5), 512.0 * k) << k;
        EXPECT_DOUBLE_EQ(std::round(t.width * 1.5), 512.0) << k;
        EXPECT_DOUBLE_EQ(std::round(t.height * 1.5), 512.0) << k;
    }
}

TEST(CompareGeometryTest, DividerKnobAndCheckerboard) {
    // The x is floored to a whole point and then moved by a half: 0.02 × 1000 = 20 becomes 20.5.
    // The y is floored only: 20 + 51 / 2 = 45.5 becomes 45.
    EXPECT_EQ(dividerHandlePoint(0.5, {10, 20, 101, 51}), (PointF{60.5, 45}));
    EXPECT_EQ(dividerHandlePoint(0.02, {0, 0, 1000, 500}), (PointF{20.5, 250}));

    // The square at the anchor is light; the pattern follows the anchor, not the rectangle.
    const auto squares = checkerboardDarkSquares({0, 0, 16, 16}, {0, 0}, 8);
    ASSERT_EQ(squares.size(), 2u);
    EXPECT_EQ(squares[0], (RectF{8, 0, 8, 8}));
    EXPECT_EQ(squares[1], (RectF{0, 8, 8, 8}));
    const auto shifted = checkerboardDarkSquares({4, 4, 4, 4}, {0, 0}, 8);
    EXPECT_TRUE(shifted.empty()); // only the light square at the anchor is touched
    // The square left of the anchor is column -1, row 0, and must be dark like column 1. In C++ -1
    // % 2 is -1, so an odd test written as "== 1" would miss it.
    const auto negative = checkerboardDarkSquares({-8, 0, 8, 8}, {0, 0}, 8);
    ASSERT_EQ(negative.size(), 1u);
    EXPECT_EQ(negative[0], (RectF{-8, 0, 8, 8}));
    // An empty rectangle, a square size of zero and an infinite width must all give an empty list.
    // The last two have no finite number of squares to count through.
    EXPECT_TRUE(checkerboardDarkSquares({}, {0, 0}, 8).empty());
    EXPECT_TRUE(checkerboardDarkSquares({0, 0, 10, 10}, {0, 0}, 0).empty());
    EXPECT_TRUE(checkerboardDarkSquares({0, 0, std::numeric_limits<double>::infinity(), 10}, {0, 0}, 8).empty());
}

TEST(CompareInteractionTest, PressesGrabPanOrNothing) {
    using CompareInteraction::Press;
    const RectF F{100, 100, 800, 600};
    const double x = 500.5;
    struct Case {
        const char* name;
        PointF p;
        bool compare;
        bool pannable;
        Press expected;
    };
    // The reach of the divider is 14 points to either side and includes its end: 514.5 - 500.5 =
    // 14 grabs, 500.5 - 485.5 = 15 does not. The reach also goes a little beyond the frame, whose
    // top is at y = 100: a press at 90 grabs, one at 60 does nothing. Panning has no such margin
    // and needs a point inside the frame.
    const Case cases[] = {
        {"10 points left of the line grabs", {490.5, 300}, true, true, Press::grabDivider},
        {"14 points grabs", {514.5, 300}, true, true, Press::grabDivider},
        {"15 points pans", {485.5, 300}, true, true, Press::pan},
        {"15 points without panning does nothing", {485.5, 300}, true, false, Press::none},
        {"near the line but far outside the frame", {500, 60}, true, true, Press::none},
        {"near the line just outside the frame grabs", {500, 90}, true, true, Press::grabDivider},
        {"compare off pans", {500, 300}, false, true, Press::pan},
        {"outside the frame never pans", {50, 300}, false, true, Press::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareInteraction::press(c.p, true, c.compare, x, F, c.pannable), c.expected) << c.name;
    }
    // A false second argument overrules everything else, even a press right at the line.
    EXPECT_EQ(CompareInteraction::press({500, 300}, false, true, x, F, true), Press::none);
}

TEST(CompareInteractionTest, PanningHoverAndCursors) {
    const RectF F{0, 0, 2000, 1500};
    EXPECT_FALSE(CompareInteraction::pannable(CompareZoom::fit(), true, F, {800, 600}));
    EXPECT_TRUE(CompareInteraction::pannable(CompareZoom::percent(200), true, F, {800, 600}));
    EXPECT_FALSE(CompareInteraction::pannable(CompareZoom::percent(200), false, F, {800, 600}));
    // Overhang of up to half a point does not count as something to pan, so rounding in the frame
    // size cannot turn panning on: 800.4 and 600.5 are refused, 800.6 is enough.
    EXPECT_FALSE(CompareInteraction::pannable(CompareZoom::percent(100), true, {0, 0, 800.4, 600.5}, {800, 600}));
    EXPECT_TRUE(CompareInteraction::pannable(CompareZoom::percent(100), true, {0, 0, 800.6, 600}, {800, 600}));

    // The image follows the pointer: dragging right by 30 and down by 10 scrolls left and up.
    EXPECT_EQ(CompareInteraction::panTarget({500, 400}, {100, 100}, {130, 110}), (PointF{470, 390}));
    // Halves round away from zero: 10.25 × 2 = 20.5 goes to 21 and gives 10.5, and -0.5 at backing
    // 1 goes to -1.
    EXPECT_EQ(CompareInteraction::snapToDevicePixels({10.3, 10.25}, 2), (PointF{10.5, 10.5}));
    EXPECT_EQ(CompareInteraction::snapToDevicePixels({10.3, -0.5}, 1), (PointF{10, -1}));

    // This is the one combination that follows the pointer. Each call below changes a single
    // input, the last one moving the point outside the frame, and each must stop the following.
    EXPECT_TRUE(CompareInteraction::followsCursor({10, 10}, true, true, false, false, F));
    EXPECT_FALSE(CompareInteraction::followsCursor({10, 10}, true, false, false, false, F));
    EXPECT_FALSE(CompareInteraction::followsCursor({10, 10}, true, true, true, false, F));
    EXPECT_FALSE(CompareInteraction::followsCursor({10, 10}, true, true, false, true, F));
    EXPECT_FALSE(CompareInteraction::followsCursor({-1, 10}, true, true, false, false, F));

    using C = CompareInteraction::CursorRect::Cursor;
    // The resize strip reaches 8 points to each side of the divider, from 992.5 to 1008.5, which
    // is narrower than the 14 points at which a press grabs. The hand areas are cut to end where
    // the strip begins, so the rectangles do not overlap: 992.5 + 16 + 991.5 = 2000. The order in
    // the list is checked too.
    const auto rects = CompareInteraction::cursorRects(true, true, true, 1000.5, F);
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0], (CompareInteraction::CursorRect{{0, 0, 992.5, 1500}, C::openHand}));
    EXPECT_EQ(rects[1], (CompareInteraction::CursorRect{{1008.5, 0, 991.5, 1500}, C::openHand}));
    EXPECT_EQ(rects[2], (CompareInteraction::CursorRect{{992.5, 0, 16, 1500}, C::resizeLeftRight}));
    EXPECT_EQ(CompareInteraction::cursorRects(true, false, false, 10, F).size(), 0u);
    // With only one of the two later flags set, a single rectangle is left. A false first argument
    // gives none, whatever the others say.
    EXPECT_EQ(CompareInteraction::cursorRects(true, true, false, 10, F).size(), 1u);
    EXPECT_TRUE(CompareInteraction::cursorRects(false, true, true, 10, F).empty());
}

} // namespace
} // namespace pelorin::preview
