// The draw pass as a plan: sides, placeholders and their colours, the checkerboard, veil, fade,
// frame and divider; and the overlay texts and frames that go with it.
#include "PreviewTestSupport.h"
#include "preview/CompareOverlays.h"

#include <gtest/gtest.h>

namespace pelorin::preview {
namespace {

using engine::ResampleMethod;
using namespace CompareDrawPlan;
using test::ModelHarness;

template <class T> std::vector<T> stepsOf(const std::vector<Step>& steps) {
    std::vector<T> out;
    for (const auto& s : steps)
        if (auto* t = std::get_if<T>(&s)) out.push_back(*t);
    return out;
}

TEST(CompareDrawPlanTest, CompareOffShowsTheResultAloneWithoutDivider) {
    ModelHarness h;
    h.model->setZoom(CompareZoom::percent(100));
    h.model->setEngine(test::flatEngine(250, 175));
    h.draw();
    h.settle();
    h.model->setCompare(false);
    const auto steps = h.draw();
    EXPECT_TRUE(stepsOf<Divider>(steps).empty());
    EXPECT_TRUE(stepsOf<Checkerboard>(steps).empty()); // opaque source
    const auto images = stepsOf<Image>(steps);
    ASSERT_EQ(images.size(), 4u); // the four tiles, no source on the left
    for (const auto& image : images) {
        EXPECT_EQ(image.interpolation, CompareGeometry::Interpolation::none);
        EXPECT_NE(image.image, h.model->displayImage());
    }
    EXPECT_EQ(stepsOf<Frame>(steps).size(), 1u);

    h.model->setCompare(true);
    const auto split = h.draw();
    ASSERT_EQ(stepsOf<Divider>(split).size(), 1u);
    const Divider d = stepsOf<Divider>(split)[0];
    EXPECT_DOUBLE_EQ(d.x, 500.5);
    EXPECT_DOUBLE_EQ(d.knobY, 350);
    // The source on the left, then the tiles that touch the right side.
    const auto sides = stepsOf<Image>(split);
    ASSERT_EQ(sides.size(), 5u);
    EXPECT_EQ(sides[0].image, h.model->displayImage());
    EXPECT_EQ(sides[0].clip, (RectF{0, 0, 500.5, 700}));
}

TEST(CompareDrawPlanTest, AIComparesExactTilesLeftWithAITilesRight) {
    ModelHarness h;
    h.model->setMethod(ResampleMethod::estimate); // 100 %, compare on
    h.model->setEngine(test::flatEngine(250, 175));
    std::vector<std::string> texts;
    for (const auto& label : stepsOf<Label>(h.draw())) texts.push_back(label.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Rendering Exact…", "Rendering Exact…", "Rendering Enhance (AI)…",
                                               "Rendering Enhance (AI)…", "Rendering Enhance (AI)…",
                                               "Rendering Enhance (AI)…"}));
    h.settle();
    const auto images = stepsOf<Image>(h.draw());
    ASSERT_EQ(images.size(), 6u);
    auto key = [](TileSlot slot, ResampleMethod m) { return TileGrid::tileKey(slot, 1000, 700, m, true, 0.5); };
    EXPECT_EQ(images[0].image, h.model->cache().object(key({0, 0, 512, 512}, ResampleMethod::exact)));
    EXPECT_EQ(images[1].image, h.model->cache().object(key({0, 512, 512, 188}, ResampleMethod::exact)));
    EXPECT_EQ(images[2].image, h.model->cache().object(key({0, 0, 512, 512}, ResampleMethod::estimate)));
    EXPECT_EQ(images[3].image, h.model->cache().object(key({512, 0, 488, 512}, ResampleMethod::estimate)));
    for (int i = 0; i < 2; ++i) EXPECT_LE(images[i].clip.maxX(), 500.5);
    for (int i = 2; i < 6; ++i) EXPECT_GE(images[i].clip.minX(), 500.5);
}

TEST(CompareDrawPlanTest, PlaceholderColoursDependOnWhatLiesUnder) {
    ModelHarness h;
    h.held.failDisplay(true);
    h.model->setZoom(CompareZoom::percent(100));
    h.model->setCompare(false);
    h.model->setEngine(test::flatEngine(250, 175, true));
    h.settle();
    ASSERT_EQ(h.model->displayImageState(), DisplayImageState::failed);
    h.held.hold(true);
    const auto steps = h.draw();
    // A transparent source lies on the checkerboard, anchored at the frame's origin.
    ASSERT_FALSE(stepsOf<Checkerboard>(steps).empty());
    EXPECT_EQ(stepsOf<Checkerboard>(steps)[0].anchor, (PointF{0, 0}));
    // Nothing under the missing tiles: the solid placeholder and its own text colour.
    for (const auto& fill : stepsOf<Fill>(steps)) EXPECT_EQ(fill.colour, Colour::placeholder);
    for (const auto& label : stepsOf<Label>(steps)) EXPECT_EQ(label.colour, Colour::placeholderText);
    EXPECT_EQ(stepsOf<Label>(steps)[0].rect, (RectF{8, 8, 496, 496}));
    h.held.hold(false);
    h.settle();

    // Earlier tiles under the new ones: the translucent veil and the dark label.
    h.held.hold(true);
    h.model->setKeepProfile(false);
    const auto replaced = h.draw();
    ASSERT_FALSE(stepsOf<Fill>(replaced).empty());
    for (const auto& fill : stepsOf<Fill>(replaced)) EXPECT_EQ(fill.colour, Colour::placeholderVeil);
    for (const auto& label : stepsOf<Label>(replaced)) EXPECT_EQ(label.colour, Colour::darkGrey);
    h.held.hold(false);
    h.settle();
}

// An output that cannot be exported is not rendered at all: every tile of the result, the Exact
// side at Fit included (where the display image otherwise stands for it), says why, no tile is
// asked of the renderer and no render runs; once refused no longer, the tiles are rendered.
TEST(CompareDrawPlanTest, ARefusedOutputIsNotRenderedAndEveryTileSaysWhy) {
    const std::string why = "20,800 × 19,600 is over the export limit.";
    for (const ResampleMethod method : {ResampleMethod::exact, ResampleMethod::estimate}) {
        for (const auto zoom : {CompareZoom::fit(), CompareZoom::percent(100)}) {
            SCOPED_TRACE(std::string(method.title()) + (zoom.isFit() ? " at Fit" : " at 100%"));
            ModelHarness h;
            h.model->setMethod(method);
            h.model->setZoom(zoom);
            h.model->setRefusal(why);
            h.model->setEngine(test::flatEngine(250, 175));
            h.draw();
            h.settle();
            const auto labels = stepsOf<Label>(h.draw());
            ASSERT_FALSE(labels.empty());
            // An AI comparison's Exact side says it too.
            for (const auto& label : labels) EXPECT_TRUE(label.text.ends_with(" unavailable: " + why)) << label.text;
            EXPECT_TRUE(h.held.calls().empty()) << "a tile of the refused output was rendered";
            EXPECT_NE(h.model->renderModel().phase, RenderProgressModel::Phase::rendering);

            h.model->setRefusal(std::nullopt);
            h.draw();
            h.settle();
            for (const auto& label : stepsOf<Label>(h.draw())) EXPECT_FALSE(label.text.ends_with(why)) << label.text;
            // At Fit the display image stands for Exact: no tiles.
            EXPECT_EQ(h.held.calls().empty(), method == ResampleMethod::exact && zoom.isFit());
        }
    }
}

TEST(CompareDrawPlanTest, CancelledRunShowsTheSourceWithoutDivider) {
    ModelHarness h;
    h.held.hold(true);
    h.model->setZoom(CompareZoom::percent(100));
    h.model->setEngine(test::flatEngine(250, 175));
    h.draw();
    h.held.waitForCalls(1);
    while (platform::drainMain() > 0) {}
    h.model->cancelRendering();
    const auto steps = h.draw();
    ASSERT_EQ(stepsOf<Image>(steps).size(), 1u);
    EXPECT_EQ(stepsOf<Image>(steps)[0].image, h.model->displayImage());
    EXPECT_EQ(stepsOf<Image>(steps)[0].target, h.model->imageFrame());
    EXPECT_TRUE(stepsOf<Divider>(steps).empty());
    h.held.hold(false);
    h.settle();
}

TEST(CompareDrawPlanTest, ReducedCopiesAreMadeOnceForTheirSize) {
    ModelHarness h;
    h.model->setEngine(test::flatEngine(250, 175));
    h.settle();
    const auto display = h.model->displayImage();
    ASSERT_TRUE(display);
    EXPECT_FALSE(h.model->reducedCopy(display, 100, 70));
    EXPECT_FALSE(h.model->reducedCopy(display, 100, 70)); // queued once
    h.settle();
    const auto copy = h.model->reducedCopy(display, 100, 70);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->width(), 100);
    EXPECT_FALSE(h.model->reducedCopy(display, 50, 35)); // a new size is made afresh
    h.settle();
    EXPECT_EQ(h.model->reducedCopy(display, 50, 35)->width(), 50);
}

TEST(CompareOverlaysTest, TextsAndFrames) {
    using namespace CompareOverlays;
    struct Scale {
        double value;
        const char* text;
    };
    const Scale scales[] = {{4.0, "4"}, {2.5, "2.5"}, {1.25, "1.25"}, {10.0, "10"}, {3.333, "3.33"}, {0.5, "0.5"}};
    for (const auto& s : scales) EXPECT_EQ(scaleLabel(s.value), s.text);
    EXPECT_EQ(rightPillSuffix(3.333, ResampleMethod::estimate), " · 3.33× · Enhance (AI)");

    EXPECT_EQ(captionText(CompareZoom::fit()),
              "Fitted view — switch to 100% for exact pixels · drag the divider to compare");
    EXPECT_EQ(captionText(CompareZoom::percent(100)), "Drag the divider to compare · 100% output pixels");
    EXPECT_EQ(captionText(CompareZoom::percent(50)),
              "Drag the divider to compare · 50% view — switch to 100% for exact pixels");
    EXPECT_EQ(keptScaleCaption(CompareZoom::percent(100), 4),
              "Preview stays at 4× — the size chosen can’t be exported · Drag the divider to compare · 100% output "
              "pixels");

    // An output over the export's pixel limit: why, its memory as the export counts it, and the
    // largest long edge of that photo under the limit; nothing within the limit.
    struct Refused {
        int sourceW, sourceH, outputW, outputH, bits;
        const char* format;
        std::optional<std::string> text;
    };
    const Refused refused[] = {
        {6000, 5000, 24000, 20000, 8, "jpeg",
         "24,000 × 20,000 is over the 400,000,000-pixel export limit (1.79 GB in memory). Choose a long edge of at "
         "most 21,908 px."},
        {5000, 6000, 20000, 24000, 8, "png",
         "20,000 × 24,000 is over the 400,000,000-pixel export limit (1.79 GB in memory). Choose a long edge of at "
         "most 21,908 px."},
        {6000, 4000, 24000, 16000, 16, "tiff",
         "24,000 × 16,000 is over the 200,000,000-pixel export limit (2.86 GB in memory). Choose a long edge of at "
         "most 17,320 px."},
        {25000, 20000, 50000, 40000, 8, "png",
         "50,000 × 40,000 is over the 400,000,000-pixel export limit (7.45 GB in memory). This photo is over the "
         "limit even at its own size."},
        {6000, 5000, 12000, 10000, 8, "png", std::nullopt},
        {20000, 20000, 20000, 20000, 8, "png", std::nullopt},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::to_string(r.outputW) + " × " + std::to_string(r.outputH));
        EXPECT_EQ(unexportableText(r.sourceW, r.sourceH, r.outputW, r.outputH, r.bits, r.format), r.text);
    }

    EXPECT_EQ(leftPillText(true, ResampleMethod::estimate, CompareZoom::percent(100)), "Original");
    EXPECT_EQ(leftPillText(false, ResampleMethod::estimate, CompareZoom::fit()), "Exact");
    EXPECT_EQ(leftPillText(false, ResampleMethod::clarity, CompareZoom::percent(200)), "Original · scaled up");
    EXPECT_EQ(leftPillText(false, ResampleMethod::exact, CompareZoom::fit()), "Original");

    const RectF visible{100.3, 50.2, 800, 600};
    EXPECT_EQ(leftPillFrame(visible, 60.5), (RectF{112, 62, 61, 23}));
    EXPECT_EQ(rightPillFrame(visible, 80), (RectF::fromEdges(808, 62, 889, 85)));
    EXPECT_EQ(veilNoteFrame(visible, 300), (RectF::fromEdges(350, 612, 651, 635)));

    // Without an engine nothing shows; while veiled the left pill shows even with compare off.
    EXPECT_EQ(visibility(false, true, true, true), (Visibility{false, false, false}));
    EXPECT_EQ(visibility(true, true, true, false), (Visibility{true, false, true}));
    EXPECT_EQ(visibility(true, true, false, false), (Visibility{true, false, false})); // cancelled
    EXPECT_EQ(visibility(true, false, false, false), (Visibility{false, true, false}));
    EXPECT_EQ(visibility(true, false, false, true), (Visibility{true, true, false}));
}

} // namespace
} // namespace pelorin::preview
