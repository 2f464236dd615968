// The image data of a PNG (IDAT chunks and IEND), filtered and deflated block by block on a
// thread pool: each block of rows is a raw deflate run ended by a full flush, joined into one
// zlib stream with a combined Adler-32. Blocks are cut by size alone, so the bytes written do
// not depend on the number of threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace pelorin::platform {
class ThreadPool;
}

namespace pelorin::engine::encoders::PngDeflate {

struct Options {
    // Level 4 writes enlarged photos about 2.8× faster than zlib's default 6 for files about
    // 7 % larger.
    int level = 4;
    std::size_t blockBytes = 1u << 21;    // raw row bytes per block (at least one row)
    platform::ThreadPool* pool = nullptr; // null: on the caller's thread
    // Told the fraction of rows written after each block, on the caller's thread.
    std::function<void(double)> written;
};

// Fills `out` with raw row y (rowBytes bytes, samples as PNG stores them: 16-bit big-endian).
using RowSource = std::function<void(int y, std::uint8_t* out)>;

// Chooses the filter of one row as libpng's adaptive heuristic does (the smallest sum of the
// filtered bytes taken as signed); writes the filter byte and the filtered row into `out`
// (rowBytes + 1 bytes). `previous` is null for the first row. With `alone`, only the filters
// that do not read the row above (None, Sub) are tried.
void filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes, int bytesPerPixel,
               std::uint8_t* out, bool alone = false);

// Writes the IDAT chunks of `height` rows and the IEND chunk to `file`. False when a write
// failed or zlib refused; the exception of `rows`, if any, propagates.
bool writeImageData(std::FILE* file, int height, std::size_t rowBytes, int bytesPerPixel, const RowSource& rows,
                    const Options& options);

} // namespace pelorin::engine::encoders::PngDeflate
