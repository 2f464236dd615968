/*
 * Checks how an image and a coverage mask become a cut-out or a picture on white, and how the mask
 * is made from a segmenter's output. The composite tests feed small solid images and hand-made
 * masks to BackgroundRemoval::composite and compare single pixels as integers. The generateMask
 * tests replace the model with fake segmenters, so sizes, rounding and each failure can be set
 * exactly. Both halves share one rule: the mask has to match the upright image, or a
 * BackgroundRemovalError is thrown.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/WorkingSpace.h"
#include "subject/BackgroundRemoval.h"
#include "subject/SubjectTestSupport.h"

namespace pelorin::subject {
namespace {

using test::solid;

// Gives a mask the same coverage v at every pixel. The width is widened to size_t before the
// multiplication, so the count isn't computed in int.
ForegroundMask uniform(int w, int h, std::uint8_t v) {
    return ForegroundMask{w, h, 0, std::vector<std::uint8_t>(std::size_t(w) * h, v)};
}

// Reads one pixel as plain ints, so 8-bit and 16-bit results compare the same way. Colour is
// returned as stored, still multiplied by alpha.
std::vector<int> pixel(const engine::PixelImage& img, int x, int y) {
    std::vector<int> out;
    for (int c = 0; c < img.channels(); ++c) {
        // The index counts components, not bytes: pixel 1 of a four-channel row starts at 4 in
        // both row and row16.
        std::size_t i = std::size_t(x) * img.channels() + c;
        out.push_back(img.bitsPerComponent() == 16 ? img.row16(y)[i] : img.row(y)[i]);
    }
    return out;
}

// The wording is pinned exactly, down to the typographic apostrophe, and the format number must
// appear in the message in decimal.
TEST(BackgroundRemovalTexts, FixedTexts) {
    EXPECT_EQ(engine::ExportWireNames::disclosure::backgroundRemoval, "CLAIM-BGREMOVE");
    EXPECT_STREQ(BackgroundRemoval::disclosure, "Background removed using AI masking.");
    EXPECT_STREQ(BackgroundRemovalError::maskSize().what(), "The mask does not match the source image.");
    EXPECT_STREQ(BackgroundRemovalError::composite().what(), "Couldn\u2019t composite the corrected mask.");
    EXPECT_STREQ(BackgroundRemovalError::unexpectedMaskPixelFormat(1278226536).what(),
                 "The segmentation model returned an unsupported foreground-mask pixel format (1278226536).");
}

// Colour and alpha are both scaled by mask / 255, because the result is premultiplied: 200 * 128 /
// 255 is 100.4, stored as 100, and alpha 255 becomes 128.
TEST(BackgroundRemovalComposite, CutOutArithmetic) {
    engine::ColourPolicy policy;
    struct Case {
        std::vector<int> rgba;
        std::uint8_t mask;
        std::vector<int> out;
    } cases[] = {
        {{200, 200, 200, 255}, 128, {100, 100, 100, 128}},
        {{200, 10, 0, 255}, 255, {200, 10, 0, 255}},
        {{200, 200, 200, 255}, 0, {0, 0, 0, 0}},
        {{90, 90, 90, 0}, 255, {0, 0, 0, 0}}, // alpha 0: colour 0 whatever the mask
    };
    for (const auto& c : cases) {
        auto img = solid(1, 1, {c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]}, true);
        auto out = BackgroundRemoval::composite(img, uniform(1, 1, c.mask), false, policy);
        EXPECT_EQ(pixel(out, 0, 0), c.out) << int(c.mask);
        EXPECT_TRUE(out.premultiplied());
        EXPECT_EQ(out.bitsPerComponent(), 8);
    }
}

// A mask of 51 is exactly one fifth, so 40000 becomes 8000 and 65535 becomes 13107 with no
// rounding. Going through 8 bits on the way would lose these values. On white a difference of 2
// steps is accepted, while the cut-out must match exactly.
TEST(BackgroundRemovalComposite, SixteenBitStaysSixteenBit) {
    engine::ColourPolicy policy;
    auto img = solid(2, 1, {40000, 20000, 65535}, false, 16);
    auto cut = BackgroundRemoval::composite(img, uniform(2, 1, 255), false, policy);
    EXPECT_EQ(cut.bitsPerComponent(), 16);
    EXPECT_EQ(pixel(cut, 1, 0), (std::vector<int>{40000, 20000, 65535, 65535}));
    auto half = BackgroundRemoval::composite(img, uniform(2, 1, 51), false, policy); // 0.2
    EXPECT_EQ(pixel(half, 0, 0), (std::vector<int>{8000, 4000, 13107, 13107}));
    auto white = BackgroundRemoval::composite(img, uniform(2, 1, 255), true, policy);
    EXPECT_EQ(white.bitsPerComponent(), 16);
    EXPECT_NEAR(pixel(white, 0, 0)[0], 40000, 2);
}

TEST(BackgroundRemovalComposite, OnWhiteInLinearLight) {
    engine::ColourPolicy policy;
    auto img = solid(3, 1, {0, 0, 0}, false);
    ForegroundMask m{3, 1, 0, {0, 255, 128}};
    auto out = BackgroundRemoval::composite(img, m, true, policy);
    EXPECT_EQ(pixel(out, 0, 0), (std::vector<int>{255, 255, 255, 255})); // mask 0: pure white
    EXPECT_EQ(pixel(out, 1, 0), (std::vector<int>{0, 0, 0, 255}));       // mask 255: the pixel itself
    // Half coverage of black on white is half the light: linear 0.498 → sRGB 187, opaque.
    const int expected = int(std::lround(engine::WorkingSpace::linearToSrgb(1.0 - 128.0 / 255.0) * 255.0));
    EXPECT_EQ(pixel(out, 2, 0), (std::vector<int>{expected, expected, expected, 255}));
    EXPECT_NEAR(expected, 187, 1);
}

TEST(BackgroundRemovalComposite, SrgbPolicyConvertsAProfiledImage) {
    // A grey image has no RGB space of its own: it is drawn in sRGB under either policy.
    auto grey = engine::PixelImage::create(1, 1, 1, 8, false, engine::ColourSpace{engine::ColourSpace::Model::grey});
    grey.row(0)[0] = 128;
    engine::ColourPolicy policy;
    auto out = BackgroundRemoval::composite(grey, uniform(1, 1, 255), false, policy);
    auto p = pixel(out, 0, 0);
    // The single grey channel has to spread evenly over the colour channels. Only their equality
    // is checked, not the value.
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[3], 255);
    EXPECT_TRUE(engine::WorkingSpace::isSRGB(out.colourSpace()));
}

TEST(BackgroundRemovalComposite, MismatchedMasksAreRefusedBeforeDrawing) {
    engine::ColourPolicy policy;
    auto img = solid(100, 100, {1, 2, 3});
    for (bool white : {false, true}) {
        EXPECT_THROW(BackgroundRemoval::composite(img, uniform(99, 100, 255), white, policy), BackgroundRemovalError);
        // Width and height are right here, but there are 10 values for 10000 pixels, so comparing
        // dimensions alone would not catch it.
        ForegroundMask shortValues{100, 100, 0, std::vector<std::uint8_t>(10, 255)};
        try {
            BackgroundRemoval::composite(img, shortValues, white, policy);
            FAIL();
        } catch (const BackgroundRemovalError& e) {
            EXPECT_EQ(e, BackgroundRemovalError::maskSize());
        }
    }
}

TEST(BackgroundRemovalGenerate, MaskFromTheSegmenter) {
    auto img = solid(4, 2, {9, 9, 9});
    // The fake sizes its mask from the image it is handed, so it also fits after a rotation.
    auto half = test::fakeSegmenter([](const engine::PixelImage& upright) {
        std::vector<float> v(std::size_t(upright.width()) * upright.height(), 0.0f);
        v[0] = 1.0f;
        v[1] = 0.5f;
        return test::floatMask(upright.width(), upright.height(), v);
    });
    ForegroundMask m = BackgroundRemoval::generateMask(img, 1, half);
    EXPECT_EQ(m.width, 4);
    EXPECT_EQ(m.height, 2);
    EXPECT_EQ(m.values[0], 255);
    // 0.5 * 255 is 127.5, which rounds up to 128; cutting off the fraction would give 127.
    EXPECT_EQ(m.values[1], 128);
    EXPECT_GE(m.generationMs, 0);
    // The upright size is what the mask must match: orientation 6 turns 4×2 into 2×4.
    ForegroundMask turned = BackgroundRemoval::generateMask(img, 6, half);
    EXPECT_EQ(turned.width, 2);
    EXPECT_EQ(turned.height, 4);

    // The mask isn't zero: 0.1 everywhere is still too weak to count as foreground, and
    // generateMask reports this instead of returning a nearly empty mask.
    auto nothing = test::fakeSegmenter([](const engine::PixelImage& u) {
        return test::floatMask(u.width(), u.height(), std::vector<float>(std::size_t(u.width()) * u.height(), 0.1f));
    });
    try {
        BackgroundRemoval::generateMask(img, 1, nothing);
        FAIL();
    } catch (const BackgroundRemovalError& e) {
        EXPECT_EQ(e, BackgroundRemovalError::noForeground());
    }
    // This mask is 3×2 whatever image comes in, one column short of the 4×2 source.
    auto wrongSize = test::fakeSegmenter(
        [](const engine::PixelImage&) { return test::floatMask(3, 2, std::vector<float>(6, 1.0f)); });
    EXPECT_THROW(BackgroundRemoval::generateMask(img, 1, wrongSize), BackgroundRemovalError);
    // The size fits, but the buffer is of a pixel format the decoder refuses. The failure keeps
    // its own type, DecodeError.
    auto badFormat = test::fakeSegmenter(
        [](const engine::PixelImage&) { return MaskPixelBuffer(MaskPixelBuffer::oneComponent8, 4, 2, 4); });
    EXPECT_THROW(BackgroundRemoval::generateMask(img, 1, badFormat), ForegroundMaskBuffer::DecodeError);

    // A segmenter that gives a reason here can't run, and its text becomes the message of the
    // SegmentationError.
    ForegroundSegmenter missing{{}, [] { return std::optional<std::string>("model missing"); }, {}};
    try {
        BackgroundRemoval::generateMask(img, 1, missing);
        FAIL();
    } catch (const SegmentationError& e) {
        EXPECT_STREQ(e.what(), "model missing");
    }
}

} // namespace
} // namespace pelorin::subject
