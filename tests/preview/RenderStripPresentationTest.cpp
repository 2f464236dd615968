/*
 * Checks the two halves of the strip's presentation without any widget. The content function turns
 * a progress model, a fixed context, a time and the reduce-motion flag into texts and visibility
 * flags. The layout function turns a width and measured text widths into frames, and fill gives
 * the coloured part of the track.
 */
#include "preview/RenderStripPresentation.h"

#include <gtest/gtest.h>

namespace pelorin::preview {
namespace {

using namespace RenderStripPresentation;
using Kind = RenderProgressModel::StripState::Kind;

// The final true puts the word "preview" into the running title; the finished title does without
// it.
const RenderStripContext context{"Enhance (AI)", "4×", 4000, 3000, 16000, 12000, true};

TEST(RenderStripPresentationTest, ContentPerState) {
    RenderProgressModel m;
    EXPECT_FALSE(content(m, context, 0, false).visible);

    // The gate is 0 with true, so the strip shows at once. The total grows from 50 to 100 between
    // the updates while the fraction stays at 0.42.
    m.begin(0, true);
    m.update(21, 50, 1);
    m.update(42, 100, 2);
    Content rendering = content(m, context, 2, false);
    EXPECT_EQ(rendering.state.kind, Kind::rendering);
    EXPECT_TRUE(rendering.visible && rendering.spinnerVisible && !rendering.checkVisible);
    EXPECT_EQ(rendering.title, "Rendering Enhance (AI) preview · 4×");
    EXPECT_EQ(rendering.detail, "4000 × 3000 → 16000 × 12000");
    // Just the percent is compared, since the rest of the line depends on the time estimate.
    EXPECT_EQ(rendering.progress.substr(0, 4), "42 %");
    EXPECT_EQ(rendering.buttonTitle, "Cancel");
    EXPECT_TRUE(rendering.escapeKey);
    EXPECT_EQ(rendering.accessibilityLabel, "Rendering, 42 percent");
    EXPECT_EQ(rendering.step, 4);
    EXPECT_TRUE(rendering.animating);

    // The cancel goes to a copy, so the original can still finish further down.
    RenderProgressModel cancelled = m;
    cancelled.cancel(3);
    Content c = content(cancelled, context, 3, false);
    EXPECT_EQ(c.title, "Rendering cancelled");
    EXPECT_EQ(c.buttonTitle, "Render");
    EXPECT_FALSE(c.escapeKey); // Escape cancels only while rendering
    EXPECT_FALSE(c.progressVisible);
    EXPECT_FALSE(c.animating);

    // The duration of 5.25 s is exact in binary and lies halfway between two tenths; it prints as
    // 5.2, the even digit. The fade runs from 7.25 to 7.55 s, so 7.4 s gives alpha 0.5, and with
    // reduced motion the strip is gone at 7.25 s.
    m.finish(5.25);
    Content done = content(m, context, 6, false);
    EXPECT_EQ(done.title, "Enhance (AI) ready · 4×");
    EXPECT_EQ(done.detail, "16000 × 12000 · rendered in 5.2 s");
    EXPECT_TRUE(done.checkVisible && !done.buttonVisible && !done.spinnerVisible);
    EXPECT_EQ(done.accessibilityLabel, done.title);
    EXPECT_DOUBLE_EQ(done.alpha, 1);
    EXPECT_NEAR(content(m, context, 7.4, false).alpha, 0.5, 1e-9);
    EXPECT_FALSE(content(m, context, 7.6, false).visible);
    EXPECT_FALSE(content(m, context, 7.25, true).visible);
}

TEST(RenderStripPresentationTest, LayoutAtWidth600AndNarrow) {
    // Margins are 16, and text frames get 4 points more than measured. From the right: the button
    // ends at 584, and the progress label ends 12 before it at 508. From the left: the title
    // starts at 40 and ends at 244, and the detail starts 10 later and must stop 12 before the
    // progress label, at 372.
    Measured m{.buttonFitting = 50, .progress = 120, .title = 200, .detail = 150};
    Frames f = layout(600, m);
    EXPECT_EQ(f.track, (RectF{16, 40, 568, 6}));
    EXPECT_EQ(f.button, (RectF{520, 11, 64, 22}));
    EXPECT_EQ(f.progress, (RectF{384, 14, 124, 16}));
    EXPECT_EQ(f.spinner, (RectF{16, 14, 16, 16}));
    EXPECT_EQ(f.title, (RectF{40, 13, 204, 18}));
    EXPECT_EQ(f.detail, (RectF{254, 14, 118, 16}));
    EXPECT_TRUE(f.detailHidden); // 118 points are left for a 154-point detail

    // Wider: the detail fits.
    f = layout(800, m);
    // With 200 points more, the detail has 318 points of room for its 154.
    EXPECT_FALSE(f.detailHidden);
    EXPECT_EQ(f.detail.width, 154);

    // Narrow: the title shrinks to what is left of the progress label and the button.
    f = layout(300, m);
    // At 300 the progress label starts at 84, which leaves 84 − 40 = 44 points for the title.
    EXPECT_EQ(f.title.width, std::max(f.progress.minX() - 40, 0.0));
    // Both margins together exceed a width of 10, so the track is held at 0 instead of going
    // negative.
    EXPECT_EQ(layout(10, m).track.width, 0);

    m.buttonVisible = false;
    m.progressVisible = false;
    f = layout(600, m);
    EXPECT_EQ(f.progress.width, 0);
    // Without button and label, the empty progress frame sits at the right margin, 600 − 16, with
    // no gap kept for the button.
    EXPECT_EQ(f.progress.minX(), 584);

    // The fill is relative to the track, hence the origin at 0, and fractions above 1 count as 1.
    EXPECT_EQ(fill({16, 40, 568, 6}, 0.5), (RectF{0, 0, 284, 6}));
    EXPECT_EQ(fill({16, 40, 568, 6}, 3), (RectF{0, 0, 568, 6}));
}

} // namespace
} // namespace pelorin::preview
