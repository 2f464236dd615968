/*
 * Checks the helpers behind an inspected mask: a brush dab turned into a square edit, edits and
 * feathering applied to a mask, the overlay tint, the receipt with its digest, and the sizing
 * rules of a sheet. A RegionEdit is the common currency: brushEdit produces it, the mask record
 * applies a list of them in order, and the receipt writes them out as JSON. Most tests are tables
 * of exact results, so a change of rounding at a border shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "subject/MaskInspection.h"
#include "subject/SubjectTestSupport.h"

namespace pelorin::subject {
namespace {

using MaskInspection::RegionEdit;

// The expected origin is centre minus radius, rounded down, and the side is twice the radius as a
// whole number. At (99.5, 50) with radius 18, x starts at 81 (81.5 rounded down) and only 100 − 81
// = 19 of the 36 columns are left. At (3, 3) the origin would be −15, so it moves to 0 and the
// side stays 36.
TEST(MaskInspectionBrush, SquaresMoveInwardAtLeftAndTopAndAreCutAtRightAndBottom) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Point p;
        double r;
        std::optional<RegionEdit> expected; // on a 100 × 100 mask
    } cases[] = {
        {"near the top-left corner keeps its side", {3, 3}, 18, RegionEdit{"include", 0, 0, 36, 36}},
        {"cut at the right border", {99.5, 50}, 18, RegionEdit{"include", 81, 32, 19, 36}},
        {"radius 0.5 is one pixel", {10.2, 20.7}, 0.5, RegionEdit{"include", 9, 20, 1, 1}},
        {"radius 18.3 has side 37", {50, 50}, 18.3, RegionEdit{"include", 31, 31, 37, 37}},
        {"cut at the bottom border", {50, 99}, 18, RegionEdit{"include", 32, 81, 36, 19}},
        {"starting at the right border", {118, 50}, 18, std::nullopt},
        {"beyond the bottom border", {50, 130}, 18, std::nullopt},
        {"wholly left of the mask", {-40, 50}, 18, std::nullopt},
        {"wholly above the mask", {50, -18}, 18, std::nullopt},
        {"touching the left edge from outside", {-18, 50}, 18, std::nullopt},
        {"one pixel inside the left edge", {-17, 50}, 18, RegionEdit{"include", 0, 32, 36, 36}},
        {"zero radius", {50, 50}, 0, std::nullopt},
        {"not a number", {nan, 50}, 18, std::nullopt},
        {"infinite radius", {50, 50}, std::numeric_limits<double>::infinity(), std::nullopt},
        {"far away", {-1e300, 1e300}, 18, std::nullopt},
    };
    // A square that would begin at 100 (118 − 18) or end at 0 (−18 + 18) covers no pixel and gives
    // no edit. One ending at 1 (−17 + 18) does count, and is moved in at its full side.
    for (const auto& c : cases) {
        EXPECT_EQ(MaskInspection::brushEdit(c.p, c.r, true, 100, 100), c.expected) << c.name;
    }
    EXPECT_EQ(MaskInspection::brushEdit({3, 3}, 18, false, 100, 100), (RegionEdit{"exclude", 0, 0, 36, 36}));
    // A mask smaller than the square: the square is the whole mask.
    EXPECT_EQ(MaskInspection::brushEdit({1, 1}, 18, true, 5, 3), (RegionEdit{"include", 0, 0, 5, 3}));
}

TEST(MaskInspectionBrush, LaterEditsOverwriteEarlierOnesBeforeFeathering) {
    const ForegroundMask vision{6, 1, 0, {10, 10, 10, 10, 10, 10}};
    // The include covers columns 0 to 3 and the exclude columns 2 to 5, so the list order decides
    // columns 2 and 3.
    BackgroundRemovalMaskRecord record(0, 0, {{"include", 0, 0, 4, 1}, {"exclude", 2, 0, 4, 1}},
                                       test::fakeSegmenter({}));
    EXPECT_EQ(record.apply(vision).values, (std::vector<std::uint8_t>{255, 255, 0, 0, 0, 0}));
    // The feather then softens the edges of both.
    record.featherPx = 1;
    // The values match a mean over each pixel and its two neighbours: (255 + 255 + 0) / 3 = 170 at
    // column 1 and (255 + 0 + 0) / 3 = 85 at column 2.
    EXPECT_EQ(record.apply(vision).values, (std::vector<std::uint8_t>{255, 170, 85, 0, 0, 0}));
}

TEST(MaskInspectionOverlay, GreenTintFollowsTheMask) {
    struct Case {
        std::uint8_t v;
        std::array<std::uint8_t, 4> rgba;
    } cases[] = {{255, {18, 88, 29, 107}}, {128, {9, 43, 14, 53}}, {0, {0, 0, 0, 0}}, {3, {0, 0, 0, 1}}};
    // The alpha is v · 107 / 255 cut to a whole number: 128 gives 53.7, stored as 53, and 3 gives
    // 1.26, stored as 1. No colour exceeds its alpha, as premultiplied pixels require.
    for (const auto& c : cases) EXPECT_EQ(MaskInspection::overlayPixel(c.v), c.rgba) << int(c.v);

    const std::uint8_t row[] = {255, 128, 0};
    // Four bytes for each of the three mask values.
    std::uint8_t out[12];
    MaskInspection::overlayRow(row, 3, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 12),
              (std::vector<std::uint8_t>{18, 88, 29, 107, 9, 43, 14, 53, 0, 0, 0, 0}));
}

TEST(MaskInspectionReceipt, DigestOfTheShownMask) {
    const BackgroundRemovalMaskRecord record(2, -1, {{"include", 0, 0, 1, 1}}, test::fakeSegmenter({}));
    const ForegroundMask mask{2, 1, 12.5, {0, 255}};
    const nlohmann::json receipt = MaskInspection::receipt(record, mask);
    // A literal digest, so a change in the bytes hashed or in their order fails here.
    EXPECT_EQ(receipt["resolved_mask_sha256"], "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8");
    EXPECT_EQ(receipt["feather_px"], 2);
    EXPECT_EQ(receipt["expand_px"], -1);
    EXPECT_EQ(receipt["region_edits"], nlohmann::json::parse(R"([{"op":"include","x":0,"y":0,"w":1,"h":1}])"));
    EXPECT_EQ(receipt["kind"], "background_removal");
}

TEST(MaskInspectionReceipt, OnlyWellFormedMasksAreInspected) {
    EXPECT_TRUE(MaskInspection::acceptsMask({2, 1, 0, {0, 255}}));
    EXPECT_FALSE(MaskInspection::acceptsMask({2, 2, 0, {0, 255}}));
    EXPECT_FALSE(MaskInspection::acceptsMask({2, 1, 0, {0, 255, 7}}));
    EXPECT_FALSE(MaskInspection::acceptsMask({0, 0, 0, {}}));
    // −1 × −2 is 2, which equals the number of values, so comparing the product alone would accept
    // this mask; the signs need a check of their own.
    EXPECT_FALSE(MaskInspection::acceptsMask({-1, -2, 0, {0, 0}}));
}

// The heights follow screen − 460, held between 160 and 420: 800 gives 340, while 620 and 880 land
// exactly on the two limits.
TEST(MaskInspectionSheetRules, ScrollHeightFollowsTheScreen) {
    struct Case {
        double screen, height;
    } cases[] = {{800, 340}, {1000, 420}, {500, 160}, {0, 160}, {620, 160}, {880, 420}};
    for (const auto& c : cases) EXPECT_EQ(MaskInspection::scrollHeight(c.screen), c.height) << c.screen;
}

TEST(MaskInspectionSheetRules, SavedSizeText) {
    using MaskInspection::Size;
    EXPECT_EQ(MaskInspection::sizeText({820, 600}), "{820, 600}");
    EXPECT_EQ(MaskInspection::sizeText({820.5, 601}), "{820.5, 601}");
    // Spaces are tolerated around the braces and numbers, but both braces, the comma and two
    // finite positive numbers are required, with no other text after the closing brace.
    struct Case {
        const char* text;
        std::optional<Size> size;
    } cases[] = {
        {"{820, 600}", Size{820, 600}},
        {"  { 500 ,300 }  ", Size{500, 300}},
        {"{820.5, 600.25}", Size{820.5, 600.25}},
        {"{0, 500}", std::nullopt},
        {"{500, -1}", std::nullopt},
        {"{inf, 500}", std::nullopt},
        {"{nan, 500}", std::nullopt},
        {"{500, 300", std::nullopt},
        {"500, 300", std::nullopt},
        {"{500, 300} x", std::nullopt},
        {"{500; 300}", std::nullopt},
        {"garbage", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskInspection::sizeFromText(c.text), c.size) << c.text;
}

TEST(MaskInspectionSheetRules, ClampAndMaximum) {
    using MaskInspection::Size;
    EXPECT_EQ(MaskInspection::clamp({500, 300}, {820, 600}, {1200, 900}), (Size{820, 600}));
    // Each axis is limited on its own: 2000 is cut to 1200 while 700 already lies within 600 to
    // 900.
    EXPECT_EQ(MaskInspection::clamp({2000, 700}, {820, 600}, {1200, 900}), (Size{1200, 700}));
    // A parent smaller than the minimum makes the maximum the minimum.
    EXPECT_EQ(MaskInspection::maxContentSize({600, 400}, {820, 600}), (Size{820, 600}));
    // Only the height falls short of the minimum here, so only the height is raised.
    EXPECT_EQ(MaskInspection::maxContentSize({1400, 400}, {820, 600}), (Size{1400, 600}));
}

} // namespace
} // namespace pelorin::subject
