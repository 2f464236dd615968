// Points and rectangles of the subject tools.
#pragma once
#include <algorithm>
#include <cmath>
#include <limits>

namespace pelorin::subject {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// The subject tools' one rectangle, with its origin at the minimum corner. The null rectangle
// (what an intersection of rectangles that do not meet gives) has infinite origin, so it never
// compares equal to a real one. Empty means null or without area; two rectangles that only touch
// meet in an empty rectangle that is not null.
struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    bool operator==(const Rect&) const = default;

    static Rect null() {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return {inf, inf, 0, 0};
    }
    bool isNull() const { return std::isinf(x) || std::isinf(y); }
    // Null, or a width or height that is not above 0 (a NaN included).
    bool isEmpty() const { return isNull() || !(w > 0) || !(h > 0); }
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + w; }
    double maxY() const { return y + h; }

    // The overlap of two rectangles; the null rectangle when they do not meet.
    Rect intersection(const Rect& o) const {
        if (isNull() || o.isNull()) {
            return null();
        }
        double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
        double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        if (x1 < x0 || y1 < y0) {
            return null();
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }
};

} // namespace pelorin::subject
