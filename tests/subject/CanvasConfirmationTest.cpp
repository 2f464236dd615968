/*
 * Pins down the rules that decide whether a canvas recipe may be exported: why a recipe is
 * refused, when a confirmed preview no longer fits, how a source image is identified and what a
 * batch may run. CanvasPreviewContext ties an image identity, an output size and a canvas
 * fingerprint together, and a CanvasConfirmation holds such a context plus an optional point.
 * Messages and fingerprints are compared as whole strings, so a change of wording, punctuation or
 * field order fails here. The tests share no state, and the one that needs files makes its own
 * temporary directory.
 */
#include <gtest/gtest.h>

#include "platform/Files.h"
#include "subject/CanvasConfirmation.h"
#include "testkit/Testkit.h"

namespace pelorin::subject {
namespace {

// Mode names are matched exactly, so "Exact" gets the same "invalid canvas" as a width of 0. Crop
// modes and crop rectangles must come together: a rectangle on an exact canvas fails, and so does
// a crop canvas without one. The format matters too, as the same transparent fill passes for png
// and fails for jpeg.
TEST(CanvasRecords, RecipeValidationReasonsInOrder) {
    struct Case {
        Canvas canvas;
        std::string format;
        // Empty means the canvas is valid, which is also how validationFailure reports success.
        std::optional<std::string> reason;
    } cases[] = {
        {{"exact", 10, 10, Fill{"colour", "#FFFFFF"}, std::nullopt}, "png", std::nullopt},
        {{"Exact", 10, 10, std::nullopt, std::nullopt}, "png", "invalid canvas"},
        {{"exact", 0, 10, std::nullopt, std::nullopt}, "png", "invalid canvas"},
        {{"exact", 10, 10, std::nullopt, CropRect{0, 0, 1, 1}}, "png", "crop_rect is only valid for crop canvas"},
        {{"crop", 10, 10, std::nullopt, std::nullopt}, "png", "crop canvas requires crop_rect"},
        {{"crop", 10, 10, std::nullopt, CropRect{0, 0, 0, 1}},
         "png",
         "crop_rect width and height must be greater than 0"},
        {{"crop", 10, 10, std::nullopt, CropRect{-1, 0, 1, 1}}, "png", "crop_rect origin must not be negative"},
        {{"exact", 10, 10, Fill{"colour", "white"}, std::nullopt}, "png", "colour fill requires #RRGGBB"},
        {{"exact", 10, 10, Fill{"colour", "#FFFFF"}, std::nullopt}, "png", "colour fill requires #RRGGBB"},
        {{"exact", 10, 10, Fill{"transparent", "#FFFFFF"}, std::nullopt},
         "png",
         "transparent fill cannot have a value"},
        {{"exact", 10, 10, Fill{"pattern", std::nullopt}, std::nullopt}, "png", "invalid canvas fill"},
        {{"subject_aware", 10, 10, Fill{"transparent", std::nullopt}, std::nullopt},
         "jpeg",
         "JPEG canvas cannot be transparent"},
        {{"subject_aware", 10, 10, Fill{"transparent", std::nullopt}, std::nullopt}, "png", std::nullopt},
    };
    for (const auto& c : cases) {
        // The mode alone would not tell the rows apart, so the expected reason is printed as well,
        // with "ok" standing in for a valid canvas.
        EXPECT_EQ(c.canvas.validationFailure(c.format), c.reason) << c.canvas.mode << " " << c.reason.value_or("ok");
    }
}

// A fingerprint is a list of fields joined by "|", with "-" for an absent value, so a missing fill
// or crop still leaves its mark. Two settings that differ in one of these fields therefore give
// different text.
TEST(CanvasPreviewContext, Fingerprints) {
    // Without a canvas the whole canvas part shrinks to "none", but the format stays, since it can
    // change on its own.
    EXPECT_EQ(CanvasPreviewContext::fingerprint(std::nullopt, "png"), "none|format=png");
    EXPECT_EQ(CanvasPreviewContext::fingerprint(Canvas{"exact", 4000, 3000, Fill{"colour", "#FFFFFF"}, std::nullopt},
                                                "png"),
              "mode=exact|size=4000x3000|fill=colour:#FFFFFF|crop=-|format=png");
    EXPECT_EQ(CanvasPreviewContext::fingerprint(Canvas{"crop", 1200, 800, std::nullopt, CropRect{10, 20, 1200, 800}},
                                                "jpeg"),
              "mode=crop|size=1200x800|fill=-|crop=10,20,1200,800|format=jpeg");
    // The fill has its own inner gap: "transparent:-" is a fill without a value, while "fill=-" in
    // the crop case above is no fill at all.
    EXPECT_EQ(CanvasPreviewContext::fingerprint(Canvas{"subject_aware", 5, 6, Fill{"transparent", std::nullopt},
                                                       std::nullopt},
                                                "webp"),
              "mode=subject_aware|size=5x6|fill=transparent:-|crop=-|format=webp");
}

// staleReason compares the confirmed context with the current one and names one cause, even when
// several things have changed.
TEST(CanvasPreviewContext, StaleReasonsAndConfirmationRule) {
    const Canvas c{"crop", 10, 10, std::nullopt, CropRect{0, 0, 10, 10}};
    auto a = CanvasPreviewContext::current("/a#1", 100, 80, c, "png");
    auto otherFormat = CanvasPreviewContext::current("/a#1", 100, 80, c, "jpeg");
    EXPECT_NE(a, otherFormat);
    // The Canvas is the same in both contexts. Only the format differs, and because it is part of
    // the fingerprint the change counts as one of canvas settings.
    EXPECT_EQ(CanvasPreviewContext::staleReason(a, otherFormat), "the canvas settings changed");
    // Identity and size both differ here, and the different image is the reason given. Checking
    // the size first would blame the output size for what is really another picture.
    EXPECT_EQ(CanvasPreviewContext::staleReason(a, CanvasPreviewContext::current("/b#2", 4000, 3000, c, "png")),
              "a different image is open now");
    // With the same identity and canvas only the size is left to differ, and the message names the
    // current size, not the confirmed 100 by 80.
    EXPECT_EQ(CanvasPreviewContext::staleReason(a, CanvasPreviewContext::current("/a#1", 4000, 3000, c, "png")),
              "the output size changed to 4000\u00D73000");

    EXPECT_FALSE(CanvasPreviewContext::requiresConfirmation(std::nullopt));
    // The mode alone decides, since these canvases carry no crop rectangle and "crop" still needs
    // confirming. As in validation the spelling must match exactly, so "Crop" needs none.
    for (auto [mode, needs] : {std::pair{"exact", false}, {"crop", true}, {"subject_aware", true}, {"Crop", false}}) {
        EXPECT_EQ(CanvasPreviewContext::requiresConfirmation(Canvas{mode, 1, 1, std::nullopt, std::nullopt}), needs)
            << mode;
    }
    // The extra parentheses are required: without them the preprocessor would split the arguments
    // at the commas inside the braces.
    EXPECT_EQ((CanvasConfirmation{a, Point{1, 2}}), (CanvasConfirmation{a, Point{1, 2}}));
    // The point belongs to the confirmation, so the same context confirmed with and without one is
    // not equal.
    EXPECT_NE((CanvasConfirmation{a, Point{1, 2}}), (CanvasConfirmation{a, std::nullopt}));
}

// An identity is the path, "#" and a hash of the content, so replacing a file in place changes it
// even though the path stays.
TEST(CanvasSourceIdentity, HashesContentAndMarksUnreadableFiles) {
    testkit::TempDir dir;
    testkit::writeText(dir / "empty.png", "");
    testkit::writeText(dir / "photo.png", "abc");
    // An empty file is still readable, so it gets a normal digest and not the "unverifiable" mark.
    EXPECT_EQ(CanvasSourceIdentity::of(dir / "empty.png"),
              (dir / "empty.png").string() + "#e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(CanvasSourceIdentity::of(dir / "photo.png"),
              (dir / "photo.png").string() + "#" + platform::files::sha256(std::string_view("abc")));
    // The directory "x" is never created, so the path has to be tidied as text; looking "x/.." up
    // on disk would fail.
    EXPECT_EQ(CanvasSourceIdentity::of(dir.path() / "x" / ".." / "photo.png"),
              CanvasSourceIdentity::of(dir / "photo.png"));

    const std::string missing = (dir / "missing.png").string() + "#unverifiable-";
    auto first = CanvasSourceIdentity::of(dir / "missing.png");
    auto second = CanvasSourceIdentity::of(dir / "missing.png");
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    EXPECT_EQ(first.rfind(missing, 0), 0u);
    EXPECT_EQ(first.size(), missing.size() + 36);
    // Each call for an unreadable file ends differently, so such an identity never equals an
    // earlier one and an old confirmation cannot be matched to it by chance.
    EXPECT_NE(first, second);
}

// decide holds back only the two modes that are confirmed image by image, and the label it stores
// in the decision is what title and explanation later show.
TEST(BatchCanvasPolicy, DecisionsAndTexts) {
    using BatchCanvasPolicy::Decision;
    EXPECT_EQ(BatchCanvasPolicy::decide(std::nullopt), Decision::allowed());
    EXPECT_EQ(BatchCanvasPolicy::decide(Canvas{"exact", 1, 1, std::nullopt, std::nullopt}), Decision::allowed());
    // An unknown mode is allowed here because this policy asks only about per-image confirmation;
    // judging the mode name is the job of validationFailure.
    EXPECT_EQ(BatchCanvasPolicy::decide(Canvas{"mystery", 1, 1, std::nullopt, std::nullopt}), Decision::allowed());
    EXPECT_EQ(BatchCanvasPolicy::decide(Canvas{"crop", 1, 1, std::nullopt, CropRect{0, 0, 1, 1}}),
              Decision::needsPerImagePreview("crop", "Crop"));
    auto framing = BatchCanvasPolicy::decide(Canvas{"subject_aware", 1, 1, std::nullopt, std::nullopt});
    EXPECT_EQ(framing, Decision::needsPerImagePreview("subject_aware", "Suggested framing"));

    EXPECT_EQ(BatchCanvasPolicy::label("subject_aware"), "Suggested framing");
    // Every name other than "subject_aware" tried here falls back to "Crop", so label is meant for
    // modes that decide has already held back.
    EXPECT_EQ(BatchCanvasPolicy::label("anything"), "Crop");
    // An allowed decision has nothing to explain, so both texts are empty instead of failing.
    EXPECT_EQ(BatchCanvasPolicy::title(Decision::allowed()), "");
    EXPECT_EQ(BatchCanvasPolicy::explanation(Decision::allowed()), "");
    EXPECT_EQ(BatchCanvasPolicy::title(Decision::needsPerImagePreview("crop", "Crop")),
              "\u201CCrop\u201D can\u2019t run on a batch");
    // The sentence opens with the label carried by the decision, so framing from above is enough
    // and the canvas is not needed again.
    EXPECT_EQ(BatchCanvasPolicy::explanation(framing),
              "Suggested framing is confirmed against one image\u2019s own pixels, and Pelorin never reuses that "
              "confirmation for other images \u2014 that would be an implicit crop. Export this batch without the "
              "canvas step, or open the images one at a time and confirm each crop.");
    EXPECT_EQ(BatchCanvasPolicy::limitationNotice(),
              "Crop and Suggested framing are single-image steps \u2014 each one is confirmed against its own image, "
              "so batches export without them. Exact canvases and padding do run on batches.");
}

} // namespace
} // namespace pelorin::subject
