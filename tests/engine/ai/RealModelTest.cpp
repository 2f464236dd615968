// The installed AI-detail model (scripts/fetch-models). Skipped when it is not installed.
#include "AiTestSupport.h"
#include "engine/LanczosResampler.h"
#include "engine/ai/EstimateEngine.h"
#include "engine/ai/ModelGraph.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace pelorin::engine;
using namespace pelorin::engine::ai;
using namespace pelorin::engine::ai::testing;

namespace {

// Returns null when the model is not installed, which REQUIRE_MODEL turns into a skip; a pair that
// is installed but does not load throws and fails the test.
std::shared_ptr<const ModelGraph> realGraph() {
    auto dir = installedModel();
    if (!dir) return nullptr;
    return ModelFile::load(*dir / "realesrgan-x4fast.param", *dir / "realesrgan-x4fast.bin");
}

// Use it directly in a test body: it declares the graph variable in the enclosing scope, and
// GTEST_SKIP returns from the function it stands in.
#define REQUIRE_MODEL(graph)                                                                                           \
    auto graph = realGraph();                                                                                          \
    if (!graph) GTEST_SKIP() << "AI-detail model not installed (run scripts/fetch-models)"

// Direct convolution in double precision, independent of the runner's code.
std::vector<double> naiveNetwork(const ModelGraph& g, const std::vector<double>& input, int h, int w) {
    // Values are planar, channel by channel and row by row, so sample (c, y, x) is at (c·h + y)·w
    // + x.
    std::vector<double> x = input;
    for (const auto& c : g.convs) {
        std::vector<double> y(std::size_t(c.outChannels) * h * w);
        for (int o = 0; o < c.outChannels; ++o)
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx) {
                    double s = c.bias[o];
                    for (int i = 0; i < c.inChannels; ++i)
                        for (int ky = -1; ky <= 1; ++ky)
                            for (int kx = -1; kx <= 1; ++kx) {
                                int sy = yy + ky, sx = xx + kx;
                                // Skipping neighbours outside the image is the same as padding
                                // with zeros, which keeps the output at h × w.
                                if (sy < 0 || sy >= h || sx < 0 || sx >= w) continue;
                                // Weights are ordered by output, input, kernel row and kernel
                                // column. With 3 inputs, output 1, input 2, ky = 0 and kx = 1 give
                                // ((1·3 + 2)·3 + 1)·3 + 2 = 50.
                                s += double(c.weights[((std::size_t(o) * c.inChannels + i) * 3 + (ky + 1)) * 3 +
                                                      (kx + 1)]) *
                                     x[(std::size_t(i) * h + sy) * w + sx];
                            }
                    // PReLU scales negative sums only, with either one slope for the whole layer
                    // or one for each output channel. The last convolution has no slopes and stays
                    // linear.
                    if (!c.preluSlopes.empty() && s < 0)
                        s *= c.preluSlopes.size() == 1 ? c.preluSlopes[0] : c.preluSlopes[o];
                    y[(std::size_t(o) * h + yy) * w + xx] = s;
                }
        x = std::move(y);
    }
    // Pixel shuffle plus the nearest-neighbour residual. With r = 4, output (c = 1, Y = 5, X = 10)
    // takes channel 1·16 + 1·4 + 2 = 22 at row 1, column 2, and adds input channel 1 at that same
    // place. The sum is not clamped.
    const int r = g.upscale, H = h * r, W = w * r;
    std::vector<double> out(std::size_t(3) * H * W);
    for (int c = 0; c < 3; ++c)
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X)
                out[(std::size_t(c) * H + Y) * W + X] =
                    x[(std::size_t(c * r * r + (Y % r) * r + X % r) * h + Y / r) * w + X / r] +
                    input[(std::size_t(c) * h + Y / r) * w + X / r];
    return out;
}

} // namespace

// Values read from the float16 blob with numpy when this test was written.
TEST(RealModel, Float16WeightsReadCorrectly) {
    REQUIRE_MODEL(g);
    ASSERT_EQ(g->convs.size(), 34u);
    EXPECT_EQ(g->upscale, 4);
    EXPECT_EQ(g->convs[0].inChannels, 3);
    EXPECT_EQ(g->convs[33].outChannels, 48);
    EXPECT_TRUE(g->convs[33].preluSlopes.empty());
    struct Case {
        // A reference into the graph, so g has to outlive the cases.
        const std::vector<float>& values;
        std::size_t index;
        float expected;
    };
    // Widening float16 to float is exact and the literals are written out in full, so plain
    // equality is right here. The high indexes are the ends of their arrays: 1727 = 64·3·9 − 1,
    // 36863 = 64·64·9 − 1, and bias 47 is the last of 48.
    for (const auto& c :
         {Case{g->convs[0].weights, 0, -0.125f}, Case{g->convs[0].weights, 1, 0.326904296875f},
          Case{g->convs[0].weights, 2, -2.435546875f}, Case{g->convs[0].weights, 1000, -12.09375f},
          Case{g->convs[0].weights, 1727, 0.8916015625f}, Case{g->convs[0].bias, 0, 1.1298828125f},
          Case{g->convs[0].bias, 63, 0.638671875f}, Case{g->convs[0].preluSlopes, 0, -0.008026123046875f},
          Case{g->convs[0].preluSlopes, 5, 0.9375f}, Case{g->convs[1].weights, 0, -0.1505126953125f},
          Case{g->convs[1].weights, 12345, 0.00887298583984375f}, Case{g->convs[1].weights, 36863, 0.1629638671875f},
          Case{g->convs[33].bias, 0, -0.01459503173828125f}, Case{g->convs[33].bias, 47, -0.0234222412109375f}}) {
        EXPECT_EQ(c.values.at(c.index), c.expected) << c.index;
    }
}

// The runner agrees with a naive double-precision network on a 32 × 32 input, on each kernel
// family it can run (Winograd or oneDNN's JIT, and oneDNN's reference kernels); the figures
// are kept in 8-bit levels too.
TEST(RealModel, RunnerMatchesNaiveConvolution) {
    REQUIRE_MODEL(g);
    const int h = 32, w = 32;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(0.f, 1.f);
    std::vector<float> in(3 * h * w);
    for (auto& v : in) v = d(rng);
    // The reference does not depend on the kernel policy, so this slow pass is made once, before
    // the loop.
    auto ref = naiveNetwork(*g, std::vector<double>(in.begin(), in.end()), h, w);
    for (KernelPolicy policy : {KernelPolicy::jitAllThreads, KernelPolicy::referenceKernels}) {
        // Three planes of 4h × 4w; the 16 is the model's ×4 squared.
        std::vector<float> out(3 * 16 * h * w);
        DnnlNetwork net(g, policy);
        net.run(in.data(), h, w, out.data());
        double worst = 0, sum = 0;
        int levels = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double e = std::abs(double(out[i]) - ref[i]);
            worst = std::max(worst, e);
            sum += e;
            // Clamps first, since the network's output may leave 0 to 1, then rounds half up: 0.5
            // gives floor(127.5 + 0.5) = 128.
            auto level = [](double v) { return int(std::floor(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5)); };
            levels = std::max(levels, std::abs(level(out[i]) - level(ref[i])));
        }
        // The name goes into the property keys, so kernel families that report different names are
        // recorded separately.
        const std::string isa = net.info().isa;
        RecordProperty("worst_abs_diff_" + isa, std::to_string(worst));
        RecordProperty("mean_abs_diff_" + isa, std::to_string(sum / double(out.size())));
        RecordProperty("worst_level_diff_" + isa, std::to_string(levels));
        // An error of 1e-3 is about 0.26 of an 8-bit level. It can still push a value across a
        // rounding boundary, hence the one level allowed below.
        EXPECT_LE(worst, 1e-3) << isa;
        EXPECT_LE(levels, 1) << isa;
    }
}

// A real photo crop enlarged ×4 stays close to a Lanczos ×4 of it, and the mosaic is
// continuous across the tile seams.
TEST(RealModel, PhotoCropLooksRight) {
    REQUIRE_MODEL(g);
    auto photo = readPPM(pelorin::testkit::sourceDir() / "tests/engine/ai/fixtures/chelsea-256.ppm");
    ASSERT_EQ(photo.width, 256);
    // The dereference relies on REQUIRE_MODEL having left the test already when there is no
    // installed model.
    EstimateModel model(*installedModel(), g, KernelPolicy::jitAllThreads);
    EstimateEngine engine;
    auto mosaic = engine.inferTiled(photo, model, nullptr, {});
    ASSERT_EQ(mosaic.width, 1024);

    RgbaF src = RgbaF::create(256, 256), big = RgbaF::create(1024, 1024);
    // Walks the row as 256 · 4 consecutive samples, so all four channels are scaled to 0 to 1.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256 * 4; ++x) src.row(y)[x] = float(photo.pixel(0, y)[x]) / 255.0f;
    LanczosResampler::resampleRGBA(src.view(), 0, 0, 256, 256, 1024, 1024, 0, 0, big.view());
    // Compared in 8-bit levels over R, G and B only. The Lanczos side is clamped because its
    // filter can overshoot the 0 to 1 range.
    double sum = 0;
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(double(mosaic.pixel(x, y)[c]) -
                                std::clamp(double(big.row(y)[x * 4 + c]), 0.0, 1.0) * 255.0);
    double mean = sum / (1024.0 * 1024 * 3);
    RecordProperty("mean_abs_diff_to_lanczos", std::to_string(mean));
    // The two limits work together: the upper one catches output that no longer resembles the
    // photo, the lower one output that is little more than an interpolation.
    EXPECT_LT(mean, 10.0) << "mean absolute difference to Lanczos ×4";
    EXPECT_GT(mean, 0.5) << "the model added no detail at all";

    // Tiles meet where their windows start and end: output columns and rows 768 and 896.
    auto columnStep = [&](int x) {
        // Mean step, in 8-bit levels, between column x and the one to its left, so x must be at
        // least 1. At x = 768 it compares columns 767 and 768.
        double s = 0;
        for (int y = 0; y < 1024; ++y)
            for (int c = 0; c < 3; ++c)
                s += std::abs(double(mosaic.pixel(x, y)[c]) - double(mosaic.pixel(x - 1, y)[c]));
        return s / (1024 * 3);
    };
    // The same measure for row y against the row above it.
    auto rowStep = [&](int y) {
        double s = 0;
        for (int x = 0; x < 1024; ++x)
            for (int c = 0; c < 3; ++c)
                s += std::abs(double(mosaic.pixel(x, y)[c]) - double(mosaic.pixel(x, y - 1)[c]));
        return s / (1024 * 3);
    };
    for (int seam : {768, 896}) {
        double neighbours = 0;
        // Ten steps close to the seam give the photo's normal variation there. Offsets −1 to 1 are
        // left out so that the seam itself does not raise the average it is judged by.
        for (int k : {-6, -5, -4, -3, -2, 2, 3, 4, 5, 6}) neighbours += columnStep(seam + k);
        RecordProperty("column_step_" + std::to_string(seam),
                       std::to_string(columnStep(seam)) + " vs " + std::to_string(neighbours / 10));
        // The limit is relative because the photo's own detail sets the step size: with a
        // neighbour mean of 4 levels, the seam must stay below 6.
        EXPECT_LT(columnStep(seam), 1.5 * neighbours / 10) << "column " << seam;
        // The sum is reused for the rows and has to start again from zero.
        neighbours = 0;
        for (int k : {-6, -5, -4, -3, -2, 2, 3, 4, 5, 6}) neighbours += rowStep(seam + k);
        EXPECT_LT(rowStep(seam), 1.5 * neighbours / 10) << "row " << seam;
    }
}
