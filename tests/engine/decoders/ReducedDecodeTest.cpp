// Reading an image smaller than it is: each output pixel the mean of the area it covers, the same
// as reducing the whole decoded image, whatever the container; never larger than the file.
#include "engine/decoders/AreaReduction.h"
#include "engine/decoders/Decoder.h"
#include "platform/Files.h"

#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

namespace pelorin::engine::decoders {
namespace {

namespace fs = std::filesystem;

// Checks that decodeReduced gives the same picture as decoding an image whole and then averaging
// it down. The tests write image files into a temporary directory, read them back with bytesOf and
// hand the bytes to the decoders, so nothing but the file's content reaches them. The container
// test decodes the same bytes twice: areaMean works out the expected value from the full image,
// reading it through sample, and the reduced image is compared with that. The other two check
// which size comes out, and the pixel limit, for which writeFlatJpeg builds a very large file.
std::vector<std::uint8_t> bytesOf(const fs::path& path) {
    const std::string text = platform::files::readFile(path);
    // Each char is converted to an unsigned byte modulo 256, so the 0xFF that opens a JPEG arrives
    // as 255 even where char is signed.
    return {text.begin(), text.end()};
}

// A JPEG of one colour written a row at a time (ImageMagick refuses sides this large).
void writeFlatJpeg(const fs::path& path, int width, int height, std::array<std::uint8_t, 3> rgb) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A fatal assertion returns from this helper only, and the calling test carries on. It also
    // needs the function to return void.
    ASSERT_TRUE(file);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // Has to be in place before jpeg_create_compress, which can already report errors. The
    // standard handler ends the whole process on a fatal error, so no failure path is needed
    // below.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, file);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    // Must be set before jpeg_set_defaults, which derives the file's own colour space and sampling
    // from it.
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 70, TRUE);
    jpeg_start_compress(&c, TRUE);
    // One row serves the whole image: 17000 pixels take 51,000 bytes here, where a full buffer for
    // 16000 rows would take 816 MB.
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    for (int x = 0; x < width; ++x) std::copy(rgb.begin(), rgb.end(), row.begin() + std::ptrdiff_t(x) * 3);
    // jpeg_write_scanlines advances next_scanline itself, so the loop has no counter of its own.
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Writes out what the library still buffers, so it has to come before the file is closed.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(file);
}

double sample(const PixelImage& image, int x, int y, int c) {
    // Rows are interleaved, so the index counts samples, not bytes. Deep samples are divided by
    // 257 to share the 0 … 255 scale of the tolerances: 65535 / 257 = 255.
    const std::size_t at = std::size_t(x) * std::size_t(image.channels()) + std::size_t(c);
    return image.bitsPerComponent() == 16 ? image.row16(y)[at] / 257.0 : image.row(y)[at];
}

// The mean of the whole image's samples over each output pixel's area, by the definition.
double areaMean(const PixelImage& full, int w, int h, int x, int y, int c) {
    // Source pixels per output pixel, seldom a whole number. Going from 403 to 100 columns gives
    // 4.03, so output column 1 covers 4.03 to 8.06: column 4 counts 0.97, columns 5 to 7 count 1
    // each, and column 8 counts 0.06.
    const double fx = double(full.width()) / w, fy = double(full.height()) / h;
    double sum = 0, weight = 0;
    for (int sy = int(std::floor(y * fy)); sy < int(std::ceil((y + 1) * fy)); ++sy) {
        // The overlap of source row sy with the output pixel's span, at most 1 and smaller at the
        // two edges.
        const double wy = std::min((y + 1) * fy, sy + 1.0) - std::max(y * fy, double(sy));
        for (int sx = int(std::floor(x * fx)); sx < int(std::ceil((x + 1) * fx)); ++sx) {
            const double wx = std::min((x + 1) * fx, sx + 1.0) - std::max(x * fx, double(sx));
            sum += sample(full, sx, sy, c) * wx * wy;
            weight += wx * wy;
        }
    }
    // Dividing by the weights actually summed, not by fx * fy, keeps rounding at the edges from
    // shifting the mean.
    return sum / weight;
}

TEST(ReducedDecode, EveryContainerGivesTheAreaMeanAtTheSizeAsked) {
    testkit::TempDir dir;
    const fs::path photo = testkit::haveSamplePhotos() ? testkit::samplePhoto("astronaut") : fs::path();
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> write;
        int width, height; // asked for
        double tolerance;  // on 0 … 255 samples: a JPEG is scaled in its DCT first
    } cases[] = {
        {"photo.jpg",
         [&](const fs::path& p) { testkit::writeJpeg(p, {.width = 403, .height = 301, .quality = 95, .from = photo}); },
         100, 75, 3.0},
        {"photo-2x.jpg",
         [&](const fs::path& p) { testkit::writeJpeg(p, {.width = 400, .height = 300, .quality = 95, .from = photo}); },
         200, 150, 1.0},
        {"progressive.jpg",
         [&](const fs::path& p) {
             testkit::writeJpeg(p, {.width = 320, .height = 240, .progressive = true, .from = photo});
         },
         80, 60, 3.0},
        {"photo.png", [&](const fs::path& p) { testkit::writePng(p, {.width = 403, .height = 301, .from = photo}); },
         100, 75, 0.51},
        {"deep.png", [&](const fs::path& p) { testkit::writePng(p, {.width = 250, .height = 170, .depth = 16}); }, 77,
         33, 0.51},
        {"photo.tif",
         [&](const fs::path& p) {
             // 200 rows in strips of 16 make 13 strips, the last with 8 rows. At 200 / 61 source
             // rows per output row, some output pixels draw on two strips.
             testkit::writeTiff(p, {.width = 300, .height = 200, .rowsPerStrip = 16, .from = photo});
         },
         90, 61, 0.51},
        {"photo.webp", [&](const fs::path& p) { testkit::writeWebP(p, {.width = 300, .height = 200, .from = photo}); },
         150, 100, 0.51},
        // One side asked smaller, the other larger than the file: that side stays.
        {"wide.png", [&](const fs::path& p) { testkit::writePng(p, {.width = 300, .height = 40, .from = photo}); }, 100,
         80, 0.51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        c.write(path);
        const auto bytes = bytesOf(path);
        const Decoded full = decode(bytes);
        const Decoded reduced = decodeReduced(bytes, c.width, c.height);
        ASSERT_TRUE(full.image && reduced.image);
        const PixelImage& f = *full.image;
        const PixelImage& r = *reduced.image;
        // Each side is limited on its own: wide.png is 300 × 40 and asked for at 100 × 80, so 100
        // × 40 is expected.
        const int w = std::min(c.width, f.width()), h = std::min(c.height, f.height());
        ASSERT_EQ(r.width(), w);
        ASSERT_EQ(r.height(), h);
        EXPECT_EQ(r.channels(), f.channels());
        EXPECT_EQ(r.bitsPerComponent(), f.bitsPerComponent());
        EXPECT_EQ(r.colourSpace().model, f.colourSpace().model);
        double worst = 0, total = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < f.channels(); ++ch) {
                    // Compared as fractions, so rounding to whole 8-bit samples alone can cost up
                    // to 0.5, which the 0.51 cases just allow.
                    const double d = std::abs(sample(r, x, y, ch) - areaMean(f, w, h, x, y, ch));
                    worst = std::max(worst, d);
                    total += d;
                }
        EXPECT_LE(total / (double(w) * h * f.channels()), c.tolerance) << "mean difference";
        // Single samples may stray further than the mean: 6.12 where the tolerance is 0.51, and 36
        // where it is 3.
        EXPECT_LE(worst, c.tolerance * 12) << "largest difference";
    }
}

TEST(ReducedDecode, NothingAskedOrNothingSmallerIsTheWholeImage) {
    testkit::TempDir dir;
    for (const char* name : {"a.jpg", "a.png"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        if (fs::path(name).extension() == ".jpg") testkit::writeJpeg(path, {.width = 64, .height = 48});
        else testkit::writePng(path, {.width = 64, .height = 48});
        const auto bytes = bytesOf(path);
        // Zero means no size asked for, 64 × 48 is exactly the file's size, and 500 × 500 must not
        // enlarge it.
        for (const auto& [w, h] : {std::pair{0, 0}, std::pair{64, 48}, std::pair{500, 500}}) {
            const Decoded d = decodeReduced(bytes, w, h);
            ASSERT_TRUE(d.image);
            EXPECT_EQ(d.image->width(), 64);
            EXPECT_EQ(d.image->height(), 48);
        }
    }
}

// A file above the decoders' own pixel limit is read reduced when the reader's limit allows it,
// without the whole image: a JPEG of 17000 × 16000 (272 megapixels, above 2^28).
TEST(ReducedDecode, AnImageAboveTheDefaultLimitIsReadReducedWhenAllowed) {
    testkit::TempDir dir;
    const fs::path path = dir / "huge.jpg";
    writeFlatJpeg(path, 17000, 16000, {0x33, 0x66, 0x99});
    const auto bytes = bytesOf(path);
    EXPECT_THROW(decodeReduced(bytes, 1700, 1600), DecodeError);
    const Decoded d = decodeReduced(bytes, 1700, 1600, {.maxPixels = std::size_t(400'000'000)});
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->width(), 1700);
    EXPECT_EQ(d.image->height(), 1600);
    // The blue sample of a pixel in the middle, at index 2552 of an 8-bit RGB row. The margin of 2
    // leaves room for the loss in JPEG coding.
    EXPECT_NEAR(d.image->row(800)[3 * 850 + 2], 0x99, 2);
}

} // namespace
} // namespace pelorin::engine::decoders
