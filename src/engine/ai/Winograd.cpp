/*
 * Runs the network's convolutions with AVX-512, the first one directly and the later ones through
 * Winograd transforms that need 36 multiplications where a direct 4×4 block needs 144. prepare
 * arranges a layer's weights once for the path it will take. convolveFirst turns the planar input
 * into a frame with interleaved channels and a zero border, and each convolve reads such a frame
 * and writes another. Callers must first check available and fits, since the kernels assume the
 * instructions are present and channel counts are multiples of 16.
 */
#include "engine/ai/Winograd.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

// Enables the instructions for the marked functions alone, so available does not depend on them
// and can be asked first on any x86 processor.
#define PELORIN_AVX512 __attribute__((target("avx512f")))

namespace pelorin::engine::ai::winograd {

namespace {

constexpr int kPoints = 36; // 6 × 6 transformed values per block and channel
constexpr int kBlock = 16;  // 4×4 output blocks of one block row transformed together
// Six rows by four vectors take 24 accumulators. With four weight vectors and one broadcast value
// that makes 29 of the 32 vector registers; a larger tile would spill to memory.
constexpr int kRows = 6;    // blocks per register tile of the matrix products (6 × 4 accumulators)

// G of F(4×4, 3×3) on the points 0, ±1, ±2 and ∞; the weights become G g Gᵀ.
constexpr double kG[6][3] = {{1.0 / 4, 0, 0},
                             {-1.0 / 6, -1.0 / 6, -1.0 / 6},
                             {-1.0 / 6, 1.0 / 6, -1.0 / 6},
                             {1.0 / 24, 1.0 / 12, 1.0 / 6},
                             {1.0 / 24, -1.0 / 12, 1.0 / 6},
                             {0, 0, 1}};

// Bᵀ x for one line of six inputs.
PELORIN_AVX512 inline void inputLine(const __m512 x[6], __m512 r[6]) {
    const __m512 four = _mm512_set1_ps(4.0f), five = _mm512_set1_ps(5.0f), two = _mm512_set1_ps(2.0f);
    r[0] = _mm512_fmadd_ps(four, x[0], _mm512_fnmadd_ps(five, x[2], x[4]));
    // The points 1 and −1 share the even part a and differ only in the sign of the odd part b, so
    // two results cost little more than one. The points ±2 below use c and d in the same way.
    const __m512 a = _mm512_fnmadd_ps(four, x[2], x[4]), b = _mm512_fnmadd_ps(four, x[1], x[3]);
    r[1] = _mm512_add_ps(a, b);
    r[2] = _mm512_sub_ps(a, b);
    const __m512 c = _mm512_sub_ps(x[4], x[2]), d = _mm512_mul_ps(two, _mm512_sub_ps(x[3], x[1]));
    r[3] = _mm512_add_ps(c, d);
    r[4] = _mm512_sub_ps(c, d);
    r[5] = _mm512_fmadd_ps(four, x[1], _mm512_fnmadd_ps(five, x[3], x[5]));
}

// Aᵀ m for one line of six transformed products.
PELORIN_AVX512 inline void outputLine(const __m512 m[6], __m512 o[4]) {
    // A check in one dimension: six inputs of 1 transform to 0, −6, 0, 0, 0, 0, and the kernel 1,
    // 1, 1 has −0.5 at the second point. The products are 0, 3, 0, 0, 0, 0, so s12 and d12 are 3
    // and each of the four outputs is 3, as a direct sum of three ones gives.
    const __m512 s12 = _mm512_add_ps(m[1], m[2]), d12 = _mm512_sub_ps(m[1], m[2]);
    const __m512 s34 = _mm512_add_ps(m[3], m[4]), d34 = _mm512_sub_ps(m[3], m[4]);
    o[0] = _mm512_add_ps(_mm512_add_ps(m[0], s12), s34);
    o[1] = _mm512_fmadd_ps(_mm512_set1_ps(2.0f), d34, d12);
    o[2] = _mm512_fmadd_ps(_mm512_set1_ps(4.0f), s34, s12);
    o[3] = _mm512_add_ps(_mm512_fmadd_ps(_mm512_set1_ps(8.0f), d34, d12), m[5]);
}

PELORIN_AVX512 inline __m512 activate(__m512 v, const float* bias, const float* slopes) {
    // The aligned loads need bias and slopes at 64-byte boundaries. Floats provides the alignment
    // and callers advance in steps of 16 values, which keeps it. Null slopes mean no activation.
    v = _mm512_add_ps(v, _mm512_load_ps(bias));
    if (slopes) {
        // v < 0 ? s·v : v, as the reference computes it.
        const __mmask16 negative = _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_LT_OQ);
        v = _mm512_mask_mul_ps(v, negative, v, _mm512_load_ps(slopes));
    }
    return v;
}

// m[R × 16·NV] = v[R × K] · u[K × 16·NV]; rows of v and m lie vStride and mStride floats
// apart, rows of u N. The sum over k runs in the same order whatever the thread split, so
// results repeat exactly.
template <int R, int NV>
PELORIN_AVX512 void product(const float* v, std::size_t vStride, int K, const float* u, int N, float* m,
                            std::size_t mStride) {
    // R and NV are template arguments so that the loops unroll completely and the accumulators can
    // stay in registers for the whole sum over k.
    __m512 acc[R][NV];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int j = 0; j < NV; ++j) acc[r][j] = _mm512_setzero_ps();
    for (int k = 0; k < K; ++k) {
        __m512 w[NV];
#pragma GCC unroll 4
        // Row k of the weights is loaded once and then used for all R blocks.
        for (int j = 0; j < NV; ++j) w[j] = _mm512_load_ps(u + std::size_t(k) * std::size_t(N) + 16 * j);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const __m512 b = _mm512_set1_ps(v[std::size_t(r) * vStride + std::size_t(k)]);
#pragma GCC unroll 4
            for (int j = 0; j < NV; ++j) acc[r][j] = _mm512_fmadd_ps(b, w[j], acc[r][j]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int j = 0; j < NV; ++j) _mm512_store_ps(m + std::size_t(r) * mStride + 16 * j, acc[r][j]);
}

using Product = void (*)(const float*, std::size_t, int, const float*, int, float*, std::size_t);

// Turns a width known only at run time into a compiled kernel. blockRun passes 1 to 4, so the
// default case stands for 4; in the overload below it likewise stands for 6 rows.
template <int R> constexpr Product productFor(int nv) {
    switch (nv) {
    case 1: return &product<R, 1>;
    case 2: return &product<R, 2>;
    case 3: return &product<R, 3>;
    default: return &product<R, 4>;
    }
}

Product productFor(int rows, int nv) {
    switch (rows) {
    case 1: return productFor<1>(nv);
    case 2: return productFor<2>(nv);
    case 3: return productFor<3>(nv);
    case 4: return productFor<4>(nv);
    case 5: return productFor<5>(nv);
    default: return productFor<6>(nv);
    }
}

// Zeros the border of an h × w frame of `channels`: what the next layer's blocks read past the image.
void clearBorder(float* out, const Frame& f) {
    const std::size_t rowFloats = std::size_t(f.columns()) * std::size_t(f.channels);
    std::memset(out, 0, rowFloats * sizeof(float));
    for (int y = 0; y < f.h; ++y) {
        float* row = out + f.at(y, -1);
        std::memset(row, 0, std::size_t(f.channels) * sizeof(float));
        // Clears from column w to the end of the padded row, not just one column. With w = 5 the
        // second block reads columns 3 to 8, so columns 5 to 8 must be zero.
        std::memset(row + std::size_t(f.w + 1) * std::size_t(f.channels), 0,
                    std::size_t(f.columns() - f.w - 1) * std::size_t(f.channels) * sizeof(float));
    }
    std::memset(out + f.at(f.h, -1), 0, std::size_t(f.rows() - f.h - 1) * rowFloats * sizeof(float));
}

// One block row's run of `count` 4×4 blocks starting at block column bx: transform, multiply,
// transform back with bias and PReLU.
PELORIN_AVX512 void blockRun(const Layer& layer, const float* in, const Frame& src, float* out, const Frame& dst,
                             int by, int bx, int count, float* V, float* M) {
    const int K = layer.inChannels, N = layer.outChannels;
    const std::size_t pixel = std::size_t(K), line = std::size_t(src.columns()) * pixel;
    // Transformed inputs and products block by block, the 36 points of a block together.
    const std::size_t vBlock = std::size_t(kPoints) * std::size_t(K), mBlock = std::size_t(kPoints) * std::size_t(N);
    for (int t = 0; t < count; ++t) {
        // A block needs 6×6 inputs for 4×4 outputs, so reading starts one pixel above and to the
        // left, which is in the border for the first block.
        const float* base = in + src.at(4 * by - 1, 4 * (bx + t) - 1);
        for (int c = 0; c < K; c += 16) {
            // The transform runs down the six columns first, and then across the six rows of that
            // result. Sixteen channels go through together, which is why the channel count must be
            // a multiple of 16.
            __m512 col[6][6];
            for (int j = 0; j < 6; ++j) {
                __m512 x[6], r[6];
                for (int i = 0; i < 6; ++i)
                    x[i] = _mm512_loadu_ps(base + std::size_t(i) * line + std::size_t(j) * pixel + std::size_t(c));
                inputLine(x, r);
                for (int i = 0; i < 6; ++i) col[i][j] = r[i];
            }
            for (int i = 0; i < 6; ++i) {
                __m512 r[6];
                inputLine(col[i], r);
                for (int j = 0; j < 6; ++j)
                    _mm512_store_ps(V + std::size_t(t) * vBlock + std::size_t(i * 6 + j) * std::size_t(K) +
                                        std::size_t(c),
                                    r[j]);
            }
        }
    }
    const std::size_t uPoint = std::size_t(K) * std::size_t(N);
    // Each point is a matrix product of its own: `count` blocks × K input channels times K × N
    // weights. Keeping a block's points together means that consecutive blocks lie vBlock apart in
    // V and mBlock apart in M.
    for (int p = 0; p < kPoints; ++p) {
        const float* v = V + std::size_t(p) * std::size_t(K);
        const float* u = layer.weights.data() + std::size_t(p) * uPoint;
        float* m = M + std::size_t(p) * std::size_t(N);
        for (int n = 0; n < N; n += 64) {
            // Up to 64 output channels are handled at once: N = 80 takes four vectors at n = 0 and
            // one at n = 64. Blocks are split similarly, so 16 of them go as 6, 6 and 4.
            const int nv = std::min(4, (N - n) / 16);
            for (int t = 0; t < count; t += kRows) {
                const int rows = std::min(kRows, count - t);
                productFor(rows, nv)(v + std::size_t(t) * vBlock, vBlock, K, u + n, N,
                                     m + std::size_t(t) * mBlock + std::size_t(n), mBlock);
            }
        }
    }
    const float* slopes = layer.slopes.size() ? layer.slopes.data() : nullptr;
    for (int t = 0; t < count; ++t) {
        const int y0 = 4 * by, x0 = 4 * (bx + t);
        // The transform yields four rows and columns even at the image's edge, but only those
        // inside are stored. With h = 10 the last block row starts at 8 and stores two. Storing
        // more would overwrite the zero border that the next layer reads.
        const int rows = std::min(4, dst.h - y0), cols = std::min(4, dst.w - x0);
        for (int n = 0; n < N; n += 16) {
            __m512 q[4][6];
            for (int j = 0; j < 6; ++j) {
                __m512 m[6], o[4];
                for (int i = 0; i < 6; ++i)
                    m[i] = _mm512_load_ps(M + std::size_t(t) * mBlock + std::size_t(i * 6 + j) * std::size_t(N) +
                                          std::size_t(n));
                outputLine(m, o);
                for (int i = 0; i < 4; ++i) q[i][j] = o[i];
            }
            for (int i = 0; i < rows; ++i) {
                __m512 o[4];
                outputLine(q[i], o);
                float* row = out + dst.at(y0 + i, x0) + std::size_t(n);
                for (int j = 0; j < cols; ++j)
                    _mm512_storeu_ps(row + std::size_t(j) * std::size_t(N),
                                     activate(o[j], layer.bias.data() + n, slopes ? slopes + n : nullptr));
            }
        }
    }
}

PELORIN_AVX512 void firstRows(const Layer& layer, const float* planar, int h, int w, float* out, const Frame& dst,
                              int y0, int y1) {
    const int N = layer.outChannels, C = layer.inChannels;
    const std::size_t plane = std::size_t(h) * std::size_t(w);
    const float* slopes = layer.slopes.size() ? layer.slopes.data() : nullptr;
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < w; ++x) {
            float* px = out + dst.at(y, x);
            for (int n = 0; n < N; n += 64) {
                const int nv = std::min(4, (N - n) / 16);
                // Computes one pixel at a time, with up to 64 output channels in four
                // accumulators. This direct form places no condition on the number of input
                // channels, which the transformed path requires to be a multiple of 16.
                __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
                for (int c = 0; c < C; ++c) {
                    for (int ky = 0; ky < 3; ++ky) {
                        const int sy = y + ky - 1;
                        if (sy < 0 || sy >= h) continue;
                        for (int kx = 0; kx < 3; ++kx) {
                            const int sx = x + kx - 1;
                            if (sx < 0 || sx >= w) continue;
                            const __m512 v = _mm512_set1_ps(
                                planar[std::size_t(c) * plane + std::size_t(sy) * std::size_t(w) + std::size_t(sx)]);
                            // The N weights for one input channel and kernel position are
                            // contiguous, in the order prepare stores them for a first layer. A
                            // change to either index must be made in both places.
                            const float* k = layer.weights.data() +
                                             std::size_t((c * 3 + ky) * 3 + kx) * std::size_t(N) + std::size_t(n);
                            for (int j = 0; j < nv; ++j)
                                acc[j] = _mm512_fmadd_ps(v, _mm512_load_ps(k + 16 * j), acc[j]);
                        }
                    }
                }
                for (int j = 0; j < nv; ++j)
                    _mm512_storeu_ps(px + n + 16 * j, activate(acc[j], layer.bias.data() + n + 16 * j,
                                                               slopes ? slopes + n + 16 * j : nullptr));
            }
        }
    }
}

} // namespace

bool available() {
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}

bool fits(const ModelGraph& graph) {
    for (std::size_t i = 0; i < graph.convs.size(); ++i) {
        const ConvLayer& c = graph.convs[i];
        // The first layer's input count is exempt because firstRows takes its input channels one
        // by one. An output count of 48 passes, 24 does not, and a graph without convolutions is
        // refused below.
        if (c.outChannels < 16 || c.outChannels % 16 != 0 || (i > 0 && c.inChannels % 16 != 0)) return false;
    }
    return !graph.convs.empty();
}

std::string implementationName() { return "winograd4x4:avx512"; }

Floats::Floats(std::size_t count) : size_(count) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 5 floats, or 20 bytes,
    // become 64. The minimum of 64 gives a count of zero a real block too. The contents are not
    // initialised.
    const std::size_t bytes = (count * sizeof(float) + 63) / 64 * 64;
    data_.reset(static_cast<float*>(std::aligned_alloc(64, std::max<std::size_t>(bytes, 64))));
    if (!data_) throw std::bad_alloc();
}

Layer prepare(const ConvLayer& c, bool first) {
    Layer layer;
    layer.inChannels = c.inChannels;
    layer.outChannels = c.outChannels;
    layer.first = first;
    const int K = c.inChannels, N = c.outChannels;
    auto g = [&](int n, int k, int ky, int kx) {
        return double(c.weights[((std::size_t(n) * std::size_t(K) + std::size_t(k)) * 3 + std::size_t(ky)) * 3 +
                                std::size_t(kx)]);
    };
    // A first layer keeps its nine plain weights, while others store 36 transformed ones. Layers
    // prepared one way cannot be run by the function for the other.
    if (first) {
        layer.weights = Floats(std::size_t(K) * 9 * std::size_t(N));
        for (int k = 0; k < K; ++k)
            for (int t = 0; t < 9; ++t)
                for (int n = 0; n < N; ++n)
                    layer.weights.data()[(std::size_t(k) * 9 + std::size_t(t)) * std::size_t(N) + std::size_t(n)] =
                        float(g(n, k, t / 3, t % 3));
    } else {
        layer.weights = Floats(std::size_t(kPoints) * std::size_t(K) * std::size_t(N));
        for (int n = 0; n < N; ++n)
            for (int k = 0; k < K; ++k)
                for (int a = 0; a < 6; ++a)
                    for (int b = 0; b < 6; ++b) {
                        // Summed in double and rounded to float once, since several factors, such
                        // as 1/6, have no exact binary form.
                        double s = 0;
                        for (int ky = 0; ky < 3; ++ky)
                            for (int kx = 0; kx < 3; ++kx) s += kG[a][ky] * g(n, k, ky, kx) * kG[b][kx];
                        layer.weights
                            .data()[(std::size_t(a * 6 + b) * std::size_t(K) + std::size_t(k)) * std::size_t(N) +
                                    std::size_t(n)] = float(s);
                    }
    }
    layer.bias = Floats(std::size_t(N));
    std::copy(c.bias.begin(), c.bias.end(), layer.bias.data());
    if (!c.preluSlopes.empty()) {
        layer.slopes = Floats(std::size_t(N));
        // A shared slope is repeated for each channel so that activate can load 16 slopes in
        // either case.
        for (int n = 0; n < N; ++n)
            layer.slopes.data()[n] = c.preluSlopes.size() == 1 ? c.preluSlopes[0] : c.preluSlopes[std::size_t(n)];
    }
    return layer;
}

// Each slot has room for the transformed inputs and the products of 16 blocks, so maxChannels must
// cover both the input and output counts of the layers run with it. For 64 channels that is
// 2·36·16·64 = 73728 floats. memory_ is sized from the two members before it, so the class must
// declare them first.
Scratch::Scratch(int slots, int maxChannels)
    : slots_(std::max(1, slots)), perSlot_(2 * std::size_t(kPoints) * std::size_t(kBlock) * std::size_t(maxChannels)),
      memory_(perSlot_ * std::size_t(slots_)) {}

void convolveFirst(const Layer& layer, const float* planar, int h, int w, float* out, const ForEach& forEach) {
    const Frame dst{h, w, layer.outChannels};
    // The border is cleared before the parallel part starts; after that, each range writes only
    // its own image rows.
    clearBorder(out, dst);
    forEach(h, [&](int begin, int end) { firstRows(layer, planar, h, w, out, dst, begin, end); });
}

void convolve(const Layer& layer, const float* in, int h, int w, float* out, Scratch& scratch, const ForEach& forEach) {
    const Frame src{h, w, layer.inChannels}, dst{h, w, layer.outChannels};
    clearBorder(out, dst);
    const int blockRows = (h + 3) / 4, blockColumns = (w + 3) / 4;
    // A run is at most 16 blocks of one block row. A width of 100 has 25 block columns, hence two
    // runs of 16 and 9.
    const int runsPerRow = (blockColumns + kBlock - 1) / kBlock;
    const int runs = blockRows * runsPerRow;
    const int slots = scratch.slots();
    // The loop is split over slots, not runs, so each slot index owns its scratch memory whichever
    // thread executes it.
    forEach(slots, [&](int begin, int end) {
        for (int s = begin; s < end; ++s) {
            float* V = scratch.slot(s);
            float* M = V + std::size_t(kPoints) * std::size_t(kBlock) * std::size_t(layer.inChannels);
            // Divides the runs evenly without gaps or overlap: 10 runs over 4 slots give 0–2, 2–5,
            // 5–7 and 7–10, ends excluded. The wider type prevents overflow in the product, and a
            // slot may get no runs when there are few.
            const int first = int((long long)runs * s / slots), last = int((long long)runs * (s + 1) / slots);
            for (int run = first; run < last; ++run) {
                const int by = run / runsPerRow, bx = (run % runsPerRow) * kBlock;
                blockRun(layer, in, src, out, dst, by, bx, std::min(kBlock, blockColumns - bx), V, M);
            }
        }
    });
}

} // namespace pelorin::engine::ai::winograd
