#include "engine/encoders/PngDeflate.h"

#include "platform/Dispatch.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pelorin::engine::encoders::PngDeflate {

namespace {

// Sum of the filtered bytes read as signed values, libpng's measure of a filtered row.
__attribute__((target_clones("avx2", "default"))) std::uint64_t signedSum(const std::uint8_t* p, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int8_t v = std::int8_t(p[i]);
        sum += std::uint32_t(v < 0 ? -v : v);
    }
    return sum;
}

// The four predicting filters of one row, each in its own loop so they vectorise. The first
// bpp bytes have no left neighbour; `above` is a row of zeros for the first row.
__attribute__((target_clones("avx2", "default"))) void predictRow(const std::uint8_t* row, const std::uint8_t* above,
                                                                  std::size_t n, std::size_t bpp, std::uint8_t* sub,
                                                                  std::uint8_t* up, std::uint8_t* average,
                                                                  std::uint8_t* paeth) {
    const std::size_t head = std::min(bpp, n);
    for (std::size_t i = 0; i < head; ++i) {
        sub[i] = row[i];
        up[i] = std::uint8_t(row[i] - above[i]);
        average[i] = std::uint8_t(row[i] - (above[i] >> 1));
        paeth[i] = std::uint8_t(row[i] - above[i]); // left and corner are zero: Paeth predicts above
    }
    for (std::size_t i = head; i < n; ++i) sub[i] = std::uint8_t(row[i] - row[i - bpp]);
    for (std::size_t i = head; i < n; ++i) up[i] = std::uint8_t(row[i] - above[i]);
    for (std::size_t i = head; i < n; ++i)
        average[i] = std::uint8_t(row[i] - ((unsigned(row[i - bpp]) + unsigned(above[i])) >> 1));
    for (std::size_t i = head; i < n; ++i) {
        const std::int16_t a = row[i - bpp], b = above[i], c = above[i - bpp];
        const std::int16_t pa = std::int16_t(b > c ? b - c : c - b); // |p − a|
        const std::int16_t pb = std::int16_t(a > c ? a - c : c - a); // |p − b|
        const std::int16_t d = std::int16_t(a + b - 2 * c);
        const std::int16_t pc = std::int16_t(d < 0 ? -d : d); // |p − c|
        const std::int16_t predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        paeth[i] = std::uint8_t(row[i] - predicted);
    }
}

void putBigEndian(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

bool writeChunk(std::FILE* file, const char* type, const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[8];
    putBigEndian(head, std::uint32_t(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    if (size) crc = crc32_z(crc, data, size);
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
                   int level) {
    Block block;
    z_stream z{};
    // Raw deflate: the one zlib header and trailer are written around the joined blocks.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return block;
    const std::size_t filtered = rowBytes + 1;
    block.filteredBytes = filtered * std::size_t(end - first);
    block.deflated.resize(deflateBound(&z, uLong(block.filteredBytes)) + 16);
    std::vector<std::uint8_t> previous, current(rowBytes), out(filtered);
    z.next_out = block.deflated.data();
    z.avail_out = uInt(block.deflated.size());
    bool ok = true;
    for (int y = first; y < end && ok; ++y) {
        rows(y, current.data());
        // A block's first row does without the row above, so that a reader can unfilter the
        // blocks apart (PngImageData).
        filterRow(current.data(), previous.empty() ? nullptr : previous.data(), rowBytes, bytesPerPixel, out.data(),
                  y == first);
        block.adler = adler32_z(block.adler, out.data(), filtered);
        z.next_in = out.data();
        z.avail_in = uInt(filtered);
        const int flush = y + 1 < end ? Z_NO_FLUSH : (last ? Z_FINISH : Z_FULL_FLUSH);
        const int status = deflate(&z, flush);
        ok = z.avail_in == 0 && (flush == Z_FINISH ? status == Z_STREAM_END : status == Z_OK);
        if (previous.empty()) previous.resize(rowBytes);
        previous.swap(current);
    }
    block.deflated.resize(block.deflated.size() - z.avail_out);
    deflateEnd(&z);
    block.ok = ok;
    return block;
}

} // namespace

void filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes, int bytesPerPixel,
               std::uint8_t* out, bool alone) {
    thread_local std::vector<std::uint8_t> scratch;
    scratch.resize(rowBytes * 5);
    std::uint8_t* f[4] = {scratch.data(), scratch.data() + rowBytes, scratch.data() + 2 * rowBytes,
                          scratch.data() + 3 * rowBytes};
    std::uint8_t* zeros = scratch.data() + 4 * rowBytes;
    if (!previous) {
        std::memset(zeros, 0, rowBytes);
        previous = zeros;
    }
    predictRow(row, previous, rowBytes, std::size_t(bytesPerPixel), f[0], f[1], f[2], f[3]);
    // None first; a later filter wins only with a strictly smaller sum, as in libpng.
    const std::uint8_t* best = row;
    std::uint8_t type = 0;
    std::uint64_t bestSum = signedSum(row, rowBytes);
    for (std::uint8_t k = 0; k < (alone ? 1 : 4); ++k) {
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
                    const Options& options) {
    if (height < 1 || rowBytes == 0) return false;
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
        if (options.pool && count > 1) options.pool->parallelFor(std::size_t(count), run);
        else
            for (int i = 0; i < count; ++i) run(std::size_t(i));
        for (std::size_t i = 0; i < done.size(); ++i) {
            Block& block = done[i];
            if (!block.ok) return false;
            adler = adler32_combine(adler, block.adler, z_off_t(block.filteredBytes));
            // The zlib header (a level 2 to 5 stream, 32 KB window) opens the first chunk, the
            // Adler-32 of all filtered rows closes the last.
            if (start == 0 && i == 0) block.deflated.insert(block.deflated.begin(), {0x78, 0x5E});
            if (start + int(i) + 1 == blocks) {
                std::uint8_t trailer[4];
                putBigEndian(trailer, std::uint32_t(adler));
                block.deflated.insert(block.deflated.end(), trailer, trailer + 4);
            }
            if (!writeChunk(file, "IDAT", block.deflated.data(), block.deflated.size())) return false;
            block.deflated = {};
            if (options.written)
                options.written(double(std::min(height, (start + int(i) + 1) * rowsPerBlock)) / height);
        }
    }
    return writeChunk(file, "IEND", nullptr, 0);
}

} // namespace pelorin::engine::encoders::PngDeflate
