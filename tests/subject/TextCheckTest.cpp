/*
 * Checks the comparison of the words read in a source image with those read in its export.
 * TextGeometry carries a source box through crop and padding into the export, differingRegions
 * pairs the two lists by text and overlap, compared weighs the confidence of the readings and the
 * likeness of the two places, and textCheckOutcome runs the chain with steps a test can replace.
 * The tests climb these layers and end at the notices. Boxes are fractions of their image with y
 * growing upward from the bottom, while pixel offsets count from the top.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "subject/SubjectTestSupport.h"
#include "subject/TextCheck.h"

namespace pelorin::subject {
namespace {

using namespace TextCheck;

// Sets only text and box; the other fields, confidence among them, keep their defaults.
TextRegion plain(std::string text, Rect box) {
    TextRegion r;
    r.text = std::move(text);
    r.box = box;
    return r;
}

TEST(TextGeometry, MapsBoxesThroughCropAndPadding) {
    EXPECT_TRUE(test::rectNear(TextGeometry::identity().exportedBox({0.1, 0.2, 0.3, 0.4}), {0.1, 0.2, 0.3, 0.4}));

    // 100×100 resampled, cropped to (20, 0, 80, 100), then padded 10 on top and bottom: 80×120.
    auto resampled = test::pattern(100, 100);
    Applied applied;
    // The size has to agree with the crop and the padding, 80 = 100 − 20 wide and 120 = 100 + 10 +
    // 10 high, because exported boxes are fractions of this image.
    applied.image = std::make_shared<const engine::PixelImage>(test::pattern(80, 120));
    applied.resolvedCropRect = CropRect{20, 0, 80, 100};
    applied.resolvedPad = Padding{0, 10, 0, 10};
    TextGeometry g = TextGeometry::of(resampled, applied);
    // The crop drops 20 columns on the left and the padding adds 10 rows on top, so a resampled
    // pixel moves by (−20, +10).
    EXPECT_EQ(g.offsetX, -20);
    EXPECT_EQ(g.offsetY, 10);
    // A box at pixels x 40…60, y (from the top) 0…20 of the resampled image.
    Rect out = g.exportedBox({0.4, 0.8, 0.2, 0.2});
    // Columns 40…60 become 20…40 of 80, which makes both the left edge and the width 0.25. The
    // height is still 20 pixels, but now out of 120.
    EXPECT_DOUBLE_EQ(out.x, 20.0 / 80);
    EXPECT_DOUBLE_EQ(out.w, 20.0 / 80);
    EXPECT_DOUBLE_EQ(out.h, 20.0 / 120);
    EXPECT_NEAR(out.y, 1 - 30.0 / 120, 1e-12); // bottom edge at 10 + 20 pixels from the top
}

TEST(TextPairing, ReportsChangedLostAndNewRegions) {
    const Rect a{0.1, 0.1, 0.3, 0.1}, b{0.5, 0.5, 0.3, 0.1}, c{0.1, 0.8, 0.2, 0.1};
    // Same words at the same places: nothing differs.
    EXPECT_TRUE(differingRegions({plain("HELLO", a), plain("WORLD", b)}, {plain("WORLD", b), plain("HELLO", a)},
                                 TextGeometry::identity())
                    .empty());

    auto result = differingRegions({plain("Illinois", a), plain("gone", c), plain("same", b)},
                                   {plain("same", b), plain("lllinois", a), plain("new", {0.6, 0.0, 0.2, 0.1})},
                                   TextGeometry::identity());
    // Source regions come first in their own order, changed or lost, and unmatched export regions
    // follow. "same" is found on both sides and drops out.
    ASSERT_EQ(result.size(), 3u);
    TextRegion changed = result[0];
    EXPECT_EQ(changed.text, "Illinois");
    EXPECT_EQ(changed.sourceText, "Illinois");
    EXPECT_EQ(changed.exportText, "lllinois");
    EXPECT_EQ(changed.sourceBox, a);
    EXPECT_EQ(changed.exportBox, a);
    EXPECT_TRUE(changed.isComparison);

    TextRegion lost = result[1];
    EXPECT_EQ(lost.text, "gone");
    EXPECT_TRUE(test::rectNear(lost.box, c));
    EXPECT_EQ(lost.sourceBox, c);
    // The side without a match leaves both its box and its text unset; that is how a lost word and
    // a new one are told apart.
    EXPECT_FALSE(lost.exportBox);
    EXPECT_FALSE(lost.exportText);

    TextRegion added = result[2];
    EXPECT_EQ(added.text, "new");
    EXPECT_FALSE(added.sourceBox);
    EXPECT_FALSE(added.sourceText);
    EXPECT_EQ(added.exportText, "new");
}

TEST(TextPairing, SameTextBeatsHigherOverlapAndTiesGoToTheLowestIndex) {
    const Rect s{0.0, 0.0, 1.0, 0.1};
    // 0.90 overlap with other text loses to 0.40 overlap with the same text.
    auto r = differingRegions({plain("cat", s)},
                              {plain("cot", {0.0, 0.0, 0.9, 0.1}), plain("cat", {0.0, 0.0, 0.4, 0.1})},
                              TextGeometry::identity());
    // The two "cat" regions agree and drop out although they overlap less, which leaves "cot" as
    // new text.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, "cot"); // the unmatched export region
    EXPECT_FALSE(r[0].sourceBox);

    // Two equal candidates: the lower export index is consumed, the other is export-only.
    auto tie = differingRegions({plain("dog", s)}, {plain("dug", s), plain("dig", s)}, TextGeometry::identity());
    // Both candidates cover the source box fully and neither has its text, so only the index can
    // decide. The first result is the pair dog/dug, the second is "dig" alone.
    ASSERT_EQ(tie.size(), 2u);
    EXPECT_EQ(tie[0].exportText, "dug");
    EXPECT_EQ(tie[1].exportText, "dig");
    EXPECT_FALSE(tie[1].sourceText);
}

TEST(TextPairing, CroppedAwayTextKeepsItsSourceBox) {
    Applied applied;
    applied.image = std::make_shared<const engine::PixelImage>(test::pattern(50, 100));
    applied.resolvedCropRect = CropRect{0, 0, 50, 100};
    auto g = TextGeometry::of(test::pattern(100, 100), applied);
    const Rect right{0.7, 0.5, 0.2, 0.1}; // lies in the removed right half
    auto r = differingRegions({plain("EXIT", right)}, {}, g);
    ASSERT_EQ(r.size(), 1u);
    // Carried into the export, the box would start at column 70 of 50, at 1.4, outside the image.
    // It therefore stays in source coordinates, so there is still a place to show.
    EXPECT_EQ(r[0].box, right);
    EXPECT_FALSE(r[0].exportBox);
}

TEST(TextPairing, OverlapMeasure) {
    EXPECT_EQ(iou({0, 0, 1, 1}, {2, 2, 1, 1}), 0);
    // The overlap is 1 × 1 and the union 2 + 2 − 1 = 3.
    EXPECT_DOUBLE_EQ(iou({0, 0, 2, 1}, {1, 0, 2, 1}), 1.0 / 3);
    EXPECT_EQ(iou({0, 0, 0, 0}, {0, 0, 0, 0}), 0); // degenerate boxes never divide by zero
}

// As plain(), with the confidence that compared() goes by.
TextRegion word(std::string text, Rect box, float confidence) {
    TextRegion r = plain(std::move(text), box);
    r.confidence = confidence;
    return r;
}

// Which differences decide: words of two or more letters or digits, confident on a side of their
// own, or a changed word read confidently on one side and at least seen on the other; none where
// both sides look alike.
TEST(TextComparison, OnlyConfidentWordsDecide) {
    const Rect a{0.1, 0.1, 0.3, 0.1}, b{0.5, 0.5, 0.3, 0.1};
    // Says that no two places look alike, so in the table the confidence and the text alone
    // decide.
    const auto none = [](const TextRegion&) { return false; };
    // The cases bracket two levels of confidence. A word decides at 90 but not at 84, and it
    // counts as seen at 82 but not at 77. "HELLO" at 99 on both sides gives the check something it
    // could read, so that an empty result means no difference and not an unreadable image.
    struct Case {
        const char* name;
        std::vector<TextRegion> source, exported;
        std::size_t differing;
    } cases[] = {
        {"changed, both confident", {word("coins", a, 96)}, {word("parts", a, 95)}, 1},
        {"changed, one confident, the other seen", {word("coins", a, 96)}, {word("parts", a, 82)}, 1},
        {"changed, the other below seen", {word("coins", a, 96)}, {word("parts", a, 75)}, 0},
        {"changed, neither deciding",
         {word("coins", a, 84), word("HELLO", b, 99)},
         {word("parts", a, 82), word("HELLO", b, 99)},
         0},
        {"lost, confident", {word("EXIT", a, 90)}, {}, 1},
        {"lost, weakly read elsewhere", {word("EXIT", a, 90)}, {word("hello", b, 40)}, 1},
        {"lost, a weaker reading in its place", {word("EXIT", a, 90)}, {word("EXlT", a, 50)}, 0},
        {"new, confident", {word("HELLO", b, 99)}, {word("HELLO", b, 99), word("EXIT", a, 90)}, 1},
        {"punctuation and single letters",
         {word("HELLO", b, 99), word(".;", a, 99)},
         {word("HELLO", b, 99), word("A", a, 99)},
         0},
        {"punctuation around a word", {word("HELLO,", b, 99)}, {word("HELLO", b, 99)}, 0},
        {"texture read as short words", {word("ee", a, 60)}, {word("aT", b, 11)}, 0},
    };
    // A weak reading matters by its place: "EXlT" at 50 over the lost "EXIT" excuses the loss,
    // while "hello" at 40 somewhere else does not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = compared(c.source, c.exported, TextGeometry::identity(), none);
        ASSERT_TRUE(outcome.regions) << outcome.reason.value_or("");
        EXPECT_EQ(outcome.regions->size(), c.differing);
    }
    // Where the two sides show the same, a difference is the reader's.
    const auto alike = compared({word("coins", a, 96)}, {word("parts", a, 95)}, TextGeometry::identity(),
                                [](const TextRegion&) { return true; });
    ASSERT_TRUE(alike.regions);
    EXPECT_TRUE(alike.regions->empty());
    // Text seen but never read confidently: the check could not look, so it says so.
    const auto unread = compared({word("CAFE", a, 82)}, {}, TextGeometry::identity(), none);
    // An outcome has either regions or a reason. Returning an empty list here would claim that the
    // texts agree.
    EXPECT_FALSE(unread.regions);
    EXPECT_EQ(unread.reason, unreadableText());
    // Texture read as a word below that is no text.
    const auto texture = compared({word("rat", a, 77)}, {word("lof", b, 73)}, TextGeometry::identity(), none);
    ASSERT_TRUE(texture.regions);
    EXPECT_TRUE(texture.regions->empty());
    // Nor is texture read as a word above it by one drawing only (three stars read as "Bre").
    TextRegion stars = word("Bre", a, 84.7f);
    // "CAFE" at 82 was enough to make the check report unreadable text. With this flag a reading
    // at 84.7 counts as no text at all, so the outcome is an empty list and not a reason.
    stars.unconfirmed = true;
    const auto starField = compared({stars}, {stars}, TextGeometry::identity(), none);
    ASSERT_TRUE(starField.regions) << starField.reason.value_or("");
    EXPECT_TRUE(starField.regions->empty());
}

// Packs an 8-bit, one-channel Mat into contiguous samples. It goes through ptr(y) for each row
// because the rows of a Mat need not follow one another in memory, as in a view cut from a larger
// one.
GreyImage greyImage(const cv::Mat& m) {
    GreyImage g{m.cols, m.rows, {}};
    for (int y = 0; y < m.rows; ++y) g.samples.insert(g.samples.end(), m.ptr(y), m.ptr(y) + m.cols);
    return g;
}

// Dark text (30) on a light ground (200), small enough that one changed letter is only a few
// pixels.
cv::Mat caption(const std::string& text) {
    cv::Mat m(24, 120, CV_8U, cv::Scalar(200));
    cv::putText(m, text, {4, 17}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(30), 1, cv::LINE_AA);
    return m;
}

cv::Mat twice(const cv::Mat& m) {
    cv::Mat out;
    cv::resize(m, out, {}, 2, 2, cv::INTER_CUBIC);
    return out;
}

// The likeness that tells a reading difference from a changed export: a caption against its
// enlargement and against enlargements that changed it.
TEST(TextComparison, LikenessOfTheTwoSides) {
    const GreyImage source = greyImage(caption("harbour 1984"));
    const Rect box{0.02, 0.1, 0.96, 0.8};
    cv::Mat brighter;
    // Maps each level v to 0.8 v + 30, so the ground goes from 200 to 190 and the ink from 30 to
    // 54. The contrast shrinks, but the shapes stay.
    twice(caption("harbour 1984")).convertTo(brighter, -1, 0.8, 30);
    // The enlargement is 240 × 48, and this keeps 180 columns from column 60 on. The source box
    // starts at 0.02 · 240 = 4.8, so in the cut image it starts at (4.8 − 60) / 180 ≈ −0.31 and is
    // 0.96 · 240 / 180 = 1.28 wide, the box used in its case below.
    cv::Mat cut = twice(caption("harbour 1984"))(cv::Rect(60, 0, 180, 48)).clone();
    // A dark sky: noise of a grey level or two around 20, and a caption drawn into it so faintly
    // (four levels) that its windows are as flat as the sky's.
    cv::Mat sky(24, 120, CV_8U);
    cv::randn(sky, 20, 1.5);
    auto faint = [&](const std::string& text) {
        // Each caption is drawn on a copy of the same sky, so the noise agrees on both sides and
        // only the lettering can tell them apart.
        cv::Mat m = sky.clone();
        cv::putText(m, text, {4, 17}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(28), 2, cv::LINE_AA);
        return m;
    };
    // Flat places have no shapes to compare, so there the tone counts: 200 against 190 is not
    // alike. The caption with changed levels has the same shift in its ground and still passes,
    // because its shapes agree.
    struct Case {
        const char* name;
        cv::Mat source;
        cv::Mat exported;
        Rect exportBox;
        bool alike;
    } cases[] = {
        {"enlarged", caption("harbour 1984"), twice(caption("harbour 1984")), box, true},
        {"enlarged, levels changed", caption("harbour 1984"), brighter, box, true},
        {"one digit changed", caption("harbour 1984"), twice(caption("harbour 1964")), box, false},
        {"one letter changed", caption("harbour 1984"), twice(caption("harbor 1984")), box, false},
        {"cut by the canvas", caption("harbour 1984"), cut, {-0.31, 0.1, 1.28, 0.8}, false},
        {"flat on both sides, the same", cv::Mat(24, 120, CV_8U, cv::Scalar(200)),
         cv::Mat(48, 240, CV_8U, cv::Scalar(200)), box, true},
        {"flat on both sides, another tone", cv::Mat(24, 120, CV_8U, cv::Scalar(200)),
         cv::Mat(48, 240, CV_8U, cv::Scalar(190)), box, false},
        {"a dark sky enlarged", sky, twice(sky), box, true},
        {"a faint caption changed in a dark sky", faint("harbour 1984"), twice(faint("harbor 1964")), box, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each box is in fractions of its own image, which is why a double-size export can share
        // the source's box.
        EXPECT_EQ(looksAlike(greyImage(c.source), box, greyImage(c.exported), c.exportBox), c.alike);
    }
}

TEST(TextCheckOutcome, FailureReasonsInOrder) {
    auto source = test::pattern(4, 4);
    const std::filesystem::path out = "/nonexistent/out.png";
    // Takes arguments of any kind, so it can fill the place of whichever step should fail.
    auto none = [](auto&&...) -> std::optional<engine::PixelImage> { return std::nullopt; };
    auto ok = [](const engine::PixelImage& i, std::uint32_t) { return std::optional<engine::PixelImage>(i.copy()); };
    auto decoded = [](const std::filesystem::path&, int, int) {
        return std::optional<engine::PixelImage>(test::pattern(4, 4));
    };
    int calls = 0;
    // Recognition runs on the source first and on the export second, so failing the second call
    // singles out the export. The counter is shared by reference and must be back at 0 before each
    // run that relies on it.
    auto failSecond = [&](const engine::PixelImage&) -> std::optional<std::vector<TextRegion>> {
        if (++calls == 2) return std::nullopt;
        return std::vector<TextRegion>{plain("A", {0, 0, 1, 1})};
    };

    auto unavailable = textCheckOutcome(source, 1, out, CheckAvailability::unavailable("why"));
    EXPECT_EQ(unavailable.reason, "why");
    EXPECT_FALSE(unavailable.regions);

    EXPECT_EQ(textCheckOutcome(source, 1, out, CheckAvailability::available(), TextGeometry::identity(),
                               {none, decoded, failSecond})
                  .reason,
              "Source orientation conversion failed.");
    EXPECT_EQ(textCheckOutcome(source, 1, out, CheckAvailability::available(), TextGeometry::identity(),
                               {ok, decoded,
                                [](const engine::PixelImage&) { return std::optional<std::vector<TextRegion>>(); }})
                  .reason,
              "Source text recognition failed.");
    // With the default steps it is the missing output file that ends the check.
    EXPECT_EQ(textCheckOutcome(source, 1, out, CheckAvailability::available()).reason, exportNotRead());
    calls = 0;
    EXPECT_EQ(textCheckOutcome(source, 1, out, CheckAvailability::available(), TextGeometry::identity(),
                               {ok, decoded, failSecond})
                  .reason,
              "Export text recognition failed.");
    calls = 0;
    // Finding no words on either side is a completed check with an empty list, not a failure, so
    // no reason may be set.
    auto fine = textCheckOutcome(source, 1, out, CheckAvailability::available(), TextGeometry::identity(),
                                 {ok, decoded, [](const engine::PixelImage&) {
                                      return std::optional<std::vector<TextRegion>>(std::vector<TextRegion>{});
                                  }});
    ASSERT_TRUE(fine.regions);
    EXPECT_TRUE(fine.regions->empty());
    EXPECT_FALSE(fine.reason);
}

TEST(TextCheckOutcome, RegionsRebuiltFromAReceipt) {
    auto entries = nlohmann::json::parse(R"([
      {"text": "EXIT", "source_text": "EXIT", "export_text": "EXlT",
       "source_box": {"x": 0.1, "y": 0.2, "w": 0.3, "h": 0.4}, "export_box": {"x": 0.5, "y": 0.5, "w": 0.1, "h": 0.1}},
      {"text": 7, "source_box": {"x": 0.1, "y": 0.2, "w": 0.3}, "source_text": null, "export_box": null},
      "not an object"
    ])");
    // Reading is lenient: each of the three entries gives a region, and a part of the wrong type
    // is left at its default instead of failing the whole receipt.
    auto regions = comparisonRegions(entries);
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].text, "EXIT");
    EXPECT_EQ(regions[0].exportText, "EXlT");
    EXPECT_EQ(regions[0].sourceBox, (Rect{0.1, 0.2, 0.3, 0.4}));
    // The export box is preferred as the place to show when both boxes are there.
    EXPECT_EQ(regions[0].box, (Rect{0.5, 0.5, 0.1, 0.1}));
    EXPECT_TRUE(regions[0].isComparison);
    EXPECT_EQ(regions[1].text, "");
    // This box lacks "h", and a box with a missing side is dropped as a whole, not filled in with
    // zero.
    EXPECT_FALSE(regions[1].sourceBox);
    EXPECT_FALSE(regions[1].sourceText);
    EXPECT_EQ(regions[1].box, (Rect{}));
    EXPECT_TRUE(regions[2].isComparison);
}

TEST(Notices, TextReviewRouting) {
    std::vector<std::pair<std::string, std::string>> shown;
    auto presenter = [&](const std::string& t, const std::string& m) { shown.emplace_back(t, m); };
    auto image = test::pattern(82, 82);

    std::vector<TextRegion> reviewed;
    auto review = [&](const std::vector<TextRegion>& r) { reviewed = r; };
    presentTextReviewIfNeeded(image, 1, "/x.png", CheckAvailability::unavailable("why"), presenter, review);
    // Orientation and reading back are the real steps and only the recogniser is replaced, so the
    // source passes and the missing file is what gets reported.
    presentTextReviewIfNeeded(image, 1, "/nonexistent.png", CheckAvailability::available(), presenter, review,
                              {uprightImage, readBack, [](const engine::PixelImage&) {
                                   return std::optional<std::vector<TextRegion>>(std::vector<TextRegion>{});
                               }});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"Text check", textUnavailable()}));
    EXPECT_EQ(shown[1], (std::pair<std::string, std::string>{"Text check unavailable", exportNotRead()}));
    // Counts the recogniser's calls: the first, for the source, gives "ROAD" and the second, for
    // the export, gives "READ" in the same box, which makes one changed pair.
    int calls = 0;
    presentTextReviewIfNeeded(image, 1, "/x.png", CheckAvailability::available(), presenter, review,
                              {uprightImage,
                               [](const std::filesystem::path&, int, int) {
                                   // The decoding step ignores its path, so /x.png need not exist.
                                   return std::optional<engine::PixelImage>(test::pattern(4, 4));
                               },
                               [&](const engine::PixelImage&) {
                                   return std::optional<std::vector<TextRegion>>(
                                       std::vector<TextRegion>{plain(++calls == 1 ? "ROAD" : "READ", {0, 0, 1, 1})});
                               }});
    // A difference goes to the review callback with its regions. Neither word was given a
    // confidence, so the default must be high enough to decide.
    ASSERT_EQ(reviewed.size(), 1u);
    EXPECT_EQ(reviewed[0].exportText, "READ");
}

} // namespace
} // namespace pelorin::subject
