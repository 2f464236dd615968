// The image data of a PNG inflated across the pool when its IDAT chunks allow it: each chunk but
// the last a deflate run of whole rows ended by a full flush, as our own writer lays them out
// (PngDeflate), so every chunk inflates without the ones before it; and when each chunk's first
// row is filtered without the row above (our writer's blocks again), the rows are unfiltered
// across the pool too. One zlib stream read alone was most of the time the text check took to
// read back a large export.
// Any other layout (most files from elsewhere) is refused at once, before anything is inflated,
// and the caller reads the data the ordinary way; a file that only looks so is refused once its
// chunk checksums, deflate block boundaries, length or Adler-32 disagree.
// Threads: any; uses the shared pool. Errors: none thrown for data; std::bad_alloc may be.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace pelorin::engine::decoders::PngImageData {

struct Layout {
    int width = 0, height = 0;
    int bitDepth = 8;      // 8 or 16
    int bytesPerPixel = 0; // 1 to 8
};

// Fills row y (through `row(y)`, width × bytesPerPixel bytes, 16-bit samples in native order)
// from the IDAT chunks that begin at `firstChunk` (the first IDAT's length field) in `bytes`.
// Returns false when the data is not laid out for it or does not check out; rows may then be
// partly written, and the caller reads them again.
bool readParallel(std::span<const std::uint8_t> bytes, std::size_t firstChunk, const Layout& layout,
                  const std::function<std::uint8_t*(int y)>& row);

// The same rows handed over top to bottom, a wave of a few runs a thread at a time: `take(first,
// count, rows)` gets rows first … first + count − 1 one after another (width × bytesPerPixel bytes
// each), and the next wave reuses their memory. For a reader that never holds the whole image (an
// area reduction). On false, waves already taken were as the file says, and the caller reads again.
bool readInWaves(std::span<const std::uint8_t> bytes, std::size_t firstChunk, const Layout& layout,
                 const std::function<void(int first, int count, const std::uint8_t* rows)>& take);

} // namespace pelorin::engine::decoders::PngImageData
