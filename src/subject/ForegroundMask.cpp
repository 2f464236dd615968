#include "subject/ForegroundMask.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pelorin::subject {

bool ForegroundMask::isWellFormed() const {
    return width >= 1 && height >= 1 && values.size() == std::size_t(width) * std::size_t(height);
}

namespace {

// Rows are processed with GCC vector code: 32 lanes of bytes for the extremes, 8 lanes of 32-bit
// sums for the mean; compiled for baseline x86-64 and AVX2 and chosen at run time.
typedef std::uint8_t v32u8 __attribute__((vector_size(32)));
typedef std::int32_t v8i32 __attribute__((vector_size(32)));
typedef float v8f __attribute__((vector_size(32)));
typedef std::uint8_t v8u8 __attribute__((vector_size(8)));

// Buffers of this thread, kept between calls: an inspection rebuilds again and again, and fresh
// buffers of a mask's size cost page faults and clearing every time. The result buffer is
// swapped with the mask's values, so the old values become the next result.
enum Buffer { resultBuffer, rowsBuffer, stripBuffer, ringBuffer, columnBuffer, bufferCount };
template <class T = std::uint8_t> std::vector<T>& buffer(Buffer which, std::size_t size) {
    thread_local std::vector<T> buffers[bufferCount];
    std::vector<T>& b = buffers[which];
    b.resize(size);
    return b;
}

// out[i] = max (or min) of a[i] and b[i]; out may be a, and b may lie ahead of a in the same
// buffer (each chunk is read before it is written).
template <bool Dilate>
__attribute__((target_clones("avx2", "default"))) void extremes(const std::uint8_t* a, const std::uint8_t* b,
                                                                std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        v32u8 x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        const v32u8 z = Dilate ? (x > y ? x : y) : (x < y ? x : y);
        std::memcpy(out + i, &z, sizeof z);
    }
    for (; i < n; ++i) out[i] = Dilate ? std::max(a[i], b[i]) : std::min(a[i], b[i]);
}

// out[i] = a[i] + b[i] over sums of T (16 or 32 bits); out may be a, and b may lie ahead of a.
template <class T>
__attribute__((target_clones("avx2", "default"))) void add(const T* a, const T* b, T* out, std::size_t n) {
    typedef T vT __attribute__((vector_size(32)));
    constexpr std::size_t lanes = 32 / sizeof(T);
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        vT x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        x += y;
        std::memcpy(out + i, &x, sizeof x);
    }
    for (; i < n; ++i) out[i] = T(a[i] + b[i]);
}

// column[i] += row[i] (or −=), the row's sums widened to 32 bits.
template <class T, bool Add>
__attribute__((target_clones("avx2", "default"))) void accumulate(std::int32_t* column, const T* row, std::size_t n) {
    typedef T v8T __attribute__((vector_size(8 * sizeof(T))));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        v8i32 c;
        v8T r;
        std::memcpy(&c, column + i, sizeof c);
        std::memcpy(&r, row + i, sizeof r);
        const v8i32 wide = __builtin_convertvector(r, v8i32);
        c = Add ? c + wide : c - wide;
        std::memcpy(column + i, &c, sizeof c);
    }
    for (; i < n; ++i) column[i] = Add ? column[i] + std::int32_t(row[i]) : column[i] - std::int32_t(row[i]);
}

// Bytes widened to T.
template <class T>
__attribute__((target_clones("avx2", "default"))) void widen(const std::uint8_t* in, T* out, std::size_t n) {
    typedef std::uint8_t v16u8 __attribute__((vector_size(16)));
    typedef T v16T __attribute__((vector_size(16 * sizeof(T))));
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        v16u8 b;
        std::memcpy(&b, in + i, sizeof b);
        const v16T v = __builtin_convertvector(b, v16T);
        std::memcpy(out + i, &v, sizeof v);
    }
    for (; i < n; ++i) out[i] = T(in[i]);
}

// The truncated quotients sum ÷ (rows × columns[i]) as bytes. The float estimate is off by at
// most one, which the integer check mends, so the result is the exact integer division.
__attribute__((target_clones("avx2", "default"))) void quotients(const std::int32_t* sum, std::int32_t rows,
                                                                 float rowScale, const std::int32_t* columns,
                                                                 const float* columnScale, std::uint8_t* out,
                                                                 std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        v8i32 s, d;
        v8f scale;
        std::memcpy(&s, sum + i, sizeof s);
        std::memcpy(&d, columns + i, sizeof d);
        std::memcpy(&scale, columnScale + i, sizeof scale);
        d *= rows;
        v8i32 q = __builtin_convertvector(__builtin_convertvector(s, v8f) * (scale * rowScale), v8i32);
        q -= ((q + 1) * d <= s); // a true comparison is −1
        q += (q * d > s);
        // The low byte of each lane (the quotient is at most 255).
        const v32u8 lanes = reinterpret_cast<const v32u8&>(q);
        const v8u8 bytes = __builtin_shufflevector(lanes, lanes, 0, 4, 8, 12, 16, 20, 24, 28);
        std::memcpy(out + i, &bytes, sizeof bytes);
    }
    for (; i < n; ++i) out[i] = std::uint8_t(sum[i] / (rows * columns[i]));
}

typedef std::uint16_t v16u16 __attribute__((vector_size(32)));
typedef std::int16_t v16i16 __attribute__((vector_size(32)));
typedef std::int16_t v8i16 __attribute__((vector_size(16)));
typedef std::uint8_t v16u8 __attribute__((vector_size(16)));

// Running sums of a row of bytes, modulo 2^16: out[i] = Σ in[0 … i]. Returns the last one.
// Differences of two of them give any window's sum exactly while it stays below 2^16.
__attribute__((target_clones("avx2", "default"))) std::uint16_t prefixSums(const std::uint8_t* in, std::uint16_t* out,
                                                                           std::size_t n) {
    const v16u16 zero = {};
    v16u16 carry = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        v16u8 b;
        std::memcpy(&b, in + i, sizeof b);
        v16u16 v = __builtin_convertvector(b, v16u16);
        // Within each half of eight, then the lower half's total carried into the upper one.
        v += __builtin_shufflevector(v, zero, 16, 0, 1, 2, 3, 4, 5, 6, 16, 8, 9, 10, 11, 12, 13, 14);
        v += __builtin_shufflevector(v, zero, 16, 16, 0, 1, 2, 3, 4, 5, 16, 16, 8, 9, 10, 11, 12, 13);
        v += __builtin_shufflevector(v, zero, 16, 16, 16, 16, 0, 1, 2, 3, 16, 16, 16, 16, 8, 9, 10, 11);
        v += __builtin_shufflevector(v, zero, 16, 16, 16, 16, 16, 16, 16, 16, 7, 7, 7, 7, 7, 7, 7, 7);
        // The carry chain is one addition long: the vector's own total is taken before it.
        const v16u16 total = __builtin_shufflevector(v, v, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                                     15);
        v += carry;
        carry += total;
        std::memcpy(out + i, &v, sizeof v);
    }
    std::uint16_t sum = carry[0];
    for (; i < n; ++i) out[i] = sum = std::uint16_t(sum + in[i]);
    return sum;
}

// One row of the box mean. The window sums of the row entering (`next`) and of the row leaving
// (`last`) come from their running sums, `span` apart; the column sums take their difference,
// and with Out each column's mean is written: the truncated quotient column ÷ area, where
// inverse[i] is 1 ÷ area in float. With areas up to maxFloatArea that is exact: (sum + ½) ÷ area
// lies at least ½ ÷ area from any whole number, more than the two float roundings can move it
// (256 × 2^-23 < ½ ÷ 16000).
constexpr long long maxFloatArea = 16000;
template <bool Out>
__attribute__((target_clones("avx2", "default"))) void boxRow(const std::uint16_t* next, const std::uint16_t* last,
                                                              std::size_t span, std::int32_t* column,
                                                              const float* inverse, std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        v16u16 a, b, c, d;
        std::memcpy(&a, next + i + span, sizeof a);
        std::memcpy(&b, next + i, sizeof b);
        std::memcpy(&c, last + i + span, sizeof c);
        std::memcpy(&d, last + i, sizeof d);
        const v16i16 change = v16i16((a - b) - (c - d));
        const v8i16 lowHalf = __builtin_shufflevector(change, change, 0, 1, 2, 3, 4, 5, 6, 7);
        const v8i16 highHalf = __builtin_shufflevector(change, change, 8, 9, 10, 11, 12, 13, 14, 15);
        v8i32 low, high;
        std::memcpy(&low, column + i, sizeof low);
        std::memcpy(&high, column + i + 8, sizeof high);
        low += __builtin_convertvector(lowHalf, v8i32);
        high += __builtin_convertvector(highHalf, v8i32);
        std::memcpy(column + i, &low, sizeof low);
        std::memcpy(column + i + 8, &high, sizeof high);
        if constexpr (Out) {
            v8f inverseLow, inverseHigh;
            std::memcpy(&inverseLow, inverse + i, sizeof inverseLow);
            std::memcpy(&inverseHigh, inverse + i + 8, sizeof inverseHigh);
            const v8i32 qLow = __builtin_convertvector((__builtin_convertvector(low, v8f) + 0.5f) * inverseLow, v8i32);
            const v8i32 qHigh = __builtin_convertvector((__builtin_convertvector(high, v8f) + 0.5f) * inverseHigh,
                                                        v8i32);
            // The low byte of each lane (the quotients are below 256).
            const v32u8 low8 = reinterpret_cast<const v32u8&>(qLow), high8 = reinterpret_cast<const v32u8&>(qHigh);
            const v16u8 bytes = __builtin_shufflevector(low8, high8, 0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48,
                                                        52, 56, 60);
            std::memcpy(out + i, &bytes, sizeof bytes);
        }
    }
    for (; i < n; ++i) {
        const std::uint16_t change = std::uint16_t(std::uint16_t(next[i + span] - next[i]) -
                                                   std::uint16_t(last[i + span] - last[i]));
        column[i] += std::int16_t(change);
        if constexpr (Out) out[i] = std::uint8_t(std::int32_t((float(column[i]) + 0.5f) * inverse[i]));
    }
}

// Sliding extreme over windows of `span` values: on entry buf[0, n) holds the values, on return
// buf[i] for i ≤ n − span is the extreme of buf[i, i + span) (by doubling, then two overlapping
// windows).
template <bool Dilate>
void slidingExtreme(std::uint8_t* buf, std::size_t n, std::size_t span, std::uint8_t* out, std::size_t count) {
    std::size_t m = 1;
    for (; 2 * m <= span; m *= 2) extremes<Dilate>(buf, buf + m, buf, n - m);
    extremes<Dilate>(buf, buf + (span - m), out, count);
}

// Windows up to this many values are reduced straight from the loads; longer ones by doubling.
constexpr std::size_t directSpan = 17;

// out[i] = extreme of in[i, i + span), for i < n.
template <bool Dilate>
__attribute__((target_clones("avx2", "default"))) void windowExtremes(const std::uint8_t* in, std::size_t span,
                                                                      std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        v32u8 x;
        std::memcpy(&x, in + i, sizeof x);
        for (std::size_t k = 1; k < span; ++k) {
            v32u8 y;
            std::memcpy(&y, in + i + k, sizeof y);
            x = Dilate ? (x > y ? x : y) : (x < y ? x : y);
        }
        std::memcpy(out + i, &x, sizeof x);
    }
    for (; i < n; ++i) {
        std::uint8_t x = in[i];
        for (std::size_t k = 1; k < span; ++k) x = Dilate ? std::max(x, in[i + k]) : std::min(x, in[i + k]);
        out[i] = x;
    }
}

// out[i] = extreme of rows[k][i] over the `count` rows, for i < n.
template <bool Dilate>
__attribute__((target_clones("avx2", "default"))) void rowExtremes(const std::uint8_t* const* rows, std::size_t count,
                                                                   std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        v32u8 x;
        std::memcpy(&x, rows[0] + i, sizeof x);
        for (std::size_t k = 1; k < count; ++k) {
            v32u8 y;
            std::memcpy(&y, rows[k] + i, sizeof y);
            x = Dilate ? (x > y ? x : y) : (x < y ? x : y);
        }
        std::memcpy(out + i, &x, sizeof x);
    }
    for (; i < n; ++i) {
        std::uint8_t x = rows[0][i];
        for (std::size_t k = 1; k < count; ++k) x = Dilate ? std::max(x, rows[k][i]) : std::min(x, rows[k][i]);
        out[i] = x;
    }
}

// Rows of at most directSpan: one pass down the image. The rows of the window, each already
// reduced along x, wait in a ring; every output row is the extreme of the ring's rows in its
// window, so the whole pass works in the cache and reads and writes each pixel once.
template <bool Dilate>
bool expandByRows(const std::uint8_t* src, std::uint8_t* dst, int w, int h, int rx, int ry,
                  const ForegroundMask::Cancelled& stop) {
    const std::size_t spanX = std::size_t(2 * rx + 1), spanY = std::size_t(2 * ry + 1);
    std::vector<std::uint8_t>& padded = buffer(rowsBuffer, std::size_t(w) + 2 * std::size_t(rx));
    std::vector<std::uint8_t>& ring = buffer(ringBuffer, spanY * std::size_t(w));
    auto slot = [&](int y) { return &ring[std::size_t(y) % spanY * std::size_t(w)]; };
    // Outputs [a, b) of a row from the row padded by its edge values (a clipped window's
    // extreme is the same).
    auto fromPadded = [&](const std::uint8_t* row, int a, int b, std::uint8_t* out) {
        const int n = b - a + 2 * rx;
        for (int j = 0; j < n; ++j) padded[std::size_t(j)] = row[std::clamp(a + j - rx, 0, w - 1)];
        if (spanX <= directSpan) {
            windowExtremes<Dilate>(padded.data(), spanX, out + a, std::size_t(b - a));
        } else {
            slidingExtreme<Dilate>(padded.data(), std::size_t(n), spanX, out + a, std::size_t(b - a));
        }
    };
    auto enter = [&](int y) {
        const std::uint8_t* row = src + std::size_t(y) * w;
        std::uint8_t* out = slot(y);
        if (spanX <= directSpan && w > 2 * rx) {
            // Inner windows straight from the row; only the edges need padding.
            windowExtremes<Dilate>(row, spanX, out + rx, std::size_t(w - 2 * rx));
            fromPadded(row, 0, rx, out);
            fromPadded(row, w - rx, w, out);
        } else {
            fromPadded(row, 0, w, out);
        }
    };
    for (int y = 0; y < ry; ++y) {
        if (stop()) return false;
        enter(y);
    }
    const std::uint8_t* window[directSpan];
    for (int y = 0; y < h; ++y) {
        // Polled once per row along x and once per row written, as two passes would.
        if (y + ry < h) {
            if (stop()) return false;
            enter(y + ry);
        }
        if (stop()) return false;
        std::size_t count = 0;
        for (int k = std::max(y - ry, 0); k <= std::min(y + ry, h - 1); ++k) window[count++] = slot(k);
        rowExtremes<Dilate>(window, count, dst + std::size_t(y) * w, std::size_t(w));
    }
    return !stop();
}

// Taller windows: all rows along x first, then the columns in bands by doubling.
template <bool Dilate>
bool expandByBands(const std::uint8_t* src, std::uint8_t* dst, int w, int h, int rx, int ry,
                   const ForegroundMask::Cancelled& stop) {
    const std::size_t spanX = std::size_t(2 * rx + 1), spanY = std::size_t(2 * ry + 1);
    const std::size_t n = std::size_t(w) * std::size_t(h);

    // Rows: each padded by its edge values (a clipped window's extreme is the same).
    std::vector<std::uint8_t>& rows = buffer(rowsBuffer, n);
    std::vector<std::uint8_t> padded(std::size_t(w) + 2 * std::size_t(rx));
    for (int y = 0; y < h; ++y) {
        if (stop()) return false;
        const std::uint8_t* row = src + std::size_t(y) * w;
        std::memset(padded.data(), row[0], std::size_t(rx));
        std::memcpy(padded.data() + rx, row, std::size_t(w));
        std::memset(padded.data() + rx + w, row[w - 1], std::size_t(rx));
        slidingExtreme<Dilate>(padded.data(), padded.size(), spanX, &rows[std::size_t(y) * w], std::size_t(w));
    }

    // Columns, a band of them at a time so the band's rows stay in the cache; the rows above
    // and below the image repeat its edge rows.
    const std::size_t band = std::min<std::size_t>(std::size_t(w), 512);
    const std::size_t count = std::size_t(h) + 2 * std::size_t(ry);
    std::vector<std::uint8_t>& strip = buffer(stripBuffer, count * band);
    auto source = [&](std::size_t i, std::size_t x0) {
        return &rows[std::size_t(std::clamp<long long>((long long)i - ry, 0, h - 1)) * w + x0];
    };
    for (std::size_t x0 = 0; x0 < std::size_t(w); x0 += band) {
        const std::size_t bw = std::min(band, std::size_t(w) - x0);
        std::size_t m = 1;
        if (spanY >= 2) {
            // The first doubling reads the rows themselves.
            for (std::size_t i = 0; i + 1 < count; ++i)
                extremes<Dilate>(source(i, x0), source(i + 1, x0), &strip[i * band], bw);
            m = 2;
        } else {
            for (std::size_t i = 0; i < count; ++i) std::memcpy(&strip[i * band], source(i, x0), bw);
        }
        for (; 2 * m <= spanY; m *= 2) {
            for (std::size_t i = 0; i + m < count; ++i)
                extremes<Dilate>(&strip[i * band], &strip[(i + m) * band], &strip[i * band], bw);
        }
        for (int y = 0; y < h; ++y) {
            if (stop()) return false;
            extremes<Dilate>(&strip[std::size_t(y) * band], &strip[(std::size_t(y) + spanY - m) * band],
                             dst + std::size_t(y) * w + x0, bw);
        }
    }
    return !stop();
}

// dst (of the mask's size, not src) takes the extreme over the clipped square of radius r;
// false when cancelled, dst then holds nothing of use.
bool expandInto(const std::uint8_t* src, std::uint8_t* dst, int w, int h, int by,
                const ForegroundMask::Cancelled& stop) {
    const int r = int(std::min<long long>(std::llabs((long long)by), std::max(w, h)));
    // A clipped window of radius r and one of the image's side minus one see the same values.
    const int rx = std::min(r, w - 1), ry = std::min(r, h - 1);
    const bool small = 2 * std::size_t(ry) + 1 <= directSpan;
    if (by > 0) {
        return small ? expandByRows<true>(src, dst, w, h, rx, ry, stop)
                     : expandByBands<true>(src, dst, w, h, rx, ry, stop);
    }
    return small ? expandByRows<false>(src, dst, w, h, rx, ry, stop)
                 : expandByBands<false>(src, dst, w, h, rx, ry, stop);
}

// The box mean with 64-bit sums, for windows too large for 32-bit sums.
bool featherWide(std::vector<std::uint8_t>& values, int w, int h, int r, const ForegroundMask::Cancelled& stop) {
    const std::size_t n = values.size();
    std::vector<std::int64_t> horizontal(n);
    for (int y = 0; y < h; ++y) {
        if (stop()) return false;
        const std::uint8_t* row = &values[std::size_t(y) * w];
        std::int64_t* out = &horizontal[std::size_t(y) * w];
        std::int64_t sum = 0;
        for (int x = 0; x <= std::min(r, w - 1); ++x) sum += row[x];
        for (int x = 0; x < w; ++x) {
            out[x] = sum;
            if (x >= r) sum -= row[x - r];
            if (x + r + 1 < w) sum += row[x + r + 1];
        }
    }
    std::vector<std::uint8_t> result(n);
    std::vector<std::int64_t> columns(std::size_t(w), 0);
    for (int y = 0; y <= std::min(r, h - 1); ++y) {
        for (int x = 0; x < w; ++x) columns[std::size_t(x)] += horizontal[std::size_t(y) * w + x];
    }
    for (int y = 0; y < h; ++y) {
        if (stop()) return false;
        const std::int64_t rows = std::min(y + r, h - 1) - std::max(y - r, 0) + 1;
        for (int x = 0; x < w; ++x) {
            const std::int64_t cols = std::min(x + r, w - 1) - std::max(x - r, 0) + 1;
            result[std::size_t(y) * w + x] = std::uint8_t(columns[std::size_t(x)] / (rows * cols));
        }
        if (y - r >= 0) {
            for (int x = 0; x < w; ++x) columns[std::size_t(x)] -= horizontal[std::size_t(y - r) * w + x];
        }
        if (y + r + 1 < h) {
            for (int x = 0; x < w; ++x) columns[std::size_t(x)] += horizontal[std::size_t(y + r + 1) * w + x];
        }
    }
    values = std::move(result);
    return true;
}

// Window sums of one row: out[x] = Σ row[x − r … x + r] within the row, in T (wide enough for
// 255 × (2r + 1)). `t` is scratch of length w + 2r; the window is summed from power-of-two blocks
// made by doubling.
template <class T> void rowSums(const std::uint8_t* row, int w, int r, T* t, T* out) {
    const std::size_t n = std::size_t(w) + 2 * std::size_t(r), span = 2 * std::size_t(r) + 1;
    std::fill(t, t + r, T(0));
    widen(row, t + r, std::size_t(w));
    std::fill(t + r + w, t + n, T(0));
    std::fill(out, out + w, T(0));
    std::size_t offset = 0;
    for (std::size_t s = 1; s <= span; s *= 2) {
        if (span & s) {
            add(out, t + offset, out, std::size_t(w));
            offset += s;
        }
        if (2 * s <= span) add(t, t + s, t, n - s);
    }
}

// `rx` and `ry` are the radius held within the width and height less one (a larger one sees
// the same pixels).
template <class T>
bool featherNarrow(std::vector<std::uint8_t>& values, int w, int h, int rx, int ry,
                   const ForegroundMask::Cancelled& stop) {
    // Row window sums are kept for the 2ry + 2 rows in play; the column sum runs down the image.
    const int ring = 2 * ry + 2;
    std::vector<T> sumsOfRows(std::size_t(ring) * w);
    std::vector<T> scratch(std::size_t(w) + 2 * std::size_t(rx));
    std::vector<std::int32_t> column(static_cast<std::size_t>(w), 0);
    std::vector<std::int32_t> columnCount(static_cast<std::size_t>(w));
    std::vector<float> columnScale(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        columnCount[std::size_t(x)] = std::min(x + rx, w - 1) - std::max(x - rx, 0) + 1;
        columnScale[std::size_t(x)] = 1.0f / float(columnCount[std::size_t(x)]);
    }
    auto slot = [&](int y) { return &sumsOfRows[std::size_t(y % ring) * w]; };
    auto enter = [&](int y) {
        rowSums(&values[std::size_t(y) * w], w, rx, scratch.data(), slot(y));
        accumulate<T, true>(column.data(), slot(y), std::size_t(w));
    };
    std::vector<std::uint8_t>& result = buffer(resultBuffer, values.size());
    for (int y = 0; y <= ry; ++y) {
        if (stop()) return false;
        enter(y);
    }
    for (int y = 0; y < h; ++y) {
        if (stop()) return false;
        if (y > 0) {
            if (y + ry < h) enter(y + ry);
            if (y - ry - 1 >= 0) accumulate<T, false>(column.data(), slot(y - ry - 1), std::size_t(w));
        }
        const std::int32_t rows = std::min(y + ry, h - 1) - std::max(y - ry, 0) + 1;
        quotients(column.data(), rows, 1.0f / float(rows), columnCount.data(), columnScale.data(),
                  &result[std::size_t(y) * w], std::size_t(w));
    }
    if (stop()) return false;
    values.swap(result);
    return true;
}

// Windows of at most 127 columns and maxFloatArea pixels: one pass down the image. Each row's
// running sums (16 bits, zero-padded by rx on both sides) wait in a ring of the 2ry + 2 rows in
// play; the column sums move by the window sums of the row entering and the row leaving.
bool featherByRows(const std::uint8_t* src, std::uint8_t* dst, int w, int h, int rx, int ry,
                   const ForegroundMask::Cancelled& stop) {
    const std::size_t span = 2 * std::size_t(rx) + 1, length = std::size_t(w) + span;
    const int ring = 2 * ry + 2;
    // The ring, then one row of zeros that stands for the rows beyond the edges.
    std::vector<std::uint16_t>& sums = buffer<std::uint16_t>(ringBuffer, (std::size_t(ring) + 1) * length);
    std::uint16_t* const none = &sums[std::size_t(ring) * length];
    std::fill(none, none + length, std::uint16_t(0));
    auto slot = [&](int y) { return &sums[std::size_t(y % ring) * length]; };
    auto enter = [&](int y) {
        std::uint16_t* s = slot(y);
        std::fill(s, s + rx + 1, std::uint16_t(0));
        const std::uint16_t total = prefixSums(src + std::size_t(y) * w, s + rx + 1, std::size_t(w));
        std::fill(s + rx + 1 + w, s + length, total);
        return s;
    };
    std::vector<std::int32_t>& column = buffer<std::int32_t>(columnBuffer, std::size_t(w));
    std::fill(column.begin(), column.end(), 0);
    std::vector<float>& inverse = buffer<float>(columnBuffer, std::size_t(w));
    for (int y = 0; y < ry; ++y) {
        if (stop()) return false;
        boxRow<false>(enter(y), none, span, column.data(), nullptr, nullptr, std::size_t(w));
    }
    int inverseRows = 0;
    for (int y = 0; y < h; ++y) {
        // Polled once per row summed and once per row written, as two passes would.
        const std::uint16_t* next = none;
        if (y + ry < h) {
            if (stop()) return false;
            next = enter(y + ry);
        }
        if (stop()) return false;
        const std::uint16_t* last = y - ry - 1 >= 0 ? slot(y - ry - 1) : none;
        const int rows = std::min(y + ry, h - 1) - std::max(y - ry, 0) + 1;
        if (rows != inverseRows) {
            for (int x = 0; x < w; ++x) {
                const int columns = std::min(x + rx, w - 1) - std::max(x - rx, 0) + 1;
                inverse[std::size_t(x)] = 1.0f / float(rows * columns);
            }
            inverseRows = rows;
        }
        boxRow<true>(next, last, span, column.data(), inverse.data(), dst + std::size_t(y) * w, std::size_t(w));
    }
    return !stop();
}

} // namespace

void ForegroundMask::feather(int radius, const Cancelled& cancelled) {
    if (radius < 1 || !isWellFormed()) {
        return;
    }
    auto stop = [&] { return cancelled && cancelled(); };
    const int w = width, h = height;
    const int r = std::min(radius, std::max(w, h));
    const int rx = std::min(r, w - 1), ry = std::min(r, h - 1);
    // Small windows (every radius the inspection offers) in one pass with float quotients. Else
    // row sums fit 16 bits up to 257 values; the 32-bit column sums and the quotient's check
    // hold while 256 × the window's area stays below 2^31; beyond that the sums are 64-bit.
    const long long area = (2LL * rx + 1) * (2LL * ry + 1);
    if (rx <= 63 && area <= maxFloatArea) {
        std::vector<std::uint8_t>& result = buffer(resultBuffer, values.size());
        if (featherByRows(values.data(), result.data(), w, h, rx, ry, stop)) values.swap(result);
    } else if (area >= (1LL << 23)) {
        featherWide(values, w, h, r, stop);
    } else if (2 * rx + 1 <= 257) {
        featherNarrow<std::uint16_t>(values, w, h, rx, ry, stop);
    } else {
        featherNarrow<std::int32_t>(values, w, h, rx, ry, stop);
    }
}

void ForegroundMask::expand(int by, const Cancelled& cancelled) {
    if (by == 0 || !isWellFormed()) {
        return;
    }
    auto stop = [&] { return cancelled && cancelled(); };
    std::vector<std::uint8_t>& result = buffer(resultBuffer, values.size());
    if (expandInto(values.data(), result.data(), width, height, by, stop)) values.swap(result);
}

ForegroundMask ForegroundMask::expanded(int by, const Cancelled& cancelled) const {
    if (by == 0 || !isWellFormed()) {
        return *this;
    }
    auto stop = [&] { return cancelled && cancelled(); };
    ForegroundMask out{width, height, generationMs, std::vector<std::uint8_t>(values.size())};
    if (!expandInto(values.data(), out.values.data(), width, height, by, stop)) return *this;
    return out;
}

} // namespace pelorin::subject
