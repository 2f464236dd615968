/*
 * Checks how a source size, a size mode and its values become an output size, and which words a
 * refusal uses. Table rows go through DR::resolve: accepted ones are compared by sides, factor and
 * same-size flag, refused ones by the error's kind and exact sentence. Further tests cover the
 * pixel caps, the advice attached to an error, plain scale factors, the rounding of computed sides
 * and the vocabulary of SizeMode. Inputs travel as arguments and the tests share only constants,
 * so they can run in any order.
 */
#include "engine/DimensionResolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

using namespace pelorin::engine;
namespace DR = pelorin::engine::DimensionResolver;

namespace {

// One size that must resolve. `value` serves the modes with a single number and boxW and boxH the
// bounding box; a row leaves at 0 what its mode does not use.
struct Ok {
    const char* name;
    int w, h;
    SizeMode mode;
    double value, boxW, boxH;
    int bitDepth;
    // Empty when the output format is not known; such a row gets the larger pixel cap even at 16
    // bits.
    std::optional<std::string> format;
    // Stands for a choice of 8-bit output. It lifts a 16-bit PNG from the 200,000,000-pixel cap to
    // the 400,000,000 one.
    bool explicit8;
    ResolvedSize expected;
};

// One size that must be refused. It has no explicit8 field because the Refuses test leaves that
// argument at its default.
struct Err {
    const char* name;
    int w, h;
    SizeMode mode;
    double value, boxW, boxH;
    int bitDepth;
    std::optional<std::string> format;
    DimensionError::Kind kind;
    std::string message;
};

// NaN compares false with everything, so a test such as value <= 0 would let it through; the rows
// that use it make sure it is refused.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

} // namespace

TEST(DimensionResolverTest, Resolves) {
    // Several rows enlarge 6000 × 4000 four times. The result, 384,000,000 pixels, lies between
    // the two caps, so passing shows that the larger one was applied. In "width rounds" the height
    // is 667 × 2000 / 1001 = 1332.67, which becomes 1333, and "percent half rounds up" takes
    // 2502.5 to 2503.
    const Ok cases[] = {
        {"x4", 4000, 3000, SizeMode::x4, 0, 0, 0, 8, {}, false, {16000, 12000, 4.0, false}},
        {"16-bit jpeg under 8-bit cap", 6000, 4000, SizeMode::x4, 0, 0, 0, 16, "jpeg", false, {24000, 16000, 4, false}},
        {"16-bit webp", 6000, 4000, SizeMode::x4, 0, 0, 0, 16, "webp", false, {24000, 16000, 4, false}},
        {"16-bit no format", 6000, 4000, SizeMode::x4, 0, 0, 0, 16, {}, false, {24000, 16000, 4, false}},
        {"8-bit png", 6000, 4000, SizeMode::x4, 0, 0, 0, 8, "png", false, {24000, 16000, 4, false}},
        {"explicit 8-bit", 6000, 4000, SizeMode::x4, 0, 0, 0, 16, "png", true, {24000, 16000, 4, false}},
        {"1x1 x2", 1, 1, SizeMode::x2, 0, 0, 0, 8, {}, false, {2, 2, 2, false}},
        {"portrait long edge", 3000, 4000, SizeMode::longEdge, 8000, 0, 0, 8, {}, false, {6000, 8000, 2, false}},
        {"long edge same", 4000, 3000, SizeMode::longEdge, 4000, 0, 0, 8, {}, false, {4000, 3000, 1, true}},
        {"width same", 4000, 3000, SizeMode::width, 4000, 0, 0, 8, {}, false, {4000, 3000, 1, true}},
        {"percent same", 4000, 3000, SizeMode::percent, 100, 0, 0, 8, {}, false, {4000, 3000, 1, true}},
        {"box same", 4000, 3000, SizeMode::boundingBox, 0, 4000, 3000, 8, {}, false, {4000, 3000, 1, true}},
        {"width rounds", 1001, 667, SizeMode::width, 2000, 0, 0, 8, {}, false, {2000, 1333, 2000.0 / 1001, false}},
        {"height", 1000, 500, SizeMode::height, 1500, 0, 0, 8, {}, false, {3000, 1500, 3, false}},
        {"box", 4000, 3000, SizeMode::boundingBox, 0, 5000, 5000, 8, {}, false, {5000, 3750, 1.25, false}},
        {"percent half rounds up", 1001, 1001, SizeMode::percent, 250, 0, 0, 8, {}, false, {2503, 2503, 2.5, false}},
        {"percent fractional", 1000, 1000, SizeMode::percent, 150.5, 0, 0, 8, {}, false, {1505, 1505, 1.505, false}},
    };
    for (const auto& c : cases) {
        try {
            auto r = DR::resolve(c.w, c.h, c.mode, c.value, c.boxW, c.boxH, c.bitDepth, c.format, c.explicit8);
            EXPECT_EQ(r.width, c.expected.width) << c.name;
            EXPECT_EQ(r.height, c.expected.height) << c.name;
            // EXPECT_DOUBLE_EQ allows a few units in the last place, which factors such as 2000 /
            // 1001 need because they have no exact binary form.
            EXPECT_DOUBLE_EQ(r.scaleFactor, c.expected.scaleFactor) << c.name;
            EXPECT_EQ(r.sameSize, c.expected.sameSize) << c.name;
        } catch (const std::exception& e) {
            // Catching inside the loop turns an unexpected refusal into one failure with the row's
            // name, and the remaining rows still run.
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

TEST(DimensionResolverTest, CapBoundary) {
    // 20000 × 20000 = 400,000,000 passes at 8 bits; one more row fails.
    EXPECT_NO_THROW(DR::resolve(10000, 10000, SizeMode::x2, 0, 0, 0));
    // The width doubles, so the extra source row becomes two output rows: 20000 × 20002 =
    // 400,040,000 pixels, 40,000 over the cap.
    EXPECT_THROW(DR::resolve(10000, 10001, SizeMode::width, 20000, 0, 0), DimensionError);
    // The format name is matched without regard to case, and the short form TIF counts as well.
    EXPECT_EQ(DR::pixelCap(16, "TIF", false), 200'000'000);
    EXPECT_EQ(DR::pixelCap(16, "heic", false), 200'000'000);
    // 12 bits is not enough for the smaller cap, even for a format that has it at 16 bits.
    EXPECT_EQ(DR::pixelCap(12, "png", false), 400'000'000);
}

TEST(DimensionResolverTest, Refuses) {
    // One sentence answers a fraction, zero, a negative number and NaN alike; a whole number that
    // is too large, such as 2e9, gets a different one.
    const std::string wholeWidth = "Width must be a whole number of pixels greater than zero.";
    const std::string percentSentence = "Percent must be a finite number greater than zero.";
    // Used when the typed value is acceptable but the side it leads to is not: 200,000,000 × 8 is
    // 1,600,000,000, past the limit of 1,000,000,000.
    const std::string resolved = "Resolved dimension must be a finite value no greater than 1,000,000,000 px.";
    // Some rows settle which rule wins. With both box sides negative, the width is the one
    // reported. The 3000 × 8000 box is a downscale because its tighter side gives 3000 / 4000 =
    // 0.75. At 99.6 percent the sentence shows the rounded 100%, yet the size is refused, so the
    // decision uses the unrounded value. The last row multiplies to 10^18, which needs 64-bit
    // arithmetic: in 32 bits it would wrap and might slip under the cap.
    const Err cases[] = {
        {"16-bit png", 6000, 4000, SizeMode::x4, 0, 0, 0, 16, "png", DimensionError::Kind::exceed,
         "SIZE-EXCEED — 24,000 × 16,000 exceeds the 200,000,000-pixel limit for this output."},
        {"16-bit PNG upper", 6000, 4000, SizeMode::x4, 0, 0, 0, 16, "PNG", DimensionError::Kind::exceed,
         "SIZE-EXCEED — 24,000 × 16,000 exceeds the 200,000,000-pixel limit for this output."},
        {"16-bit tif", 6000, 4000, SizeMode::x4, 0, 0, 0, 16, "tif", DimensionError::Kind::exceed,
         "SIZE-EXCEED — 24,000 × 16,000 exceeds the 200,000,000-pixel limit for this output."},
        {"long edge down",
         4000,
         3000,
         SizeMode::longEdge,
         3000,
         0,
         0,
         8,
         {},
         DimensionError::Kind::downscale,
         "SIZE-DOWNSCALE — 3000 px is smaller than the source (4,000 × 3,000)."},
        {"width down",
         4000,
         3000,
         SizeMode::width,
         3999,
         0,
         0,
         8,
         {},
         DimensionError::Kind::downscale,
         "SIZE-DOWNSCALE — 3999 px wide is smaller than the source (4,000 × 3,000)."},
        {"height down",
         4000,
         3000,
         SizeMode::height,
         20,
         0,
         0,
         8,
         {},
         DimensionError::Kind::downscale,
         "SIZE-DOWNSCALE — 20 px tall is smaller than the source (4,000 × 3,000)."},
        {"box down",
         4000,
         3000,
         SizeMode::boundingBox,
         0,
         3000,
         8000,
         8,
         {},
         DimensionError::Kind::downscale,
         "SIZE-DOWNSCALE — 3000 × 8000 is smaller than the source (4,000 × 3,000)."},
        {"percent 99.6",
         4000,
         3000,
         SizeMode::percent,
         99.6,
         0,
         0,
         8,
         {},
         DimensionError::Kind::downscale,
         "SIZE-DOWNSCALE — 100% is smaller than the source (4,000 × 3,000)."},
        {"width fractional",
         100,
         100,
         SizeMode::width,
         1000.5,
         0,
         0,
         8,
         {},
         DimensionError::Kind::invalidValue,
         wholeWidth},
        {"width zero", 100, 100, SizeMode::width, 0, 0, 0, 8, {}, DimensionError::Kind::invalidValue, wholeWidth},
        {"width negative", 100, 100, SizeMode::width, -3, 0, 0, 8, {}, DimensionError::Kind::invalidValue, wholeWidth},
        {"width NaN", 100, 100, SizeMode::width, kNaN, 0, 0, 8, {}, DimensionError::Kind::invalidValue, wholeWidth},
        {"width huge",
         100,
         100,
         SizeMode::width,
         2e9,
         0,
         0,
         8,
         {},
         DimensionError::Kind::invalidValue,
         "Width must be no greater than 1,000,000,000 px."},
        {"long edge inf",
         100,
         100,
         SizeMode::longEdge,
         inf,
         0,
         0,
         8,
         {},
         DimensionError::Kind::invalidValue,
         "Long edge must be a whole number of pixels greater than zero."},
        {"box width first",
         100,
         100,
         SizeMode::boundingBox,
         0,
         -1,
         -1,
         8,
         {},
         DimensionError::Kind::invalidValue,
         "Bounding-box width must be a whole number of pixels greater than zero."},
        {"box height",
         100,
         100,
         SizeMode::boundingBox,
         0,
         200,
         0.5,
         8,
         {},
         DimensionError::Kind::invalidValue,
         "Bounding-box height must be a whole number of pixels greater than zero."},
        {"percent zero",
         100,
         100,
         SizeMode::percent,
         0,
         0,
         0,
         8,
         {},
         DimensionError::Kind::invalidValue,
         percentSentence},
        {"percent NaN",
         100,
         100,
         SizeMode::percent,
         kNaN,
         0,
         0,
         8,
         {},
         DimensionError::Kind::invalidValue,
         percentSentence},
        {"percent -inf",
         100,
         100,
         SizeMode::percent,
         -inf,
         0,
         0,
         8,
         {},
         DimensionError::Kind::invalidValue,
         percentSentence},
        {"x8 huge side", 200'000'000, 1, SizeMode::x8, 0, 0, 0, 8, {}, DimensionError::Kind::invalidValue, resolved},
        {"percent huge side",
         1000,
         1,
         SizeMode::percent,
         1e300,
         0,
         0,
         8,
         {},
         DimensionError::Kind::invalidValue,
         resolved},
        {"product overflow",
         1'000'000'000,
         1'000'000'000,
         SizeMode::width,
         1'000'000'000,
         0,
         0,
         8,
         {},
         DimensionError::Kind::exceed,
         "SIZE-EXCEED — 1,000,000,000 × 1,000,000,000 exceeds the 400,000,000-pixel limit for this output."},
    };
    for (const auto& c : cases) {
        try {
            DR::resolve(c.w, c.h, c.mode, c.value, c.boxW, c.boxH, c.bitDepth, c.format);
            // Reached only if resolve returned, which for these rows is itself the failure.
            ADD_FAILURE() << c.name << ": resolved";
        } catch (const DimensionError& e) {
            // The kind is checked apart from the text, since code that reacts to an error would go
            // by the kind and the user reads the sentence.
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

TEST(DimensionResolverTest, Suggestions) {
    try {
        DR::resolve(4000, 3000, SizeMode::longEdge, 3000, 0, 0);
        // Without this a call that throws nothing would skip the checks in the handler and pass.
        // FAIL also leaves the test at once.
        FAIL();
    } catch (const DimensionError& e) {
        EXPECT_EQ(e.recoverySuggestion(), "Pelorin enlarges; it does not resample down. Choose a size at or above "
                                          "the source, or use a photo editor to shrink it.");
        // The requested size is given without thousands separators, unlike the source size in the
        // error's message.
        EXPECT_EQ(e.requested(), "3000 px");
    }
    // A malformed value gets no advice beyond its own message, so the optional is empty.
    EXPECT_FALSE(DimensionError::invalidValue("x").recoverySuggestion());
    // An 8-bit format is suggested only where it would take the size.
    const std::string smaller = "Choose a smaller target size to stay under the pixel-count limit.";
    const std::string eightBit =
        "Choose a smaller target size, or an 8-bit output format, to stay under the pixel-count limit.";
    // These errors are built directly from a size and a cap, with no source photo involved, so the
    // advice can rest only on the output size.
    const struct {
        long long w, h, cap;
        std::string suggestion;
    } exceeds[] = {
        {20000, 15000, DR::pixelCap16Bit, eightBit}, // 300 M: an 8-bit output takes it
        {24000, 17600, DR::pixelCap16Bit, smaller},  // 422 M: over the 8-bit cap too
        {24000, 17600, DR::pixelCap8Bit, smaller},   // already 8-bit
    };
    for (const auto& c : exceeds)
        EXPECT_EQ(DimensionError::exceed(c.w, c.h, c.cap).recoverySuggestion(), c.suggestion) << c.w << "×" << c.h;
    // A photo over the cap at its own size: no smaller target helps, so none is suggested.
    const struct {
        int sw, sh, depth;
        std::string format;
        std::optional<std::string> suggestion;
    } photos[] = {
        {15000, 15000, 16, "png",
         "This photo is over the limit even at its own size. Choose an 8-bit output format to stay under the "
         "pixel-count limit."},
        {22000, 20000, 8, "png",
         "This photo is over the limit even at its own size, so no target size stays under it."},
        {22000, 20000, 16, "tiff",
         "This photo is over the limit even at its own size, so no target size stays under it."},
        {10000, 10000, 16, "png", eightBit}, // its own size fits, and an 8-bit output its 2×
        {15000, 15000, 8, "png", smaller},
    };
    for (const auto& c : photos) {
        try {
            DR::resolve(c.sw, c.sh, SizeMode::x2, 0, 0, 0, c.depth, c.format);
            ADD_FAILURE() << c.sw << "×" << c.sh << " resolved";
        } catch (const DimensionError& e) {
            EXPECT_EQ(e.kind(), DimensionError::Kind::exceed);
            EXPECT_EQ(e.recoverySuggestion(), c.suggestion) << c.sw << "×" << c.sh << " " << c.depth;
            // The flag must agree with the sentence: it is true exactly where the advice names a
            // smaller target size.
            EXPECT_EQ(e.smallerTargetFits(), c.suggestion == eightBit || c.suggestion == smaller);
        }
    }
}

TEST(DimensionResolverTest, ScaleFactor) {
    try {
        // A positive finite factor below 1 is a downscale, not an invalid value, so it gets the
        // sentence that names the source size.
        DR::resolveScaleFactor(100, 100, 0.5);
        FAIL();
    } catch (const DimensionError& e) {
        EXPECT_EQ(std::string(e.what()), "SIZE-DOWNSCALE — 0.5× is smaller than the source (100 × 100).");
    }
    auto same = DR::resolveScaleFactor(640, 480, 1.0);
    EXPECT_EQ(same, (ResolvedSize{640, 480, 1.0, true}));
    EXPECT_EQ(DR::resolveScaleFactor(3, 3, 3.5), (ResolvedSize{11, 11, 3.5, false})); // 10.5 rounds up
    // None of these can be called an enlargement or a reduction, so all four share one sentence
    // about the factor itself.
    for (double bad : {0.0, -2.0, kNaN, inf}) {
        try {
            DR::resolveScaleFactor(10, 10, bad);
            ADD_FAILURE() << bad;
        } catch (const DimensionError& e) {
            EXPECT_EQ(std::string(e.what()), "Scale factor must be a finite number greater than zero.");
        }
    }
}

// Computed sides take the nearest whole pixel, halves up; the largest side is checked before rounding.
TEST(DimensionResolverTest, ComputedSidesRound) {
    // The exact halves tell the rounding rules apart: 3 × 1.5 = 4.5 must give 5 and 7 × 1.5 = 10.5
    // must give 11, where rounding halves to even would give 4 and 10. The last factor is 7/6 as a
    // double, and three times it comes to 3.5, hence 4.
    const std::tuple<int, double, int> sides[] = {
        {1, 1.5, 2}, {3, 1.5, 5}, {5, 1.5, 8}, {7, 1.5, 11}, {1, 1.49, 1}, {3, 1.1666666666666667, 4},
    };
    for (auto [side, factor, expected] : sides) {
        // Each pair is tried once as the width and once as the height, so both sides are held to
        // the same rule.
        EXPECT_EQ(DR::resolveScaleFactor(side, 1, factor).width, expected) << side << " × " << factor;
        EXPECT_EQ(DR::resolveScaleFactor(1, side, factor).height, expected) << side << " × " << factor;
    }
    // 999,999,999.5 rounds to the largest side (then too many pixels); a fraction above it is refused.
    const auto refusal = [](double factor) {
        try {
            DR::resolveScaleFactor(1, 1, factor);
        } catch (const DimensionError& e) {
            return std::string(e.what());
        }
        return std::string("resolved");
    };
    // The unrounded side is below the limit and passes that check; it then rounds up to
    // 1,000,000,000, and the pixel cap refuses the square.
    EXPECT_EQ(refusal(999'999'999.5),
              "SIZE-EXCEED — 1,000,000,000 × 1,000,000,000 exceeds the 400,000,000-pixel limit for this output.");
    // This side would round down to the allowed 1,000,000,000, so the refusal proves that the
    // limit is applied before rounding.
    EXPECT_EQ(refusal(1'000'000'000.25), "Resolved dimension must be a finite value no greater than 1,000,000,000 px.");
}

TEST(SizeModeTest, Vocabulary) {
    // An assertion that ends the test, because the next line indexes the list. The order matters
    // as well as the count: longEdge must come fourth.
    ASSERT_EQ(SizeMode::allCases().size(), 8u);
    EXPECT_EQ(SizeMode::allCases()[3], SizeMode::longEdge);
    EXPECT_EQ(SizeMode(SizeMode::x2).title(), "2×");
    EXPECT_EQ(SizeMode(SizeMode::percent).title(), "Enlarge by %");
    EXPECT_EQ(SizeMode(SizeMode::percent).unit(), "%");
    EXPECT_EQ(SizeMode(SizeMode::boundingBox).explanation(),
              "Largest size that fits inside this width × height, no cropping.");
    EXPECT_TRUE(SizeMode(SizeMode::boundingBox).takesBoundingBox());
    // A quick factor such as 4× needs no number from the user, so it takes neither a single value
    // nor a box.
    EXPECT_FALSE(SizeMode(SizeMode::x4).takesSingleValue());
    EXPECT_TRUE(SizeMode(SizeMode::height).takesSingleValue());
    // Raw values are matched exactly, case included, and an unknown one gives an empty result, not
    // a default mode.
    EXPECT_FALSE(SizeMode::fromRawValue("LongEdge"));
    EXPECT_EQ(SizeMode::fromRawValue("longEdge"), SizeMode::longEdge);
    // There is no 3× mode, and the number is not moved to a neighbouring one.
    EXPECT_FALSE(SizeMode::fromQuickScale(3));
    EXPECT_EQ(SizeMode::fromQuickScale(8), SizeMode::x8);
    EXPECT_EQ(SizeMode(SizeMode::x8).quickFactor(), 8.0);
    // Empty because the factor for a target width depends on the photo.
    EXPECT_FALSE(SizeMode(SizeMode::width).quickFactor());
}
