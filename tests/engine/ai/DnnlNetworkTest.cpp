#include "engine/ai/DnnlNetwork.h"
#include "TinyModel.h"
#include "engine/ai/ModelGraph.h"
#include "engine/ai/ReferenceOps.h"
#include "engine/ai/Winograd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace pelorin::engine::ai;
using pelorin::engine::ai::testing::makeTinyModel;

namespace {

std::vector<float> randomInput(int c, int h, int w, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(0.f, 1.f);
    std::vector<float> v(std::size_t(c) * h * w);
    for (auto& x : v) x = d(rng);
    return v;
}

float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

} // namespace

// The reference operations against hand-computed values.
TEST(ReferenceOps, SmallCases) {
    ConvLayer identity{
        .name = "id", .inChannels = 1, .outChannels = 1, .weights = {0, 0, 0, 0, 1, 0, 0, 0, 0}, .bias = {0.5f}};
    std::vector<float> in{1, 2, 3, 4};
    EXPECT_EQ(reference::conv3x3(in, 2, 2, identity), (std::vector<float>{1.5f, 2.5f, 3.5f, 4.5f}));
    ConvLayer box{.name = "box", .inChannels = 1, .outChannels = 1, .weights = std::vector<float>(9, 1.f), .bias = {0}};
    // Zero padding: the corner sees the whole 2×2 image.
    EXPECT_EQ(reference::conv3x3(in, 2, 2, box), (std::vector<float>{10, 10, 10, 10}));
    std::vector<float> x{-2, 3, -4, 5};
    reference::prelu(x, 2, 1, 2, {0.5f, 0.25f});
    EXPECT_EQ(x, (std::vector<float>{-1, 3, -1, 5}));
    // Four channels of 1×1 shuffle into one channel of 2×2 in row order.
    EXPECT_EQ(reference::pixelShuffle({1, 2, 3, 4}, 1, 1, 1, 2), (std::vector<float>{1, 2, 3, 4}));
    std::vector<float> up(4, 0.f);
    reference::addNearest(up, {7}, 1, 1, 1, 2);
    EXPECT_EQ(up, (std::vector<float>(4, 7.f)));
}

// oneDNN against the reference on random inputs, for each policy and PReLU form, at sizes
// that are not multiples of the kernels' blocks.
TEST(DnnlNetwork, MatchesReference) {
    struct Case {
        int h, w;
        bool shared;
        KernelPolicy policy;
        int upscale;
    };
    for (const Case& c :
         {Case{16, 16, false, KernelPolicy::jitAllThreads, 4}, Case{7, 13, true, KernelPolicy::jitAllThreads, 4},
          Case{9, 5, false, KernelPolicy::jitOneThread, 2}, Case{6, 6, false, KernelPolicy::referenceKernels, 4}}) {
        auto m = makeTinyModel({.hidden = {16, 24}, .upscale = c.upscale, .sharedSlope = c.shared});
        auto graph = ModelFile::parse(m.param, m.bin);
        DnnlNetwork net(graph, c.policy);
        auto in = randomInput(3, c.h, c.w, unsigned(c.h * 31 + c.w));
        std::vector<float> out(std::size_t(3) * c.h * c.w * c.upscale * c.upscale);
        net.run(in.data(), c.h, c.w, out.data());
        auto ref = reference::run(*graph, in, c.h, c.w);
        EXPECT_LT(maxAbsDiff(out, ref), 1e-4f) << c.h << "×" << c.w << " policy " << int(c.policy);
        auto info = net.info();
        EXPECT_EQ(info.engine, "oneDNN");
        EXPECT_FALSE(info.engineVersion.empty());
        if (c.policy == KernelPolicy::referenceKernels) {
            EXPECT_EQ(info.isa.rfind("ref", 0), 0u) << info.isa;
        }
        EXPECT_EQ(info.threads, c.policy == KernelPolicy::jitOneThread ? 1 : int(info.threads));
    }
}

// The same input gives the same bytes again (plans are reused, results do not drift).
TEST(DnnlNetwork, RepeatsExactly) {
    auto m = makeTinyModel({.hidden = {16}});
    DnnlNetwork net(ModelFile::parse(m.param, m.bin), KernelPolicy::jitAllThreads);
    auto in = randomInput(3, 12, 12, 3);
    std::vector<float> a(3 * 48 * 48), b(a.size());
    net.run(in.data(), 12, 12, a.data());
    net.run(in.data(), 12, 12, b.data());
    EXPECT_EQ(a, b);
}

// The Winograd kernels (16-channel multiples, ×4) against the reference: sizes that leave
// partial 4×4 blocks at the right and bottom, a single pixel, runs of blocks longer than one
// transform batch, and one thread against all. The same input gives the same bytes on any
// thread count, because every sum runs in a fixed order.
TEST(DnnlNetwork, WinogradMatchesReferenceAndRepeats) {
    if (!winograd::available()) GTEST_SKIP() << "the Winograd kernels need AVX-512";
    struct Case {
        int h, w;
        std::vector<int> hidden;
        bool shared;
    };
    for (const Case& c : {Case{16, 16, {16, 32}, false}, Case{7, 13, {32}, true}, Case{1, 1, {16, 16}, false},
                          Case{5, 70, {16, 64, 80}, false}, Case{70, 3, {16}, false}}) {
        auto m = makeTinyModel({.hidden = c.hidden, .upscale = 4, .sharedSlope = c.shared});
        auto graph = ModelFile::parse(m.param, m.bin);
        ASSERT_TRUE(winograd::fits(*graph));
        DnnlNetwork all(graph, KernelPolicy::jitAllThreads), one(graph, KernelPolicy::jitOneThread);
        EXPECT_EQ(all.info().isa, winograd::implementationName());
        auto in = randomInput(3, c.h, c.w, unsigned(c.h * 31 + c.w));
        std::vector<float> out(std::size_t(3) * c.h * c.w * 16), again(out.size()), single(out.size());
        all.run(in.data(), c.h, c.w, out.data());
        auto ref = reference::run(*graph, in, c.h, c.w);
        EXPECT_LT(maxAbsDiff(out, ref), 1e-4f) << c.h << "×" << c.w;
        all.run(in.data(), c.h, c.w, again.data());
        one.run(in.data(), c.h, c.w, single.data());
        EXPECT_EQ(out, again) << c.h << "×" << c.w;
        EXPECT_EQ(out, single) << c.h << "×" << c.w;
    }
}

// Channel counts the kernels cannot take leave the network on oneDNN, and the reference
// policy always runs oneDNN's reference kernels.
TEST(DnnlNetwork, WinogradOnlyWhereItFits) {
    auto odd = ModelFile::parse(makeTinyModel({.hidden = {16, 24}}).param, makeTinyModel({.hidden = {16, 24}}).bin);
    EXPECT_FALSE(winograd::fits(*odd));
    EXPECT_NE(DnnlNetwork(odd, KernelPolicy::jitAllThreads).info().isa, winograd::implementationName());
    auto twice = makeTinyModel({.hidden = {16}, .upscale = 2}); // 12 output channels
    EXPECT_FALSE(winograd::fits(*ModelFile::parse(twice.param, twice.bin)));
    auto fitting = makeTinyModel({.hidden = {16}});
    auto graph = ModelFile::parse(fitting.param, fitting.bin);
    EXPECT_TRUE(winograd::fits(*graph));
    DnnlNetwork reference(graph, KernelPolicy::referenceKernels);
    reference.prepare(6, 6);
    EXPECT_EQ(reference.info().isa.rfind("ref", 0), 0u) << reference.info().isa;
}
