/*
 * Checks the clarity pass on small images whose results can be worked out by hand or bounded. A
 * premultiplied source is resampled to the target size, then the pass sharpens that band in place,
 * reading the source beside it. Margins, index tables and the noise estimate are checked by direct
 * calls, apart from any sharpening.
 */
#include <gtest/gtest.h>

#include <random>

#include "EngineFixtures.h"
#include "engine/ClarityPass.h"
#include "engine/LanczosResampler.h"
#include "engine/ResampleEngine.h"

using namespace pelorin::engine;

namespace {
RgbaF filled(int w, int h, float r, float g, float b, float a) {
    RgbaF img = RgbaF::create(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float* p = img.pixel(x, y);
            p[0] = r * a;
            p[1] = g * a;
            p[2] = b * a;
            p[3] = a;
        }
    }
    return img;
}
RgbaF enlarge(const RgbaF& src, int W, int H) {
    RgbaF out = RgbaF::create(W, H);
    LanczosResampler::resampleRGBA(src.view(), 0, 0, src.width(), src.height(), W, H, 0, 0, out.view());
    return out;
}
} // namespace

TEST(ClarityPassTest, MarginAndKernelRadius) {
    EXPECT_EQ(ClarityParams::margin(4, 4), 23);
    EXPECT_EQ(ClarityParams::margin(1.5, 1.5), 21 + 2); // a = ⌈2.025⌉ = 3, b = ⌈3 / 1.5⌉ = 2
    EXPECT_EQ(ClarityParams::margin(0.5, 0.5), 22);
}

TEST(ClarityPassTest, BracketsAndAreaAxis) {
    // 4× enlargement: centres map to source positions -0.375, -0.125, 0.125, 0.375, 0.625 …
    EXPECT_EQ(ClarityPass::bracketTable(2, 8), (std::vector<std::int32_t>{0, 0, 1, 1, 1, 1, 2, 2}));
    // A table entry is the floor of the source position plus one: -0.375 gives 0, 0.625 gives 1.
    // Outputs 4 to 7 have the entries 1, 1, 2, 2 in the full table; counted from source sample 1
    // they become 0, 0, 1, 1.
    EXPECT_EQ(ClarityPass::bracketTable(2, 8, 4, 4, 1, 1), (std::vector<std::int32_t>{0, 0, 1, 1}));
    auto a = ClarityPass::areaAxis(10, 25, 2, 3, 4, 10); // k = 2.5, footprints [5,7.5) [7.5,10) [10,12.5)
    EXPECT_EQ(a.stride, 4);
    EXPECT_EQ(a.first, (std::vector<std::int32_t>{1, 3, 6}));
    EXPECT_EQ(a.span, (std::vector<std::int32_t>{3, 3, 3}));
    // A weight is the covered length over 2.5: sample 5 is whole, 1 / 2.5 = 0.4, and sample 7 half
    // covered, 0.5 / 2.5 = 0.2. Index 4 opens the second footprint, since the stride is four.
    EXPECT_FLOAT_EQ(a.weight[0], 0.4f);
    EXPECT_FLOAT_EQ(a.weight[2], 0.2f);
    EXPECT_FLOAT_EQ(a.weight[4], 0.2f);
}

TEST(ClarityPassTest, FlatSourceStaysFlat) {
    RgbaF src = filled(6, 5, 0.3f, 0.5f, 0.2f, 1.0f);
    RgbaF band = enlarge(src, 24, 20);
    ClarityPass::apply(band.view(), src.view(), 4, 4, false, 0.0f, BandMapping::local());
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 24; ++x) {
            const float* p = band.pixel(x, y);
            EXPECT_NEAR(p[0], 0.3f, 1e-6f);
            EXPECT_NEAR(p[1], 0.5f, 1e-6f);
            EXPECT_NEAR(p[2], 0.2f, 1e-6f);
        }
    }
}

TEST(ClarityPassTest, SharpensWithinSourceBoundsAndNeverTouchesAlpha) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0, 1);
    RgbaF src = RgbaF::create(12, 10);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 12; ++x) {
            float a = x < 4 ? 0.5f : 1.0f;
            float* p = src.pixel(x, y);
            p[0] = u(rng) * a;
            p[1] = u(rng) * a;
            p[2] = u(rng) * a;
            p[3] = a;
        }
    }
    // The local mapping enlarges 12 × 10 to 48 × 40, 4×; the global frame gives 42 × 35, 3.5× on
    // both axes.
    for (BandMapping mapping : {BandMapping::local(), BandMapping::global(BandFrame{0, 0, 0, 0, 12, 10, 42, 35})}) {
        const int W = mapping.isLocal() ? 48 : 42, H = mapping.isLocal() ? 40 : 35;
        RgbaF band = enlarge(src, W, H);
        RgbaF before = band.copy();
        ClarityPass::apply(band.view(), src.view(), double(W) / 12, double(H) / 10, true, 0.01f, mapping);
        bool changed = false;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const float* p = band.pixel(x, y);
                const float* q = before.pixel(x, y);
                EXPECT_EQ(p[3], q[3]);
                for (int c = 0; c < 3; ++c) {
                    EXPECT_GE(p[c], 0.0f);
                    EXPECT_LE(p[c], p[3]);
                    changed |= p[c] != q[c];
                }
            }
        }
        // A pass that did nothing would meet the alpha and range checks, so some colour has to
        // differ.
        EXPECT_TRUE(changed);
    }
}

TEST(ClarityPassTest, GeometryErrors) {
    RgbaF src = filled(2, 2, 0, 0, 0, 1);
    RgbaF band = filled(4, 4, 0, 0, 0, 1);
    RgbaFView empty{band.data(), 0, 4, band.stride()};
    try {
        ClarityPass::apply(empty, src.view(), 2, 2, false, 0, BandMapping::local());
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.stage(), "clarity geometry");
    }
}

TEST(ClarityPassTest, NoiseEstimateSamples) {
    // Two columns cannot hold a 3 × 3 neighbourhood, so there is no sample and the estimate is
    // zero.
    EXPECT_EQ(ClarityPass::estimateNoise(filled(2, 9, 1, 1, 1, 1).view()), 0.0f);
    // A single bright centre pixel: the one sample of a 3 × 3 image responds with 4 × its luminance.
    for (int size : {3, 4}) {
        // Samples step by two, and at size 4 a centre at 3 would need a column 4, so (1,1) is
        // still the only one.
        RgbaF img = filled(size, size, 0, 0, 0, 1);
        float* c = img.pixel(1, 1);
        c[0] = c[1] = c[2] = 1.0f;
        EXPECT_FLOAT_EQ(ClarityPass::estimateNoise(img.view()), 4.0f * 1.4826f / 6.0f) << size;
    }
    // 5 × 5 has four samples (1,1) (3,1) (1,3) (3,3); the upper median is taken.
    RgbaF img = filled(5, 5, 0, 0, 0, 1);
    img.pixel(1, 1)[0] = img.pixel(1, 1)[1] = img.pixel(1, 1)[2] = 1.0f;
    img.pixel(3, 3)[0] = img.pixel(3, 3)[1] = img.pixel(3, 3)[2] = 0.5f;
    // The responses are 4, 2, 0 and 0; sorted as 0, 0, 2, 4, the upper of the middle two is 2.
    EXPECT_FLOAT_EQ(ClarityPass::estimateNoise(img.view()), 2.0f * 1.4826f / 6.0f);
}
