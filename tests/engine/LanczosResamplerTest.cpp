/*
 * Checks the six-tap Lanczos-3 resampler from the inside out: kernel values, the source window an
 * output range needs, per-axis weights and indices, then whole images. A separate double-precision
 * calculation gives the expected pixels for both the integral and the fractional route of the
 * engine. The last test joins the pieces: window picks the source rows for a strip, sub cuts them
 * out, and resampleRGBA must still place its taps as it does for the full image.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "EngineFixtures.h"
#include "engine/EngineTypes.h"
#include "engine/LanczosResampler.h"
#include "engine/ResampleEngine.h"
#include "platform/Dispatch.h"

using namespace pelorin::engine;
namespace LR = pelorin::engine::LanczosResampler;

TEST(LanczosResamplerTest, KernelShape) {
    EXPECT_EQ(LR::kernel(0.0), 1.0);
    EXPECT_EQ(LR::kernel(3.0), 0.0);
    EXPECT_EQ(LR::kernel(-3.5), 0.0);
    // sin(π) is not exactly zero in floating point, so this zero gets a tolerance, while the
    // values at 0, 3 and -3.5 are compared exactly. At 0.5 the result is 3 · sin(π/2) · sin(π/6) /
    // (π/2)² = 6/π².
    EXPECT_NEAR(LR::kernel(1.0), 0.0, 1e-15);
    EXPECT_NEAR(LR::kernel(0.5), 0.6079271018540267, 1e-12);
    EXPECT_DOUBLE_EQ(LR::kernel(0.7), LR::kernel(-0.7));
}

TEST(LanczosResamplerTest, WindowsCoverEveryTap) {
    // Arguments are source size, output size, first output and output count. An empty output range
    // still yields a window of one sample when the source has samples, and an empty window when it
    // has none.
    EXPECT_EQ(LR::window(10, 40, 0, 0), (LR::Window{0, 1}));
    EXPECT_EQ(LR::window(0, 40, 0, 0), (LR::Window{0, 0}));
    // First output of a 4× enlargement reads from -1 − 2 → clamped to 0.
    EXPECT_EQ(LR::window(10, 40, 0, 40), (LR::Window{0, 10}));
    auto w = LR::window(100, 400, 200, 8); // centres 49.625 … 51.375
    // The first tap is floor(49.625) − 2 = 47 and the last is floor(51.375) + 3 = 54, which makes
    // the exclusive end 55.
    EXPECT_EQ(w.start, 47);
    EXPECT_EQ(w.count, 55 - 47);
}

TEST(LanczosResamplerTest, AxisWeightsAndEdgeReplication) {
    LR::Axis a = LR::axis(10, 40, 0, 40, 0, 10);
    for (int i = 0; i < 40; ++i) {
        float sum = 0;
        for (int k = 0; k < 6; ++k) {
            // Output i owns six consecutive slots, so its tap k sits at 6i + k in both arrays.
            sum += a.weight[6 * i + k];
            EXPECT_GE(a.index[6 * i + k], 0);
            EXPECT_LT(a.index[6 * i + k], 10);
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
    // o = 0: c = -0.375, f = -1: taps -3 … 2, the first three read sample 0.
    EXPECT_EQ(a.index[0], 0);
    EXPECT_EQ(a.index[1], 0);
    EXPECT_EQ(a.index[2], 0);
    EXPECT_EQ(a.index[3], 0);
    EXPECT_EQ(a.index[4], 1);
    // Same size: c is an integer, tap f has weight 1 and f + 3 weight 0.
    LR::Axis same = LR::axis(10, 10, 3, 1, 0, 10);
    // Slot k holds tap f − 2 + k, which puts f in slot 2 and f + 3 in slot 5.
    EXPECT_EQ(same.weight[2], 1.0f);
    EXPECT_EQ(same.weight[5], 0.0f);
}

TEST(LanczosResamplerTest, EmptyGeometryFails) {
    RgbaF src = RgbaF::zeroed(4, 4);
    RgbaF dst = RgbaF::zeroed(4, 4);
    // A view of zero width over real storage, so the refusal comes from the geometry and not from
    // a null buffer.
    RgbaFView none{dst.data(), 0, 4, dst.stride()};
    try {
        LR::resampleRGBA(src.view(), 0, 0, 4, 4, 8, 8, 0, 0, none);
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_STREQ(e.what(), "The resampler failed at the resample geometry stage (image-processing error -1).");
    }
}

// Independent double-precision Lanczos-3 of the working copy at one output pixel.
static void referencePixel(ConstRgbaFView img, int W, int H, int ox, int oy, double out[4]) {
    auto taps = [](int n, int m, int o, int idx[6], double w[6]) {
        // Pixel centres sit at half coordinates: going from 23 samples to 92, output 0 lands at
        // 0.5 · 23 / 92 − 0.5 = −0.375. The span stays at six taps for reductions too.
        double c = (o + 0.5) * n / m - 0.5;
        double f = std::floor(c);
        double s = 0;
        for (int k = 0; k < 6; ++k) {
            double x = c - (f - 2 + k);
            double v;
            // The formula is 0/0 at the centre, so its limit, 1, is used there.
            if (std::fabs(x) < 1e-12) {
                v = 1;
            } else if (std::fabs(x) >= 3) {
                v = 0;
            } else {
                double t = M_PI * x;
                v = 3 * std::sin(t) * std::sin(t / 3) / (t * t);
            }
            w[k] = v;
            s += v;
            // Clamping touches the index alone. The weight keeps the distance to the unclamped
            // position, which has the effect of repeating the edge sample.
            idx[k] = std::clamp(int(f) - 2 + k, 0, n - 1);
        }
        // Six sampled kernel values do not add up to exactly 1; without this division flat areas
        // would change brightness with the sampling position.
        for (int k = 0; k < 6; ++k) {
            w[k] /= s;
        }
    };
    int ix[6], iy[6];
    double wx[6], wy[6];
    taps(img.width, W, ox, ix, wx);
    taps(img.height, H, oy, iy, wy);
    for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (int j = 0; j < 6; ++j) {
            for (int i = 0; i < 6; ++i) {
                acc += wx[i] * wy[j] * img.pixel(ix[i], iy[j])[c];
            }
        }
        out[c] = acc;
    }
}

TEST(LanczosResamplerTest, BandsMatchDoublePrecisionReference) {
    ResampleEngine engine(fixtures::makeSource(23, 17, true, 7));
    struct Case {
        int W, H;
    };
    for (Case c : {Case{92, 68}, Case{76, 56}, Case{23, 17}, Case{11, 9}}) {
        ResampleTarget t(c.W, c.H);
        // The factor decides the route. 92×68 is exactly 4 × 23 by 4 × 17, 76 / 23 is about 3.3,
        // and 11×9 is a reduction.
        auto k = t.integralFactor(23, 17);
        auto band = k ? engine.integralRegion(*k, t, Rect{0, 0, double(c.W), double(c.H)}, ResampleMethod::exact)
                      : engine.fractionalRegion(t, Rect{0, 0, double(c.W), double(c.H)}, ResampleMethod::exact);
        double maxErr = 0;
        for (int y = 0; y < c.H; ++y) {
            for (int x = 0; x < c.W; ++x) {
                double ref[4];
                referencePixel(engine.linear(), c.W, c.H, x, y, ref);
                // The requested rectangle begins at (cropX, cropY) inside the band's pixels, not
                // necessarily at their origin.
                const float* p = band.pixels.pixel(band.cropX + x, band.cropY + y);
                for (int ch = 0; ch < 4; ++ch) {
                    maxErr = std::max(maxErr, std::fabs(ref[ch] - p[ch]));
                }
            }
        }
        EXPECT_LT(maxErr, 1e-5) << c.W << "×" << c.H;
    }
}

TEST(LanczosResamplerTest, ConstantStaysConstantAndSplitsAgree) {
    RgbaF src = RgbaF::create(9, 7);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9 * 4; ++x) {
            src.row(y)[x] = 0.25f;
        }
    }
    RgbaF whole = RgbaF::create(30, 20);
    LR::resampleRGBA(src.view(), 0, 0, 9, 7, 30, 20, 0, 0, whole.view());
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30 * 4; ++x) {
            EXPECT_NEAR(whole.row(y)[x], 0.25f, 1e-6f);
        }
    }
    // Two halves rendered apart, from their own windows and with a thread pool, agree bit for bit.
    pelorin::platform::ThreadPool pool(4);
    for (int split : {1, 7, 13}) {
        RgbaF top = RgbaF::create(30, split), bottom = RgbaF::create(30, 20 - split);
        auto wt = LR::window(7, 20, 0, split);
        // For split 13 this gives source rows 2 to 6: floor(13.5 · 7 / 20 − 0.5) − 2 = 2, with the
        // end clamped to 7.
        auto wb = LR::window(7, 20, split, 20 - split);
        // The window's start goes in as the source origin, next to the full 9×7 size. Positions
        // measured from the cut-out alone would shift the taps and break the match with the whole
        // image.
        LR::resampleRGBA(src.sub(0, wt.start, 9, wt.count), 0, wt.start, 9, 7, 30, 20, 0, 0, top.view(), &pool);
        LR::resampleRGBA(src.sub(0, wb.start, 9, wb.count), 0, wb.start, 9, 7, 30, 20, 0, split, bottom.view());
        for (int y = 0; y < 20; ++y) {
            const float* got = y < split ? top.row(y) : bottom.row(y - split);
            EXPECT_EQ(std::memcmp(got, whole.row(y), 30 * 16), 0) << "split " << split << " row " << y;
        }
    }
}
