// The Clarity pass. Every step is a pure function of nearby samples at absolute positions, so
// a band's interior (inside the renderer's margin) does not depend on where the band ends.
// Rows are split across the pool; each value is computed the same way whatever the split.
#include "engine/ClarityPass.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

#include "engine/LanczosResampler.h"
#include "engine/Parallel.h"
#include "platform/Dispatch.h"

namespace pelorin::engine {

// The larger of the two scales decides. At scale 2, a = ceil(2.7) = 3 and b = ceil(3 / 2) = 2, so
// the margin is 23. Below scale 1 the divisor stays 1, and the cap of 1e6 keeps a huge value
// inside the range of int.
int ClarityParams::margin(double sx, double sy) {
    double s = std::max(sx, sy);
    double a = std::ceil(s * 1.3499999642372131);
    double b = std::ceil(a / std::max(s, 1.0));
    return int(std::min(b, 1e6)) + 21;
}

namespace ClarityPass {

namespace {

// The grain of every row loop handed to parallelChunks here; only the column pass of erode uses
// another.
constexpr int kGrain = 16;

// Eight floats as one compiler vector. Where the target has no 32-byte registers the compiler
// splits the operations, so the same source serves both clones of a function.
typedef float v8 __attribute__((vector_size(32)));
typedef std::int32_t v8i __attribute__((vector_size(32)));

// memcpy puts no alignment demand on p. Dereferencing a v8 pointer would assume 32-byte alignment,
// which a pixel offset within a row does not give.
[[gnu::always_inline]] inline v8 load8(const float* p) {
    v8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store8(float* p, v8 v) { std::memcpy(p, &v, sizeof v); }

// Lane arithmetic written once for one float and for eight: the vector bodies and their scalar
// tails make every value the same way, and as std::min, std::max and std::fabs do.
template <class V> [[gnu::always_inline]] inline V maxOf(V a, V b) { return a < b ? b : a; }
// When the comparison fails, the first argument is returned, here and in maxOf. A NaN in a
// therefore stays and a NaN in b is dropped, so swapping the arguments can change the result.
template <class V> [[gnu::always_inline]] inline V minOf(V a, V b) { return b < a ? b : a; }
[[gnu::always_inline]] inline float absOf(float v) { return std::fabs(v); }
// Clears the sign bit of each lane, which is what std::fabs does to one float.
[[gnu::always_inline]] inline v8 absOf(v8 v) {
    v8i bits;
    std::memcpy(&bits, &v, sizeof v);
    bits &= 0x7fffffff;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
// Adding a scalar to a zero vector spreads it over all lanes; for V = float it is simply 0 + f.
template <class V> [[gnu::always_inline]] inline V splat(float f) { return V{} + f; }

// Eight interleaved RGBA pixels as four planes of eight, and back.
[[gnu::always_inline]] inline void split8(const float* p, v8& r, v8& g, v8& b, v8& a) {
    const v8 x0 = load8(p), x1 = load8(p + 8), x2 = load8(p + 16), x3 = load8(p + 24);
    // x0 holds pixels 0 and 1, x1 holds pixels 2 and 3, so indices 0, 4, 8, 12 pick r0 to r3. The
    // four trailing zeros only fill the upper half, which the second round of shuffles replaces
    // with pixels 4 to 7.
    r = __builtin_shufflevector(x0, x1, 0, 4, 8, 12, 0, 0, 0, 0);
    g = __builtin_shufflevector(x0, x1, 1, 5, 9, 13, 0, 0, 0, 0);
    b = __builtin_shufflevector(x0, x1, 2, 6, 10, 14, 0, 0, 0, 0);
    a = __builtin_shufflevector(x0, x1, 3, 7, 11, 15, 0, 0, 0, 0);
    r = __builtin_shufflevector(r, __builtin_shufflevector(x2, x3, 0, 4, 8, 12, 0, 0, 0, 0), 0, 1, 2, 3, 8, 9, 10, 11);
    g = __builtin_shufflevector(g, __builtin_shufflevector(x2, x3, 1, 5, 9, 13, 0, 0, 0, 0), 0, 1, 2, 3, 8, 9, 10, 11);
    b = __builtin_shufflevector(b, __builtin_shufflevector(x2, x3, 2, 6, 10, 14, 0, 0, 0, 0), 0, 1, 2, 3, 8, 9, 10, 11);
    a = __builtin_shufflevector(a, __builtin_shufflevector(x2, x3, 3, 7, 11, 15, 0, 0, 0, 0), 0, 1, 2, 3, 8, 9, 10, 11);
}
[[gnu::always_inline]] inline void merge8(float* p, v8 r, v8 g, v8 b, v8 a) {
    const v8 rg = __builtin_shufflevector(r, g, 0, 8, 1, 9, 2, 10, 3, 11); // r0 g0 r1 g1 …
    const v8 ba = __builtin_shufflevector(b, a, 0, 8, 1, 9, 2, 10, 3, 11);
    const v8 rgHigh = __builtin_shufflevector(r, g, 4, 12, 5, 13, 6, 14, 7, 15);
    const v8 baHigh = __builtin_shufflevector(b, a, 4, 12, 5, 13, 6, 14, 7, 15);
    // Indices 0, 1, 8, 9 take r0 g0 from rg and b0 a0 from ba, then 2, 3, 10, 11 do the same for
    // pixel 1. The high halves give pixels 4 to 7 in the same way.
    store8(p, __builtin_shufflevector(rg, ba, 0, 1, 8, 9, 2, 3, 10, 11));
    store8(p + 8, __builtin_shufflevector(rg, ba, 4, 5, 12, 13, 6, 7, 14, 15));
    store8(p + 16, __builtin_shufflevector(rgHigh, baHigh, 0, 1, 8, 9, 2, 3, 10, 11));
    store8(p + 24, __builtin_shufflevector(rgHigh, baHigh, 4, 5, 12, 13, 6, 7, 14, 15));
}

// The brackets fix the order of the additions, so the vector body and the scalar tail round alike.
template <class V> [[gnu::always_inline]] inline V lumaOf(V r, V g, V b) { return (r * lumR + g * lumG) + b * lumB; }

// out[x] = the luminance of RGBA pixel x.
__attribute__((target_clones("avx2", "default"))) void lumaRow(const float* rgba, int n, float* out) {
    // target_clones builds the function twice and the CPU decides at run time which one is called.
    // With n = 19 the vector loop covers pixels 0 to 15 and the scalar loop 16 to 18.
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        v8 r, g, b, a;
        split8(rgba + 4 * std::size_t(x), r, g, b, a);
        store8(out + x, lumaOf(r, g, b));
    }
    for (; x < n; ++x) {
        const float* p = rgba + 4 * std::size_t(x);
        out[x] = lumaOf(p[0], p[1], p[2]);
    }
}

// Sizes a working plane and turns both kinds of allocation failure into the engine's own error, so
// callers of the pass see one error type for it.
void plane(PlaneF& p, int w, int h) {
    try {
        p.resize(w, h, true);
    } catch (const ImageAllocationError&) {
        throw EngineError::processingFailed("clarity alloc", -1);
    } catch (const std::bad_alloc&) {
        throw EngineError::processingFailed("clarity alloc", -1);
    }
}

void luminance(ConstRgbaFView src, PlaneF& out, platform::ThreadPool* pool) {
    parallelChunks(pool, src.height, kGrain, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            lumaRow(src.row(y), src.width, out.row(y));
        }
    });
}

// Copies one interleaved channel into a plane of its own: c is 0 to 2 for the colours and 3 for
// alpha. The plane must already have the size of src.
void channel(ConstRgbaFView src, int c, PlaneF& out) {
    for (int y = 0; y < src.height; ++y) {
        const float* p = src.row(y) + c;
        float* o = out.row(y);
        for (int x = 0; x < src.width; ++x) {
            o[x] = p[4 * std::size_t(x)];
        }
    }
}

// Min and max of adjacent sample pairs, row by row (w + 1 entries per row).
struct PairBounds {
    // Entry b of a row covers samples b - 1 and b, and the two end entries repeat the edge sample.
    // The row 5, 2, 7 gives minima 5, 2, 2, 7 and maxima 5, 5, 7, 7. The plane must have at least
    // one row and one column, which apply checks beforehand.
    int w = 0, h = 0;
    std::vector<float> pmin, pmax;

    explicit PairBounds(const PlaneF& p) : w(p.width()), h(p.height()) {
        std::size_t stride = std::size_t(w) + 1;
        pmin.resize(stride * std::size_t(h));
        pmax.resize(stride * std::size_t(h));
        for (int y = 0; y < h; ++y) {
            const float* s = p.row(y);
            float* mn = pmin.data() + stride * y;
            float* mx = pmax.data() + stride * y;
            mn[0] = mx[0] = s[0];
            for (int b = 1; b < w; ++b) {
                mn[b] = std::min(s[b - 1], s[b]);
                mx[b] = std::max(s[b - 1], s[b]);
            }
            mn[w] = mx[w] = s[w - 1];
        }
    }
    // Combined bounds of the two source rows around bracket b.
    void row(int b, float* outMin, float* outMax) const {
        std::size_t stride = std::size_t(w) + 1;
        // Valid brackets run from 0 to h. At 0 both rows are row 0 and at h both are row h - 1, so
        // the edge row is paired with itself. Together with the column pairs this yields the range
        // of a 2×2 neighbourhood.
        int r0 = std::max(b - 1, 0), r1 = std::min(b, h - 1);
        const float* mn0 = pmin.data() + stride * r0;
        const float* mn1 = pmin.data() + stride * r1;
        const float* mx0 = pmax.data() + stride * r0;
        const float* mx1 = pmax.data() + stride * r1;
        for (std::size_t i = 0; i < stride; ++i) {
            outMin[i] = std::min(mn0[i], mn1[i]);
            outMax[i] = std::max(mx0[i], mx1[i]);
        }
    }
};

// Runs of band rows that share one source bracket: their bounds rows are the same, so the
// bounds planes hold one row per run.
struct BracketRuns {
    std::vector<std::int32_t> runOf;   // band row → its run
    std::vector<std::int32_t> bracket; // run → its bracket
};

// Only neighbouring entries are compared. For ty = 0, 1, 1, 2 the runs have brackets 0, 1, 2 and
// runOf is 0, 1, 1, 2. The first entry opens a run unconditionally, so the size is at least 1 when
// 1 is subtracted from it.
BracketRuns bracketRuns(const std::vector<std::int32_t>& ty) {
    BracketRuns runs;
    runs.runOf.resize(ty.size());
    for (std::size_t i = 0; i < ty.size(); ++i) {
        if (i == 0 || ty[i] != ty[i - 1]) {
            runs.bracket.push_back(ty[i]);
        }
        runs.runOf[i] = std::int32_t(runs.bracket.size() - 1);
    }
    return runs;
}

// One back-projection step: y = clamp(y + step·w, l, h).
template <class V> [[gnu::always_inline]] inline V stepLane(V y, V w, V l, V h) {
    V v = y + ClarityParams::ibpStep * w;
    return minOf(maxOf(v, l), h);
}
// Updates y in place. The bounds hold after each step and not just at the end, so one iteration
// cannot hand an overshoot on to the next.
__attribute__((target_clones("avx2", "default"))) void boundedStep(float* y, const float* w, const float* l,
                                                                   const float* h, int n) {
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        store8(y + x, stepLane(load8(y + x), load8(w + x), load8(l + x), load8(h + x)));
    }
    for (; x < n; ++x) {
        y[x] = stepLane(y[x], w[x], l[x], h[x]);
    }
}

// One kept row's detail stage: the sharpened luminance's change (delta), damped by the eroded
// alpha, then each pixel moved by it within its own channels' 2×2 source range.
struct DetailRow {
    // Borrowed pointers into the planes and scratch rows of apply, valid for one call of
    // detailRow. apply fills the struct by position, so the order of the fields matters.
    const float* y;    // Y after back-projection
    const float* blur; // its Gaussian blur
    const float* lo;   // luminance bounds
    const float* hi;
    const float* eroded; // eroded alpha; null when opaque
    const float* mn[3];  // per-pixel channel bounds
    const float* mx[3];
    // The threshold and 1 / (2t), the slope of the ramp: detail up to t is dropped, and from 3t it
    // counts in full.
    float t, inv2t;
    float* px; // the band row, RGBA
    int n;
};

template <class V>
[[gnu::always_inline]] inline V detailDelta(const DetailRow& row, V y, V b, V l, V h, V r, V g, V bl, V er) {
    // d is the detail the blur removed, and w weighs it with a smooth ramp so that noise is not
    // sharpened. With t = 0.01, a detail of 0.01 gets weight 0, 0.02 gets 0.5 and 0.03 or more
    // gets 1.
    V d = y - b;
    V w = (absOf(d) - row.t) * row.inv2t;
    w = minOf(maxOf(w, splat<V>(0.0f)), splat<V>(1.0f));
    w = w * w * (3.0f - 2.0f * w);
    V v = y + ClarityParams::amount * (w * d);
    v = minOf(maxOf(v, l), h);
    // Measured against the pixel's present luminance, not against y. The shift therefore carries
    // the back-projection's change into the colours as well as the sharpening, since
    // back-projection itself altered only the Y plane.
    V delta = v - lumaOf(r, g, bl);
    if (row.eroded) {
        // Maps the eroded alpha from 0.999..1 to 0..1: 0.999 or less gives 0, 0.9995 gives 0.5 and
        // 1 gives 1. Detail thus fades out as soon as anything nearby is slightly transparent.
        V m = (minOf(maxOf(er, splat<V>(0.999f)), splat<V>(1.0f)) - 0.999f) * 1000.0f;
        delta = delta * m;
    }
    return delta;
}

template <class V>
[[gnu::always_inline]] inline void limitLane(V delta, V& r, V& g, V& b, V a, const V* mn, const V* mx, bool alpha) {
    // Looks for one shift shared by all three channels, so their differences are kept. Each
    // channel allows the shifts from mn - p to mx - p, and lower..upper is where the three ranges
    // overlap.
    V lower = splat<V>(-FLT_MAX), upper = splat<V>(FLT_MAX);
    V* p[3] = {&r, &g, &b};
    for (int c = 0; c < 3; ++c) {
        lower = maxOf(lower, mn[c] - *p[c]);
        upper = minOf(upper, mx[c] - *p[c]);
    }
    // If the ranges do not overlap, lower exceeds upper and both collapse to their midpoint: 0.3
    // and 0.1 become 0.2, a compromise between the channels. If they do overlap, the midpoint lies
    // between them and these lines change nothing.
    V mid = (lower + upper) * 0.5f;
    lower = minOf(lower, mid);
    upper = maxOf(upper, mid);
    V d = maxOf(lower, minOf(upper, delta));
    for (int c = 0; c < 3; ++c) {
        V v = maxOf(*p[c] + d, splat<V>(0.0f));
        // With alpha in play a colour may not exceed it, the rule of premultiplied pixels. The
        // lower limit of zero applies in either case.
        if (alpha) {
            v = minOf(v, a);
        }
        *p[c] = v;
    }
}

__attribute__((target_clones("avx2", "default"))) void detailRow(const DetailRow& row) {
    const bool alpha = row.eroded != nullptr;
    int x = 0;
    for (; x + 8 <= row.n; x += 8) {
        float* p = row.px + 4 * std::size_t(x);
        v8 r, g, b, a;
        split8(p, r, g, b, a);
        // The zero vector for an opaque row is a mere placeholder, because detailDelta tests the
        // same pointer before it uses er.
        const v8 er = alpha ? load8(row.eroded + x) : v8{};
        const v8 delta = detailDelta(row, load8(row.y + x), load8(row.blur + x), load8(row.lo + x), load8(row.hi + x),
                                     r, g, b, er);
        const v8 mn[3] = {load8(row.mn[0] + x), load8(row.mn[1] + x), load8(row.mn[2] + x)};
        const v8 mx[3] = {load8(row.mx[0] + x), load8(row.mx[1] + x), load8(row.mx[2] + x)};
        limitLane(delta, r, g, b, a, mn, mx, alpha);
        merge8(p, r, g, b, a);
    }
    // The tail hands p[0] to p[2] over by reference, so limitLane writes the band directly; the
    // vector loop needs merge8 for that, which puts alpha back unchanged.
    for (; x < row.n; ++x) {
        float* p = row.px + 4 * std::size_t(x);
        const float delta = detailDelta(row, row.y[x], row.blur[x], row.lo[x], row.hi[x], p[0], p[1], p[2],
                                        alpha ? row.eroded[x] : 0.0f);
        const float mn[3] = {row.mn[0][x], row.mn[1][x], row.mn[2][x]};
        const float mx[3] = {row.mx[0][x], row.mx[1][x], row.mx[2][x]};
        limitLane(delta, p[0], p[1], p[2], p[3], mn, mx, alpha);
    }
}

// lo/hi planes, one row per run: the luminance range of the 2×2 source neighbourhood of every
// band pixel of the run's rows.
void bounds(const PlaneF& srcY, PlaneF& lo, PlaneF& hi, const std::vector<std::int32_t>& tx, const BracketRuns& runs,
            platform::ThreadPool* pool) {
    PairBounds pb(srcY);
    const int bw = lo.width();
    // The index i counts runs, not band rows, since lo and hi hold one row per run. tx holds
    // brackets from 0 to the source width, which is why rmin and rmax need one entry more than the
    // width.
    parallelChunks(pool, lo.height(), kGrain, [&](int y0, int y1) {
        std::vector<float> rmin(std::size_t(pb.w) + 1), rmax(std::size_t(pb.w) + 1);
        for (int i = y0; i < y1; ++i) {
            float* l = lo.row(i);
            float* h = hi.row(i);
            pb.row(runs.bracket[std::size_t(i)], rmin.data(), rmax.data());
            for (int j = 0; j < bw; ++j) {
                l[j] = rmin[std::size_t(tx[std::size_t(j)])];
                h[j] = rmax[std::size_t(tx[std::size_t(j)])];
            }
        }
    });
}

// Band grid → source grid by footprint areas (global), or block means (local, whole factor).
void areaDown(const PlaneF& band, PlaneF& out, PlaneF& scratch, const BandMapping& mapping,
              platform::ThreadPool* pool) {
    const int bw = band.width(), bh = band.height();
    const int sw = out.width(), sh = out.height();
    if (mapping.isLocal()) {
        // A block mean needs the same whole factor in both directions. A band of 8×4 over a source
        // of 4×2 has k = 2, and every source sample becomes the sum of four band samples times
        // 0.25. Any other local ratio goes to the resampler below.
        if (bw % sw == 0 && bh % sh == 0 && bw / sw == bh / sh) {
            const int k = bw / sw;
            const float inv = 1.0f / float(k * k);
            parallelChunks(pool, sh, kGrain, [&](int r0, int r1) {
                std::vector<float> sum(static_cast<std::size_t>(bw));
                for (int r = r0; r < r1; ++r) {
                    std::memcpy(sum.data(), band.row(r * k), std::size_t(bw) * 4);
                    for (int q = 1; q < k; ++q) {
                        const float* s = band.row(r * k + q);
                        for (int x = 0; x < bw; ++x) {
                            sum[std::size_t(x)] += s[x];
                        }
                    }
                    float* o = out.row(r);
                    for (int s = 0; s < sw; ++s) {
                        float v = sum[std::size_t(s) * k] * inv;
                        for (int q = 1; q < k; ++q) {
                            v += sum[std::size_t(s) * k + q] * inv;
                        }
                        o[s] = v;
                    }
                }
            });
            return;
        }
        try {
            LanczosResampler::resamplePlanar(band.view(), 0, 0, bw, bh, sw, sh, 0, 0, out.view(), pool);
        } catch (const EngineError&) {
            throw EngineError::processingFailed("clarity down-projection", -1);
        }
        return;
    }
    // A mapping that is not local carries a frame. Its image coordinates place the footprints, so
    // a source pixel gets the same weights from whichever band covers it with its whole footprint.
    const BandFrame& f = *mapping.frame;
    AreaAxis vy = areaAxis(f.imageHeight, f.targetHeight, f.sourceY, sh, f.outputY, bh);
    AreaAxis vx = areaAxis(f.imageWidth, f.targetWidth, f.sourceX, sw, f.outputX, bw);
    plane(scratch, bw, sh);
    // Vertical first, then horizontal. Row i of scratch is finished before the same turn of the
    // loop reads it, so both passes fit in one parallel loop and no two chunks share a row.
    parallelChunks(pool, sh, kGrain, [&](int r0, int r1) {
        for (int i = r0; i < r1; ++i) {
            float* o = scratch.row(i);
            std::fill(o, o + bw, 0.0f);
            for (int t = 0; t < vy.span[std::size_t(i)]; ++t) {
                float w = vy.weight[std::size_t(i) * vy.stride + t];
                if (w == 0.0f) {
                    continue;
                }
                const float* s = band.row(vy.first[std::size_t(i)] + t);
                for (int x = 0; x < bw; ++x) {
                    o[x] = o[x] + s[x] * w;
                }
            }
            float* d = out.row(i);
            for (int s = 0; s < sw; ++s) {
                const float* src = o + vx.first[std::size_t(s)];
                const float* w = vx.weight.data() + std::size_t(s) * vx.stride;
                float v = 0.0f;
                // vx.first is relative to the band's left edge and so indexes the scratch row
                // directly.
                for (int t = 0; t < vx.span[std::size_t(s)]; ++t) {
                    v = v + src[t] * w[t];
                }
                d[s] = v;
            }
        }
    });
}

// The Lanczos-3 tables from the source grid to the band grid.
struct UpAxes {
    // Built once per apply and reused by every back-projection step, as the geometry does not
    // change between them.
    LanczosResampler::Axis h, v;
};

UpAxes upAxes(int sw, int sh, int bw, int bh, const BandMapping& mapping) {
    UpAxes a;
    if (mapping.isLocal()) {
        try {
            // A local mapping treats source and band as complete images, both starting at 0. The
            // global branch passes whole-image sizes with window offsets instead, so the filter
            // phase does not depend on where the band was cut.
            a.h = LanczosResampler::axis(sw, bw, 0, bw, 0, sw);
            a.v = LanczosResampler::axis(sh, bh, 0, bh, 0, sh);
        } catch (const std::bad_alloc&) {
            throw EngineError::processingFailed("clarity back-projection", -1);
        }
        return a;
    }
    const BandFrame& f = *mapping.frame;
    try {
        a.h = LanczosResampler::axis(f.imageWidth, f.targetWidth, f.outputX, bw, f.sourceX, sw);
        a.v = LanczosResampler::axis(f.imageHeight, f.targetHeight, f.outputY, bh, f.sourceY, sh);
    } catch (const std::bad_alloc&) {
        throw EngineError::processingFailed("resample scratch", -1);
    }
    return a;
}

// Source grid → band grid with Lanczos-3, each row segment handed to `update` as it is made
// (the up-projected residual is never stored whole).
void upProject(const PlaneF& residual, const UpAxes& axes, int bw, int bh, const BandMapping& mapping,
               const std::function<void(int, int, int, float*)>& update, platform::ThreadPool* pool) {
    if (mapping.isLocal()) {
        try {
            LanczosResampler::resamplePlanarRows(residual.view(), axes.h, axes.v, bw, bh, update, pool);
        } catch (const EngineError&) {
            throw EngineError::processingFailed("clarity back-projection", -1);
        }
        return;
    }
    LanczosResampler::resamplePlanarRows(residual.view(), axes.h, axes.v, bw, bh, update, pool);
}

// out[x] = Σ_i rows[i][x + i·step]·g[i], taps summed in order; vectorises across x. Blocks of
// 64 columns keep their sums in registers over all taps instead of reading and writing the
// whole row once per tap; every sum is made in the same order, so the values are the same.
__attribute__((target_clones("avx2", "default"))) void tapsRow(const float* const* rows, int taps, const float* g,
                                                               int shift, int n, float* out) {
    typedef float v8 __attribute__((vector_size(32)));
    // With n = 150, two blocks cover columns 0 to 127 and the loops after them handle 128 to 149.
    // A shift of 1 slides along a single padded row, and a shift of 0 stacks separate rows.
    // rows[i] must offer n + i * shift readable samples.
    constexpr int lanes = 8, vectors = 8, block = lanes * vectors;
    int x0 = 0;
    for (; x0 + block <= n; x0 += block) {
        v8 acc[vectors] = {};
        for (int i = 0; i < taps; ++i) {
            const float* s = rows[i] + i * shift + x0;
            const float w = g[i];
#pragma GCC unroll 8
            for (int j = 0; j < vectors; ++j) {
                v8 v;
                std::memcpy(&v, s + j * lanes, sizeof v);
                acc[j] = acc[j] + v * w;
            }
        }
#pragma GCC unroll 8
        for (int j = 0; j < vectors; ++j) {
            std::memcpy(out + x0 + j * lanes, &acc[j], sizeof acc[j]);
        }
    }
    // The leftover columns start at zero and add the taps in the same order as the blocks do, so a
    // column's value does not depend on which part handled it.
    for (int x = x0; x < n; ++x) {
        out[x] = 0.0f;
    }
    for (int i = 0; i < taps; ++i) {
        const float* s = rows[i] + i * shift;
        const float w = g[i];
        for (int x = x0; x < n; ++x) {
            out[x] = out[x] + s[x] * w;
        }
    }
}

// Horizontal pass of the separable Gaussian over rows first ..< last, edges extended.
void gaussianRows(const PlaneF& in, PlaneF& out, const std::vector<float>& g, int first, int last,
                  platform::ThreadPool* pool) {
    // g must have an odd length of 2r + 1. Only rows first to last - 1 of out are written; the
    // others keep whatever they held.
    const int w = in.width();
    const int r = int(g.size() / 2);
    const int taps = 2 * r + 1;
    parallelChunks(pool, last - first, kGrain, [&](int c0, int c1) {
        std::vector<float> pad(static_cast<std::size_t>(w + 2 * r));
        std::vector<const float*> rows(static_cast<std::size_t>(taps));
        for (int y = first + c0; y < first + c1; ++y) {
            const float* s = in.row(y);
            // Repeats the edge samples r times on each side: with r = 2 the row a, b, c becomes a,
            // a, a, b, c, c, c. Tap i at column x then reads pad[x + i], which is sample x + i -
            // r, with no edge test in the inner loop.
            for (int i = 0; i < w + 2 * r; ++i) {
                pad[std::size_t(i)] = s[std::clamp(i - r, 0, w - 1)];
            }
            for (int i = 0; i < taps; ++i) {
                rows[std::size_t(i)] = pad.data();
            }
            tapsRow(rows.data(), taps, g.data(), 1, w, out.row(y));
        }
    });
}

// Vertical pass for one row (edges extended) into `out`.
void gaussianColumn(const PlaneF& in, int y, const std::vector<float>& g, std::vector<const float*>& rows, float* out) {
    // The caller provides rows with at least 2r + 1 entries, so nothing is allocated per row. Each
    // input row within r of y must already hold its horizontal blur.
    const int h = in.height();
    const int r = int(g.size() / 2);
    for (int i = 0; i <= 2 * r; ++i) {
        rows[std::size_t(i)] = in.row(std::clamp(y + i - r, 0, h - 1));
    }
    tapsRow(rows.data(), 2 * r + 1, g.data(), 0, in.width(), out);
}

// Running minimum over 2R + 1 samples with edge extension (van Herk / Gil-Werman).
void minFilter1D(const float* in, std::size_t inStep, float* out, std::size_t outStep, int n, int R,
                 std::vector<float>& pad, std::vector<float>& g, std::vector<float>& hbuf) {
    // Cuts the padded line into blocks of K and keeps running minima from each block's start (g)
    // and towards its end (hbuf). A window of K samples touches at most two blocks, so one
    // comparison of the two gives its minimum, and the cost per sample does not grow with R.
    const int K = 2 * R + 1;
    const int m = n + 2 * R;
    pad.resize(std::size_t(m));
    for (int i = 0; i < m; ++i) {
        pad[std::size_t(i)] = in[std::size_t(std::clamp(i - R, 0, n - 1)) * inStep];
    }
    g.resize(std::size_t(m));
    hbuf.resize(std::size_t(m));
    for (int i = 0; i < m; ++i) {
        g[std::size_t(i)] = (i % K == 0) ? pad[std::size_t(i)] : std::min(g[std::size_t(i - 1)], pad[std::size_t(i)]);
    }
    for (int i = m - 1; i >= 0; --i) {
        hbuf[std::size_t(i)] = (i == m - 1 || (i + 1) % K == 0)
                                   ? pad[std::size_t(i)]
                                   : std::min(hbuf[std::size_t(i + 1)], pad[std::size_t(i)]);
    }
    // With R = 1 the input 4, 5, 1, 6 pads to 4, 4, 5, 1, 6, 6. Then g is 4, 4, 4, 1, 1, 1 and
    // hbuf is 4, 4, 5, 1, 6, 6, so the output is 4, 1, 1, 1.
    for (int i = 0; i < n; ++i) {
        out[std::size_t(i) * outStep] = std::min(hbuf[std::size_t(i)], g[std::size_t(i + K - 1)]);
    }
}

// The minimum over a square of side 2R + 1, taken along rows and then along columns. in and out
// may be the same plane because the first pass writes only to tmp and is complete before the
// second starts; tmp must be a different plane.
void erode(const PlaneF& in, PlaneF& tmp, PlaneF& out, int R, platform::ThreadPool* pool) {
    const int w = in.width(), h = in.height();
    parallelChunks(pool, h, kGrain, [&](int y0, int y1) {
        std::vector<float> pad, g, hb;
        for (int y = y0; y < y1; ++y) {
            minFilter1D(in.row(y), 1, tmp.row(y), 1, w, R, pad, g, hb);
        }
    });
    parallelChunks(pool, w, 64, [&](int x0, int x1) {
        std::vector<float> pad, g, hb;
        for (int x = x0; x < x1; ++x) {
            // A step of one stride walks down a column, so the same filter serves both directions.
            minFilter1D(tmp.row(0) + x, std::size_t(tmp.stride()), out.row(0) + x, std::size_t(out.stride()), h, R, pad,
                        g, hb);
        }
    });
}

// The position of output sample o among n source samples, with pixel centres at half positions.
// For n = 4 and m = 8, output 0 lies at -0.25 and output 1 at 0.25.
double centre(long long o, int n, int m) { return ((double(o) + 0.5) * double(n)) / double(m) - 0.5; }

} // namespace

// Bracket b means that the position lies between source samples b - 1 and b. Four samples enlarged
// to eight give 0, 1, 1, 2, 2, 3, 3, 4. The values run from 0 to count, matching the count + 1
// entries of PairBounds.
std::vector<std::int32_t> bracketTable(int count, int outputCount) {
    std::vector<std::int32_t> t(std::size_t(std::max(outputCount, 0)));
    for (int o = 0; o < outputCount; ++o) {
        long long b = (long long)std::floor(centre(o, count, outputCount)) + 1;
        t[std::size_t(o)] = std::int32_t(std::clamp<long long>(b, 0, count));
    }
    return t;
}

std::vector<std::int32_t> bracketTable(int imageCount, int outputCount, int start, int length, int windowStart,
                                       int windowCount) {
    std::vector<std::int32_t> t(std::size_t(std::max(length, 0)));
    for (int i = 0; i < length; ++i) {
        // Works in whole-image coordinates and moves to the window only afterwards, so a band gets
        // the brackets the whole image would get. With 4 samples to 8, start 4, length 2 and a
        // window from 1 of 3 samples, brackets 2 and 3 become 1 and 2.
        long long b = (long long)std::floor(centre((long long)start + i, imageCount, outputCount)) + 1;
        b = std::clamp<long long>(b, 0, imageCount);
        t[std::size_t(i)] = std::int32_t(std::clamp<long long>(b - windowStart, 0, windowCount));
    }
    return t;
}

AreaAxis areaAxis(int imageCount, int outputCount, int sourceStart, int sourceLength, int outputStart,
                  int outputLength) {
    AreaAxis a;
    // k is the number of output pixels per source pixel, so source pixel s covers the outputs from
    // k·s to k·(s + 1). From 2 to 3 pixels, k is 1.5 and pixel 0 covers output 0 fully and output
    // 1 by half, giving the weights 2/3 and 1/3.
    const double k = double(outputCount) / double(imageCount);
    // An interval of length k touches at most ceil(k) + 1 pixels, which sets the room for weights
    // per source pixel.
    a.stride = std::max(int(std::ceil(k)) + 1, 1);
    a.first.resize(std::size_t(sourceLength));
    a.span.resize(std::size_t(sourceLength));
    a.weight.assign(std::size_t(sourceLength) * a.stride, 0.0f);
    const long long outEnd = (long long)outputStart + outputLength;
    for (int i = 0; i < sourceLength; ++i) {
        const double s = double(sourceStart + i);
        const double lo = k * s, hi = k * (s + 1.0);
        long long first = std::max((long long)std::floor(lo), (long long)outputStart);
        long long end = std::min((long long)std::ceil(hi), outEnd);
        if (end - first > a.stride) {
            end = first + a.stride;
        }
        // The footprint lies outside the output window. One pixel at the nearest edge stands in
        // for it; its overlap is 0, so the weight below becomes 1 / span = 1 and no division by
        // zero occurs.
        if (first >= end) {
            first = std::min(first, outEnd - 1);
            end = first + 1;
        }
        // Spans of up to 64 use the stack, and only larger ones allocate.
        double overlap[64];
        double total = 0.0;
        int span = int(end - first);
        std::vector<double> big;
        double* ov = overlap;
        if (span > 64) {
            big.resize(std::size_t(span));
            ov = big.data();
        }
        for (int t = 0; t < span; ++t) {
            double o = double(first + t);
            ov[t] = std::max(0.0, std::min(hi, o + 1.0) - std::max(lo, o));
            total += ov[t];
        }
        for (int t = 0; t < span; ++t) {
            // Dividing by the overlap actually found makes the weights add up to 1 even where the
            // window cuts a footprint short.
            a.weight[std::size_t(i) * a.stride + t] = total > 0.0 ? float(ov[t] / total) : float(1.0 / span);
        }
        a.first[std::size_t(i)] = std::int32_t(first - outputStart);
        a.span[std::size_t(i)] = std::int32_t(span);
    }
    return a;
}

// Gives callers who fill the band's luminance plane themselves the same arithmetic that apply
// would use.
void luminanceRow(const float* rgba, int count, float* out) { lumaRow(rgba, count, out); }

PlaneF& bandLuminancePlane(Workspace& workspace, int width, int height) {
    // The flag stays off until the caller has filled the returned plane and set it. apply then
    // skips its own luminance pass, provided the size still matches.
    workspace.bandLuminance = false;
    plane(workspace.Y, width, height);
    return workspace.Y;
}

// Returns 0 when the image is smaller than 3×3 or memory runs out, so a failed estimate does not
// stop the export; apply then falls back to its noise floor.
float estimateNoise(ConstRgbaFView image) {
    const int w = image.width, h = image.height;
    if (w < 3 || h < 3) {
        return 0.0f;
    }
    PlaneF y;
    try {
        y = PlaneF::working(w, h);
    } catch (const ImageAllocationError&) {
        return 0.0f;
    }
    luminance(image, y, nullptr);
    std::vector<float> values;
    try {
        // Matches the loops below, which visit every second inner row and column: a height of 5
        // gives rows 1 and 3, a height of 4 only row 1.
        values.reserve(std::size_t((h - 1) / 2) * std::size_t((w - 1) / 2));
    } catch (const std::bad_alloc&) {
        return 0.0f;
    }
    for (int r = 1; r < h - 1; r += 2) {
        const float* a = y.row(r - 1);
        const float* b = y.row(r);
        const float* c = y.row(r + 1);
        for (int x = 1; x < w - 1; x += 2) {
            // This mask cancels flat areas and straight gradients, so mostly noise and fine
            // texture remain. Its squared weights add up to 36, so it amplifies independent noise
            // by 6, the divisor below.
            float v = a[x - 1] * 1.0f + a[x] * -2.0f + a[x + 1] * 1.0f + b[x - 1] * -2.0f + b[x] * 4.0f +
                      b[x + 1] * -2.0f + c[x - 1] * 1.0f + c[x] * -2.0f + c[x + 1] * 1.0f;
            values.push_back(std::fabs(v));
        }
    }
    if (values.empty()) {
        return 0.0f;
    }
    auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    // The median is hardly moved by the few large values at edges. 1.4826 turns the median
    // absolute value of normal noise into its standard deviation: a median of 0.012 gives about
    // 0.003.
    return *mid * 1.4826f / 6.0f;
}

void apply(RgbaFView band, ConstRgbaFView source, double sx, double sy, bool hasAlpha, float noiseSigma,
           const BandMapping& mapping, platform::ThreadPool* pool, Workspace* workspace, const Keep* keep) {
    const int bw = band.width, bh = band.height;
    const int sw = source.width, sh = source.height;
    if (bw <= 0 || bh < 1 || sw < 1 || sh < 1) {
        throw EngineError::processingFailed("clarity geometry", -1);
    }
    // Only rows first to last - 1 are changed in the band; the others serve as context. With 100
    // rows, a start of 90 and a count of 20, rows 90 to 99 are kept.
    const int first = keep ? std::clamp(keep->firstRow, 0, bh) : 0;
    const int last = keep ? std::clamp(keep->firstRow + std::max(keep->rowCount, 0), first, bh) : bh;
    std::vector<std::int32_t> tx, ty;
    BracketRuns runs;
    try {
        if (mapping.isGlobal()) {
            const BandFrame& f = *mapping.frame;
            tx = bracketTable(f.imageWidth, f.targetWidth, f.outputX, bw, f.sourceX, sw);
            ty = bracketTable(f.imageHeight, f.targetHeight, f.outputY, bh, f.sourceY, sh);
        } else {
            tx = bracketTable(sw, bw);
            ty = bracketTable(sh, bh);
        }
        runs = bracketRuns(ty);
    } catch (const std::bad_alloc&) {
        throw EngineError::processingFailed("clarity alloc", -1);
    }
    const UpAxes axes = upAxes(sw, sh, bw, bh, mapping);

    Workspace local;
    Workspace& ws = workspace ? *workspace : local;
    PlaneF &Y = ws.Y, &lo = ws.lo, &hi = ws.hi, &work = ws.work, &srcY = ws.srcY, &down = ws.down;
    const int runCount = int(runs.bracket.size());
    // Luminance prepared for another band size cannot be used, so it is made again below.
    if (ws.bandLuminance && (Y.width() != bw || Y.height() != bh)) {
        ws.bandLuminance = false;
    }
    plane(Y, bw, bh);
    plane(lo, bw, runCount);
    plane(hi, bw, runCount);
    plane(srcY, sw, sh);
    plane(down, sw, sh);
    ConstRgbaFView bandView = band;
    // If the caller prepared Y, the resize above must have left its samples in place, which is why
    // the size is compared first.
    if (!ws.bandLuminance) {
        luminance(bandView, Y, pool);
    }
    // Y is about to be altered by back-projection. Clearing the flag keeps the next call with this
    // workspace from taking it for fresh luminance.
    ws.bandLuminance = false;
    luminance(source, srcY, pool);
    bounds(srcY, lo, hi, tx, runs, pool);

    // Each up-projected segment moves Y towards the source and back inside its bounds.
    const auto update = [&](int r, int x0, int n, float* w) {
        // Y is indexed by band row but the bounds by run, as rows with the same bracket share one
        // bounds row.
        float* y = Y.row(r) + x0;
        const std::size_t run = std::size_t(runs.runOf[std::size_t(r)]);
        const float* l = lo.row(int(run)) + x0;
        const float* h = hi.row(int(run)) + x0;
        boundedStep(y, w, l, h, n);
    };
    // Each round shrinks Y to the source grid, takes what is missing against the source and adds a
    // part of it back. Where the source has 0.5 and the shrunken band 0.4, the residual is 0.1 and
    // Y rises there, up to its bound.
    for (int it = 0; it < ClarityParams::ibpIterations; ++it) {
        areaDown(Y, down, ws.scratch, mapping, pool);
        for (int r = 0; r < sh; ++r) {
            const float* s = srcY.row(r);
            float* d = down.row(r);
            for (int x = 0; x < sw; ++x) {
                // down is reused: it holds the shrunken band before this line and the residual
                // after it.
                d[x] = s[x] - d[x];
            }
        }
        upProject(down, axes, bw, bh, mapping, update, pool);
    }

    // Detail stage.
    const double s = std::max(sx, sy);
    const float sigma = float(s) * ClarityParams::sigmaPerScale;
    // Three standard deviations to each side hold nearly all of a Gaussian. A sigma of 0.9 gives r
    // = 3 and 7 taps.
    const int r = int(std::ceil(3.0f * sigma));
    std::vector<float> g(std::size_t(2 * r + 1));
    float gsum = 0.0f;
    for (int i = 0; i <= 2 * r; ++i) {
        float d = float(i - r);
        g[std::size_t(i)] = std::exp(-0.5f * d * d / (sigma * sigma));
        gsum += g[std::size_t(i)];
    }
    // The weights must add up to 1, or the blur would change flat areas and Y - blur would show
    // detail where there is none.
    for (float& v : g) {
        v /= gsum;
    }
    if (first == last) {
        return;
    }
    // work = the horizontal blur of the Y rows the kept rows' vertical blur reads.
    plane(work, bw, bh);
    // For kept rows 10 to 19 and r = 3 this fills rows 7 to 22, exactly what gaussianColumn reads;
    // the rest of work stays stale.
    gaussianRows(Y, work, g, std::max(first - r, 0), std::min(last + r, bh), pool);
    float t = (noiseSigma + noiseSigma) * propagatedGain;
    // Written as a negated comparison so that a NaN from the noise estimate also ends up at the
    // floor.
    if (!(t > ClarityParams::noiseFloor)) {
        t = ClarityParams::noiseFloor;
    }
    const float inv2t = 1.0f / (2.0f * t);

    // The eroded alpha damps the detail near transparent edges.
    PlaneF& alpha = ws.alpha;
    if (hasAlpha) {
        // The erosion reaches r + e band pixels, beyond the blur's own radius r. At scale 2, e is
        // 26.
        const int e = int(std::ceil(13.0 * s));
        plane(alpha, bw, bh);
        plane(ws.scratch, bw, bh);
        channel(bandView, 3, alpha);
        // alpha is both input and output here, which erode allows because scratch lies between the
        // passes. Back-projection has finished with scratch by now.
        erode(alpha, ws.scratch, alpha, r + e, pool);
    }

    // Colour limits: keep each channel inside its own 2×2 source range where possible.
    PlaneF &cr = ws.r, &cg = ws.g, &cb = ws.b;
    plane(cr, sw, sh);
    plane(cg, sw, sh);
    plane(cb, sw, sh);
    channel(source, 0, cr);
    channel(source, 1, cg);
    channel(source, 2, cb);
    PairBounds br(cr), bg(cg), bb(cb);

    // One pass per kept row while it is in cache: the sharpened luminance's change (delta),
    // damped by the eroded alpha, then each pixel moved by it within its colour limits.
    parallelChunks(pool, last - first, kGrain, [&](int c0, int c1) {
        std::vector<float> blurRow(static_cast<std::size_t>(bw));
        std::vector<const float*> taps(g.size());
        const std::size_t n = std::size_t(sw) + 1;
        // The channel bounds of the current bracket, then spread to every pixel of the row.
        std::vector<float> mn[3], mx[3], pixelMin[3], pixelMax[3];
        for (int c = 0; c < 3; ++c) {
            mn[c].resize(n);
            mx[c].resize(n);
            pixelMin[c].resize(std::size_t(bw));
            pixelMax[c].resize(std::size_t(bw));
        }
        // Brackets are never negative, so the first row of a chunk loads its bounds. Later rows
        // with the same bracket reuse them.
        int lastBracket = -1;
        for (int row = first + c0; row < first + c1; ++row) {
            // The blur reads only work, which no longer changes, and detailRow writes only this
            // row's pixels. The rows therefore do not depend on each other and can run in any
            // order.
            gaussianColumn(work, row, g, taps, blurRow.data());
            if (ty[std::size_t(row)] != lastBracket) {
                lastBracket = ty[std::size_t(row)];
                br.row(lastBracket, mn[0].data(), mx[0].data());
                bg.row(lastBracket, mn[1].data(), mx[1].data());
                bb.row(lastBracket, mn[2].data(), mx[2].data());
                for (int c = 0; c < 3; ++c) {
                    for (int j = 0; j < bw; ++j) {
                        pixelMin[c][std::size_t(j)] = mn[c][std::size_t(tx[std::size_t(j)])];
                        pixelMax[c][std::size_t(j)] = mx[c][std::size_t(tx[std::size_t(j)])];
                    }
                }
            }
            const int run = runs.runOf[std::size_t(row)];
            detailRow(DetailRow{Y.row(row),
                                blurRow.data(),
                                lo.row(run),
                                hi.row(run),
                                hasAlpha ? alpha.row(row) : nullptr,
                                {pixelMin[0].data(), pixelMin[1].data(), pixelMin[2].data()},
                                {pixelMax[0].data(), pixelMax[1].data(), pixelMax[2].data()},
                                t,
                                inv2t,
                                band.row(row),
                                bw});
            // Called once per kept row, after its last change. It runs inside the parallel loop,
            // so it must cope with rows from different chunks arriving at the same time and out of
            // order.
            if (keep && keep->finished) {
                keep->finished(row, band.row(row));
            }
        }
    });
}

} // namespace ClarityPass

} // namespace pelorin::engine
