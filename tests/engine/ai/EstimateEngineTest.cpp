/*
 * Exercises the tiled ×4 estimator through its public calls, from the pure rules (tile origins,
 * strength, blending, tensor copying) up to whole and banded renders. The render tests write a
 * tiny model to a temporary folder, point an environment variable at it, and feed synthetic pixels
 * through a source whose callback stands where decoding would. Control is observed from outside:
 * counters in the callbacks and the engine's inference count tell a cached result from a fresh
 * one, and exceptions tell a stop from a refusal. Exact results come from a model with zero
 * weights or from comparing two routes to the same bytes.
 */
#include "engine/ai/EstimateEngine.h"
#include "AiTestSupport.h"
#include "TinyModel.h"
#include "engine/ResampleEngine.h"
#include "engine/ai/Float16.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

using namespace pelorin::engine;
using namespace pelorin::engine::ai;
using namespace pelorin::engine::ai::testing;

namespace {

// A model whose detail branch is all zeros: its output is exactly the nearest ×4 of its input.
std::shared_ptr<const EstimateModel> nearestModel(const std::filesystem::path& dir) {
    // The model goes to disk first because the loader takes the pair of files, nearest.param and
    // nearest.bin, that this write leaves in the folder.
    makeTinyModel({.hidden = {4}, .weightScale = 0.0f}).write(dir, "nearest");
    return std::make_shared<EstimateModel>(dir, ModelFile::load(dir / "nearest.param", dir / "nearest.bin"),
                                           KernelPolicy::jitAllThreads);
}

// Unlike the zero-weight model, this one has a detail branch that contributes, so a tile placed or
// weighted wrongly changes the output. The seed is fixed by default, which keeps the weights the
// same from run to run.
std::shared_ptr<const EstimateModel> tinyModel(const std::filesystem::path& dir, unsigned seed = 5) {
    makeTinyModel({.hidden = {8}, .seed = seed}).write(dir, "tiny");
    return std::make_shared<EstimateModel>(dir, ModelFile::load(dir / "tiny.param", dir / "tiny.bin"),
                                           KernelPolicy::jitAllThreads);
}

// Builds a source without decoding a file. The pixels are captured by value, so the source may
// outlive the argument; `produced` is captured as a raw pointer, so the counter has to outlive the
// source and its copies. The hash is the same for whatever pixels are passed, and a test that
// needs a different identity has to overwrite it.
EstimateSource sourceFor(const std::filesystem::path& file, const RgbaPixels& pixels, int* produced = nullptr) {
    EstimateSource s;
    s.path = file;
    s.orientation = 1;
    s.sourceHash = std::string(64, 'a');
    s.uprightWidth = pixels.width;
    s.uprightHeight = pixels.height;
    s.uprightPixels = [pixels, produced] {
        if (produced) ++*produced;
        return pixels;
    };
    return s;
}

} // namespace

TEST(EstimateEngine, GridOrigins) {
    struct Case {
        int length;
        std::vector<int> origins;
    };
    // The first tile starts 16 pixels before the image and the next ones follow at steps of 192.
    // One tile serves lengths up to 224, so 225 adds an origin at −16 + 192 = 176, and two tiles
    // serve up to 224 + 192 = 416, so 417 adds 368. The cases sit on both sides of each threshold.
    for (const auto& c :
         {Case{1, {-16}}, Case{224, {-16}}, Case{225, {-16, 176}}, Case{416, {-16, 176}}, Case{417, {-16, 176, 368}}}) {
        EXPECT_EQ(EstimateEngine::gridOrigins(c.length), c.origins) << c.length;
    }
    // 4000 × 3000 takes 21 × 16 tiles.
    EXPECT_EQ(EstimateEngine::gridOrigins(4000).size() * EstimateEngine::gridOrigins(3000).size(), 336u);
}

TEST(EstimateEngine, StrengthRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // NaN becomes full strength rather than the lower bound; finite values are held to 0.1 through
    // 1.0.
    EXPECT_EQ(EstimateEngine::clampStrength(nan), 1.0);
    EXPECT_EQ(EstimateEngine::clampStrength(0.05), 0.1);
    EXPECT_EQ(EstimateEngine::clampStrength(2.0), 1.0);
    EXPECT_EQ(EstimateEngine::clampStrength(0.5), 0.5);
    EXPECT_TRUE(EstimateEngine::isUnblended(inf));
    EXPECT_FALSE(EstimateEngine::isUnblended(0.05));
    EXPECT_TRUE(EstimateEngine::isUnblended(1.0));
    // There is no tolerance just below 1: 0.9999 still needs a blend base, while 1.0 and infinity
    // do without one.
    EXPECT_FALSE(EstimateEngine::isUnblended(0.9999));
    // The stored name is not the enumerator's name, so renaming the enumerator must leave this
    // string alone. A number outside the named policies, such as 7, gives "unknown" instead of
    // failing.
    EXPECT_EQ(kernelPolicyName(KernelPolicy::jitOneThread), "cpuAndGPU");
    EXPECT_EQ(kernelPolicyName(KernelPolicy(7)), "unknown");
    // The stored names and numbers, both ways.
    const std::pair<const char*, int> stored[] = {{"cpuOnly", 0}, {"cpuAndGPU", 1}, {"all", 2}};
    for (const auto& [name, number] : stored) {
        // The lookup returns an optional; the assert ends the test on a missing name before the
        // reverse direction is tried.
        ASSERT_EQ(kernelPolicyNamed(name), KernelPolicy(number)) << name;
        EXPECT_EQ(kernelPolicyName(KernelPolicy(number)), name);
    }
    // Names match by exact case, and an unmatched one yields an empty optional rather than a
    // default policy.
    EXPECT_EQ(kernelPolicyNamed("cpuandgpu"), std::nullopt);
}

TEST(EstimateEngine, BlendedPixels) {
    // One RGBA pixel each. The result takes its alpha from the estimate, 200 here, and does not
    // mix in the base's 255.
    std::vector<std::uint8_t> est{200, 100, 0, 200}, base{0, 100, 200, 255};
    // 0.05 blends at 0.1: round(0.9·0 + 0.1·200) = 20; blue round(0.9·200) = 180.
    EXPECT_EQ(EstimateEngine::blendedPixels(est, base, 0.05), (std::vector<std::uint8_t>{20, 100, 180, 200}));
    // Never above the estimate's alpha.
    std::vector<std::uint8_t> dim{10, 10, 10, 20};
    // Half of 10 plus half of 255 is 132.5, which is cut to the estimate's alpha of 20. Without
    // that cap the colour would exceed alpha and the pixel would no longer be valid premultiplied
    // data.
    EXPECT_EQ(EstimateEngine::blendedPixels(dim, std::vector<std::uint8_t>{255, 255, 255, 255}, 0.5),
              (std::vector<std::uint8_t>{20, 20, 20, 20}));
    // A base of three bytes cannot match a four-byte estimate, so the estimate comes back
    // unchanged. The next two lines reach the same result through strength 1 and through NaN,
    // which counts as 1.
    EXPECT_EQ(EstimateEngine::blendedPixels(est, {1, 2, 3}, 0.5), est);
    EXPECT_EQ(EstimateEngine::blendedPixels(est, base, 1.0), est);
    EXPECT_EQ(EstimateEngine::blendedPixels(est, base, std::nan("")), est);
}

TEST(EstimateEngine, PredictionCopyReadsPhysicalStrides) {
    // A float16 output with padded rows (stride 1030) reads the same as a packed float32 one.
    Tensor packed = Tensor::float32({1, 3, 1024, 1024});
    Tensor padded;
    padded.type = ScalarType::float16;
    padded.shape = {1, 3, 1024, 1024};
    // Strides count elements, not bytes: a row advances by 1030 elements although it shows 1024,
    // and the storage below is doubled for two-byte scalars.
    padded.strides = {3 * 1024 * 1030, 1024 * 1030, 1030, 1};
    padded.storage.assign(std::size_t(3 * 1024 * 1030) * 2, 0);
    for (int c = 0; c < 3; ++c) {
        // Steps of 37 and 11 sample the plane sparsely to keep the test quick, yet still reach
        // many rows, where a reader that ignored the six padding elements would drift out of
        // place.
        for (int y = 0; y < 1024; y += 37) {
            for (int x = 0; x < 1024; x += 11) {
                std::uint16_t h = toHalf(float(c + 1) * 0.25f + float(x % 7) * 0.125f);
                std::size_t at = (std::size_t(c) * 1024 * 1030 + std::size_t(y) * 1030 + std::size_t(x)) * 2;
                // The half is stored low byte first, at a byte offset that is twice the element
                // offset.
                padded.storage[at] = std::uint8_t(h & 0xff);
                padded.storage[at + 1] = std::uint8_t(h >> 8);
                // The packed tensor gets the value after its trip through float16, so both inputs
                // hold identical numbers and the copies can be compared exactly.
                packed.floats()[std::size_t(c) * 1024 * 1024 + std::size_t(y) * 1024 + std::size_t(x)] = halfToFloat(h);
            }
        }
    }
    auto a = OwnedPrediction::copying(padded), b = OwnedPrediction::copying(packed);
    EXPECT_EQ(a.values, b.values);
    // The recorded type and strides describe the tensor as it arrived, not the converted copy, so
    // the two copies differ here even though their values are equal.
    EXPECT_EQ(a.originalDataType, 65552);
    EXPECT_EQ(a.originalStrides, padded.strides);
    EXPECT_EQ(b.originalDataType, 65568);
    // Subnormal float16.
    EXPECT_FLOAT_EQ(halfToFloat(0x0001), 5.9604645e-8f);

    // Takes the tensor by value, so a case can hand over a shared fixture without changing it.
    // Reaching the line after the copy means the bad tensor was let through; the text is compared
    // in full, which also shows that the intended check was the one that fired.
    auto expectError = [](Tensor t, const char* text) {
        try {
            OwnedPrediction::copying(t);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const EstimateError& e) {
            EXPECT_EQ(e.text(), text);
        }
    };
    Tensor small = Tensor::float32({1, 3, 1024, 1000});
    expectError(small, "prediction must be [1, 3, 1024, 1024]");
    Tensor ints = packed;
    ints.type = ScalarType::int32;
    expectError(ints, "prediction must use floating-point scalars");
    Tensor zero = packed;
    zero.strides[3] = 0;
    expectError(zero, "prediction must have positive NCHW strides");
    Tensor past = packed;
    // With rows of 1025 the last element sits at 2·1048576 + 1023·1025 + 1023 = 3146750, beyond
    // the 3145728 elements of a packed tensor. The bounds check has to look at the farthest
    // element, since the shape itself is still right.
    past.strides[2] = 1025;
    expectError(past, "prediction strides exceed buffer");
    Tensor nanT = packed;
    // A single NaN among some three million values is enough to reject the prediction.
    nanT.floats()[5] = std::numeric_limits<float>::quiet_NaN();
    expectError(nanT, "non-finite prediction");
}

// With a zero detail branch the mosaic is the nearest ×4 of the source, whatever the tiling:
// the weights of overlapping tiles cancel exactly.
TEST(EstimateEngine, MosaicOfNearestModel) {
    pelorin::testkit::TempDir dir;
    auto model = nearestModel(dir.path());
    EstimateEngine engine;
    // These sizes cover an image far smaller than a tile, one that exactly fills a single tile's
    // reach, and one needing 3 × 2 = 6 overlapping tiles.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{224, 224}, std::pair{500, 230}}) {
        auto src = syntheticImage(w, h, 3);
        int tiles = 0;
        auto mosaic = engine.inferTiled(src, *model, nullptr, [&](const TileTiming& t) {
            ++tiles;
            EXPECT_GE(t.totalMS, t.predictionMS);
        });
        ASSERT_EQ(mosaic.width, 4 * w);
        ASSERT_EQ(mosaic.height, 4 * h);
        EXPECT_EQ(tiles, int(EstimateEngine::gridOrigins(w).size() * EstimateEngine::gridOrigins(h).size()));
        // Mismatches are counted and checked once, so a broken mosaic reports one number instead
        // of a failure per pixel. Dividing the output coordinates by 4 gives the source pixel that
        // each 4 × 4 block must repeat.
        int wrong = 0;
        for (int y = 0; y < 4 * h; ++y)
            for (int x = 0; x < 4 * w; ++x) wrong += std::memcmp(mosaic.pixel(x, y), src.pixel(x / 4, y / 4), 4) != 0;
        EXPECT_EQ(wrong, 0) << w << "×" << h;
    }
    // Transparent source: transparent black out; a half-transparent pixel spreads bilinearly.
    auto clear = syntheticImage(20, 10, 4, 0);
    auto out = engine.inferTiled(clear, *model, nullptr, {});
    EXPECT_TRUE(std::all_of(out.bytes.begin(), out.bytes.end(), [](std::uint8_t b) { return b == 0; }));
    auto holes = syntheticImage(9, 9, 5);
    holes.pixel(4, 4)[3] = 128;
    // The colours are halved along with alpha to keep the pixel premultiplied: a byte halves to at
    // most 127, below the alpha of 128.
    for (int c = 0; c < 3; ++c) holes.pixel(4, 4)[c] = std::uint8_t(holes.pixel(4, 4)[c] / 2);
    out = engine.inferTiled(holes, *model, nullptr, {});
    // Source pixel 4 covers output 16 to 19. The window from 8 to 27 spans source pixels 2 to 6,
    // so it holds the whole bilinear slope on both sides of the hole.
    for (int Y = 8; Y < 28; ++Y)
        for (int X = 8; X < 28; ++X) {
            float a = EstimateEngine::sampleAlpha(holes.bytes.data(), 9, 9, holes.rowBytes(), X, Y);
            EXPECT_EQ(out.pixel(X, Y)[3], std::uint8_t(std::floor(a * 255.0f + 0.5f)));
            for (int c = 0; c < 3; ++c) EXPECT_LE(out.pixel(X, Y)[c], out.pixel(X, Y)[3]);
        }
    EXPECT_EQ(out.pixel(0, 0)[3], 255);
}

// A network with a small receptive field sees the same context in every tile that covers a
// pixel, so the tiled mosaic equals one untiled evaluation away from the image border.
TEST(EstimateEngine, TilesAgreeWithUntiledRun) {
    pelorin::testkit::TempDir dir;
    auto model = tinyModel(dir.path());
    const int w = 430, h = 420; // three columns, three rows of tiles
    auto src = syntheticImage(w, h, 9);
    EstimateEngine engine;
    auto mosaic = engine.inferTiled(src, *model, nullptr, {});
    // Both buffers are planar, one channel after another. The output needs 16 values per source
    // pixel because each side grows by 4.
    std::vector<float> in(std::size_t(3) * w * h), out(std::size_t(3) * 16 * w * h);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) in[(std::size_t(c) * h + y) * w + x] = float(src.pixel(x, y)[c]) / 255.0f;
    // Height comes before width in this call; swapping them would keep the buffer sizes valid and
    // scramble the picture.
    model->network().run(in.data(), h, w, out.data());
    int worst = 0;
    const int W = 4 * w, H = 4 * h;
    for (int c = 0; c < 3; ++c)
        for (int Y = 16; Y < H - 16; ++Y)
            for (int X = 16; X < W - 16; ++X) {
                float v = std::clamp(out[(std::size_t(c) * H + Y) * W + X], 0.0f, 1.0f);
                int expect = int(std::floor(v * 255.0f + 0.5f));
                worst = std::max(worst, std::abs(expect - int(mosaic.pixel(X, Y)[c])));
            }
    // One level of difference is allowed because the mosaic is a weighted float sum of overlapping
    // tiles and may round to the neighbouring byte.
    EXPECT_LE(worst, 1);
}

TEST(EstimateEngine, RenderCachesEstimateAndBlendBase) {
    pelorin::testkit::TempDir dir;
    makeTinyModel({.hidden = {4}}).write(dir / "model", "tiny");
    // The render calls receive no model, so the engine finds it through this variable, which has
    // to stay set for as long as the engine may look.
    ScopedEnv env("PELORIN_ESTIMATE_MODEL", (dir / "model").string());
    auto photo = dir / "photo.png";
    // The file only has to exist; its text is no image, and the pixels come from the source's
    // callback.
    pelorin::testkit::writeText(photo, "bytes");
    auto pixels = syntheticImage(60, 40, 2);
    int produced = 0, bases = 0;
    auto source = sourceFor(photo, pixels, &produced);
    ResampleTarget target(240, 160);
    auto base = [&] {
        ++bases;
        RgbaPixels b = RgbaPixels::make(240, 160);
        std::fill(b.bytes.begin(), b.bytes.end(), std::uint8_t(255));
        return b;
    };
    EstimateEngine engine;
    // The strengths run 0.3, 0.7, 0.3 so that the third call repeats an earlier strength that is
    // no longer the latest. It must blend again from the cached estimate and base, giving equal
    // bytes in a new object.
    auto a = engine.render(source, target, std::nullopt, 0.3, base);
    auto b = engine.render(source, target, std::nullopt, 0.7, base);
    auto c = engine.render(source, target, std::nullopt, 0.3, base);
    EXPECT_EQ(engine.inferenceCount(), 1);
    EXPECT_EQ(produced, 1);
    EXPECT_EQ(bases, 1);
    EXPECT_EQ(a->bytes, c->bytes);
    EXPECT_NE(a->bytes, b->bytes);
    EXPECT_NE(a.get(), c.get()); // only the last strength is cached: blended again
    auto full = engine.render(source, target, std::nullopt, std::nan(""), base);
    // A null base is acceptable at full strength because nothing is blended; the base counter
    // staying at 1 confirms that NaN took the same path.
    auto one = engine.render(source, target, std::nullopt, 1.0, nullptr);
    EXPECT_EQ(full->bytes, one->bytes);
    EXPECT_EQ(bases, 1);
    // A crop is clipped to the image; one wholly outside fails.
    auto tile = engine.render(source, target, Rect{200.5, 150, 100, 100}, 1.0, base);
    EXPECT_EQ(tile->width, 40);
    EXPECT_EQ(tile->height, 10);
    EXPECT_EQ(std::memcmp(tile->pixel(0, 0), full->pixel(200, 150), 40 * 4), 0);
    EXPECT_THROW(engine.render(source, target, Rect{300, 0, 10, 10}, 1.0, base), EstimateError);
    // Another target infers again and resizes the 4× estimate (2× here).
    auto half = engine.render(source, ResampleTarget(120, 80), std::nullopt, 1.0, base);
    EXPECT_EQ(half->width, 120);
    EXPECT_EQ(engine.inferenceCount(), 2);
    // A source with another hash is never served the cached estimate.
    auto other = source;
    other.sourceHash = std::string(64, 'b');
    engine.render(other, ResampleTarget(120, 80), std::nullopt, 1.0, base);
    EXPECT_EQ(engine.inferenceCount(), 3);
    EXPECT_NE(EstimateEngine::renderKey(source, target), EstimateEngine::renderKey(other, target));
    // The key ends in the model version after its last bar, so a new version makes keys that
    // differ from the old ones.
    EXPECT_EQ(
        EstimateEngine::renderKey(source, target).substr(EstimateEngine::renderKey(source, target).rfind('|') + 1),
        EstimateEngine::modelVersion);
}

TEST(EstimateEngine, ModelLocation) {
    pelorin::testkit::TempHome home;
    pelorin::testkit::TempDir dir;
    // Names a folder that is not created, and the home is temporary too, so a model installed on
    // the machine running the tests cannot satisfy the lookup that must fail.
    ScopedEnv models("PELORIN_MODELS", (dir / "empty").string());
    {
        ScopedEnv env("PELORIN_ESTIMATE_MODEL", std::string());
        EstimateEngine engine;
        try {
            engine.model(std::nullopt, KernelPolicy::jitAllThreads);
            ADD_FAILURE();
        } catch (const EstimateError& e) {
            EXPECT_EQ(e.kind(), EstimateError::Kind::modelMissing);
        }
    }
    makeTinyModel().write(dir / "m", "x");
    // Here the variable names the .param file itself; the other tests give the folder, and both
    // forms have to work.
    ScopedEnv env("PELORIN_ESTIMATE_MODEL", (dir / "m" / "x.param").string());
    EstimateEngine engine;
    auto a = engine.model(std::nullopt, KernelPolicy::jitAllThreads);
    // The same arguments return the model already loaded, while another kernel policy gets a model
    // of its own.
    EXPECT_EQ(engine.model(std::nullopt, KernelPolicy::jitAllThreads), a);
    EXPECT_NE(engine.model(std::nullopt, KernelPolicy::jitOneThread), a);
    // An explicit path that holds no model fails even though the variable still names a good one:
    // there is no quiet fallback.
    EXPECT_THROW(engine.model(dir / "nothing", KernelPolicy::jitAllThreads), EstimateError);
}

// Stop answers between tiles: a 4000 × 3000 Enhance render (1000 × 750 source, 24 tiles)
// asked to stop after the third tile runs no fourth, and caches nothing.
TEST(EstimateEngine, CancelStopsWithinOneTile) {
    pelorin::testkit::TempDir dir;
    makeTinyModel({.hidden = {4}}).write(dir / "model", "tiny");
    ScopedEnv env("PELORIN_ESTIMATE_MODEL", (dir / "model").string());
    auto photo = dir / "big.jpg";
    pelorin::testkit::writeText(photo, "x");
    auto source = sourceFor(photo, syntheticImage(1000, 750, 8));
    EstimateEngine engine;
    int tilesDone = 0, total = 0;
    // The progress callback writes `tilesDone` and the keep-going callback below reads it, so the
    // refusal comes at the first question after the third tile.
    engine.setOnModelProgress([&](int done, int all) {
        tilesDone = done;
        total = all;
    });
    try {
        engine.render(source, ResampleTarget(4000, 3000), std::nullopt, 0.5, nullptr, [&] { return tilesDone < 3; });
        ADD_FAILURE() << "not stopped";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::cancelled);
        EXPECT_STREQ(e.what(), "Stopped.");
    }
    EXPECT_EQ(tilesDone, 3);
    EXPECT_EQ(total, 24);
    // Nothing was cached: the next render infers again (stopped at once here).
    tilesDone = 0;
    EXPECT_THROW(engine.render(source, ResampleTarget(4000, 3000), std::nullopt, 1.0, nullptr,
                               [&] { return tilesDone < 1; }),
                 EngineError);
    // An inference counts from its start, so the two stopped ones both appear here. A count of 1
    // would mean the second render had reused the abandoned result.
    EXPECT_EQ(engine.inferenceCount(), 2);
    EXPECT_EQ(tilesDone, 1);
}

TEST(EstimateEngine, RefusesTooLargeBeforeAllocating) {
    pelorin::testkit::TempDir dir;
    EstimateSource source;
    source.path = dir / "huge.png";
    // Neither the image file nor a model is set up, so the size check has to come before both are
    // needed. The ×4 result would take 4·48000·36000 = 6912000000 bytes, hence the 64-bit literal
    // in the check below.
    source.uprightWidth = 12000;
    source.uprightHeight = 9000;
    bool produced = false;
    source.uprightPixels = [&] {
        produced = true;
        return RgbaPixels{};
    };
    EstimateEngine engine;
    try {
        engine.render(source, ResampleTarget(48000, 36000), std::nullopt, 1.0, nullptr);
        ADD_FAILURE();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::tooLarge);
        EXPECT_EQ(e.bytes(), 4LL * 48000 * 36000);
    }
    EXPECT_FALSE(produced);
}

// An export's Stop answers while the preview's render holds the engine: it neither waits for
// that render nor takes its result.
TEST(EstimateEngine, StopAnswersWhileAnotherRenderHoldsTheEngine) {
    pelorin::testkit::TempDir dir;
    makeTinyModel({.hidden = {4}}).write(dir / "model", "tiny");
    ScopedEnv env("PELORIN_ESTIMATE_MODEL", (dir / "model").string());
    auto photo = dir / "photo.png";
    pelorin::testkit::writeText(photo, "bytes");
    auto source = sourceFor(photo, syntheticImage(200, 150, 3));
    const ResampleTarget target(800, 600);
    EstimateEngine engine;
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, released = false;
    // The preview: inside its first tile until released (or, were Stop to wait for it, a while).
    std::thread preview([&] {
        try {
            engine.render(source, target, std::nullopt, 1.0, nullptr, [&] {
                std::unique_lock lock(m);
                holding = true;
                cv.notify_all();
                // The time limit keeps the test from hanging if the stop did wait for this render.
                // On a timeout the callback sets `released` itself, which the main thread later
                // reads as proof that the hold had ended.
                cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
                released = true;
                return false;
            });
        } catch (const EngineError&) {}
    });
    {
        std::unique_lock lock(m);
        // The export must not start until the preview is inside the engine, or there would be
        // nothing to contend with.
        cv.wait(lock, [&] { return holding; });
    }
    bool stopped = false;
    try {
        engine.renderBands(
            source, target, 1.0, nullptr, [](int, const RgbaPixels&) { ADD_FAILURE(); }, {}, [] { return false; });
    } catch (const EngineError& e) {
        stopped = e.kind() == EngineError::Kind::cancelled;
    }
    bool previewStillHeld = false;
    {
        std::lock_guard lock(m);
        // Read before it is set, under the same lock the preview uses; the other order would lose
        // the answer.
        previewStillHeld = !released;
        released = true;
    }
    cv.notify_all();
    // The thread uses locals by reference, so it is joined before the results are judged and
    // before those locals go away.
    preview.join();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(previewStillHeld) << "Stop waited for the other render";
}

// The banded render is the whole render, byte for byte: resized (2×, a fractional size) and at
// the mosaic's own 4×, blended and unblended, over several rows of tiles and several bands; a
// whole estimate already cached is used rather than inferred again.
TEST(EstimateEngine, BandedRenderIsTheWholeRender) {
    pelorin::testkit::TempDir dir;
    makeTinyModel({.hidden = {4}}).write(dir / "model", "tiny");
    ScopedEnv env("PELORIN_ESTIMATE_MODEL", (dir / "model").string());
    auto photo = dir / "photo.png";
    pelorin::testkit::writeText(photo, "bytes");
    const auto pixels = syntheticImage(200, 420, 3); // one column of three rows of tiles
    auto source = sourceFor(photo, pixels);
    // A base that differs from row to row, so a band blended with the wrong rows shows.
    auto baseRows = [](int width, int top, int count) {
        RgbaPixels b = RgbaPixels::make(width, count);
        for (int y = 0; y < count; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c)
                    b.pixel(x, y)[c] = std::uint8_t(c == 3 ? 255 : (x * 7 + (top + y) * 13 + c * 50) % 256);
        return b;
    };
    struct Case {
        int width, height;
        double strength;
    };
    for (const Case& c : {Case{400, 840, 0.4}, Case{800, 1680, 0.7}, Case{333, 701, 1.0}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.strength));
        const ResampleTarget target(c.width, c.height);
        // Separate engines keep the banded render from borrowing the estimate that the whole
        // render leaves in its cache.
        EstimateEngine whole, banded;
        auto expected = whole.render(source, target, std::nullopt, c.strength,
                                     [&] { return baseRows(c.width, 0, c.height); });
        RgbaPixels got = RgbaPixels::make(c.width, c.height);
        int next = 0, bands = 0;
        banded.renderBands(
            source, target, c.strength, [&](int top, int count) { return baseRows(c.width, top, count); },
            [&](int top, const RgbaPixels& rows) {
                // Bands must arrive from top to bottom without gap or overlap; `next` carries the
                // row where the following one has to begin.
                EXPECT_EQ(top, next);
                EXPECT_LE(rows.height, EstimateEngine::outputBandRows);
                std::memcpy(got.pixel(0, top), rows.bytes.data(), rows.bytes.size());
                next = top + rows.height;
                ++bands;
            });
        EXPECT_EQ(next, c.height);
        EXPECT_GT(bands, 2);
        EXPECT_TRUE(got.bytes == expected->bytes);
        // Several bands, one inference: the bands are parts of a single pass over the tiles.
        EXPECT_EQ(banded.inferenceCount(), 1);
        // From the cached estimate: no second inference, the same bytes.
        RgbaPixels again = RgbaPixels::make(c.width, c.height);
        // The first engine already holds the full estimate for this target, so its bands are cut
        // from that and the count stays at 1.
        whole.renderBands(
            source, target, c.strength, [&](int top, int count) { return baseRows(c.width, top, count); },
            [&](int top, const RgbaPixels& rows) {
                std::memcpy(again.pixel(0, top), rows.bytes.data(), rows.bytes.size());
            });
        EXPECT_EQ(whole.inferenceCount(), 1);
        EXPECT_TRUE(again.bytes == expected->bytes);
    }
}

// Bands fit a 45-megapixel photo where the whole 4× mosaic did not; what cannot fit even in
// bands is refused before the source is decoded.
TEST(EstimateEngine, BandedRenderRefusesOnlyWhatCannotFit) {
    // A ×4 mosaic of this source would be 32768 × 21856 pixels at four bytes, about 2.86 GB,
    // although the target asks for just twice the source size.
    const ResampleTarget camera(8192 * 2, 5464 * 2);
    EXPECT_GT(EstimateEngine::workingBytes(8192, 5464, camera), ResampleEngine::maxOutputBytes);
    EXPECT_LT(EstimateEngine::bandedWorkingBytes(8192, 5464, camera), ResampleEngine::maxOutputBytes);
    pelorin::testkit::TempDir dir;
    EstimateSource source;
    source.path = dir / "huge.png";
    source.uprightWidth = 30000;
    source.uprightHeight = 20000;
    bool produced = false;
    source.uprightPixels = [&] {
        produced = true;
        return RgbaPixels{};
    };
    EstimateEngine engine;
    try {
        engine.renderBands(source, ResampleTarget(30000, 20000), 1.0, nullptr, [](int, const RgbaPixels&) {});
        ADD_FAILURE();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::tooLarge);
    }
    EXPECT_FALSE(produced);
}
