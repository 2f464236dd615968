/*
 * Checks how an export image is fitted to a canvas: padded to an exact size, cut to a confirmed
 * rectangle, or framed around a subject. The placement tests cover the pure arithmetic and the
 * fill tests the colour parsing. The apply tests then run both on small images and read back
 * pixels, padding and crop. Crop and subject-aware canvases also need a confirmation whose preview
 * context equals the current one, so those tests build a context first and pass it on both sides.
 * Failures are compared as CanvasError values, often with the text the user sees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "subject/CanvasComposer.h"
#include "subject/SubjectTestSupport.h"

namespace pelorin::subject {
namespace {

using test::pattern;
using test::solid;

// CanvasComposer::apply takes a shared pointer and may return the same one, which lets tests check
// by pointer that no copy was made.
std::shared_ptr<const engine::PixelImage> share(engine::PixelImage img) {
    return std::make_shared<const engine::PixelImage>(std::move(img));
}

// Builds an exact canvas that is filled with white unless the test passes another fill.
Canvas exact(int w, int h, std::optional<Fill> fill = Fill{"colour", "#FFFFFF"}) {
    return Canvas{"exact", w, h, std::move(fill), std::nullopt};
}

// The path, format and default size are fixed, so two contexts made here for the same canvas
// match. A test that uses another image size has to pass it, or its context describes the wrong
// output.
CanvasPreviewContext contextFor(const std::optional<Canvas>& canvas, int w = 100, int h = 80) {
    return CanvasPreviewContext::current("/photos/a.png#abc", w, h, canvas, "png");
}

// Padding is listed as left, top, right, bottom. Going from 1000 to 1005 leaves 5 pixels: 5 / 2
// gives 2 on the left, and the remaining 3 go right.
TEST(CanvasComposerPlacement, ExactPaddingPutsTheOddPixelRightAndBottom) {
    struct Case {
        int rw, rh, cw, ch;
        ExactPlacement expected;
    } cases[] = {
        {1000, 800, 1005, 800, {2, 0, 3, 0}},
        {997, 800, 1000, 800, {1, 0, 2, 0}},
        {1000, 800, 1000, 800, {0, 0, 0, 0}},
        {10, 10, 13, 16, {1, 3, 2, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanvasComposer::resolveExactPlacement(c.rw, c.rh, c.cw, c.ch), c.expected) << c.cw << "x" << c.ch;
    }
}

TEST(CanvasComposerPlacement, ExactCanvasSmallerThanImageIsTooLarge) {
    try {
        // One pixel too few on one axis is enough to refuse; the height fits exactly. An exact
        // canvas never cuts the image.
        CanvasComposer::resolveExactPlacement(1000, 800, 999, 800);
        FAIL();
    } catch (const CanvasError& e) {
        EXPECT_EQ(e, CanvasError::tooLarge(1000, 800, 999, 800));
        EXPECT_STREQ(e.what(), "CANVAS-TOO-LARGE \u2014 the resampled image (1000\u00D7800) doesn\u2019t fit inside "
                               "the exact canvas (999\u00D7800).");
        EXPECT_EQ(e.recoverySuggestion(),
                  "Choose a larger exact canvas, or switch to Crop, or shrink the target size.");
    }
}

// Along one axis r is the image length, c the canvas length and s the subject's centre; the result
// is start, length, padding before and padding after. A longer image is cut from s - c / 2, kept
// within 0 and r - c: 900 - 400 is 500, limited to 200. A shorter one gets c / 2 - s before it and
// the rest after. Halves round up, so an odd pixel goes before a centred subject, the opposite of
// exact padding.
TEST(CanvasComposerPlacement, AxisPlacementCropsAroundOrPadsTowardsTheCentre) {
    struct Case {
        int r, c;
        double s;
        AxisPlacement expected;
    } cases[] = {
        {1000, 800, 900, {200, 800, 0, 0}}, // origin 500 limited to r − c
        {1000, 800, 10, {0, 800, 0, 0}},    // negative origin limited to 0
        {1000, 800, 500, {100, 800, 0, 0}}, {600, 800, 300, {0, 600, 100, 100}},
        {100, 101, 50, {0, 100, 1, 0}},  // round(0.5) = 1
        {100, 103, 50, {0, 100, 2, 1}},  // round(1.5) = 2
        {100, 200, 0, {0, 100, 100, 0}}, // subject at the left edge: all padding before
        {100, 200, 100, {0, 100, 0, 100}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanvasComposer::axisPlacement(c.r, c.c, c.s), c.expected) << c.r << "/" << c.c << "/" << c.s;
    }
}

// The axes are worked out separately, so one can crop while the other pads. Across, 900 - 400 is
// limited to 200; down, 600 rows in 800 with the centre at 300 leave 100 above and below.
TEST(CanvasComposerPlacement, SubjectAwareExampleAndMissingCentre) {
    EXPECT_EQ(CanvasComposer::suggestSubjectAwarePlacement(1000, 600, 800, 800, 900, 300),
              (SubjectAwarePlacement{200, 0, 800, 600, 0, 100, 0, 100}));
    // A missing coordinate is the image centre on that axis (101 / 2 = 50.5).
    EXPECT_EQ(CanvasComposer::suggestSubjectAwarePlacement(101, 50, 51, 50, std::nullopt, std::nullopt),
              (SubjectAwarePlacement{25, 0, 51, 50, 0, 0, 0, 0}));
}

// The accepted range is 0 to r with both ends included, as the cases at 0 and 100 above show. NaN
// compares false with everything, so a plain "below 0 or above r" test would let it through, and
// converting it or 1e300 to int is undefined.
TEST(CanvasComposerPlacement, CentresThatAreNotFiniteOrOutsideAreRefused) {
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(), -1, 1001, 1e300};
    for (double s : bad) {
        EXPECT_THROW(CanvasComposer::axisPlacement(1000, 800, s), CanvasError) << s;
    }
}

TEST(CanvasComposerPlacement, CropRectValidation) {
    // 10 + 90 is 100 and 20 + 60 is 80, so a rectangle may end exactly on the image's edge. One
    // step to the right, 11 + 90, is already outside.
    EXPECT_NO_THROW(CanvasComposer::validateCropRect({10, 20, 90, 60}, 100, 80, 90, 60)); // touches both edges
    EXPECT_THROW(CanvasComposer::validateCropRect({11, 20, 90, 60}, 100, 80, std::nullopt, std::nullopt), CanvasError);
    try {
        // The rectangle lies inside the image, but is 90 wide for a canvas of 80. It is refused,
        // not scaled to fit.
        CanvasComposer::validateCropRect({10, 20, 90, 60}, 100, 80, 80, 60);
        FAIL();
    } catch (const CanvasError& e) {
        EXPECT_EQ(e.kind(), CanvasError::Kind::cropSizeMismatch);
        EXPECT_STREQ(e.what(), "The crop (90\u00D760) doesn\u2019t match the canvas size (80\u00D760).");
    }
    try {
        CanvasComposer::validateCropRect({-1, 0, 5, 5}, 100, 80, std::nullopt, std::nullopt);
        FAIL();
    } catch (const CanvasError& e) {
        EXPECT_STREQ(e.what(),
                     "The crop (5\u00D75 at -1,0) is outside the resampled image\u2019s bounds (100\u00D780).");
        EXPECT_FALSE(e.recoverySuggestion());
    }
    // Sums beyond the int range are outside, never wrapped.
    EXPECT_THROW(CanvasComposer::validateCropRect({2147483600, 0, 100, 1}, 100, 80, std::nullopt, std::nullopt),
                 CanvasError);
}

// White stands in wherever no colour is given, including a "colour" fill without a value. A given
// colour needs exactly six hex digits in either case, after at most one "#". Anything else throws
// and doesn't fall back to white.
TEST(CanvasComposerFill, FillColourParsing) {
    using C = CanvasComposer::FillColour;
    EXPECT_EQ(CanvasComposer::resolveFillColourSRGB(std::nullopt), (C{1, 1, 1}));
    EXPECT_EQ(CanvasComposer::resolveFillColourSRGB(Fill{"transparent", std::nullopt}), (C{1, 1, 1}));
    EXPECT_EQ(CanvasComposer::resolveFillColourSRGB(Fill{"colour", std::nullopt}), (C{1, 1, 1}));
    EXPECT_EQ(CanvasComposer::resolveFillColourSRGB(Fill{"colour", "#00ff7f"}), (C{0, 1, 127 / 255.0}));
    EXPECT_EQ(CanvasComposer::resolveFillColourSRGB(Fill{"colour", "00FF7F"}), (C{0, 1, 127 / 255.0}));
    for (const char* bad : {"#0f7", "#00ff7g", "##00ff7f", "", "#00ff7f0"}) {
        EXPECT_THROW(CanvasComposer::resolveFillColourSRGB(Fill{"colour", bad}), CanvasError) << bad;
    }
}

TEST(CanvasComposerApply, NoCanvasReturnsTheImageUntouched) {
    auto image = share(pattern(4, 3));
    Applied a = CanvasComposer::apply(std::nullopt, image, std::nullopt, std::nullopt);
    // This compares pointers, so the very same image object must come back, not an equal copy.
    EXPECT_EQ(a.image, image);
    EXPECT_FALSE(a.canvas);
    EXPECT_FALSE(a.resolvedCropRect);
    EXPECT_FALSE(a.resolvedPad);
}

TEST(CanvasComposerApply, ExactOfSameSizeIsTheSameImageAndNeverReadsTheFill) {
    auto image = share(pattern(4, 3));
    // The colour can't be parsed, so reading it would throw. The padding is reported as four zeros
    // here, not left unset as it is without a canvas.
    Applied a = CanvasComposer::apply(exact(4, 3, Fill{"colour", "#zzzzzz"}), image, std::nullopt, std::nullopt);
    EXPECT_EQ(a.image, image);
    EXPECT_EQ(a.resolvedPad, (Padding{0, 0, 0, 0}));
    EXPECT_FALSE(a.resolvedCropRect);
}

TEST(CanvasComposerApply, ExactPaddingWithColourFill) {
    auto image = share(solid(2, 1, {10, 20, 30}));
    // Three spare columns split into 1 left and 2 right, and the one spare row goes below. The
    // image therefore covers columns 1 and 2 of row 0, and the other pixels show the fill.
    Applied a = CanvasComposer::apply(exact(5, 2, Fill{"colour", "#FF0080"}), image, std::nullopt, std::nullopt);
    ASSERT_EQ(a.image->width(), 5);
    ASSERT_EQ(a.image->height(), 2);
    EXPECT_EQ(a.image->channels(), 3);
    EXPECT_FALSE(a.image->hasAlpha());
    EXPECT_EQ(a.resolvedPad, (Padding{1, 0, 2, 1}));
    auto px = [&](int x, int y) {
        // The step of 3 relies on the channel count checked above.
        const std::uint8_t* p = a.image->row(y) + x * 3;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(px(0, 0), (std::vector<int>{255, 0, 128}));
    EXPECT_EQ(px(1, 0), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(px(2, 0), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(px(3, 0), (std::vector<int>{255, 0, 128}));
    EXPECT_EQ(px(1, 1), (std::vector<int>{255, 0, 128}));
}

TEST(CanvasComposerApply, TransparentSourceOverColourFillIsCompositedInLinearLight) {
    // Half-transparent black over white: linear 0.5 → sRGB 188, not the gamma-space 128.
    auto image = share(solid(1, 1, {0, 0, 0, 128}, true));
    Applied a = CanvasComposer::apply(exact(2, 1), image, std::nullopt, std::nullopt);
    const std::uint8_t* p = a.image->row(0); // left 0, right 1: the image sits at x = 0
    EXPECT_NEAR(p[0], 188, 1);
    // The colour fill covers everything behind the image, so the result is opaque and the alpha
    // channel is dropped.
    EXPECT_EQ(a.image->channels(), 3);
}

TEST(CanvasComposerApply, TransparentFillLeavesPaddingTransparentAndKeepsDepth) {
    auto image = share(solid(1, 1, {1000, 2000, 3000}, false, 16));
    // Two spare columns put the image in the middle. With four components a pixel, it takes
    // indices 4 to 7, and index 11 is the alpha of the right padding. The source has no alpha, so
    // its pixel becomes fully opaque at 65535.
    Applied a = CanvasComposer::apply(exact(3, 1, Fill{"transparent", std::nullopt}), image, std::nullopt,
                                      std::nullopt);
    ASSERT_EQ(a.image->channels(), 4);
    EXPECT_TRUE(a.image->hasAlpha());
    EXPECT_EQ(a.image->bitsPerComponent(), 16);
    const std::uint16_t* row = a.image->row16(0);
    EXPECT_EQ((std::vector<int>{row[0], row[1], row[2], row[3]}), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ((std::vector<int>{row[4], row[5], row[6], row[7]}), (std::vector<int>{1000, 2000, 3000, 65535}));
    EXPECT_EQ(row[11], 0);
}

TEST(CanvasComposerApply, HugeCanvasFailsInOrderInsteadOfAllocating) {
    auto image = share(solid(1, 1, {0, 0, 0}));
    try {
        // Each side fits in an int, but together they ask for 4 * 10^18 pixels. The failure must
        // arrive as a CanvasError with a readable message, not as a failed allocation.
        CanvasComposer::apply(exact(2000000000, 2000000000), image, std::nullopt, std::nullopt);
        FAIL();
    } catch (const CanvasError& e) {
        EXPECT_EQ(e.kind(), CanvasError::Kind::compositingFailed);
        EXPECT_STREQ(e.what(), "Pelorin couldn\u2019t compose the canvas for this export.");
    }
}

// These two modes can cut away part of the picture, so both go through the same checks. The
// confirmation stores the context the user saw, and apply compares it with the context of this
// export.
TEST(CanvasComposerApply, CropAndSubjectAwareNeedAMatchingConfirmation) {
    const Canvas crop{"crop", 10, 10, std::nullopt, CropRect{0, 0, 10, 10}};
    const Canvas framing{"subject_aware", 10, 10, Fill{"colour", "#000000"}, std::nullopt};
    auto image = share(pattern(100, 80));
    for (const Canvas& c : {crop, framing}) {
        const auto ctx = contextFor(c);
        const CanvasConfirmation ok{ctx, std::nullopt};
        EXPECT_THROW(CanvasComposer::apply(c, image, std::nullopt, ctx), CanvasError);
        try {
            // Having a confirmation isn't enough: without a current context there is nothing to
            // compare it with, so it counts as not previewed.
            CanvasComposer::apply(c, image, ok, std::nullopt);
            FAIL();
        } catch (const CanvasError& e) {
            EXPECT_EQ(e, CanvasError::cropNotPreviewed());
            EXPECT_EQ(e.recoverySuggestion(), "Open the crop preview, confirm the region, then export.");
        }

        // The first row changes both the image and the size, yet only the image is named, so that
        // reason comes first. The last row changes nothing but the file format, which is reported
        // as a change of canvas settings.
        struct Stale {
            CanvasPreviewContext current;
            std::string reason;
        } stale[] = {
            {CanvasPreviewContext::current("/photos/b.png#def", 4000, 3000, c, "png"), "a different image is open now"},
            {CanvasPreviewContext::current("/photos/a.png#abc", 4000, 3000, c, "png"),
             "the output size changed to 4000\u00D73000"},
            {CanvasPreviewContext::current("/photos/a.png#abc", 100, 80, c, "jpeg"), "the canvas settings changed"},
        };
        for (const auto& s : stale) {
            try {
                CanvasComposer::apply(c, image, ok, s.current);
                FAIL();
            } catch (const CanvasError& e) {
                EXPECT_EQ(e, CanvasError::previewOutOfDate(s.reason));
                EXPECT_EQ(std::string(e.what()), "The confirmed crop preview no longer matches this export \u2014 " +
                                                     s.reason +
                                                     ". Pelorin never exports a crop it hasn\u2019t shown you.");
            }
        }
    }
}

TEST(CanvasComposerApply, CropCutsTheConfirmedRectangle) {
    auto image = share(pattern(100, 80));
    const Canvas crop{"crop", 30, 20, std::nullopt, CropRect{70, 60, 30, 20}};
    const auto ctx = contextFor(crop);
    Applied a = CanvasComposer::apply(crop, image, CanvasConfirmation{ctx, std::nullopt}, ctx);
    ASSERT_EQ(a.image->width(), 30);
    ASSERT_EQ(a.image->height(), 20);
    EXPECT_EQ(a.resolvedCropRect, (CropRect{70, 60, 30, 20}));
    EXPECT_FALSE(a.resolvedPad);
    // In the pattern the first component follows the column and the second the row, so a pixel
    // tells where it came from. The crop starts at 70,60, and its last row is 60 + 19 = 79.
    EXPECT_EQ(a.image->row(0)[0], 70);
    EXPECT_EQ(a.image->row(0)[1], 60);
    EXPECT_EQ(a.image->row(19)[29 * 3 + 1], 79);

    Canvas missing = crop;
    missing.cropRect.reset();
    // The changed canvas gets a context of its own, so the confirmation matches and the error
    // comes from the rectangle, not from a stale preview. A missing rectangle is reported as an
    // empty one out of bounds.
    const auto ctx2 = contextFor(missing);
    try {
        CanvasComposer::apply(missing, image, CanvasConfirmation{ctx2, std::nullopt}, ctx2);
        FAIL();
    } catch (const CanvasError& e) {
        EXPECT_EQ(e, CanvasError::cropOutOfBounds(CropRect{0, 0, 0, 0}, 100, 80));
    }
    Canvas outside = crop;
    // 71 + 30 is 101, one column past the image.
    outside.cropRect = CropRect{71, 60, 30, 20};
    const auto ctx3 = contextFor(outside);
    EXPECT_THROW(CanvasComposer::apply(outside, image, CanvasConfirmation{ctx3, std::nullopt}, ctx3), CanvasError);
}

TEST(CanvasComposerApply, SubjectAwareCropsAroundTheConfirmedCentreAndPads) {
    auto image = share(pattern(100, 60));
    const Canvas framing{"subject_aware", 80, 80, Fill{"colour", "#000000"}, std::nullopt};
    const auto ctx = contextFor(framing, 100, 60);
    // Across, 90 - 40 is 50, limited to 100 - 80 = 20. Down, the 60 rows need 20 more, and a
    // centre at 30 splits them into 10 above and 10 below. Row 10 is therefore the first one that
    // shows the image.
    Applied a = CanvasComposer::apply(framing, image, CanvasConfirmation{ctx, Point{90, 30}}, ctx);
    EXPECT_EQ(a.resolvedCropRect, (CropRect{20, 0, 80, 60}));
    EXPECT_EQ(a.resolvedPad, (Padding{0, 10, 0, 10}));
    ASSERT_EQ(a.image->width(), 80);
    ASSERT_EQ(a.image->height(), 80);
    EXPECT_EQ(a.image->row(10)[0], 20); // the crop's first column
    EXPECT_EQ(a.image->row(0)[0], 0);   // black padding

    // Without a detected centre the image centre frames it.
    Applied centred = CanvasComposer::apply(framing, image, CanvasConfirmation{ctx, std::nullopt}, ctx);
    // The centre falls back to 50, and 50 - 40 gives a start of 10.
    EXPECT_EQ(centred.resolvedCropRect, (CropRect{10, 0, 80, 60}));

    // A stored centre that is not finite is refused, not converted.
    EXPECT_THROW(CanvasComposer::apply(framing, image, CanvasConfirmation{ctx, Point{std::nan(""), 3}}, ctx),
                 CanvasError);
}

TEST(CanvasComposerApply, UnknownModeIsNamed) {
    auto image = share(pattern(4, 4));
    try {
        // Mode names are case-sensitive, so "Crop" is not "crop". The unknown name is reported
        // even though no confirmation was passed.
        CanvasComposer::apply(Canvas{"Crop", 4, 4, std::nullopt, std::nullopt}, image, std::nullopt, std::nullopt);
        FAIL();
    } catch (const CanvasError& e) {
        EXPECT_EQ(e, CanvasError::invalidMode("Crop"));
        EXPECT_STREQ(e.what(), "\u201CCrop\u201D isn\u2019t a canvas mode Pelorin understands.");
    }
}

} // namespace
} // namespace pelorin::subject
