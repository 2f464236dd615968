// Lanczos-3 tables and the two-pass filter. The horizontal pass feeds a small per-chunk scratch
// of window rows; the vertical pass sums six scratch rows per output row in tap order, so every
// output value is the same however the rows are split.
#include "engine/LanczosResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/EngineTypes.h"
#include "engine/Parallel.h"
#include "platform/Dispatch.h"

namespace pelorin::engine::LanczosResampler {

namespace {

// Holds one RGBA pixel in v4f and eight neighbouring floats in v8f. Arithmetic on these compiler
// vector types works lane by lane, and a float operand is spread across the lanes, so `acc +
// load4(p) * w[0]` needs no intrinsics.
typedef float v4f __attribute__((vector_size(16)));
typedef float v8f __attribute__((vector_size(32)));

// Copying through memcpy lets p have any float alignment. Dereferencing a v4f pointer instead
// would demand a 16-byte boundary, which a pixel inside a row or scratch buffer need not have.
inline v4f load4(const float* p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }
inline v8f load8(const float* p) {
    v8f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store8(float* p, v8f v) { std::memcpy(p, &v, sizeof v); }

// Maps the centre of output sample o to source coordinates, where whole numbers are sample
// centres. Going from 100 samples to 50, output 0 gives 0.5 · 100 / 50 − 0.5 = 0.5, halfway
// between source samples 0 and 1.
double sourceCentre(int o, int imageCount, int outputCount) {
    return ((double(o) + 0.5) * double(imageCount)) / double(outputCount) - 0.5;
}

// Horizontal pass over one window row: each output pixel sums its six taps in order.
template <int C>
__attribute__((target_clones("avx2", "default"))) void horizontalRow(const float* src, const std::int32_t* index,
                                                                     const float* weight, int width, float* out) {
    // Table entries count pixels, not floats, hence the factor 4 on each index. One vector then
    // carries all four channels of a pixel through the six taps.
    if constexpr (C == 4) {
        for (int j = 0; j < width; ++j) {
            const std::int32_t* ix = index + 6 * j;
            const float* w = weight + 6 * j;
            v4f acc = {0, 0, 0, 0};
            acc = acc + load4(src + 4 * ix[0]) * w[0];
            acc = acc + load4(src + 4 * ix[1]) * w[1];
            acc = acc + load4(src + 4 * ix[2]) * w[2];
            acc = acc + load4(src + 4 * ix[3]) * w[3];
            acc = acc + load4(src + 4 * ix[4]) * w[4];
            acc = acc + load4(src + 4 * ix[5]) * w[5];
            store4(out + 4 * j, acc);
        }
    } else {
        for (int j = 0; j < width; ++j) {
            const std::int32_t* ix = index + 6 * j;
            const float* w = weight + 6 * j;
            float acc = 0.0f;
            acc = acc + src[ix[0]] * w[0];
            acc = acc + src[ix[1]] * w[1];
            acc = acc + src[ix[2]] * w[2];
            acc = acc + src[ix[3]] * w[3];
            acc = acc + src[ix[4]] * w[4];
            acc = acc + src[ix[5]] * w[5];
            out[j] = acc;
        }
    }
}

// Vertical pass for one output row: out = ((((0 + r0·w0) + r1·w1) …) + r5·w5) lane by lane.
__attribute__((target_clones("avx2", "default"))) void verticalRow(const float* const* rows, const float* w,
                                                                   std::size_t n, float* out) {
    std::size_t x = 0;
    // Eight floats per step without regard to pixel borders: the vertical weights are the same for
    // the whole row, so channels need no separate handling.
    for (; x + 8 <= n; x += 8) {
        v8f acc = {0, 0, 0, 0, 0, 0, 0, 0};
        acc = acc + load8(rows[0] + x) * w[0];
        acc = acc + load8(rows[1] + x) * w[1];
        acc = acc + load8(rows[2] + x) * w[2];
        acc = acc + load8(rows[3] + x) * w[3];
        acc = acc + load8(rows[4] + x) * w[4];
        acc = acc + load8(rows[5] + x) * w[5];
        store8(out + x, acc);
    }
    // Takes the floats left when n is no multiple of 8, adding the taps in the same order as the
    // vector loop. Three RGBA pixels are 12 floats: one vector step, then four turns here.
    for (; x < n; ++x) {
        float acc = 0.0f;
        acc = acc + rows[0][x] * w[0];
        acc = acc + rows[1][x] * w[1];
        acc = acc + rows[2][x] * w[2];
        acc = acc + rows[3][x] * w[3];
        acc = acc + rows[4][x] * w[4];
        acc = acc + rows[5][x] * w[5];
        out[x] = acc;
    }
}

// Output is produced in tiles of rows × columns so that a tile's scratch rows stay in cache;
// `dest(y, x0)` gives where row y's segment from column x0 goes, `done(y, x0, n)` follows it.
template <int C, class Dest, class Done>
void twoPassTiles(ImageView<const float, C> source, const Axis& horizontal, const Axis& vertical, int outW, int outH,
                  Dest&& dest, Done&& done, platform::ThreadPool* pool) {
    // Either way a full tile row is 2048 floats. resampleRGBARows and resamplePlanarRows size
    // their row buffers to these same widths, so a wider tile here would overrun them unless they
    // change too.
    constexpr int tileW = C == 4 ? 512 : 2048;
    const int tilesX = (outW + tileW - 1) / tileW;
    unsigned threads = pool ? std::max(1u, pool->size()) : 1u;
    // Aims at about four tasks per thread, with 8 to 64 rows each. For 1000 rows, 3 column tiles
    // and 8 threads, 3000 / 32 = 93 is cut to 64, which makes 16 row chunks and 48 tasks.
    int grain = std::clamp(int((long long)outH * tilesX / (threads * 4)), 8, 64);
    const int chunksY = (outH + grain - 1) / grain;
    parallelChunks(pool, chunksY * tilesX, 1, [&](int task, int) {
        // Tasks run along the column tiles first, then down the row chunks: with 3 tiles across,
        // task 7 is row chunk 2, tile 1. The last chunk and the last tile are cut at the output's
        // edge.
        const int r0 = (task / tilesX) * grain, r1 = std::min(outH, r0 + grain);
        const int x0 = (task % tilesX) * tileW, x1 = std::min(outW, x0 + tileW);
        const int w = x1 - x0;
        const std::size_t rowFloats = std::size_t(w) * C;
        // Finds the span of source rows these output rows read. Every entry is scanned, so the
        // result doesn't rely on the order of a table that a caller prepared.
        std::int32_t lo = vertical.index[std::size_t(6) * r0];
        std::int32_t hi = lo;
        for (std::size_t i = std::size_t(6) * r0; i < std::size_t(6) * r1; ++i) {
            lo = std::min(lo, vertical.index[i]);
            hi = std::max(hi, vertical.index[i]);
        }
        const int scratchRows = hi - lo + 1;
        // Kept per thread so that later tasks reuse its memory. Old contents don't matter, because
        // every row from lo to hi is filled before the vertical pass reads it.
        thread_local std::vector<float> scratch;
        try {
            scratch.resize(std::size_t(scratchRows) * rowFloats);
        } catch (const std::bad_alloc&) {
            throw EngineError::processingFailed("resample scratch", -1);
        }
        // Each source row in the span is filtered once for this tile, however many output rows use
        // it. Chunks that meet filter their shared rows separately, which leaves tasks with no
        // data to wait for.
        for (int r = 0; r < scratchRows; ++r) {
            horizontalRow<C>(source.row(lo + r), horizontal.index.data() + std::size_t(6) * x0,
                             horizontal.weight.data() + std::size_t(6) * x0, w,
                             scratch.data() + std::size_t(r) * rowFloats);
        }
        for (int y = r0; y < r1; ++y) {
            const float* rows[6];
            for (int k = 0; k < 6; ++k) {
                // Subtracting lo turns a window row into a scratch row. Near an image edge several
                // taps may point at the same scratch row, since the table repeats the edge sample.
                rows[k] = scratch.data() + std::size_t(vertical.index[std::size_t(6) * y + k] - lo) * rowFloats;
            }
            float* out = dest(y, x0);
            verticalRow(rows, vertical.weight.data() + std::size_t(6) * y, rowFloats, out);
            done(y, x0, w, out);
        }
        // The limit is 16,777,216 floats, or 64 MiB. Beyond it the buffer is swapped with an empty
        // vector, as clearing alone would keep the memory for the life of the thread.
        if (scratch.capacity() > (std::size_t(16) << 20)) {
            std::vector<float>().swap(scratch);
        }
    });
}

template <int C>
void twoPass(ImageView<const float, C> source, const Axis& horizontal, const Axis& vertical, ImageView<float, C> into,
             platform::ThreadPool* pool, const Written* written = nullptr) {
    // Both the pointer and the function it points to may be empty, and calling an empty
    // std::function throws, so both are tested before the callback is used.
    if (written && *written) {
        twoPassTiles<C>(
            source, horizontal, vertical, into.width, into.height,
            [&](int y, int x0) { return into.row(y) + std::size_t(x0) * C; },
            [&](int y, int x0, int count, float* segment) { (*written)(y, x0, count, segment); }, pool);
        return;
    }
    twoPassTiles<C>(
        source, horizontal, vertical, into.width, into.height,
        [&](int y, int x0) { return into.row(y) + std::size_t(x0) * C; }, [](int, int, int, float*) {}, pool);
}

template <int C>
void checkedTwoPass(ImageView<const float, C> source, int windowX, int windowY, int imageWidth, int imageHeight,
                    int targetWidth, int targetHeight, int outX, int outY, ImageView<float, C> into,
                    platform::ThreadPool* pool, const Written* written = nullptr) {
    // Tested before any table is built: the passes below take for granted at least one source
    // sample on each axis for the clamped indexes to land on.
    if (into.width <= 0 || into.height < 1 || source.width < 1 || source.height < 1) {
        throw EngineError::processingFailed("resample geometry", -1);
    }
    Axis h, v;
    try {
        h = axis(imageWidth, targetWidth, outX, into.width, windowX, source.width);
        v = axis(imageHeight, targetHeight, outY, into.height, windowY, source.height);
    } catch (const std::bad_alloc&) {
        throw EngineError::processingFailed("resample scratch", -1);
    }
    twoPass<C>(source, h, v, into, pool, written);
}

} // namespace

// Computes sinc(x) · sinc(x / 3) as a single fraction. For x = 0.5 that is 3 · 1 · 0.5 / (π / 2)²,
// about 0.608.
double kernel(double x) {
    double ax = std::fabs(x);
    // At zero the fraction below would be 0 / 0; its limit is 1.
    if (ax < 1e-12) {
        return 1.0;
    }
    // The kernel ends at distance 3, so the six samples from floor(c) − 2 to floor(c) + 3 cover
    // all that can have weight around a centre c.
    if (ax >= 3.0) {
        return 0.0;
    }
    double t = 3.141592653589793 * x;
    return 3.0 * std::sin(t) * std::sin(t / 3.0) / (t * t);
}

// Takes the first tap of the first output and the last tap of the last one. From 100 samples to
// 50, outputs 0 to 9 have centres 0.5 to 18.5; the taps reach 18 + 3 = 21, so the window starts at
// 0 and counts 22.
Window window(int imageCount, int outputCount, int start, int length) {
    if (length < 1) {
        return {0, std::min(imageCount, 1)};
    }
    long long fFirst = (long long)std::floor(sourceCentre(start, imageCount, outputCount));
    long long fLast = (long long)std::floor(sourceCentre(start + length - 1, imageCount, outputCount));
    long long s = std::min(std::max(fFirst - 2, 0LL), std::max(imageCount - 1LL, 0LL));
    // The end is exclusive, so it is one past the last tap at fLast + 3.
    long long e = std::min(fLast + 4, (long long)imageCount);
    return {int(s), int(std::max(e - s, 1LL))};
}

// Evaluates the kernel at six neighbouring source samples for each output, at unit spacing
// whatever the scale. The centre comes from the absolute position start + i; only the stored index
// is relative to the window.
Axis axis(int imageCount, int outputCount, int start, int length, int windowStart, int windowCount) {
    Axis a;
    // Room for at least one output, zero-filled, so the table isn't empty even when length is
    // below 1.
    std::size_t n = std::size_t(std::max(length, 1)) * 6;
    a.index.assign(n, 0);
    a.weight.assign(n, 0.0f);
    for (int i = 0; i < length; ++i) {
        double c = sourceCentre(start + i, imageCount, outputCount);
        double f = std::floor(c);
        double w[6];
        double s = 0.0;
        for (int k = 0; k < 6; ++k) {
            w[k] = kernel(c - (f - 2.0 + k));
        }
        s = (((((w[0] + 0.0) + w[1]) + w[2]) + w[3]) + w[4]) + w[5];
        // Scales the weights to sum to 1 so that flat areas keep their level. At a centre of 0.5
        // the raw sum is about 0.994, which would darken them slightly. A zero sum gives zero
        // weights rather than a division by zero.
        double r = s == 0.0 ? 0.0 : 1.0 / s;
        for (int k = 0; k < 6; ++k) {
            a.weight[std::size_t(6) * i + k] = float(r * w[k]);
            long long p = (long long)f - 2 + k;
            // The first clamp repeats the image's edge sample: tap −2 reads sample 0. The second
            // makes the index relative to the window and holds it inside; it alters nothing when
            // the window came from window() with the same arguments.
            p = std::clamp(p, 0LL, std::max(imageCount - 1LL, 0LL));
            p = std::clamp(p - windowStart, 0LL, std::max(windowCount - 1LL, 0LL));
            a.index[std::size_t(6) * i + k] = std::int32_t(p);
        }
    }
    return a;
}

void resampleRGBA(ConstRgbaFView source, int windowX, int windowY, int imageWidth, int imageHeight, int targetWidth,
                  int targetHeight, int outX, int outY, RgbaFView into, platform::ThreadPool* pool,
                  const Written* written) {
    checkedTwoPass<4>(source, windowX, windowY, imageWidth, imageHeight, targetWidth, targetHeight, outX, outY, into,
                      pool, written);
}

void resamplePlanar(ConstPlaneFView source, int windowX, int windowY, int imageWidth, int imageHeight, int targetWidth,
                    int targetHeight, int outX, int outY, PlaneFView into, platform::ThreadPool* pool) {
    checkedTwoPass<1>(source, windowX, windowY, imageWidth, imageHeight, targetWidth, targetHeight, outX, outY, into,
                      pool);
}

// The tables are used as given: they need six entries for each column and row of `into`, with
// indexes inside the source's width and height.
void resampleRGBA(ConstRgbaFView source, const Axis& horizontal, const Axis& vertical, RgbaFView into,
                  platform::ThreadPool* pool) {
    if (into.width <= 0 || into.height < 1 || source.width < 1 || source.height < 1) {
        throw EngineError::processingFailed("resample geometry", -1);
    }
    twoPass<4>(source, horizontal, vertical, into, pool);
}

void resampleRGBARows(ConstRgbaFView source, const Axis& horizontal, const Axis& vertical, int width, int height,
                      const std::function<void(int y, int x0, int count, float* segment)>& sink,
                      platform::ThreadPool* pool) {
    if (width <= 0 || height < 1 || source.width < 1 || source.height < 1) {
        throw EngineError::processingFailed("resample geometry", -1);
    }
    twoPassTiles<4>(
        source, horizontal, vertical, width, height,
        [](int, int) {
            // One tile row: 512 pixels of 4 floats, matching tileW in twoPassTiles. The thread's
            // next row overwrites it, so the sink must use or copy the segment before it returns.
            thread_local std::vector<float> row;
            row.resize(std::size_t(512) * 4);
            return row.data();
        },
        sink, pool);
}

void resamplePlanarRows(ConstPlaneFView source, const Axis& horizontal, const Axis& vertical, int width, int height,
                        const std::function<void(int y, int x0, int count, float* segment)>& sink,
                        platform::ThreadPool* pool) {
    if (width <= 0 || height < 1 || source.width < 1 || source.height < 1) {
        throw EngineError::processingFailed("resample geometry", -1);
    }
    twoPassTiles<1>(
        source, horizontal, vertical, width, height,
        [](int, int) {
            // Same arrangement as in resampleRGBARows, with 2048 floats for the planar tile width.
            thread_local std::vector<float> row;
            row.resize(2048);
            return row.data();
        },
        sink, pool);
}

void resamplePlanar(ConstPlaneFView source, const Axis& horizontal, const Axis& vertical, PlaneFView into,
                    platform::ThreadPool* pool) {
    if (into.width <= 0 || into.height < 1 || source.width < 1 || source.height < 1) {
        throw EngineError::processingFailed("resample geometry", -1);
    }
    twoPass<1>(source, horizontal, vertical, into, pool);
}

} // namespace pelorin::engine::LanczosResampler
