/*
 * Checks how pixels enter the linear working space, how Exif orientation is applied and when a
 * display transform exists. The tests build tiny images, fill their rows by hand, pass them to
 * WorkingSpace and compare the returned floats or bytes with known values. A CMYK profile made in
 * memory serves twice: its two tables reveal the rendering intent, and later it stands as a
 * profile that a display transform must refuse. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <vector>

#include "engine/CHandles.h"
#include "engine/WorkingSpace.h"

using namespace pelorin::engine;

namespace {

// A CMYK profile built from tables whose perceptual rendering reads every colour as neutral
// L* 60 and whose colorimetric rendering reads it as L* 30: the result shows which intent ran.
std::vector<std::uint8_t> twoIntentCMYKProfile() {
    // Two grid points on each of four inks make 2^4 = 16 nodes of three values. All nodes are
    // equal, so interpolation gives the same colour for any ink mix.
    auto neutral = [](double lightness) {
        cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 4, 3);
        std::vector<cmsUInt16Number> grid(16 * 3);
        for (int i = 0; i < 16; ++i) {
            // In the version 4 encoding 65535 means L* 100, so 60 becomes 39321.
            grid[std::size_t(i) * 3] = cmsUInt16Number(lightness / 100 * 65535 + 0.5);
            grid[std::size_t(i) * 3 + 1] = grid[std::size_t(i) * 3 + 2] = 0x8080; // a* = b* = 0
        }
        // Curves, grid, curves is a stage order that a version 4 table tag can hold; null curves
        // are identities.
        cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
        cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, grid.data()));
        cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
        return pipe;
    };
    cms::Profile profile(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(profile.get(), 4.3);
    cmsSetDeviceClass(profile.get(), cmsSigOutputClass);
    cmsSetColorSpace(profile.get(), cmsSigCmykData);
    cmsSetPCS(profile.get(), cmsSigLabData);
    for (auto [tag, lightness] : {std::pair{cmsSigAToB0Tag, 60.0}, std::pair{cmsSigAToB1Tag, 30.0}}) {
        cmsPipeline* pipe = neutral(lightness);
        cmsWriteTag(profile.get(), tag, pipe);
        // Writing the tag duplicates the pipeline, so this copy is still ours to free.
        cmsPipelineFree(pipe);
    }
    cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsUInt32Number size = 0;
    // The call without a buffer only reports the size needed; the second one fills the bytes.
    cmsSaveProfileToMem(profile.get(), nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile.get(), bytes.data(), &size);
    return bytes;
}

} // namespace

TEST(WorkingSpace, TableProfilesAreReadWithThePerceptualIntent) {
    auto icc = twoIntentCMYKProfile();
    ASSERT_FALSE(icc.empty());
    auto image = PixelImage::create(2, 1, 4, 8, false, ColourSpace::embedded(ColourSpace::Model::cmyk, icc));
    // Two pixels of four inks: 0, 40 and so on to 240, then 280, which wraps to 24. The values
    // don't matter, since the table is constant.
    for (int i = 0; i < 8; ++i) image.row(0)[i] = std::uint8_t(40 * i);
    RgbaF linear = WorkingSpace::toLinear(image);
    // L* 60 is a linear luminance of 0.28 (0.06 for L* 30); black-point compensation moves it a little.
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(linear.row(0)[4 * x + c], 0.28, 0.01) << x << "," << c;
}

TEST(WorkingSpace, PremultipliedSamplesReadAsTheirStraightColour) {
    // The same half-transparent colour stored straight and premultiplied, at both depths.
    for (int bits : {8, 16}) {
        const int max = bits == 16 ? 65535 : 255;
        auto straight = PixelImage::create(1, 1, 4, bits, true, ColourSpace::sRGB());
        auto premultiplied = PixelImage::create(1, 1, 4, bits, true, ColourSpace::sRGB(), true);
        // Half is 128 or 32768. At 8 bits, 156 premultiplies to 156 × 128 / 255 = 78.3, stored as
        // 78.
        const int half = (max + 1) / 2, colour = bits == 16 ? 40000 : 156;
        const int stored[4] = {colour, colour / 2, 0, half};
        for (int c = 0; c < 4; ++c) {
            // Alpha is the same in both images; only the colour channels are scaled by it.
            const int straightValue = c == 3 ? half : stored[c];
            const int premultipliedValue = c == 3 ? half : int(std::lround(stored[c] * double(half) / max));
            if (bits == 16) {
                straight.row16(0)[c] = std::uint16_t(straightValue);
                premultiplied.row16(0)[c] = std::uint16_t(premultipliedValue);
            } else {
                straight.row(0)[c] = std::uint8_t(straightValue);
                premultiplied.row(0)[c] = std::uint8_t(premultipliedValue);
            }
        }
        RgbaF a = WorkingSpace::toLinear(straight), b = WorkingSpace::toLinear(premultiplied);
        // The tolerance covers the rounding of stored values: 78 reads back as 155.4 instead of
        // 156.
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.row(0)[c], b.row(0)[c], 0.004) << bits << " bits, channel " << c;
    }
}

TEST(WorkingSpace, UprightTurnsAsExifSays) {
    // 2×1 image: left pixel 1, right pixel 2 (grey).
    auto img = PixelImage::create(2, 1, 1, 8, false, ColourSpace{ColourSpace::Model::grey});
    img.row(0)[0] = 1;
    img.row(0)[1] = 2;
    // Each case holds the orientation, the expected size and the pixels in row order. Values 5 to
    // 8 swap width and height; 6 turns clockwise, so the left pixel ends on top. Flipping a single
    // row vertically (4) changes nothing, and 0, outside Exif's range, leaves the image as it is.
    struct Case {
        std::uint32_t o;
        int w, h;
        std::vector<int> values;
    } cases[] = {{1, 2, 1, {1, 2}}, {2, 2, 1, {2, 1}}, {3, 2, 1, {2, 1}}, {4, 2, 1, {1, 2}}, {5, 1, 2, {1, 2}},
                 {6, 1, 2, {1, 2}}, {7, 1, 2, {2, 1}}, {8, 1, 2, {2, 1}}, {0, 2, 1, {1, 2}}};
    for (const auto& c : cases) {
        auto u = WorkingSpace::upright(img, c.o);
        ASSERT_EQ(u.width(), c.w) << c.o;
        ASSERT_EQ(u.height(), c.h) << c.o;
        std::vector<int> v;
        for (int y = 0; y < u.height(); ++y)
            for (int x = 0; x < u.width(); ++x) v.push_back(u.row(y)[x]);
        EXPECT_EQ(v, c.values) << c.o;
    }
}

TEST(WorkingSpace, DisplayTransformsAreRGBToBGRAOrNothing) {
    // sRGB red on a Display P3 screen, alpha copied; an unreadable or a non-RGB profile gives none.
    const auto p3 = *ColourSpace::displayP3().icc;
    auto t = WorkingSpace::displayTransform8({}, p3, true);
    ASSERT_TRUE(t);
    const std::uint8_t red[4] = {255, 0, 0, 77};
    std::uint8_t out[4] = {};
    // The count is in pixels, so one call reads four bytes and writes four.
    cmsDoTransform(t.get(), red, out, 1);
    EXPECT_NEAR(out[2], 234, 2); // R
    EXPECT_NEAR(out[1], 51, 2);  // G
    EXPECT_NEAR(out[0], 35, 2);  // B
    EXPECT_EQ(out[3], 77);
    EXPECT_FALSE(WorkingSpace::displayTransform8(std::vector<std::uint8_t>(200, 7), {}, false));
    EXPECT_FALSE(WorkingSpace::displayTransform8(twoIntentCMYKProfile(), {}, false));
}
