// The TIFF writer's strips, differenced and LZW-compressed in parallel: libtiff reads back the
// rows the writer converted, for every layout and for images of one strip and of many; noise
// fills the code table within a strip, so its Clear code is read back too.
#include "EngineFixtures.h"
#include "engine/EngineTypes.h"
#include "engine/encoders/TiffWriter.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

using namespace pelorin::engine;
namespace fs = std::filesystem;

TEST(TiffStrips, RowsReadBackWithLibtiffForEveryLayout) {
    struct Case {
        int w, h, channels, bits;
    };
    // The rows run from a single byte (2 × 1 grey aside, 1 × 1 colour has 3) to 7200 bytes for 900
    // × 4 channels × 2 bytes and 9000 for 3000 × 3.
    const Case cases[] = {{1, 1, 3, 8}, {5, 3, 1, 16}, {7, 9, 2, 8}, {900, 70, 4, 16}, {3000, 41, 3, 8}, {2, 1, 1, 8}};
    pelorin::testkit::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.channels) + "ch " +
                     std::to_string(c.bits));
        const bool alpha = c.channels == 2 || c.channels == 4;
        SourceImage source = fixtures::makeSource(c.w, c.h, alpha, 11, c.bits);
        PixelImage image = source.image->copy();
        // The source takes only an alpha flag, so one- and two-channel images are packed here from
        // its samples: channel 0 becomes grey and channel 3 becomes alpha. With four source
        // channels, pixel 2's alpha moves from sample 11 to sample 5. A one-channel case never
        // reaches index 3.
        if (c.channels <= 2) {
            PixelImage grey = PixelImage::create(c.w, c.h, c.channels, c.bits, alpha,
                                                 ColourSpace{ColourSpace::Model::grey, nullptr, std::nullopt});
            const int bytes = c.bits / 8, in = image.channels();
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    for (int k = 0; k < c.channels; ++k)
                        std::memcpy(grey.row(y) + (x * c.channels + k) * bytes,
                                    image.row(y) + (x * in + (k == 0 ? 0 : 3)) * bytes, std::size_t(bytes));
            image = std::move(grey);
        }
        if (c.w >= 900) {
            std::uint32_t state = 12345;
            // Noise replaces the even rows only, so the odd ones keep the source's content. It
            // covers bytes, not samples, so 16-bit values and alpha become noise too.
            for (int y = 0; y < c.h; y += 2)
                for (std::size_t i = 0; i < image.rowBytes(); ++i) {
                    // The fixed seed and the wrap at 32 bits give the same noise in every run; the
                    // top byte is used because the low bits of such a generator repeat after short
                    // periods.
                    state = state * 1664525u + 1013904223u;
                    image.row(y)[i] = std::uint8_t(state >> 24);
                }
        }
        encoders::EncoderInput input;
        input.image = &image;
        const fs::path path = dir / "out.tif";
        EXPECT_EQ(TiffWriter::write(input, path).bitDepthWritten, c.bits);

        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        // The widths must match what libtiff stores through these pointers: 32 bits for sizes and
        // rows per strip, 16 for the others.
        std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
        std::uint16_t bits = 0, samples = 0, compression = 0, predictor = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(t, TIFFTAG_PREDICTOR, &predictor);
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        EXPECT_EQ(width, std::uint32_t(c.w));
        EXPECT_EQ(height, std::uint32_t(c.h));
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(samples, c.channels);
        EXPECT_EQ(compression, COMPRESSION_LZW);
        EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
        // This rounds up, so a shorter last strip counts: 70 rows at 32 a strip would give (70 +
        // 31) / 32 = 3.
        EXPECT_EQ(TIFFNumberOfStrips(t), (std::uint32_t(c.h) + rowsPerStrip - 1) / rowsPerStrip);
        const encoders::RowLayout layout = encoders::naturalLayout(image, true);
        // Both buffers hold exactly one decoded row, so comparing the vectors covers every byte of
        // it.
        std::vector<std::uint8_t> read(std::size_t(TIFFScanlineSize(t))), expected(read.size());
        for (int y = 0; y < c.h; ++y) {
            // Rows are asked for from top to bottom, because libtiff decodes a compressed strip in
            // sequence; it also undoes the differencing before returning the row.
            ASSERT_EQ(TIFFReadScanline(t, read.data(), std::uint32_t(y), 0), 1) << "row " << y;
            encoders::convertRow(image, y, layout, expected.data());
            ASSERT_EQ(read, expected) << "row " << y;
        }
        // The next case writes to the same path, so the handle is closed first.
        TIFFClose(t);
    }
}
