// The image data of our own PNGs inflated chunk by chunk across the pool: the same rows libpng
// reads, for every layout; anything not laid out for it, or damaged, is refused and read the
// ordinary way.
#include "engine/decoders/PngImageData.h"
#include "engine/EngineFixtures.h"
#include "engine/EngineTypes.h"
#include "engine/decoders/AreaReduction.h"
#include "engine/decoders/Decoder.h"
#include "engine/encoders/PngWriter.h"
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

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Offsets of the IDAT chunks' length fields.
std::vector<std::size_t> idatChunks(const std::vector<std::uint8_t>& png) {
    std::vector<std::size_t> at;
    for (std::size_t i = 8; i + 12 <= png.size(); i += 12 + bigEndian32(png.data() + i))
        if (std::memcmp(png.data() + i + 4, "IDAT", 4) == 0) at.push_back(i);
    return at;
}

// An image of the layout, its rows written by our writer (several IDAT chunks at these sizes).
PixelImage image(int w, int h, int channels, int bits) {
    const bool alpha = channels == 2 || channels == 4;
    PixelImage colour = fixtures::makeSource(w, h, alpha, 11, bits).image->copy();
    if (channels > 2) return colour;
    PixelImage grey = PixelImage::create(w, h, channels, bits, alpha,
                                         ColourSpace{ColourSpace::Model::grey, nullptr, std::nullopt});
    const int bytes = bits / 8, in = colour.channels();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < channels; ++k)
                std::memcpy(grey.row(y) + (x * channels + k) * bytes,
                            colour.row(y) + (x * in + (k == 0 ? 0 : 3)) * bytes, std::size_t(bytes));
    return grey;
}

// The rows as libpng alone reads them: 16-bit samples swapped to native order.
std::vector<std::vector<std::uint8_t>> libpngRows(const std::vector<std::uint8_t>& png) {
    std::vector<std::vector<std::uint8_t>> rows;
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    struct Source {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at = 0;
    } source{&png};
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return {};
    }
    png_set_read_fn(p, &source, [](png_structp s, png_bytep out, png_size_t n) {
        auto* src = static_cast<Source*>(png_get_io_ptr(s));
        std::memcpy(out, src->bytes->data() + src->at, n);
        src->at += n;
    });
    png_read_info(p, info);
    if (png_get_bit_depth(p, info) == 16) png_set_swap(p);
    png_read_update_info(p, info);
    rows.assign(png_get_image_height(p, info), std::vector<std::uint8_t>(png_get_rowbytes(p, info)));
    for (auto& row : rows) png_read_row(p, row.data(), nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    return rows;
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

void appendChunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
    putBigEndian(png, std::uint32_t(data.size()));
    const std::size_t at = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    putBigEndian(png, std::uint32_t(crc32(0, png.data() + at, uInt(4 + data.size()))));
}

// An 8-bit RGB PNG of `w` × `h` made here: every row filtered with `filter` (1 Sub, 2 Up), the
// filtered bytes deflated in runs of `runBytes` bytes, each run ended by a full flush (or, with
// `flush` false, by nothing: one stream cut into chunks), one IDAT chunk per run.
std::vector<std::uint8_t> madePng(int w, int h, std::uint8_t filter, std::size_t runBytes, bool flush,
                                  std::vector<std::vector<std::uint8_t>>& rows) {
    const std::size_t rowBytes = std::size_t(w) * 3;
    rows.assign(std::size_t(h), std::vector<std::uint8_t>(rowBytes));
    std::vector<std::uint8_t> filtered;
    std::vector<std::uint8_t> above(rowBytes, 0);
    for (int y = 0; y < h; ++y) {
        auto& row = rows[std::size_t(y)];
        for (std::size_t i = 0; i < rowBytes; ++i)
            row[i] = std::uint8_t((i * 7 + std::size_t(y) * 13 + (i * std::size_t(y)) % 29) & 0xFF);
        filtered.push_back(filter);
        for (std::size_t i = 0; i < rowBytes; ++i)
            filtered.push_back(std::uint8_t(row[i] - (filter == 1 ? (i >= 3 ? row[i - 3] : 0) : above[i])));
        above = row;
    }
    std::vector<std::vector<std::uint8_t>> runs;
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> whole(deflateBound(&z, uLong(filtered.size())) + 64 * (filtered.size() / runBytes + 1));
    z.next_out = whole.data();
    z.avail_out = uInt(whole.size());
    std::size_t cut = 0;
    for (std::size_t at = 0; at < filtered.size(); at += runBytes) {
        const std::size_t n = std::min(runBytes, filtered.size() - at);
        const bool last = at + n == filtered.size();
        z.next_in = filtered.data() + at;
        z.avail_in = uInt(n);
        deflate(&z, last ? Z_FINISH : (flush ? Z_FULL_FLUSH : Z_NO_FLUSH));
        const std::size_t end = whole.size() - z.avail_out;
        if (flush || last) {
            runs.emplace_back(whole.begin() + std::ptrdiff_t(cut), whole.begin() + std::ptrdiff_t(end));
            cut = end;
        }
    }
    deflateEnd(&z);
    if (!flush) {
        // One stream, cut into chunks of the same count.
        std::vector<std::uint8_t> stream = runs.front();
        runs.clear();
        const std::size_t count = (filtered.size() + runBytes - 1) / runBytes;
        const std::size_t piece = stream.size() / count + 1;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            runs.emplace_back(stream.begin() + std::ptrdiff_t(at),
                              stream.begin() + std::ptrdiff_t(std::min(stream.size(), at + piece)));
    }
    runs.front().insert(runs.front().begin(), {0x78, 0x9C});
    putBigEndian(runs.back(), std::uint32_t(adler32(1, filtered.data(), uInt(filtered.size()))));

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> ihdr;
    putBigEndian(ihdr, std::uint32_t(w));
    putBigEndian(ihdr, std::uint32_t(h));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    appendChunk(png, "IHDR", ihdr);
    for (const auto& run : runs) appendChunk(png, "IDAT", run);
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace

// Grey, grey + alpha, RGB and RGBA at 8 and 16 bits, rows that fall across chunks: read in
// parallel, and the decoder's image, equal libpng's rows.
TEST(PngImageData, OurFilesReadInParallelAsLibpngReadsThem) {
    struct Case {
        int w, h, channels, bits;
    };
    const Case cases[] = {
        {1200, 600, 4, 16}, {2000, 700, 3, 8}, {1999, 1201, 1, 8}, {1501, 1000, 2, 16}, {4, 700000, 1, 8}};
    pelorin::testkit::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.channels) + "ch " +
                     std::to_string(c.bits));
        const PixelImage source = image(c.w, c.h, c.channels, c.bits);
        encoders::EncoderInput input;
        input.image = &source;
        const fs::path path = dir / "out.png";
        PngWriter::write(input, path);
        const std::vector<std::uint8_t> png = pelorin::platform::files::readBytes(path);
        const auto chunks = idatChunks(png);
        ASSERT_GE(chunks.size(), 2u);
        const auto expected = libpngRows(png);
        ASSERT_EQ(expected.size(), std::size_t(c.h));

        const std::size_t rowBytes = expected[0].size();
        std::vector<std::uint8_t> pixels(rowBytes * std::size_t(c.h));
        const decoders::PngImageData::Layout layout{c.w, c.h, c.bits, c.channels * c.bits / 8};
        ASSERT_TRUE(decoders::PngImageData::readParallel(png, chunks[0], layout, [&](int y) {
            return pixels.data() + std::size_t(y) * rowBytes;
        }));
        for (int y = 0; y < c.h; ++y)
            ASSERT_EQ(0,
                      std::memcmp(pixels.data() + std::size_t(y) * rowBytes, expected[std::size_t(y)].data(), rowBytes))
                << "row " << y;

        const decoders::Decoded decoded = decoders::decode(png);
        ASSERT_TRUE(decoded.image);
        for (int y = 0; y < c.h; ++y)
            ASSERT_EQ(0, std::memcmp(decoded.image->row(y), expected[std::size_t(y)].data(), rowBytes)) << "row " << y;
    }
}

// Files made here: runs whose first rows read the row above are unfiltered in order, runs of Sub
// rows apart; a stream merely cut into chunks, rows that cross chunks, a damaged chunk (its CRC
// mended or not) are refused, and the decoder then reads what libpng reads, or fails as it does.
// Read in waves (many of them at these sizes), the rows come top to bottom, each once; a reduced
// decode is the reduction of the whole image, whichever way it was read.
TEST(PngImageData, OtherLayoutsAndDamageAreRefusedBeforeTheyCount) {
    struct Case {
        const char* name;
        std::uint8_t filter;
        std::size_t runRows; // full rows per run; 0 for half a row more
        bool flush;
        enum { none, flipByte, flipByteMendCrc } damage;
        bool parallel;
    };
    const Case cases[] = {
        {"Up rows, in order", 2, 7, true, Case::none, true},
        {"Sub rows, apart", 1, 7, true, Case::none, true},
        {"one stream cut into chunks", 2, 7, false, Case::none, false},
        {"rows across chunks", 2, 0, true, Case::none, false},
        {"damaged chunk", 2, 7, true, Case::flipByte, false},
        {"damaged chunk, CRC mended", 2, 7, true, Case::flipByteMendCrc, false},
    };
    const int w = 61, h = 900;
    const std::size_t stride = std::size_t(w) * 3 + 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::uint8_t>> rows;
        const std::size_t runBytes = c.runRows ? c.runRows * stride : 3 * stride + stride / 2;
        std::vector<std::uint8_t> png = madePng(w, h, c.filter, runBytes, c.flush, rows);
        const auto chunks = idatChunks(png);
        ASSERT_GE(chunks.size(), 3u);
        if (c.damage != Case::none) {
            const std::size_t chunk = chunks[1];
            const std::uint32_t length = bigEndian32(png.data() + chunk);
            png[chunk + 8 + length / 2] ^= 0x5A;
            if (c.damage == Case::flipByteMendCrc) {
                const std::uint32_t crc = std::uint32_t(crc32(0, png.data() + chunk + 4, uInt(4 + length)));
                for (int k = 0; k < 4; ++k)
                    png[chunk + 8 + length + std::size_t(k)] = std::uint8_t(crc >> (24 - 8 * k));
            }
        }
        std::vector<std::uint8_t> pixels(std::size_t(w) * 3 * std::size_t(h));
        const bool read = decoders::PngImageData::readParallel(png, chunks[0], {w, h, 8, 3}, [&](int y) {
            return pixels.data() + std::size_t(y) * std::size_t(w) * 3;
        });
        EXPECT_EQ(read, c.parallel);
        if (read)
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(0, std::memcmp(pixels.data() + std::size_t(y) * std::size_t(w) * 3,
                                         rows[std::size_t(y)].data(), rows[0].size()))
                    << "row " << y;

        int next = 0, waves = 0;
        const bool inWaves = decoders::PngImageData::readInWaves(
            png, chunks[0], {w, h, 8, 3}, [&](int first, int count, const std::uint8_t* taken) {
                ASSERT_EQ(first, next);
                for (int k = 0; k < count; ++k)
                    ASSERT_EQ(0, std::memcmp(taken + std::size_t(k) * rows[0].size(),
                                             rows[std::size_t(first + k)].data(), rows[0].size()))
                        << "row " << first + k;
                next += count;
                ++waves;
            });
        EXPECT_EQ(inWaves, c.parallel);
        if (inWaves) {
            EXPECT_EQ(next, h);
            EXPECT_GT(waves, 1);
        }

        if (c.damage != Case::none) {
            EXPECT_THROW(decoders::decode(png), decoders::DecodeError);
            EXPECT_THROW(decoders::decodeReduced(png, 20, 300), decoders::DecodeError);
            continue;
        }
        const decoders::Decoded decoded = decoders::decode(png);
        ASSERT_TRUE(decoded.image);
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(0, std::memcmp(decoded.image->row(y), rows[std::size_t(y)].data(), rows[0].size()))
                << "row " << y;
        const PixelImage whole = decoders::AreaReduction::reduce(*decoded.image, 20, 300);
        const decoders::Decoded reduced = decoders::decodeReduced(png, 20, 300);
        ASSERT_TRUE(reduced.image);
        ASSERT_EQ(reduced.image->width(), 20);
        ASSERT_EQ(reduced.image->height(), 300);
        for (int y = 0; y < 300; ++y)
            ASSERT_EQ(0, std::memcmp(reduced.image->row(y), whole.row(y), std::size_t(20) * 3)) << "row " << y;
    }
}
