/*
 * Checks the layer that joins the estimator to the resampling engine: pixel conversion, exports,
 * preview tiles and preview bands. A request carries the source, target, strength and callbacks
 * for the blend base; the renderer turns it into an image, and which callback is set steers it to
 * a whole, banded or regional route. Most checks render the whole target once and demand the same
 * bytes from the other routes. A temporary model must be in place before a render, and the
 * renderer must be installed before the engine's own preview calls can reach it.
 */
#include "engine/ai/EstimateRender.h"
#include "AiTestSupport.h"
#include "TinyModel.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin::engine;
using namespace pelorin::engine::ai::testing;

namespace {

// A straight-alpha sRGB source; the left quarter fully transparent when `holes`.
SourceImage makeSource(const std::filesystem::path& file, int w, int h, bool holes) {
    // The path gets some arbitrary content; the image handed on is the one painted below, not a
    // decoding of this file.
    pelorin::testkit::writeText(file, "source bytes");
    PixelImage img = PixelImage::create(w, h, 4, 8, true, ColourSpace::sRGB());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + x * 4;
            // The products wrap before the offset is added, so red stays within 40 to 187 and
            // green within 90 to 205, and neither overflows its byte.
            p[0] = std::uint8_t(40 + x * 3 % 150);
            p[1] = std::uint8_t(90 + y * 5 % 120);
            p[2] = 128;
            // Transparent pixels keep their colours, which straight alpha permits, so a conversion
            // that failed to premultiply would let them show. The quarter is an integer division:
            // 230 columns give 57 transparent ones.
            p[3] = holes && x < w / 4 ? 0 : 255;
        }
    SourceImage s;
    // Sources built here share one hash; a test that makes several gives each its own file name.
    s.sourceHash = std::string(64, 'c');
    s.path = file;
    s.image = std::make_shared<const PixelImage>(std::move(img));
    s.hasAlpha = true;
    return s;
}

// Holds a model folder and the variable that names it for the length of a test. The variable is
// optional so that it can be set after the model is written, and it is declared after the folder
// so that it is destroyed first, while the folder still exists.
struct TinyModelEnv {
    pelorin::testkit::TempDir dir;
    std::optional<ScopedEnv> env;
    TinyModelEnv() {
        makeTinyModel({.hidden = {4}}).write(dir / "model", "tiny");
        env.emplace("PELORIN_ESTIMATE_MODEL", (dir / "model").string());
    }
};

} // namespace

TEST(EstimateRender, ConvertsImagesToRunnerPixels) {
    PixelImage straight = PixelImage::create(2, 1, 4, 8, true, ColourSpace::sRGB());
    // The first pixel is straight alpha and must come out premultiplied: 200·128/255 = 100.4
    // becomes 100, 100 gives 50 and 50 gives 25. The second is opaque and passes unchanged.
    const std::uint8_t px[8] = {200, 100, 50, 128, 10, 20, 30, 255};
    std::memcpy(straight.row(0), px, 8);
    auto p = toRgbaPixels(straight);
    EXPECT_EQ(std::vector<std::uint8_t>(p.bytes.begin(), p.bytes.begin() + 4),
              (std::vector<std::uint8_t>{100, 50, 25, 128}));
    EXPECT_EQ(p.pixel(1, 0)[0], 10);
    PixelImage rgb = PixelImage::create(1, 1, 3, 8, false, ColourSpace::sRGB());
    rgb.row(0)[0] = 7;
    rgb.row(0)[1] = 8;
    rgb.row(0)[2] = 9;
    // A three-channel image gains an alpha of 255.
    EXPECT_EQ(toRgbaPixels(rgb).bytes, (std::vector<std::uint8_t>{7, 8, 9, 255}));
    // 16-bit sRGB goes through the working space and lands on the same bytes.
    PixelImage deep = PixelImage::create(1, 1, 3, 16, false, ColourSpace::sRGB());
    // Multiplying by 257 maps a byte exactly onto 16 bits, since 255·257 = 65535, so the expected
    // bytes carry no rounding of their own.
    deep.row16(0)[0] = 7 * 257;
    deep.row16(0)[1] = 128 * 257;
    deep.row16(0)[2] = 255 * 257;
    EXPECT_EQ(toRgbaPixels(deep).bytes, (std::vector<std::uint8_t>{7, 128, 255, 255}));
    // The way back keeps the premultiplied bytes and marks the image as such; dividing by alpha
    // again would lose precision.
    auto back = toPixelImage(p);
    EXPECT_TRUE(back.premultiplied());
    EXPECT_EQ(back.channels(), 4);
    EXPECT_EQ(std::memcmp(back.row(0), p.bytes.data(), 8), 0);
}

TEST(EstimateRender, ExportReportsProgressAndStops) {
    TinyModelEnv model;
    // A width of 300 needs two columns of model tiles and a height of 100 one row, which is where
    // the two tile reports counted below come from.
    ResampleEngine engine(makeSource(model.dir / "a.png", 300, 100, false));
    EstimateEngine runner;
    std::vector<double> seen;
    ExportRequest request{.target = ResampleTarget(1200, 400),
                          .method = ResampleMethod::estimate,
                          .estimateStrength = 0.5,
                          .progress = [&](double f) {
                              seen.push_back(f);
                              return true;
                          }};
    PixelImage out = estimateExport(engine, request, runner);
    EXPECT_EQ(out.width(), 1200);
    EXPECT_EQ(out.height(), 400);
    ASSERT_GE(seen.size(), 4u); // 0, one per tile (2), 1
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // A 4000 × 3000 export (24 tiles) stopped after the first tile runs no second one.
    ResampleEngine large(makeSource(model.dir / "large.png", 1000, 750, false));
    EstimateEngine fresh;
    int tiles = 0, total = 0;
    fresh.setOnModelProgress([&](int done, int all) {
        tiles = done;
        total = all;
    });
    int calls = 0;
    request.target = ResampleTarget(4000, 3000);
    // The third progress call answers no, and by then one tile has finished, since the calls
    // include reports other than tile completions. Counting calls alone would therefore give the
    // wrong number of tiles, so the model's own progress is recorded separately.
    request.progress = [&](double) { return ++calls < 3; };
    try {
        estimateExport(large, request, fresh);
        ADD_FAILURE() << "not stopped";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::cancelled);
    }
    EXPECT_EQ(tiles, 1);
    EXPECT_EQ(total, 24);
}

TEST(EstimateRender, JpegOfTransparentSourceIsFlattened) {
    TinyModelEnv model;
    // The ×4 export turns the 10 transparent source columns into 40, so column 0 of row 40, read
    // below, lies well inside the transparent part.
    ResampleEngine engine(makeSource(model.dir / "b.png", 40, 20, true));
    EstimateEngine runner;
    ExportRequest request{.target = ResampleTarget(160, 80),
                          .method = ResampleMethod::estimate,
                          .format = ExportFormat::jpeg,
                          .estimateStrength = 1.0};
    request.colourPolicy.flattenColour = "white";
    PixelImage jpeg = estimateExport(engine, request, runner);
    bool opaque = true;
    for (int y = 0; y < jpeg.height(); ++y)
        for (int x = 0; x < jpeg.width(); ++x) opaque &= jpeg.row(y)[x * 4 + 3] == 255;
    // The flattened image still has four channels, so opacity has to be checked in the alpha bytes
    // and cannot be taken from the layout.
    EXPECT_TRUE(opaque);
    EXPECT_EQ(jpeg.row(40)[0], 255); // fully transparent → white
    EXPECT_EQ(jpeg.row(40)[2], 255);
    // Just the format changes between the two exports, so the flattening must depend on it and
    // must not leak into a result the same runner gives for PNG.
    request.format = ExportFormat::png;
    PixelImage png = estimateExport(engine, request, runner);
    EXPECT_EQ(png.row(40)[3], 0); // PNG keeps the transparency
}

TEST(EstimateRender, PreviewTilesComeFromTheSharedRunner) {
    TinyModelEnv model;
    // Without this the resampling engine has no renderer to call for the estimate method. It is
    // installed once the model folder and variable are ready.
    installEstimateRenderer();
    ResampleEngine engine(makeSource(model.dir / "c.png", 100, 80, false));
    // The rectangle reaches past the 400 × 320 target and is clipped to 400 − 390 = 10 columns and
    // 320 − 300 = 20 rows.
    PixelImage tile = engine.previewTile(ResampleTarget(400, 320), Rect{390, 300, 256, 256}, ResampleMethod::estimate,
                                         true, 0.5);
    EXPECT_EQ(tile.width(), 10);
    EXPECT_EQ(tile.height(), 20);
    EXPECT_TRUE(tile.premultiplied());
}

// An export made in bands is the whole-target render, byte for byte: the Clarity blend base of
// a band is the same rows of the whole base, and the blended bands join into the same image.
TEST(EstimateRender, BandedExportIsTheWholeRender) {
    TinyModelEnv model;
    for (const bool holes : {false, true}) {
        SCOPED_TRACE(holes ? "transparent" : "opaque");
        ResampleEngine engine(makeSource(model.dir / (holes ? "t.png" : "o.png"), 150, 290, holes));
        for (const ResampleTarget target : {ResampleTarget(300, 580), ResampleTarget(451, 873)}) {
            SCOPED_TRACE(std::to_string(target.width) + "x" + std::to_string(target.height));
            const PixelImage base = engine.enhanceBlendBase(target);
            // The last piece takes what remains, 68 rows for a height of 580 and 361 for 873, so
            // the pieces meet the bottom edge exactly.
            for (const auto& [top, count] :
                 {std::pair{0, 256}, std::pair{256, 256}, std::pair{512, target.height - 512}}) {
                const PixelImage rows = engine.enhanceBlendBaseRows(target, top, count);
                ASSERT_EQ(rows.height(), count);
                for (int y = 0; y < count; ++y)
                    ASSERT_EQ(std::memcmp(rows.row(y), base.row(top + y), base.rowBytes()), 0) << "row " << top + y;
            }
            // Two runners, so the banded route cannot pass by returning the whole render's cached
            // estimate.
            EstimateEngine wholeRunner, bandRunner;
            auto whole = makeEstimateRenderer(wholeRunner);
            auto banded = makeEstimateRenderer(bandRunner);
            EstimateRequest request{engine.source(), target, std::nullopt, 0.5,
                                    [&] { return engine.enhanceBlendBase(target); }};
            const PixelImage expected = whole(request);
            // Setting the row callback is what moves the same request onto the banded route. The
            // whole-base callback stays set, so the count below also shows that rows were asked
            // for band by band.
            request.blendBaseRows = [&](int top, int count) { return engine.enhanceBlendBaseRows(target, top, count); };
            const PixelImage got = banded(request);
            // Rounded up, because a short last band needs a base of its own.
            EXPECT_EQ(bandRunner.blendBaseCount(),
                      (target.height + EstimateEngine::outputBandRows - 1) / EstimateEngine::outputBandRows);
            ASSERT_EQ(got.height(), expected.height());
            for (int y = 0; y < got.height(); ++y)
                ASSERT_EQ(std::memcmp(got.row(y), expected.row(y), expected.rowBytes()), 0) << "row " << y;
        }
    }
}

// A preview tile renders only the model tiles under it and the Fit preview hands the whole target
// on in bands; both are the whole-target render's bytes at every scale and strength, and the
// blend base made in pieces of columns is the whole base's rows.
TEST(EstimateRender, RegionTilesAndPreviewBandsAreTheWholeRender) {
    TinyModelEnv model;
    installEstimateRenderer();
    for (const bool holes : {false, true}) {
        SCOPED_TRACE(holes ? "transparent" : "opaque");
        ResampleEngine engine(makeSource(model.dir / (holes ? "t.png" : "o.png"), 230, 250, holes));
        // 4× (the mosaic itself), a fractional size (resized down) and 8× (resized up).
        for (const auto& [target, strengths] : {std::pair{ResampleTarget(920, 1000), std::vector<double>{0.5, 1.0}},
                                                std::pair{ResampleTarget(611, 664), std::vector<double>{0.5}},
                                                std::pair{ResampleTarget(1840, 2000), std::vector<double>{0.5}}}) {
            SCOPED_TRACE(std::to_string(target.width) + "x" + std::to_string(target.height));
            const PixelImage base = engine.enhanceBlendBase(target);
            // The base is built 97 columns at a time. None of the three widths is a multiple of
            // 97, so the last piece is narrower; 920, for one, leaves 920 − 9·97 = 47 columns. A
            // seam or a wrong offset would show in the row comparison.
            const PixelImage pieces = engine.enhanceBlendBaseRows(target, 300, 200, 97);
            for (int y = 0; y < 200; ++y)
                ASSERT_EQ(std::memcmp(pieces.row(y), base.row(300 + y), base.rowBytes()), 0) << "base row " << 300 + y;
            for (const double strength : strengths) {
                SCOPED_TRACE(strength);
                EstimateEngine wholeRunner, regionRunner;
                const PixelImage whole = makeEstimateRenderer(wholeRunner)(
                    EstimateRequest{engine.source(), target, std::nullopt, strength,
                                    [&] { return engine.enhanceBlendBase(target); }});
                // One runner serves the regions in turn, so what it keeps from one region must not
                // spoil the next.
                auto regions = makeEstimateRenderer(regionRunner);
                std::vector<std::pair<int, int>> reported;
                regionRunner.setOnModelProgress([&](int done, int total) { reported.emplace_back(done, total); });
                // Both 230 and 250 pass the 224 pixels a single tile serves, which makes 2 × 2 = 4
                // tiles for the whole image and the upper limit for a region.
                const int wholeTiles = int(EstimateEngine::gridOrigins(230).size() *
                                           EstimateEngine::gridOrigins(250).size());
                for (const Rect r :
                     {Rect{0, 0, 512, 512}, Rect{double(target.width / 3), double(target.height / 2), 512, 512},
                      Rect{target.width - 100.0, 3, 512, 90}}) {
                    reported.clear();
                    EstimateRequest request{engine.source(), target, r, strength, {}};
                    // The region's base is asked for by rectangle, in target coordinates, so the
                    // tile is blended without a base for the whole target.
                    request.blendBaseRect = [&](int x, int y, int w, int h) {
                        return engine.previewTile(target, Rect{double(x), double(y), double(w), double(h)},
                                                  ResampleMethod::clarity, false, 1.0);
                    };
                    const PixelImage tile = regions(request);
                    const int x0 = int(r.x), y0 = int(r.y);
                    ASSERT_EQ(tile.width(), std::min(int(r.width), target.width - x0));
                    ASSERT_EQ(tile.height(), std::min(int(r.height), target.height - y0));
                    for (int y = 0; y < tile.height(); ++y)
                        ASSERT_EQ(std::memcmp(tile.row(y), whole.row(y0 + y) + x0 * 4, tile.rowBytes()), 0)
                            << "tile " << r.x << "," << r.y << " row " << y;
                    // The model's progress counts the tiles under the region, one report each.
                    ASSERT_FALSE(reported.empty()) << "no model progress for tile " << r.x << "," << r.y;
                    const int total = reported.front().second;
                    EXPECT_LE(total, wholeTiles);
                    // Reports must count 1, 2, 3 up to an unchanged total, with none skipped or
                    // repeated.
                    for (std::size_t i = 0; i < reported.size(); ++i)
                        EXPECT_EQ(reported[i], std::make_pair(int(i) + 1, total));
                    EXPECT_EQ(int(reported.size()), total);
                }
                int next = 0;
                // These bands come through the installed renderer, not through the two runners
                // above. An assert inside the callback leaves just the callback, so `next` then
                // stays behind and the final height check fails as well.
                engine.previewBands(target, strength, {}, [&](int top, const PixelImage& rows) {
                    ASSERT_EQ(top, next);
                    for (int y = 0; y < rows.height(); ++y)
                        ASSERT_EQ(std::memcmp(rows.row(y), whole.row(top + y), whole.rowBytes()), 0)
                            << "band row " << top + y;
                    next += rows.height();
                });
                EXPECT_EQ(next, target.height);
            }
        }
    }
}

// Abandoning a preview between model tiles: the render stops with "cancelled" after the tile that
// was running and hands on nothing more.
TEST(EstimateRender, PreviewsStopBetweenModelTiles) {
    TinyModelEnv model;
    installEstimateRenderer();
    ResampleEngine engine(makeSource(model.dir / "s.png", 500, 450, false));
    // At ×4 the 500 × 450 source takes three columns and three rows of model tiles, so a refusal
    // at the third question falls inside the first row.
    const ResampleTarget target(2000, 1800);
    int asked = 0, bands = 0;
    auto stopAtThird = [&] { return ++asked < 3; };
    try {
        engine.previewBands(target, 0.5, stopAtThird, [&](int, const PixelImage&) { ++bands; });
        FAIL() << "not stopped";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::cancelled);
    }
    // Exactly three questions: once refused, the render must not ask again or go on.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(bands, 0); // the first row of model tiles never finished
    // The predicate holds this counter by reference, so it starts over for the second render.
    asked = 0;
    // Columns and rows 700 to 1212 are source pixels 175 to 303, which span more than one model
    // tile each way, so the third question is reached before the region is done.
    EXPECT_THROW(engine.previewTile(target, Rect{700, 700, 512, 512}, ResampleMethod::estimate, true, 0.5, stopAtThird),
                 EngineError);
    EXPECT_EQ(asked, 3);
}
