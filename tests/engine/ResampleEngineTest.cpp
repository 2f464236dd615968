/*
 * Pins the resampling engine to exact numbers and exact bytes. Small synthetic images go through a
 * ResampleEngine, and what exportImage or previewTile returns is held against a second route to
 * the same pixels: one band against many, a tile against the export's rectangle, or a region
 * rendered in float and put through WorkingSpace::OutputConverter. Those comparisons are byte for
 * byte, so even a changed rounding fails them. Refusals are checked through the kind, stage or
 * text of the EngineError. The estimate renderer is static state of the engine, so the test that
 * installs one removes it again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "EngineFixtures.h"
#include "engine/ClarityPass.h"
#include "engine/ResampleEngine.h"
#include "engine/WorkingSpace.h"
#include "platform/Dispatch.h"

using namespace pelorin::engine;
using pelorin::engine::fixtures::makeSource;
using pelorin::engine::fixtures::samePixels;

// These functions are static and need no image, so budgets and depths can be worked out before
// anything is decoded.
TEST(ResampleEngineTest, StaticSizing) {
    struct Bytes {
        ResampleMethod m;
        double s;
        bool fractional;
        int expected;
    };
    // The figures depend on the scale as well as the method. Clarity costs more per output pixel
    // as the scale falls, 43 bytes at 4, 59 at 2.5 and 84 at 1, while exact and estimate share 21
    // at the fractional scale 3.5.
    for (Bytes c : {Bytes{ResampleMethod::exact, 4, false, 16}, Bytes{ResampleMethod::exact, 3.5, true, 21},
                    Bytes{ResampleMethod::estimate, 3.5, true, 21}, Bytes{ResampleMethod::clarity, 4, false, 43},
                    Bytes{ResampleMethod::clarity, 2.5, true, 59}, Bytes{ResampleMethod::clarity, 1, false, 84}}) {
        EXPECT_EQ(ResampleEngine::workingBytesPerPixel(c.m, c.s, c.s, c.fractional), c.expected) << c.s;
    }
    // With a million pixels the results read directly as bytes per pixel: 1.35 for the PNG, 0.72
    // for the JPEG and 6 for the TIFF, the last being three channels of two bytes.
    EXPECT_EQ(ResampleEngine::estimatedBytes(1000, 1000, ExportFormat::png, false), 1350000);
    EXPECT_EQ(ResampleEngine::estimatedBytes(1000, 1000, ExportFormat::jpeg, true), 720000);
    EXPECT_EQ(ResampleEngine::estimatedBytes(1000, 1000, ExportFormat::tiff, true), 6000000);
    // Depths of 0 and 33 have no answer. The others come out as one of the two stored depths: 1
    // becomes 8 and 12 becomes 16, and with the flag set even 8 becomes 16.
    EXPECT_EQ(ResampleEngine::normalizedDepth(0, false), std::nullopt);
    EXPECT_EQ(ResampleEngine::normalizedDepth(33, true), std::nullopt);
    EXPECT_EQ(ResampleEngine::normalizedDepth(8, true), 16);
    EXPECT_EQ(ResampleEngine::normalizedDepth(12, false), 16);
    EXPECT_EQ(ResampleEngine::normalizedDepth(1, false), 8);
    EXPECT_EQ(ClarityParams::margin(4, 4), 23);
}

// Checks the float working copy and the integer image from applyOrientation against the same table
// of coordinates, so the two cannot drift apart.
TEST(ResampleEngineTest, OrientationTurnsWorkingCopyUpright) {
    // A 3 × 2 image with distinct pixels; every code must land pixel (0,0) of the file where the
    // EXIF table puts it.
    SourceImage base = makeSource(3, 2, false, 3);
    ResampleEngine plain(base);
    // Codes 0 and 9 lie outside the EXIF range of 1 to 8. They take the default branch below and
    // must behave like code 1, with nothing turned.
    for (std::uint32_t code = 0; code <= 9; ++code) {
        SourceImage s = base;
        s.orientation = code;
        ResampleEngine e(s);
        // Codes 5 to 8 swap the axes, so the stored 3 × 2 image must report itself as 2 × 3.
        bool quarter = code >= 5 && code <= 8;
        ASSERT_EQ(e.width(), quarter ? 2 : 3);
        ASSERT_EQ(e.height(), quarter ? 3 : 2);
        EXPECT_EQ(s.orientedWidth(), e.width());
        auto turned = ResampleEngine::applyOrientation(s.image, code);
        for (int y = 0; y < e.height(); ++y) {
            for (int x = 0; x < e.width(); ++x) {
                // (sx, sy) is the stored pixel that must appear at the upright position (x, y). W
                // and H are the stored size, not the turned one, which is why quarter turns
                // subtract y from W and x from H.
                int sx = x, sy = y, W = 3, H = 2;
                switch (code) {
                case 2: sx = W - 1 - x; break;
                case 3:
                    sx = W - 1 - x;
                    sy = H - 1 - y;
                    break;
                case 4: sy = H - 1 - y; break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                // For example, upright (0, 0) reads stored (0, 1), the bottom left pixel, and
                // upright (1, 0) reads stored (0, 0).
                case 6:
                    sx = y;
                    sy = H - 1 - x;
                    break;
                case 7:
                    sx = W - 1 - y;
                    sy = H - 1 - x;
                    break;
                case 8:
                    sx = W - 1 - y;
                    sy = x;
                    break;
                default: break;
                }
                // A working pixel is four floats, 16 bytes, whatever the source's channels.
                EXPECT_EQ(std::memcmp(e.linear().pixel(x, y), plain.linear().pixel(sx, sy), 16), 0) << code;
                // Here a pixel is 6 bytes, three channels of 16 bits, and the offset on each side
                // uses that image's own coordinates.
                EXPECT_EQ(std::memcmp(turned->row(y) + x * 6, base.image->row(sy) + sx * 6, 6), 0) << code;
            }
        }
    }
    SourceImage s = base;
    // The pointers are compared, not the pixels: an upright image must be handed back as it is,
    // without a copy.
    EXPECT_EQ(ResampleEngine::applyOrientation(s.image, 1).get(), s.image.get());
}

// The scale applies to the upright size. Code 6 turns 40 × 30 into 30 × 40, so a half is 15 × 20.
// At 0.0001 both sides would round to 0 and are raised to 1, since an image needs at least one
// pixel each way.
TEST(ResampleEngineTest, TargetSizeRoundsAndClamps) {
    SourceImage s = makeSource(40, 30);
    s.orientation = 6;
    ResampleEngine e(s);
    EXPECT_EQ(e.targetSize(0.5), ResampleTarget(15, 20));
    EXPECT_EQ(e.targetSize(0.0001), ResampleTarget(1, 1));
    EXPECT_EQ(e.targetSize(0.05), ResampleTarget(2, 2)); // 1.5 and 2.0, halves away from zero
}

TEST(ResampleEngineTest, ManyBandsEqualOneBand) {
    // Tiny band budgets force many bands; every seam must agree bit for bit with one band.
    pelorin::platform::ThreadPool pool(3);
    for (bool alpha : {false, true}) {
        // The engine is given a plain pointer to the pool. The pool is declared outside the loop,
        // so it is destroyed after every engine that uses it.
        ResampleEngine engine(makeSource(30, 52, alpha, 11), &pool);
        // The same fixture arguments give the same pixels, so only the missing pool sets this
        // engine apart.
        ResampleEngine serial(makeSource(30, 52, alpha, 11), nullptr);
        for (ResampleMethod method : {ResampleMethod::exact, ResampleMethod::clarity}) {
            // From 30 × 52 these are scale 4, scale 3 and a fractional one whose axes differ
            // slightly: 99/30 is 3.3, while 172/52 is about 3.308.
            for (ResampleTarget t : {ResampleTarget(120, 208), ResampleTarget(90, 156), ResampleTarget(99, 172)}) {
                // At 16 bits a small seam error shows that rounding to 8 bits could hide.
                ExportRequest one{.target = t, .method = method, .sixteenBit = true};
                ExportRequest many = one;
                many.bandBudget = 1; // minimum band heights
                PixelImage a = engine.exportImage(one);
                PixelImage b = engine.exportImage(many);
                // Compared with the single-band export below, this changes both the band split and
                // the threading. The comparison before it changes only the split, so the pair
                // tells the two causes apart.
                PixelImage c = serial.exportImage(many);
                EXPECT_TRUE(samePixels(a, b)) << method << " " << t.width << " alpha " << alpha;
                EXPECT_TRUE(samePixels(a, c)) << "thread count changed " << method << " " << t.width;
                EXPECT_EQ(a.width(), t.width);
                EXPECT_EQ(a.height(), t.height);
                EXPECT_EQ(a.channels(), alpha ? 4 : 3);
            }
        }
    }
}

// A preview must show exactly what the export will write, wherever the viewer cuts the tile.
TEST(ResampleEngineTest, PreviewTileEqualsExportRectangle) {
    ResampleEngine engine(makeSource(30, 22, true, 5));
    for (ResampleMethod method : {ResampleMethod::exact, ResampleMethod::clarity}) {
        for (ResampleTarget t : {ResampleTarget(120, 88), ResampleTarget(99, 73)}) {
            PixelImage whole = engine.exportImage({.target = t, .method = method});
            // In turn: a corner tile, one well inside, one that runs past the right and bottom
            // edges, and one that starts before the origin.
            for (Rect r : {Rect{0, 0, 32, 32}, Rect{37, 41, 50, 20}, Rect{90, 60, 64, 64}, Rect{-10, -10, 40, 40}}) {
                // Keeping the profile matches the default colour policy of the export above. With
                // another output space the bytes could not be compared.
                PixelImage tile = engine.previewTile(t, r, method, true, 0.5);
                int x0 = std::max(int(r.x), 0), y0 = std::max(int(r.y), 0);
                // A negative origin moves to 0 without shortening the tile: x = -10 with width 40
                // still gives 40 columns. Only the far edge cuts it, so x = 90 with width 64 on a
                // 120-wide target gives 30.
                ASSERT_EQ(tile.width(), std::min(int(r.width), t.width - x0));
                ASSERT_EQ(tile.height(), std::min(int(r.height), t.height - y0));
                for (int y = 0; y < tile.height(); ++y) {
                    // The source has alpha, so an 8-bit pixel is 4 bytes and column x0 begins at
                    // byte x0 * 4 of the exported row.
                    ASSERT_EQ(std::memcmp(tile.row(y), whole.row(y0 + y) + x0 * 4, tile.rowBytes()), 0)
                        << method << " tile " << r.x << "," << r.y << " row " << y;
                }
            }
        }
    }
}

// Exact tiles stream their rows into the tile, and a same-size opaque tile is the working copy
// itself: both give the bytes of the band renderer (Lanczos-3 into a float band, then the
// output conversion), at scale 1 too, where the kernel's tiny side taps meet exact zeros beside
// bright samples (the fixture clips its noise to 0 and 1).
TEST(ResampleEngineTest, ExactTilesEqualTheBandRenderer) {
    for (bool alpha : {false, true}) {
        // The last argument asks for 8-bit samples, so the tile at the source's own size can be
        // checked at the depth it is stored in.
        SourceImage source = makeSource(41, 29, alpha, 9, 8);
        ResampleEngine engine(source);
        // Scale 1, scale 2, and a fractional target whose axes differ: 103/41 is about 2.51 and
        // 96/29 about 3.31.
        for (ResampleTarget t : {ResampleTarget(41, 29), ResampleTarget(82, 58), ResampleTarget(103, 96)}) {
            for (Rect r : {Rect{0, 0, 41, 29}, Rect{3, 5, 16, 11}, Rect{30, 20, 64, 64}, Rect{-4, -2, 20, 9}}) {
                for (bool keep : {true, false}) {
                    PixelImage tile = engine.previewTile(t, r, ResampleMethod::exact, keep, 0.5);
                    const int x0 = std::max(int(r.x), 0), y0 = std::max(int(r.y), 0);
                    // The region functions get a rectangle already inside the target, built from
                    // the tile's real size, so both routes cover the same pixels.
                    const Rect clamped{double(x0), double(y0), double(tile.width()), double(tile.height())};
                    // Both axes must divide evenly and by the same factor. 82 × 58 gives 2 and 2;
                    // 103 leaves a remainder of 21 and takes the fractional route.
                    const bool integral = t.width % 41 == 0 && t.height % 29 == 0 && t.width / 41 == t.height / 29;
                    ResampleEngine::Band band = integral ? engine.integralRegion(t.width / 41, t, clamped,
                                                                                 ResampleMethod::exact)
                                                         : engine.fractionalRegion(t, clamped, ResampleMethod::exact);
                    PixelImage expected = PixelImage::create(tile.width(), tile.height(), alpha ? 4 : 3, 8, alpha,
                                                             engine.outputColourSpace(keep));
                    // The band may hold more than was asked for. cropX and cropY say where the
                    // wanted rectangle begins in it, so the converter sees only that part.
                    WorkingSpace::OutputConverter(engine.outputColourSpace(keep), 8, alpha)
                        .convert(band.pixels.view().sub(band.cropX, band.cropY, tile.width(), tile.height()), expected,
                                 0);
                    for (int y = 0; y < tile.height(); ++y) {
                        ASSERT_EQ(std::memcmp(tile.row(y), expected.row(y), tile.rowBytes()), 0)
                            << "alpha " << alpha << " target " << t.width << " tile " << r.x << "," << r.y << " row "
                            << y;
                    }
                }
            }
        }
    }
}

// At its own size an opaque 8-bit sRGB source gives back its own bytes, every value of every
// channel, as the float path does; turned, tagged with another space or deeper sources take the
// float path, and all of them equal the band renderer.
TEST(ResampleEngineTest, SameSizeTilesOfEveryByteEqualTheBandRenderer) {
    struct Case {
        const char* name;
        std::uint32_t orientation;
        ColourSpace space;
        int bits;
        bool sourceBytes; // the tile is the decoded bytes themselves
    };
    // Code 0 counts as upright, so its bytes must survive as they do for code 1. The rows marked
    // false differ from the first in one property each: turn, mirroring, colour space or depth.
    const Case cases[] = {
        {"sRGB", 1, ColourSpace::sRGB(), 8, true},
        {"sRGB, code 0", 0, ColourSpace::sRGB(), 8, true},
        {"turned a quarter", 6, ColourSpace::sRGB(), 8, false},
        {"mirrored", 2, ColourSpace::sRGB(), 8, false},
        {"Display P3", 1, ColourSpace::displayP3(), 8, false},
        {"16 bits", 1, ColourSpace::sRGB(), 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Row y holds every value in each channel, shifted by y so that values meet other neighbours.
        const int w = 256, h = 5;
        PixelImage img = PixelImage::create(w, h, 3, c.bits, false, c.space);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // A row is 256 pixels wide, and 7 shares no factor with 256, so each formula meets
                // every byte value exactly once per row. At x = 1, y = 0 the pixel is 1, 254, 10.
                const int v[3] = {(x + 37 * y) % 256, (255 - x + 11 * y) % 256, (x * 7 + 3 + y) % 256};
                for (int ch = 0; ch < 3; ++ch) {
                    // Multiplying by 257 repeats the byte in both halves, so 0 stays 0 and 255
                    // becomes 65535, the full 16-bit range.
                    if (c.bits == 16) img.row16(y)[x * 3 + ch] = std::uint16_t(v[ch] * 257);
                    else img.row(y)[x * 3 + ch] = std::uint8_t(v[ch]);
                }
            }
        }
        SourceImage source;
        source.path = "/tmp/every-byte.png";
        source.bitsPerComponent = c.bits;
        source.orientation = c.orientation;
        source.colorSpace = c.space;
        // The pixels move into shared, read-only ownership. img is empty from here on, so later
        // checks read them through decoded.
        source.image = std::make_shared<const PixelImage>(std::move(img));
        const PixelImage& decoded = *source.image;
        ResampleEngine engine(source);
        // The target comes from the engine, not from w and h, because code 6 turns the 256 × 5
        // image into 5 × 256.
        const ResampleTarget t(engine.width(), engine.height());
        // The second rectangle starts away from the origin to test the offsets. On the turned
        // image, only 5 columns wide, it is cut to 2 columns.
        for (Rect r : {Rect{0, 0, double(t.width), double(t.height)}, Rect{3, 1, 100, 3}}) {
            for (bool keep : {true, false}) {
                const PixelImage tile = engine.previewTile(t, r, ResampleMethod::exact, keep, 1.0);
                const int x0 = int(r.x), y0 = int(r.y);
                const Rect clamped{r.x, r.y, double(tile.width()), double(tile.height())};
                ResampleEngine::Band band = engine.integralRegion(1, t, clamped, ResampleMethod::exact);
                // The expected image takes its depth from the tile, so this compares values and
                // leaves the choice of depth to the engine.
                PixelImage expected = PixelImage::create(tile.width(), tile.height(), 3, tile.bitsPerComponent(), false,
                                                         engine.outputColourSpace(keep));
                WorkingSpace::OutputConverter(engine.outputColourSpace(keep), tile.bitsPerComponent(), false)
                    .convert(band.pixels.view().sub(band.cropX, band.cropY, tile.width(), tile.height()), expected, 0);
                EXPECT_EQ(tile.colourSpace(), engine.outputColourSpace(keep));
                for (int y = 0; y < tile.height(); ++y) {
                    ASSERT_EQ(std::memcmp(tile.row(y), expected.row(y), tile.rowBytes()), 0)
                        << "keep " << keep << " tile " << r.x << " row " << y;
                    if (c.sourceBytes) {
                        // Tile row 0 of the second rectangle starts at decoded row 1, byte 9:
                        // three columns of three one-byte channels. This holds for both values of
                        // keep, as the source is already sRGB.
                        ASSERT_EQ(std::memcmp(tile.row(y), decoded.row(y0 + y) + 3 * x0, tile.rowBytes()), 0)
                            << "keep " << keep << " row " << y;
                    }
                }
            }
        }
    }
}

// Clarity exports and tiles sharpen only the rows they keep and convert each as it is finished;
// the bytes are those of the whole-band pass (every row of the band sharpened, then converted).
TEST(ResampleEngineTest, ClarityKeptRowsEqualTheWholeBandPass) {
    for (bool alpha : {false, true}) {
        ResampleEngine engine(makeSource(37, 61, alpha, 4));
        // From 37 × 61 the first target is exactly 4 times as large. The second is about 1.703
        // wide and 1.705 high, so it needs the fractional route.
        for (ResampleTarget t : {ResampleTarget(148, 244), ResampleTarget(63, 104)}) {
            const bool integral = t.width == 148;
            // Renders r in one piece and converts it in one call, the reference for the row-by-row
            // route. It does not clamp, so r must lie inside the target.
            auto wholeBand = [&](Rect r, int bits) {
                ResampleEngine::Band band = integral ? engine.integralRegion(4, t, r, ResampleMethod::clarity)
                                                     : engine.fractionalRegion(t, r, ResampleMethod::clarity);
                PixelImage expected = PixelImage::create(int(r.width), int(r.height), alpha ? 4 : 3, bits, alpha,
                                                         engine.outputColourSpace(false));
                WorkingSpace::OutputConverter(engine.outputColourSpace(false), bits, alpha)
                    .convert(band.pixels.view().sub(band.cropX, band.cropY, int(r.width), int(r.height)), expected, 0);
                return expected;
            };
            for (bool sixteen : {false, true}) {
                ExportRequest many{.target = t, .method = ResampleMethod::clarity, .sixteenBit = sixteen};
                many.bandBudget = 1; // bands of the minimum height: most of each band is margin
                EXPECT_TRUE(samePixels(engine.exportImage(many),
                                       wholeBand(Rect{0, 0, double(t.width), double(t.height)}, sixteen ? 16 : 8)))
                    << "alpha " << alpha << " target " << t.width << " 16-bit " << sixteen;
            }
            // All three fit the smaller target, 63 × 104, so the tile has the size of r. The last
            // one ends exactly at its right and bottom edges.
            for (Rect r : {Rect{5, 70, 40, 30}, Rect{0, 0, 17, 9}, Rect{20, 90, 43, 14}}) {
                PixelImage tile = engine.previewTile(t, r, ResampleMethod::clarity, false, 0.5);
                EXPECT_TRUE(samePixels(tile, wholeBand(r, 8)))
                    << "alpha " << alpha << " target " << t.width << " tile " << r.x << "," << r.y;
            }
        }
    }
}

TEST(ResampleEngineTest, TileBoundsAndSizes) {
    ResampleEngine engine(makeSource(100, 75));
    ResampleTarget t(400, 300);
    // Only columns 390 to 399 exist, so a tile 256 wide shrinks to 10.
    EXPECT_EQ(engine.previewTile(t, {390, 290, 256, 256}, ResampleMethod::exact, false, 1).width(), 10);
    // Each leaves nothing to draw: x = 400 is the first column past the edge, a width of 0 is
    // empty, and y = 310 is below the last row. Partial overlap is cut, no overlap is an error.
    for (Rect bad : {Rect{400, 0, 10, 10}, Rect{0, 0, 0, 10}, Rect{0, 310, 10, 10}}) {
        try {
            engine.previewTile(t, bad, ResampleMethod::exact, false, 1);
            FAIL() << bad.x;
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), EngineError::Kind::processingFailed);
            EXPECT_EQ(e.stage(), "preview bounds");
        }
    }
}

// The source is tiny and the targets are huge, so the refusal has to come from arithmetic on the
// requested size.
TEST(ResampleEngineTest, ByteCapIsCheckedBeforeAllocation) {
    ResampleEngine engine(makeSource(4, 4));
    try {
        engine.exportImage({.target = ResampleTarget(20000, 10001), .sixteenBit = true});
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::tooLarge);
        // 20000 × 10001 is 200,020,000 pixels, and four channels of two bytes make 8 bytes each.
        // One row fewer would be 1,600,000,000.
        EXPECT_EQ(e.bytes(), 1600160000);
    }
    try {
        // These sides make 4 × 10^18 pixels. Multiplied by the bytes of a pixel that no longer
        // fits a signed 64-bit number, so the check must not let the product wrap to something
        // small.
        engine.exportImage({.target = ResampleTarget(2000000000, 2000000000)});
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::tooLarge);
    }
}

// The callback does two jobs: it receives the finished fraction, and returning false stops the
// export.
TEST(ResampleEngineTest, ProgressAndStop) {
    ResampleEngine engine(makeSource(20, 20));
    std::vector<double> seen;
    ExportRequest r{.target = ResampleTarget(50, 50), .method = ResampleMethod::exact, .progress = [&](double f) {
                        seen.push_back(f);
                        return true;
                    }};
    r.bandBudget = 1; // bands of 8 rows
    engine.exportImage(r);
    ASSERT_GE(seen.size(), 4u);
    // 0.0 arrives twice before any band is reported. The third call follows the first 8 of 50
    // rows, 0.16.
    EXPECT_EQ(seen[0], 0.0);
    EXPECT_EQ(seen[1], 0.0);
    EXPECT_EQ(seen[2], 8.0 / 50.0);
    EXPECT_EQ(seen.back(), 1.0);
    // These stop at the first call, at the second, after some bands, and at the final 1.0, which
    // still counts as a stop.
    for (std::size_t stopAt : {std::size_t(0), std::size_t(1), std::size_t(3), seen.size() - 1}) {
        std::size_t calls = 0;
        // The count goes up after the comparison, so with stopAt 3 the first three calls return
        // true and the fourth returns false.
        r.progress = [&](double) { return calls++ != stopAt; };
        try {
            engine.exportImage(r);
            FAIL();
        } catch (const EngineError& e) {
            EXPECT_STREQ(e.what(), "Stopped.");
        }
    }
}

TEST(ResampleEngineTest, JpegFlattensOntoColourAndPngKeepsAlpha) {
    // Left column fully transparent, right column half-transparent mid grey.
    PixelImage img = PixelImage::create(2, 1, 4, 8, true, ColourSpace::sRGB());
    // The transparent pixel carries a colour of its own, 10, 20, 30, which must not show through
    // once the image is flattened.
    std::uint8_t px[8] = {10, 20, 30, 0, 128, 128, 128, 128};
    std::memcpy(img.row(0), px, 8);
    SourceImage s;
    s.hasAlpha = true;
    s.image = std::make_shared<const PixelImage>(std::move(img));
    ResampleEngine engine(s);
    // No flatten colour is given, so the background is white. The result keeps four bytes per
    // pixel with alpha at 255, which puts the second pixel at index 4.
    PixelImage jpeg = engine.exportImage({.target = ResampleTarget(2, 1), .format = ExportFormat::jpeg});
    EXPECT_EQ(jpeg.row(0)[0], 255);
    EXPECT_EQ(jpeg.row(0)[3], 255);
    // Mixing happens in linear light. 128 decodes to about 0.216; half of that plus 0.498 of white
    // is about 0.606, which encodes to about 204. Mixing the stored bytes instead would give about
    // 191, far outside the tolerance of 1.
    double mix = 0.5 * WorkingSpace::srgbToLinear(128 / 255.0) * (128 / 255.0) / (128 / 255.0) + (1 - 128 / 255.0);
    EXPECT_NEAR(jpeg.row(0)[4], 255 * WorkingSpace::linearToSrgb(mix), 1.0);
    EXPECT_EQ(jpeg.row(0)[7], 255);
    PixelImage png = engine.exportImage({.target = ResampleTarget(2, 1), .format = ExportFormat::png});
    EXPECT_EQ(png.row(0)[3], 0);
    EXPECT_EQ(png.row(0)[7], 128);
    // The colour comes back as 128 beside alpha 128, so the PNG holds straight colour, not colour
    // already multiplied by alpha.
    EXPECT_EQ(png.row(0)[4], 128);
    ColourPolicy black;
    black.flattenColour = "black";
    PixelImage dark = engine.exportImage(
        {.target = ResampleTarget(2, 1), .format = ExportFormat::jpeg, .colourPolicy = black});
    EXPECT_EQ(dark.row(0)[0], 0);
}

TEST(ResampleEngineTest, ProfileChoiceForOutput) {
    SourceImage p3 = makeSource(8, 8);
    p3.colorSpace = ColourSpace::displayP3();
    {
        // The shared image is read-only, so a copy is retagged and put in its place. The record
        // and the image must name the same space.
        PixelImage img = p3.image->copy();
        img.setColourSpace(ColourSpace::displayP3());
        p3.image = std::make_shared<const PixelImage>(std::move(img));
    }
    ResampleEngine engine(p3);
    // An untouched policy keeps the source's profile; only the second one asks for sRGB.
    ColourPolicy keep;
    ColourPolicy srgb;
    srgb.profilePolicy = ProfilePolicy::srgb;
    EXPECT_EQ(engine.exportImage({.target = ResampleTarget(16, 16), .colourPolicy = keep}).colourSpace(),
              ColourSpace::displayP3());
    EXPECT_EQ(engine.exportImage({.target = ResampleTarget(16, 16), .colourPolicy = srgb}).colourSpace(),
              ColourSpace::sRGB());
    EXPECT_EQ(engine.previewTile(ResampleTarget(16, 16), {0, 0, 8, 8}, ResampleMethod::exact, true, 1).colourSpace(),
              ColourSpace::displayP3());
    // Same size through P3 and back: the source samples survive (no resampling, no sharpening).
    PixelImage same = engine.exportImage(
        {.target = ResampleTarget(8, 8), .method = ResampleMethod::clarity, .colourPolicy = keep, .sixteenBit = true});
    int maxDiff = 0;
    for (int y = 0; y < 8; ++y) {
        for (int i = 0; i < 24; ++i) {
            maxDiff = std::max(maxDiff, std::abs(int(same.row16(y)[i]) - int(p3.image->row16(y)[i])));
        }
    }
    // Going to the working space and back in float may shift a sample slightly. Two steps of 65535
    // allow for that, while resampling or sharpening would move noisy pixels much further.
    EXPECT_LE(maxDiff, 2);
}

TEST(ResampleEngineTest, NoiseEstimateIsComputedOnceAcrossThreads) {
    ResampleEngine engine(makeSource(64, 64));
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element and the vector never moves
    // under them.
    std::vector<float> seen(6);
    for (int i = 0; i < 6; ++i) {
        // i is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] { seen[i] = engine.sourceNoiseSigma(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (float v : seen) {
        // Exact equality is intended: each caller must get the one stored result, whichever thread
        // worked it out.
        EXPECT_EQ(v, seen[0]);
    }
    EXPECT_GT(seen[0], 0.0f);
}

TEST(ResampleEngineTest, EstimateOfAnOpaqueSourceIsOpaqueAndStopsBetweenTiles) {
    // A stand-in renderer: the model's RGBA output, asking the export's progress once per "tile".
    ResampleEngine::setEstimateRenderer([](const EstimateRequest& r) {
        // Has an alpha channel although the source below has none, so the engine must drop it.
        PixelImage out = PixelImage::create(r.target.width, r.target.height, 4, 8, true, ColourSpace::sRGB(), true);
        for (int y = 0; y < out.height(); ++y) std::memset(out.row(y), 200, out.rowBytes());
        for (int tile = 0; tile < 3; ++tile)
            if (r.progress && !r.progress(tile / 3.0)) throw EngineError::cancelled();
        return out;
    });
    PixelImage img = PixelImage::create(2, 2, 3, 8, false, ColourSpace::sRGB());
    for (int y = 0; y < 2; ++y) std::memset(img.row(y), 90, img.rowBytes());
    SourceImage s;
    s.image = std::make_shared<const PixelImage>(std::move(img));
    ResampleEngine engine(s);
    PixelImage out = engine.exportImage({.target = ResampleTarget(4, 4), .method = ResampleMethod::estimate});
    EXPECT_EQ(out.channels(), 3);
    EXPECT_FALSE(out.hasAlpha());
    // Index 11 is the last byte of a row of four 3-byte pixels. The renderer's 200 arrives there
    // unchanged once alpha is gone.
    EXPECT_EQ(out.row(3)[11], 200);

    int asked = 0;
    EXPECT_THROW(engine.exportImage({.target = ResampleTarget(4, 4),
                                     .method = ResampleMethod::estimate,
                                     .progress = [&](double) { return ++asked < 3; }}),
                 EngineError);
    EXPECT_EQ(asked, 3); // 0.0 before the model, then stopped at the second tile
    // The renderer is static and would outlive this engine, so tests later in the same process
    // would still get it.
    ResampleEngine::setEstimateRenderer(nullptr);
}
