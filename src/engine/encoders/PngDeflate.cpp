#include "engine/encoders/PngDeflate.h"

#include "platform/Dispatch.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pelorin::engine::encoders::PngDeflate {

namespace {

// Sum of the filtered bytes read as signed values, libpng's measure of a filtered row.
std::uint64_t signedSum(const std::uint8_t* p, std::size_t n)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += p[i] < 128 ? p[i] : 256u - p[i];
    return sum;
}

std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

void putBigEndian(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

bool writeChunk(std::FILE* file, const char* type, const std::uint8_t* data, std::size_t size)
{
    std::uint8_t head[8];
    putBigEndian(head, std::uint32_t(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    if (size)
        crc = crc32_z(crc, data, size);
    std::uint8_t tail[4];
    putBigEndian(tail, std::uint32_t(crc));
    return std::fwrite(head, 1, 8, file) == 8 && (size == 0 || std::fwrite(data, 1, size, file) == size) &&
           std::fwrite(tail, 1, 4, file) == 4;
}

// One block of rows, filtered and deflated: its bytes, the Adler-32 of its filtered rows and
// their length.
struct Block {
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    std::size_t filteredBytes = 0;
    bool ok = false;
};

Block deflateBlock(int first, int end, bool last, std::size_t rowBytes, int bytesPerPixel, const RowSource& rows,
                   int level)
{
    Block block;
    z_stream z{};
    // Raw deflate: the one zlib header and trailer are written around the joined blocks.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK)
        return block;
    const std::size_t filtered = rowBytes + 1;
    block.filteredBytes = filtered * std::size_t(end - first);
    block.deflated.resize(deflateBound(&z, uLong(block.filteredBytes)) + 16);
    std::vector<std::uint8_t> previous(first > 0 ? rowBytes : 0), current(rowBytes), out(filtered);
    if (first > 0)
        rows(first - 1, previous.data());
    z.next_out = block.deflated.data();
    z.avail_out = uInt(block.deflated.size());
    bool ok = true;
    for (int y = first; y < end && ok; ++y) {
        rows(y, current.data());
        filterRow(current.data(), previous.empty() ? nullptr : previous.data(), rowBytes, bytesPerPixel, out.data());
        block.adler = adler32_z(block.adler, out.data(), filtered);
        z.next_in = out.data();
        z.avail_in = uInt(filtered);
        const int flush = y + 1 < end ? Z_NO_FLUSH : (last ? Z_FINISH : Z_FULL_FLUSH);
        const int status = deflate(&z, flush);
        ok = z.avail_in == 0 && (flush == Z_FINISH ? status == Z_STREAM_END : status == Z_OK);
        if (previous.empty())
            previous.resize(rowBytes);
        previous.swap(current);
    }
    block.deflated.resize(block.deflated.size() - z.avail_out);
    deflateEnd(&z);
    block.ok = ok;
    return block;
}

} // namespace

void filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes, int bytesPerPixel,
               std::uint8_t* out)
{
    const std::size_t bpp = std::size_t(bytesPerPixel);
    thread_local std::vector<std::uint8_t> scratch;
    scratch.resize(rowBytes * 4);
    std::array<std::uint8_t*, 4> f{scratch.data(), scratch.data() + rowBytes, scratch.data() + 2 * rowBytes,
                                   scratch.data() + 3 * rowBytes};
    auto up = [&](std::size_t i) -> int { return previous ? previous[i] : 0; };
    for (std::size_t i = 0; i < rowBytes; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int above = up(i);
        const int corner = i >= bpp ? up(i - bpp) : 0;
        f[0][i] = std::uint8_t(row[i] - left);                   // Sub
        f[1][i] = std::uint8_t(row[i] - above);                  // Up
        f[2][i] = std::uint8_t(row[i] - ((left + above) >> 1));  // Average
        f[3][i] = std::uint8_t(row[i] - paeth(left, above, corner));
    }
    // None first; a later filter wins only with a strictly smaller sum, as in libpng.
    const std::uint8_t* best = row;
    std::uint8_t type = 0;
    std::uint64_t bestSum = signedSum(row, rowBytes);
    for (std::uint8_t k = 0; k < 4; ++k) {
        const std::uint64_t sum = signedSum(f[k], rowBytes);
        if (sum < bestSum) {
            bestSum = sum;
            best = f[k];
            type = std::uint8_t(k + 1);
        }
    }
    out[0] = type;
    std::memcpy(out + 1, best, rowBytes);
}

bool writeImageData(std::FILE* file, int height, std::size_t rowBytes, int bytesPerPixel, const RowSource& rows,
                    const Options& options)
{
    if (height < 1 || rowBytes == 0)
        return false;
    const int rowsPerBlock = int(std::clamp<std::size_t>(options.blockBytes / rowBytes, 1, std::size_t(height)));
    const int blocks = (height + rowsPerBlock - 1) / rowsPerBlock;
    const int threads = options.pool ? int(std::max(1u, options.pool->size())) : 1;
    // A few blocks per thread in flight, written in order, so memory stays a few megabytes a thread.
    const int wave = threads * 2;

    uLong adler = 1;
    for (int start = 0; start < blocks; start += wave) {
        const int count = std::min(wave, blocks - start);
        std::vector<Block> done(std::size_t(count), Block{});
        auto run = [&](std::size_t i) {
            const int b = start + int(i);
            const int first = b * rowsPerBlock, end = std::min(height, first + rowsPerBlock);
            done[i] = deflateBlock(first, end, b + 1 == blocks, rowBytes, bytesPerPixel, rows, options.level);
        };
        if (options.pool && count > 1)
            options.pool->parallelFor(std::size_t(count), run);
        else
            for (int i = 0; i < count; ++i)
                run(std::size_t(i));
        for (std::size_t i = 0; i < done.size(); ++i) {
            Block& block = done[i];
            if (!block.ok)
                return false;
            adler = adler32_combine(adler, block.adler, z_off_t(block.filteredBytes));
            // The zlib header (a level 2 to 5 stream, 32 KB window) opens the first chunk, the
            // Adler-32 of all filtered rows closes the last.
            if (start == 0 && i == 0)
                block.deflated.insert(block.deflated.begin(), {0x78, 0x5E});
            if (start + int(i) + 1 == blocks) {
                std::uint8_t trailer[4];
                putBigEndian(trailer, std::uint32_t(adler));
                block.deflated.insert(block.deflated.end(), trailer, trailer + 4);
            }
            if (!writeChunk(file, "IDAT", block.deflated.data(), block.deflated.size()))
                return false;
            block.deflated = {};
        }
    }
    return writeChunk(file, "IEND", nullptr, 0);
}

} // namespace pelorin::engine::encoders::PngDeflate
