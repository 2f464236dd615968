/*
 * Checks the functions behind the canvas preview: the ones that turn typed text into modes, sizes,
 * positions and colours, and the geometry that moves rectangles and points between image sizes.
 * Bad text is an ordinary input here. Size and origin fields fall back to a usable number, while
 * centre and colour fields give an empty result, leaving the choice to the caller. Geometry takes
 * plain numbers and keeps its results inside the source image. Nearly every test is a table that
 * prints the failing input.
 */
#include <gtest/gtest.h>

#include <limits>

#include "subject/CanvasPreviewGeometry.h"
#include "subject/CanvasPreviewText.h"

namespace pelorin::subject {
namespace {

namespace Text = CanvasPreviewText;

// Index 0 stands for no canvas and also catches every unknown spelling, so a mode from elsewhere
// can be looked up without a check first.
TEST(CanvasPreviewText, ModeIndexAndBack) {
    struct Case {
        std::optional<std::string> mode;
        int index;
    } cases[] = {{std::nullopt, 0}, {"exact", 1}, {"crop", 2},  {"subject_aware", 3},
                 {"Crop", 0},       {"", 0},      {"EXACT", 0}, {"subject-aware", 0}};
    for (const auto& c : cases) EXPECT_EQ(Text::modeIndex(c.mode), c.index) << c.mode.value_or("(none)");
    // The round trip starts at 1 because modeFor(0) is empty, like any index past the last mode.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(Text::modeIndex(Text::modeFor(i)), i);
    EXPECT_EQ(Text::modeFor(0), std::nullopt);
    EXPECT_EQ(Text::modeFor(4), std::nullopt);
    // Labels share the index of the modes, so label 3 must stay the one for "subject_aware";
    // reordering one list without the other would mislabel the choices.
    EXPECT_STREQ(Text::segmentLabels[3], "Suggested framing (AI)");
}

// The whole text must read as a plain decimal integer, or the resampled size is used instead; a
// number that does read is then forced into 1 to 2147483647. So "-5" gives 1, because it is a
// number, while "12.5" and "640 " give 1000. A single leading sign is accepted, but only ASCII
// digits count.
TEST(CanvasPreviewText, SizeFields) {
    struct Case {
        const char* text;
        int value; // resampled 1000
    } cases[] = {
        {"1,200", 1000},
        {"12.5", 1000},
        {"", 1000},
        {" 640", 1000},
        {"640 ", 1000},
        {"6 40", 1000},
        {"0", 1},
        {"-5", 1},
        {"+640", 640},
        {"640", 640},
        {"00042", 42},
        {"+-5", 1000},
        {"--5", 1000},
        {"+", 1000},
        {"-", 1000},
        {"٣", 1000},
        {"0x10", 1000},
        // The 64-bit range reads; the canvas record holds at most the largest int.
        {"9223372036854775807", 2147483647},
        {"-9223372036854775808", 1},
        {"9223372036854775808", 1000},
        {"99999999999999999999999", 1000},
        {"2147483648", 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::canvasDimension(c.text, 1000), c.value) << c.text;
    // A resampled size below 1 is raised too.
    EXPECT_EQ(Text::canvasDimension("", 0), 1);
}

// The origin is limited to the range from 0 to resampled minus canvas, so the crop stays inside
// the image: 1000 - 400 = 600, and 5000 becomes 600. A canvas wider than the image, 1200 against
// 1000, leaves no room and gives 0. Text that is not an integer also gives 0.
TEST(CanvasPreviewText, CropOriginIsClampedIntoTheImage) {
    struct Case {
        const char* text;
        int resampled, canvas, origin;
    } cases[] = {
        {"-10", 1000, 400, 0},
        {"5000", 1000, 400, 600},
        {"250", 1000, 400, 250},
        {"x", 1000, 400, 0},
        {"50", 1000, 1200, 0},
        {"9223372036854775807", 1000, 400, 600},
        {"-9223372036854775808", 1000, 400, 0},
        {"600", 1000, 400, 600},
        {"12.5", 1000, 400, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::cropOrigin(c.text, c.resampled, c.canvas), c.origin) << c.text;
}

// Centre fields take fractions, exponents and even hexadecimal floats, unlike the size fields, but
// still no spaces or stray characters. Values must be finite and at most 9007199254740992 (2 to
// the power 53) either way; the next double above it is refused, not clamped.
TEST(CanvasPreviewText, CentreFields) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"600", 600.0},
        {"50.5", 50.5},
        {"-3.25", -3.25},
        {"+12", 12.0},
        {"1e3", 1000.0},
        {".5", 0.5},
        {"0x1p4", 16.0},
        {"9007199254740992", 9007199254740992.0},
        {"-9007199254740992", -9007199254740992.0},
        {"9007199254740994", std::nullopt},
        {"1e300", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1,5", std::nullopt},
        {"+-5", std::nullopt},
        {"0x", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::centreCoordinate(c.text), c.value) << c.text;

    // Going back to text cuts the fraction towards zero, so 50.5 shows as "50" and -7.9 as "-7",
    // and -0.5 must not show as "-0". Here a value that is too large is clamped to the limit, so
    // the text can still be read back by centreCoordinate.
    struct Shown {
        double centre;
        const char* text;
    } shown[] = {{50.5, "50"}, {600, "600"}, {-0.5, "0"}, {-7.9, "-7"}, {1e300, "9007199254740992"}};
    for (const auto& s : shown) EXPECT_EQ(Text::fieldText(s.centre), s.text) << s.centre;
}

// One "#" may be left out, but exactly six characters must follow. They are read as one signed
// hexadecimal number, so a sign takes the place of a digit: "+0000F" is 15, "-00000" is 0, and
// "-0000F" is negative and refused.
TEST(CanvasPreviewText, ColourText) {
    // Dividing by the same 255.0 as the parser's results lets the colours be compared exactly,
    // without a tolerance.
    const Text::RGB abcdef{0xAB / 255.0, 0xCD / 255.0, 0xEF / 255.0};
    struct Case {
        const char* text;
        std::optional<Text::RGB> colour;
    } cases[] = {
        {"#ABCDEF", abcdef},
        {"abcdef", abcdef},
        {"#000000", Text::RGB{0, 0, 0}},
        {"+00000", Text::RGB{0, 0, 0}},
        {"-00000", Text::RGB{0, 0, 0}},
        {"+0000F", Text::RGB{0, 0, 15 / 255.0}},
        {"-0000F", std::nullopt},
        {"#12345", std::nullopt},
        {"##123456", std::nullopt},
        {"#1234567", std::nullopt},
        {"#12 456", std::nullopt},
        {"#GG0000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::colourFromHex(c.text), c.colour) << c.text;

    EXPECT_EQ(Text::hexString({1, 0, 0}), "#FF0000");
    // Components are cut, not rounded: 0.5 × 255 = 127.5 becomes 127, which is 7F.
    EXPECT_EQ(Text::hexString({0.5, 0.5, 0.5}), "#7F7F7F");
    // Because of that cutting, a byte divided by 255 and multiplied back must not land just below
    // itself, or reading and writing a colour would darken it by one.
    EXPECT_EQ(Text::hexString(abcdef), "#ABCDEF");
    // Out-of-range components keep two digits each.
    EXPECT_EQ(Text::hexString({1.5, -0.2, std::numeric_limits<double>::quiet_NaN()}), "#FF0000");
}

TEST(CanvasPreviewText, Notes) {
    EXPECT_EQ(Text::fillNote("JPEG"), "JPEG can\u2019t carry transparency \u2014 padding needs a colour.");
    EXPECT_EQ(Text::framingNote(),
              "Suggested framing (AI) is a proposal from the on-device segmentation model, not a "
              "marketplace-compliance check. Adjust the position above, or drag \u2014 it never changes until you "
              "confirm.");
}

// Both edges are scaled and rounded, and the size is their difference. In the first row the crop
// runs from 3 to 8, which halves to 1.5 and 4, so x is 2 and the width 2; scaling the width alone
// would give 2.5 and round to 3. Results are then kept inside the source with at least one pixel,
// except where the source itself is empty.
TEST(CanvasPreviewGeometry, SourceRect) {
    struct Case {
        int cropX, cropY, cropW, cropH, resampledW, resampledH, sourceW, sourceH;
        Rect rect;
    } cases[] = {
        {3, 0, 5, 1, 2000, 2000, 1000, 1000, {2, 0, 2, 1}},      // 1.5 rounds away from zero
        {1999, 0, 1, 1, 2000, 2000, 1000, 1000, {999, 0, 1, 1}}, // at least one pixel, inside
        {0, 0, 5, 5, 2000, 2000, 0, 1000, {0, 0, 0, 3}},         // a zero-width source
        {0, 0, 400, 300, 1000, 800, 250, 200, {0, 0, 100, 75}},
        {600, 500, 400, 300, 1000, 800, 250, 200, {150, 125, 100, 75}},
        {5000, 5000, 10, 10, 1000, 800, 250, 200, {249, 199, 1, 1}}, // beyond: the last pixel
        {-50, 0, 10, 10, 1000, 800, 250, 200, {0, 0, 1, 3}},
        {0, 0, 2147483647, 2147483647, 1000, 800, 250, 200, {0, 0, 250, 200}},
        {0, 0, 10, 10, 0, 0, 5, 5, {0, 0, 5, 5}}, // a resampled size of 0 counts as 1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanvasPreviewGeometry::sourceRect(c.cropX, c.cropY, c.cropW, c.cropH, c.resampledW, c.resampledH,
                                                    c.sourceW, c.sourceH),
                  c.rect)
            << c.cropX << "," << c.cropY << " " << c.cropW << "x" << c.cropH;
    }
}

// Scales a point from the second pair's size to the third's: 150 × 1200 ÷ 300 = 600 and 100 × 800
// ÷ 200 = 400. The result is not rounded or clamped.
TEST(CanvasPreviewGeometry, ResampledPoint) {
    EXPECT_EQ(CanvasPreviewGeometry::resampledPoint(150, 100, 300, 200, 1200, 800), (Point{600, 400}));
    EXPECT_EQ(CanvasPreviewGeometry::resampledPoint(1, 1, 3, 3, 10, 10), (Point{10.0 / 3, 10.0 / 3}));
    // Multiplication first: 1 × 10 ÷ 3, not 1 ÷ 3 × 10.
    EXPECT_EQ(CanvasPreviewGeometry::resampledPoint(1, 0, 3, 1, 10, 1).x, 1.0 * 10 / 3);
    // A size of 0 counts as 1, which avoids dividing by zero: 7 × 20 = 140 and 9 × 30 = 270.
    EXPECT_EQ(CanvasPreviewGeometry::resampledPoint(7, 9, 0, 0, 20, 30), (Point{140, 270}));
}

} // namespace
} // namespace pelorin::subject
