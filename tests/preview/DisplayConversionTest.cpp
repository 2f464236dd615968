// The screen side of preview pixels: colour conversion to the display's profile against the
// published Display P3 ↔ sRGB matrix, premultiplication, the area-averaged Fit copy and the veil.
#include "preview/DisplayConversion.h"
#include "preview/TileRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cmath>
#include <cstring>

namespace pelorin::preview {
namespace {

using engine::ColourSpace;
using engine::PixelImage;

// The sRGB transfer curve and its inverse, on values from 0 to 1. Display P3 uses the same curve,
// so one pair serves both spaces. The straight segment near zero also takes slightly negative
// linear values, which the power branch would turn into NaN.
double toLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double toEncoded(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// Linear Display P3 → linear sRGB (both D65).
std::array<double, 3> p3ToSRGB(std::array<double, 3> p) {
    // Each row sums to 1 within rounding, so equal inputs give equal outputs and a grey keeps its
    // level: 128, 128, 128 must come back as itself.
    return {1.2249401 * p[0] - 0.2249404 * p[1], -0.0420569 * p[0] + 1.0420571 * p[1],
            -0.0196376 * p[0] - 0.0786361 * p[1] + 1.0982735 * p[2]};
}

// Works out the expected level independently of the converter: decode, apply the matrix, encode,
// round. Nothing is clamped, so the P3 colour passed in must lie inside sRGB. For 200, 60, 40 the
// red rises to about 217 and the green falls to about 42, both in range.
std::array<int, 3> expectedSRGBOf(std::array<int, 3> p3) {
    auto lin = p3ToSRGB({toLinear(p3[0] / 255.0), toLinear(p3[1] / 255.0), toLinear(p3[2] / 255.0)});
    return {int(std::lround(toEncoded(lin[0]) * 255)), int(std::lround(toEncoded(lin[1]) * 255)),
            int(std::lround(toEncoded(lin[2]) * 255))};
}

// A 4 × 3 patch of one colour. Only the first `channels` entries of `rgba` are written, so with
// three channels the fourth number has no effect. `premultiplied` only labels the image; the
// caller must already have scaled the colours by alpha.
PixelImage patch(int channels, ColourSpace space, std::array<int, 4> rgba, bool premultiplied = false) {
    PixelImage image = PixelImage::create(4, 3, channels, 8, channels == 4, std::move(space), premultiplied);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < channels; ++c) image.row(y)[x * channels + c] = std::uint8_t(rgba[std::size_t(c)]);
    return image;
}

TEST(DisplayConversionTest, SRGBOnAnSRGBDisplayIsPremultipliedOnly) {
    const PreviewImage opaque = DisplayConversion::toDisplay(patch(3, ColourSpace::sRGB(), {200, 100, 50, 0}), nullptr);
    // The patch was given 0 as its fourth number, but it has no alpha channel, so the result must
    // be fully opaque.
    EXPECT_EQ(opaque.row(2)[3], PreviewImage::pack(200, 100, 50, 255));
    const PreviewImage half = DisplayConversion::toDisplay(patch(4, ColourSpace::sRGB(), {200, 100, 50, 128}), nullptr);
    // Each colour is scaled by 128/255 and rounded: 200 gives 100.4, 100 gives 50.2 and 50 gives
    // 25.1.
    EXPECT_EQ(half.row(0)[0], PreviewImage::pack(100, 50, 25, 128));
    // The AI path hands premultiplied pixels: they come out as they went in.
    const PreviewImage pre = DisplayConversion::toDisplay(patch(4, ColourSpace::sRGB(), {100, 50, 25, 128}, true),
                                                          nullptr);
    // Multiplying by alpha a second time would turn the 100 into 50, so the image's premultiplied
    // flag has to be honoured.
    EXPECT_EQ(pre.row(1)[1], PreviewImage::pack(100, 50, 25, 128));
    const PreviewImage clear = DisplayConversion::toDisplay(patch(4, ColourSpace::sRGB(), {9, 9, 9, 0}), nullptr);
    // With alpha 0 the stored 9s must vanish too: a premultiplied colour may not exceed its alpha,
    // so the whole packed word is zero.
    EXPECT_EQ(clear.row(0)[0], 0u);
}

TEST(DisplayConversionTest, DisplayP3PatchMatchesItsSRGBWithinTwoLevels) {
    // The colours are muted enough to fit in sRGB, because the expected values are not clamped.
    // The grey catches a shift of the white point.
    for (std::array<int, 3> colour :
         {std::array<int, 3>{153, 128, 102}, {200, 60, 40}, {90, 160, 110}, {128, 128, 128}}) {
        const auto expected = expectedSRGBOf(colour);
        const PreviewImage shown = DisplayConversion::toDisplay(patch(3, ColourSpace::displayP3(),
                                                                      {colour[0], colour[1], colour[2], 255}),
                                                                nullptr);
        const std::uint32_t p = shown.row(1)[2];
        EXPECT_NEAR(int(PreviewImage::red(p)), expected[0], 2) << colour[0];
        EXPECT_NEAR(int(PreviewImage::green(p)), expected[1], 2);
        EXPECT_NEAR(int(PreviewImage::blue(p)), expected[2], 2);
    }
    // The other way: an sRGB patch on a Display P3 display, and back.
    const auto p3 = std::make_shared<const std::vector<std::uint8_t>>(*ColourSpace::displayP3().icc);
    // The display's P3 levels are taken back to sRGB by the test's own matrix and must land on
    // 200, 60, 40. The tolerance of 2 covers rounding to 8 bits on the way out and in the
    // comparison.
    const PreviewImage onP3 = DisplayConversion::toDisplay(patch(3, ColourSpace::sRGB(), {200, 60, 40, 255}), p3);
    const std::uint32_t q = onP3.row(0)[0];
    const auto back = expectedSRGBOf(
        {int(PreviewImage::red(q)), int(PreviewImage::green(q)), int(PreviewImage::blue(q))});
    EXPECT_NEAR(back[0], 200, 2);
    EXPECT_NEAR(back[1], 60, 2);
    EXPECT_NEAR(back[2], 40, 2);
    // A null profile and an empty one count as the same display. Two separate buffers holding
    // equal bytes match as well, so the comparison goes by content, not by pointer.
    EXPECT_TRUE(DisplayConversion::sameProfile(nullptr, std::make_shared<const std::vector<std::uint8_t>>()));
    EXPECT_FALSE(DisplayConversion::sameProfile(nullptr, p3));
    EXPECT_TRUE(DisplayConversion::sameProfile(p3, std::make_shared<const std::vector<std::uint8_t>>(*p3)));
}

TEST(DisplayConversionTest, RefusesWhatItCannotShow) {
    // One channel is refused even though the image is labelled sRGB.
    EXPECT_THROW(DisplayConversion::toDisplay(patch(1, ColourSpace::sRGB(), {1, 1, 1, 1}), nullptr),
                 std::runtime_error);
    // 200 equal bytes are no ICC profile. The conversion must throw rather than fall back to
    // showing the pixels unconverted.
    const auto junk = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(200, 7));
    EXPECT_THROW(DisplayConversion::toDisplay(patch(3, ColourSpace::sRGB(), {1, 1, 1, 1}), junk), std::runtime_error);
}

TEST(DisplayConversionTest, AreaAverageWeighsCoverage) {
    // One-pixel black and white stripes average to grey instead of aliasing to either.
    PreviewImage stripes = PreviewImage::create(600, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 600; ++x)
            stripes.row(y)[x] = x % 2 ? PreviewImage::pack(255, 255, 255, 255) : PreviewImage::pack(0, 0, 0, 255);
    // Each output pixel covers 600 / 7 ≈ 85.7 stripes. Black and white can differ by at most one
    // stripe's width there, which moves the mean about 1.5 levels from 127.5, hence the tolerance
    // of 2.
    const PreviewImage reduced = DisplayConversion::areaAverage(stripes, 7, 1);
    for (int x = 0; x < 7; ++x) EXPECT_NEAR(int(PreviewImage::red(reduced.row(0)[x])), 128, 2) << x;

    // Three pixels into two: weights 1 and ½, then ½ and 1.
    PreviewImage three = PreviewImage::create(3, 1);
    three.row(0)[0] = PreviewImage::pack(30, 30, 30, 255);
    three.row(0)[1] = PreviewImage::pack(90, 90, 90, 255);
    three.row(0)[2] = PreviewImage::pack(150, 150, 150, 255);
    const PreviewImage two = DisplayConversion::areaAverage(three, 2, 1);
    EXPECT_EQ(PreviewImage::red(two.row(0)[0]), 50u);  // (30 + 45) / 1.5
    EXPECT_EQ(PreviewImage::red(two.row(0)[1]), 130u); // (45 + 150) / 1.5

    // A target without width gives an empty image, not an exception or a division by zero.
    EXPECT_EQ(DisplayConversion::areaAverage(three, 0, 1).width(), 0);
}

// The live display image is made in bands of rows across the pool: it equals the whole photo's
// preview render converted and veiled at once, over several bands and a short last one, opaque or
// not, with the source's own profile kept (a conversion through lcms2) or not, for an sRGB or a
// Display P3 screen.
// The Fit view's AI picture is reduced band by band as the bands arrive; whatever the bands, the
// result is areaAverage of the whole picture, and rows out of order are refused.
TEST(DisplayConversionTest, AreaReductionInBandsEqualsTheWholeAverage) {
    // Both sides are prime, so in the real reductions below the edges of output pixels fall inside
    // source pixels and partial weights are exercised.
    const int W = 97, H = 83;
    engine::PixelImage rgba = engine::PixelImage::create(W, H, 4, 8, true, engine::ColourSpace::sRGB(), true);
    PreviewImage packed = PreviewImage::create(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Capping each colour at alpha keeps the pixels validly premultiplied. At x = 10, y =
            // 2 alpha is 76 and the colours are 50, 22 and 12.
            const unsigned a = (x * 7 + y * 3) % 256, r = std::min(a, unsigned(x * 5 % 256)),
                           g = std::min(a, unsigned(y * 11 % 256)), b = std::min(a, unsigned((x + y) % 256));
            std::uint8_t* p = rgba.row(y) + 4 * x;
            p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(b), p[3] = std::uint8_t(a);
            packed.row(y)[x] = PreviewImage::pack(r, g, b, a);
        }
    // The sizes cover two uneven reductions, a copy at full size, and a single pixel to which
    // every band contributes.
    for (const auto& [w, h] : {std::pair{24, 21}, std::pair{40, 13}, std::pair{97, 83}, std::pair{1, 1}}) {
        const PreviewImage expected = DisplayConversion::areaAverage(packed, w, h);
        // 83 rows in bands of 5 leave a last band of 3, and in bands of 17 one of 15. With bands
        // of 1, an output row of the 21-row target gathers about four bands; 83 delivers
        // everything at once.
        for (const int band : {1, 5, 17, 83}) {
            DisplayConversion::AreaReduction reduction(W, H, w, h);
            for (int top = 0; top < H; top += band) {
                const int n = std::min(band, H - top);
                engine::PixelImage rows = engine::PixelImage::create(W, n, 4, 8, true, engine::ColourSpace::sRGB(),
                                                                     true);
                // The band has the same width, channels and depth as the full picture, so the full
                // picture's row size fits its rows.
                for (int y = 0; y < n; ++y) std::memcpy(rows.row(y), rgba.row(top + y), rgba.rowBytes());
                // Checked before each add, so completion may not be reported until the last band
                // is in.
                EXPECT_EQ(reduction.complete(), false);
                reduction.add(rows, top);
            }
            // Stops here on failure, because take() throws while rows are still due.
            ASSERT_TRUE(reduction.complete());
            const engine::PixelImage got = reduction.take();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::uint8_t* p = got.row(y) + 4 * x;
                    // Equality is exact: weights carried over from band to band may not add any
                    // rounding of their own.
                    ASSERT_EQ(PreviewImage::pack(p[0], p[1], p[2], p[3]), expected.row(y)[x])
                        << w << "x" << h << " band " << band << " at " << x << "," << y;
                }
        }
    }
    // The first band must start at row 0. One that starts at row 8 is refused, and the result
    // cannot be taken while rows are outstanding.
    DisplayConversion::AreaReduction reduction(W, H, 10, 10);
    engine::PixelImage rows = engine::PixelImage::create(W, 4, 4, 8, true, engine::ColourSpace::sRGB(), true);
    EXPECT_THROW(reduction.add(rows, 8), std::logic_error); // a gap
    EXPECT_THROW(reduction.take(), std::logic_error);
}

TEST(DisplayConversionTest, DisplayImageInBandsEqualsTheWholePicture) {
    struct Case {
        bool alpha, p3, p3Screen;
    };
    std::vector<Case> cases;
    // All eight combinations of alpha, source profile and screen profile.
    for (bool alpha : {false, true})
        for (bool p3 : {false, true})
            for (bool p3Screen : {false, true}) cases.push_back({alpha, p3, p3Screen});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "alpha " << c.alpha << " P3 " << c.p3 << " P3 screen " << c.p3Screen);
        const DisplayConversion::DisplayProfile screen =
            c.p3Screen ? std::make_shared<const std::vector<std::uint8_t>>(*ColourSpace::displayP3().icc) : nullptr;
        const int w = 37, h = 600, channels = c.alpha ? 4 : 3;
        const ColourSpace space = c.p3 ? ColourSpace::displayP3() : ColourSpace::sRGB();
        PixelImage pixels = PixelImage::create(w, h, channels, 8, c.alpha, space);
        // x counts bytes, not pixels, so the alpha channel varies too. About a fifth of the bytes
        // are forced to 0, which brings in fully transparent pixels.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * channels; ++x)
                pixels.row(y)[x] = std::uint8_t((x * 7 + y * 13) % 5 == 0 ? 0 : (x * 31 + y * 17) % 256);
        engine::SourceImage source;
        source.image = std::make_shared<const PixelImage>(std::move(pixels));
        source.colorSpace = space;
        source.hasAlpha = c.alpha;
        const engine::ResampleEngine engine(source);
        const DisplayImages images = TileRenderer::live().displayImage(engine, screen);
        // The reference: a target of the source's own size, one rectangle over the whole photo,
        // converted in a single call.
        const PreviewImage whole =
            DisplayConversion::toDisplay(engine.previewTile(engine::ResampleTarget(w, h),
                                                            engine::Rect{0, 0, double(w), double(h)},
                                                            engine::ResampleMethod::exact, true, 1.0),
                                         screen);
        // The veil is computed from pixels already converted for the screen, so the banded path
        // must convert first and veil second.
        const PreviewImage veil = DisplayConversion::veil(whole);
        ASSERT_TRUE(images.image && images.veil);
        for (int y = 0; y < h; ++y) {
            // Compares the pixels only, four bytes each. Rows may be padded, and the padding is
            // not part of the result.
            ASSERT_EQ(std::memcmp(images.image->row(y), whole.row(y), std::size_t(w) * 4), 0) << "row " << y;
            ASSERT_EQ(std::memcmp(images.veil->row(y), veil.row(y), std::size_t(w) * 4), 0) << "veil row " << y;
        }
    }
}

TEST(DisplayConversionTest, VeilMovesColoursTowardLuminosity) {
    PreviewImage red = PreviewImage::create(1, 1);
    red.row(0)[0] = PreviewImage::pack(255, 0, 0, 255);
    // Red alone has a luminosity of 0.3 × 255 = 76.5, and each channel moves 40 % of the way
    // there: 183.6 and 30.6, rounded. Alpha stays as it was.
    const std::uint32_t v = DisplayConversion::veil(red).row(0)[0];
    EXPECT_EQ(PreviewImage::red(v), 184u);  // 255 + 0.4 × (76.5 − 255)
    EXPECT_EQ(PreviewImage::green(v), 31u); // 0.4 × 76.5
    EXPECT_EQ(PreviewImage::blue(v), 31u);
    EXPECT_EQ(PreviewImage::alpha(v), 255u);
}

} // namespace
} // namespace pelorin::preview
