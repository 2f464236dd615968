// The PNG writer's block-parallel image data: files read back with libpng and zlib, whatever
// the thread count, and the same bytes for any thread count.
#include "engine/encoders/PngDeflate.h"
#include "engine/EngineFixtures.h"
#include "engine/EngineTypes.h"
#include "engine/encoders/PngWriter.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

using namespace pelorin::engine;
namespace fs = std::filesystem;

namespace {

struct Decoded {
    int width = 0, height = 0, channels = 0, bits = 0;
    std::vector<std::vector<std::uint8_t>> rows; // as stored: 16-bit big-endian
};

// Reads a PNG with plain libpng (no transforms), failing on any CRC or zlib error.
bool readPng(const fs::path& path, Decoded& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = int(png_get_image_width(png, info));
    out.height = int(png_get_image_height(png, info));
    out.channels = png_get_channels(png, info);
    out.bits = png_get_bit_depth(png, info);
    out.rows.assign(std::size_t(out.height), std::vector<std::uint8_t>(png_get_rowbytes(png, info)));
    for (auto& row : out.rows) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// The IDAT payloads of a PNG joined, and how many IDAT chunks carried them.
std::string imageData(const fs::path& path, int* chunks = nullptr) {
    const std::string png = pelorin::platform::files::readFile(path);
    std::string data;
    int count = 0;
    for (std::size_t i = 8; i + 12 <= png.size();) {
        const std::uint32_t n = std::uint32_t(std::uint8_t(png[i])) << 24 |
                                std::uint32_t(std::uint8_t(png[i + 1])) << 16 |
                                std::uint32_t(std::uint8_t(png[i + 2])) << 8 | std::uint8_t(png[i + 3]);
        if (png.compare(i + 4, 4, "IDAT") == 0) {
            data += png.substr(i + 8, n);
            ++count;
        }
        i += 12 + n;
    }
    if (chunks) *chunks = count;
    return data;
}

} // namespace

// Grey, grey + alpha, RGB and RGBA at 8 and 16 bits, one row to several deflate blocks: the
// rows libpng reads back are the writer's converted rows, the zlib stream inflates whole with
// its Adler-32, and the file is the same for one thread and for eight.
TEST(PngDeflate, FilesReadBackWithLibpngForEveryLayout) {
    struct Case {
        int w, h, channels, bits;
    };
    const Case cases[] = {{1, 1, 3, 8},      {3, 7, 1, 8},       {5, 1, 2, 16},
                          {257, 130, 4, 16}, {1200, 600, 4, 16}, {2000, 700, 3, 8}};
    pelorin::testkit::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.channels) + "ch " +
                     std::to_string(c.bits));
        const bool alpha = c.channels == 2 || c.channels == 4;
        SourceImage source = fixtures::makeSource(c.w, c.h, alpha, 7, c.bits);
        PixelImage image = source.image->copy();
        if (c.channels <= 2) {
            // Grey from the red channel (and alpha).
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
        encoders::EncoderInput input;
        input.image = &image;
        const fs::path path = dir / "out.png";
        const auto result = PngWriter::write(input, path);
        EXPECT_EQ(result.bitDepthWritten, c.bits);

        Decoded read;
        ASSERT_TRUE(readPng(path, read));
        ASSERT_EQ(read.width, c.w);
        ASSERT_EQ(read.height, c.h);
        ASSERT_EQ(read.channels, c.channels);
        ASSERT_EQ(read.bits, c.bits);
        const encoders::RowLayout layout = encoders::naturalLayout(image, true);
        std::vector<std::uint8_t> expected(read.rows[0].size());
        for (int y = 0; y < c.h; ++y) {
            encoders::convertRow(image, y, layout, expected.data());
            if (c.bits == 16)
                for (std::size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
            ASSERT_EQ(read.rows[std::size_t(y)], expected) << "row " << y;
        }

        const std::string stream = imageData(path);
        std::vector<std::uint8_t> inflated(std::size_t(c.h) * (expected.size() + 1));
        uLongf size = uLongf(inflated.size());
        EXPECT_EQ(uncompress(inflated.data(), &size, reinterpret_cast<const Bytef*>(stream.data()),
                             uLong(stream.size())),
                  Z_OK);
        EXPECT_EQ(size, inflated.size());

        // Same bytes on one thread and on a pool of eight, with small blocks so there are many.
        auto rows = [&](int y, std::uint8_t* out) {
            encoders::convertRow(image, y, layout, out);
            if (c.bits == 16)
                for (std::size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(out[i], out[i + 1]);
        };
        const int bpp = c.channels * c.bits / 8;
        pelorin::platform::ThreadPool pool(8);
        std::string streams[2];
        for (int k = 0; k < 2; ++k) {
            const fs::path raw = dir / ("raw" + std::to_string(k));
            std::FILE* file = std::fopen(raw.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            const encoders::PngDeflate::Options options{.blockBytes = 3000, .pool = k == 0 ? nullptr : &pool};
            EXPECT_TRUE(encoders::PngDeflate::writeImageData(file, c.h, expected.size(), bpp, rows, options));
            std::fclose(file);
            streams[k] = pelorin::platform::files::readFile(raw);
        }
        EXPECT_EQ(streams[0], streams[1]);
    }
}

// Each filter wins where it should, and undoing the chosen filter gives the row back.
TEST(PngDeflate, FilterChoiceUndoesToTheRow) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> row, previous;
        int bpp;
        int expected;
    };
    const std::vector<std::uint8_t> ramp = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const std::vector<std::uint8_t> noisy = {200, 3, 150, 77, 9, 240, 31, 180, 66, 120, 5, 210};
    const Case cases[] = {
        {"flat zeros stay unfiltered", std::vector<std::uint8_t>(12, 0), {}, 3, 0},
        {"a ramp takes Sub", ramp, {}, 1, 1},
        {"a row like the one above takes Up", noisy, noisy, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> out(c.row.size() + 1);
        encoders::PngDeflate::filterRow(c.row.data(), c.previous.empty() ? nullptr : c.previous.data(), c.row.size(),
                                        c.bpp, out.data());
        EXPECT_EQ(out[0], c.expected);
        // Undo per the PNG rules.
        std::vector<std::uint8_t> back(c.row.size());
        for (std::size_t i = 0; i < back.size(); ++i) {
            const int a = i >= std::size_t(c.bpp) ? back[i - std::size_t(c.bpp)] : 0;
            const int b = c.previous.empty() ? 0 : c.previous[i];
            const int cc = i >= std::size_t(c.bpp) && !c.previous.empty() ? c.previous[i - std::size_t(c.bpp)] : 0;
            const int p = a + b - cc, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - cc);
            const int pred = out[0] == 0   ? 0
                             : out[0] == 1 ? a
                             : out[0] == 2 ? b
                             : out[0] == 3 ? (a + b) / 2
                                           : (pa <= pb && pa <= pc ? a
                                              : pb <= pc           ? b
                                                                   : cc);
            back[i] = std::uint8_t(out[i + 1] + pred);
        }
        EXPECT_EQ(back, c.row);
    }
}

// A device that refuses the bytes is a failed write, never a finished file.
TEST(PngDeflate, FullDeviceFailsTheWrite) {
    SourceImage source = fixtures::makeSource(600, 400, false, 3, 8);
    encoders::EncoderInput input;
    input.image = source.image.get();
    EXPECT_THROW(PngWriter::write(input, "/dev/full"), EngineError);
}
