#include "subject/ForegroundMask.h"

#include <algorithm>
#include <cstdlib>

namespace pelorin::subject {

bool ForegroundMask::isWellFormed() const {
    return width >= 1 && height >= 1 && values.size() == std::size_t(width) * std::size_t(height);
}

void ForegroundMask::feather(int radius, const Cancelled& cancelled) {
    if (radius < 1 || !isWellFormed()) {
        return;
    }
    auto stop = [&] { return cancelled && cancelled(); };
    const int w = width, h = height;
    const int r = std::min(radius, std::max(w, h));
    const std::size_t n = values.size();

    // Row sums never exceed width × 255, so 64-bit column sums cannot overflow.
    std::vector<std::int64_t> horizontal(n);
    for (int y = 0; y < h; ++y) {
        if (stop()) {
            return;
        }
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
        if (stop()) {
            return;
        }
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
}

namespace {

// Sliding maximum (or minimum) over [i − r, i + r] of `count` values read through `at`,
// written through `put`; a monotonic queue of indices held in `queue` (capacity count).
template <class At, class Put>
void slide(int count, int r, bool dilate, std::vector<int>& queue, At at, Put put) {
    int head = 0, tail = 0; // queue[head, tail)
    auto beats = [&](int a, int b) { return dilate ? at(a) >= at(b) : at(a) <= at(b); };
    int next = 0; // next index to enter the window
    for (int i = 0; i < count; ++i) {
        const int hi = std::min(i + r, count - 1);
        for (; next <= hi; ++next) {
            while (tail > head && beats(next, queue[tail - 1])) --tail;
            queue[tail++] = next;
        }
        while (queue[head] < i - r) ++head;
        put(i, at(queue[head]));
    }
}

} // namespace

void ForegroundMask::expand(int by, const Cancelled& cancelled) {
    if (by == 0 || !isWellFormed()) {
        return;
    }
    auto stop = [&] { return cancelled && cancelled(); };
    const int w = width, h = height;
    const bool dilate = by > 0;
    const int r = int(std::min<long long>(std::llabs((long long)by), std::max(w, h)));
    const std::size_t n = values.size();
    std::vector<int> queue(std::size_t(std::max(w, h)));

    std::vector<std::uint8_t> first(n);
    bool stopped = false;
    for (int y = 0; y < h && !stopped; ++y) {
        if (stop()) {
            stopped = true;
            break;
        }
        const std::uint8_t* row = &values[std::size_t(y) * w];
        std::uint8_t* out = &first[std::size_t(y) * w];
        slide(w, r, dilate, queue, [&](int x) { return row[x]; }, [&](int x, std::uint8_t v) { out[x] = v; });
    }
    std::vector<std::uint8_t> second(n);
    if (!stopped && !stop()) {
        for (int x = 0; x < w; ++x) {
            if (stop()) {
                stopped = true;
                break;
            }
            slide(
                h, r, dilate, queue, [&](int y) { return first[std::size_t(y) * w + x]; },
                [&](int y, std::uint8_t v) { second[std::size_t(y) * w + x] = v; });
        }
    }
    if (stopped || stop()) {
        return;
    }
    values = std::move(second);
}

} // namespace pelorin::subject
