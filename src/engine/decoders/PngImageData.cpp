#include "engine/decoders/PngImageData.h"

#include "platform/Dispatch.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace pelorin::engine::decoders::PngImageData {

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Bytes that are written before they are read: not zeroed first.
struct Buffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    void grow(std::size_t to) {
        std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[to]);
        if (size) std::memcpy(larger.get(), bytes.get(), size);
        bytes = std::move(larger);
        size = to;
    }
};

// One IDAT chunk: where its data lies, and what inflating it alone gave.
struct Segment {
    std::size_t chunk = 0; // offset of its length field
    const std::uint8_t* in = nullptr;
    std::size_t size = 0;
    bool last = false;
    Buffer out;
    std::size_t produced = 0;
    uLong adler = 1;
    bool ok = false;
};

// The chunk's CRC, then its deflate run inflated alone: a run that needs the chunks before it
// fails (no window), and one that does not end exactly at a block boundary is not a full flush.
void inflateSegment(const std::span<const std::uint8_t> bytes, Segment& s, std::size_t expected, std::size_t limit) {
    const std::uint8_t* chunk = bytes.data() + s.chunk;
    const std::uint32_t length = bigEndian32(chunk);
    if (crc32(crc32(0, nullptr, 0), chunk + 4, length + 4) != bigEndian32(chunk + 8 + length)) return;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return;
    z.next_in = const_cast<Bytef*>(s.in);
    z.avail_in = uInt(s.size);
    bool ok = false;
    const auto filled = [&] { return s.out.size ? std::size_t(z.next_out - s.out.bytes.get()) : std::size_t(0); };
    for (;;) {
        if (z.avail_out == 0) {
            const std::size_t produced = filled();
            if (produced == s.out.size) {
                if (produced >= limit) break; // more than a chunk may hold
                s.out.grow(std::min(limit, std::max(produced * 2, expected)));
            }
            z.next_out = s.out.bytes.get() + produced;
            // zlib counts in uInt: a larger buffer is handed over in parts.
            z.avail_out = uInt(std::min<std::size_t>(s.out.size - produced, std::numeric_limits<uInt>::max()));
        }
        // Block by block, so that the end of a run is seen at a block boundary; the last run to
        // its end (Z_BLOCK would stop before it).
        const int result = inflate(&z, s.last ? Z_NO_FLUSH : Z_BLOCK);
        if (result == Z_STREAM_END) {
            ok = s.last && z.avail_in == 0;
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) break;
        if (z.avail_in == 0 && z.avail_out != 0) {
            // Waiting for the next block's header, no bits left over, not in the final block.
            ok = !s.last && (z.data_type & (7 | 64 | 128 | 256)) == 128;
            break;
        }
        if (result == Z_BUF_ERROR && z.avail_out != 0) break; // no progress possible
    }
    s.produced = filled();
    inflateEnd(&z);
    if (!ok) return;
    // adler32 takes at most uInt bytes at a time.
    s.adler = adler32(0, nullptr, 0);
    for (std::size_t at = 0; at < s.produced;) {
        const std::size_t n = std::min<std::size_t>(s.produced - at, std::numeric_limits<uInt>::max());
        s.adler = adler32(s.adler, s.out.bytes.get() + at, uInt(n));
        at += n;
    }
    s.ok = true;
}

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One row from its filter type and filtered bytes, given the row above (unfiltered, zeros for the
// first). `out` does not overlap `in`. False for an unknown filter type.
bool unfilter(std::uint8_t type, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* out, std::size_t n,
              std::size_t bpp) {
    switch (type) {
    case 0: std::memcpy(out, in, n); return true;
    case 1:
        for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(in[i] + (i >= bpp ? out[i - bpp] : 0));
        return true;
    case 2:
        for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(in[i] + above[i]);
        return true;
    case 3:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = std::uint8_t(in[i] + ((i >= bpp ? out[i - bpp] : 0) + above[i]) / 2);
        return true;
    case 4:
        for (std::size_t i = 0; i < bpp && i < n; ++i) out[i] = std::uint8_t(in[i] + above[i]);
        for (std::size_t i = bpp; i < n; ++i)
            out[i] = std::uint8_t(in[i] + paeth(out[i - bpp], above[i], above[i - bpp]));
        return true;
    default: return false;
    }
}

// `count` rows stored one after another at `data` (filter type, then the row), written through
// `row` from row `first` on. `above` is the stored row above the first (zeros for none); it is
// left holding the last row as stored.
bool unfilterRows(const std::uint8_t* data, int first, int count, const Layout& layout,
                  const std::function<std::uint8_t*(int y)>& row, std::vector<std::uint8_t>& above) {
    const std::size_t rowBytes = std::size_t(layout.width) * std::size_t(layout.bytesPerPixel);
    const std::size_t bpp = std::size_t(layout.bytesPerPixel);
    std::vector<std::uint8_t> current(rowBytes);
    for (int k = 0; k < count; ++k, data += rowBytes + 1) {
        if (!unfilter(data[0], data + 1, above.data(), current.data(), rowBytes, bpp)) return false;
        std::uint8_t* out = row(first + k);
        if (layout.bitDepth == 16) {
            for (std::size_t i = 0; i + 1 < rowBytes; i += 2) {
                out[i] = current[i + 1];
                out[i + 1] = current[i];
            }
        } else {
            std::memcpy(out, current.data(), rowBytes);
        }
        std::swap(current, above);
    }
    return true;
}

// Before a wave's rows [first, end) are written, and once they all are.
struct Waves {
    std::function<void(int first, int end)> begins, ends;
};

bool read(std::span<const std::uint8_t> bytes, std::size_t firstChunk, const Layout& layout,
          const std::function<std::uint8_t*(int y)>& row, const Waves& waves) {
    if (layout.width < 1 || layout.height < 1 || (layout.bitDepth != 8 && layout.bitDepth != 16) ||
        layout.bytesPerPixel < 1 || layout.bytesPerPixel > 8)
        return false;
    const std::size_t rowBytes = std::size_t(layout.width) * std::size_t(layout.bytesPerPixel);
    const std::size_t total = std::size_t(layout.height) * (rowBytes + 1);

    // The run of IDAT chunks, then IEND: nothing after the image data to read.
    std::vector<Segment> segments;
    std::size_t at = firstChunk;
    for (;;) {
        if (bytes.size() < 12 || at > bytes.size() - 12) return false;
        const std::uint32_t length = bigEndian32(bytes.data() + at);
        if (length > bytes.size() - 12 - at) return false;
        if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) != 0) break;
        segments.push_back({.chunk = at, .in = bytes.data() + at + 8, .size = length});
        at += 12 + std::size_t(length);
    }
    if (segments.size() < 2 || std::memcmp(bytes.data() + at + 4, "IEND", 4) != 0 ||
        bigEndian32(bytes.data() + at) != 0)
        return false;
    // The zlib header (deflate, no preset dictionary) opens the first chunk; the Adler-32 closes the last.
    Segment& first = segments.front();
    Segment& last = segments.back();
    if (first.size < 2 || last.size < 4) return false;
    const unsigned cmf = first.in[0], flg = first.in[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) return false;
    const std::uint32_t trailer = bigEndian32(last.in + last.size - 4);
    first.in += 2;
    first.size -= 2;
    last.size -= 4;
    last.last = true;
    // Every chunk but the last ends with a full flush's empty stored block.
    static const std::uint8_t flushMark[] = {0x00, 0x00, 0xFF, 0xFF};
    for (std::size_t k = 0; k + 1 < segments.size(); ++k)
        if (segments[k].size < 5 || std::memcmp(segments[k].in + segments[k].size - 4, flushMark, 4) != 0) return false;

    // In waves of a few runs a thread: each wave is unfiltered and let go before the next is
    // inflated, so the stored rows never add up to a second image.
    platform::ThreadPool& pool = platform::ThreadPool::shared();
    const std::size_t wave = std::max<std::size_t>(2, std::size_t(pool.size()) * 2);
    const std::size_t stride = rowBytes + 1;
    const std::size_t expected = total / segments.size() + (std::size_t(1) << 16);
    // Our writer's chunks hold equal blocks of rows but the last, never more than twice the mean:
    // a chunk that inflates beyond is refused before a wave of them could hold several images.
    const std::size_t most = std::min(total, 2 * expected);
    std::size_t inflated = 0;
    uLong adler = adler32(0, nullptr, 0);
    std::vector<std::uint8_t> carry(rowBytes, 0); // the stored row above the next run
    for (std::size_t start = 0; start < segments.size(); start += wave) {
        const std::size_t end = std::min(segments.size(), start + wave);
        pool.parallelFor(end - start,
                         [&](std::size_t i) { inflateSegment(bytes, segments[start + i], expected, most); });
        // Whole rows in every run (as our writer cuts them), within the image.
        std::vector<int> firstRow(end - start);
        bool apart = true;
        for (std::size_t k = start; k < end; ++k) {
            const Segment& s = segments[k];
            if (!s.ok || s.produced % stride != 0 || s.produced > total - inflated) return false;
            firstRow[k - start] = int(inflated / stride);
            // A run whose first row is filtered without the row above (None, Sub) stands alone.
            if (k > 0 && s.produced > 0 && s.out.bytes[0] > 1) apart = false;
            inflated += s.produced;
            adler = adler32_combine(adler, s.adler, z_off_t(s.produced));
        }
        const int waveEnd = int(inflated / stride);
        if (waves.begins) waves.begins(firstRow.front(), waveEnd);
        auto runRows = [&](std::size_t k, std::vector<std::uint8_t>& above) {
            const bool ok = unfilterRows(segments[k].out.bytes.get(), firstRow[k - start],
                                         int(segments[k].produced / stride), layout, row, above);
            segments[k].out = {}; // read: let it go
            return ok;
        };
        if (apart) {
            std::vector<char> ok(end - start, 0);
            pool.parallelFor(end - start, [&](std::size_t i) {
                std::vector<std::uint8_t> above(rowBytes, 0);
                ok[i] = runRows(start + i, above);
                if (start + i + 1 == end) carry.swap(above);
            });
            if (!std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; })) return false;
        } else {
            for (std::size_t k = start; k < end; ++k)
                if (!runRows(k, carry)) return false;
        }
        if (waves.ends) waves.ends(firstRow.front(), waveEnd);
    }
    // Rows already written stay so when this fails; the caller reads them all again.
    return inflated == total && std::uint32_t(adler) == trailer;
}

} // namespace

bool readParallel(std::span<const std::uint8_t> bytes, std::size_t firstChunk, const Layout& layout,
                  const std::function<std::uint8_t*(int y)>& row) {
    return read(bytes, firstChunk, layout, row, {});
}

bool readInWaves(std::span<const std::uint8_t> bytes, std::size_t firstChunk, const Layout& layout,
                 const std::function<void(int first, int count, const std::uint8_t* rows)>& take) {
    const std::size_t rowBytes = std::size_t(std::max(layout.width, 0)) *
                                 std::size_t(std::max(layout.bytesPerPixel, 0));
    std::vector<std::uint8_t> wave;
    int waveFirst = 0;
    return read(bytes, firstChunk, layout, [&](int y) { return wave.data() + std::size_t(y - waveFirst) * rowBytes; },
                {.begins =
                     [&](int first, int end) {
                         waveFirst = first;
                         wave.resize(std::size_t(end - first) * rowBytes);
                     },
                 .ends = [&](int first, int end) { take(first, end - first, wave.data()); }});
}

} // namespace pelorin::engine::decoders::PngImageData
