// Points, sizes and rectangles of the compare view in view points (origin top-left, y down), and
// the checked conversions from floating point to whole numbers that every rule here uses.
//
// Plain values; safe from any thread.
#pragma once
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace pelorin::preview {

struct PointF {
    double x = 0;
    double y = 0;
    bool operator==(const PointF&) const = default;
};

struct SizeF {
    double width = 0;
    double height = 0;
    bool operator==(const SizeF&) const = default;
};

struct RectF {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static RectF fromEdges(double left, double top, double right, double bottom) {
        return {left, top, right - left, bottom - top};
    }
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    PointF origin() const { return {x, y}; }
    SizeF size() const { return {width, height}; }
    // No area (or not a number).
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    bool contains(PointF p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // The rectangle grown by dx and dy on each side (negative values shrink it).
    RectF outset(double dx, double dy) const { return {x - dx, y - dy, width + 2 * dx, height + 2 * dy}; }
    RectF inset(double dx, double dy) const { return outset(-dx, -dy); }
    // The common part; the null rectangle (nothing) when the two do not overlap.
    std::optional<RectF> intersection(const RectF& o) const {
        const double l = std::max(minX(), o.minX()), t = std::max(minY(), o.minY());
        const double r = std::min(maxX(), o.maxX()), b = std::min(maxY(), o.maxY());
        if (!(r > l) || !(b > t)) return std::nullopt;
        return fromEdges(l, t, r, b);
    }
    // The intersection, or an empty rectangle when there is none.
    RectF intersected(const RectF& o) const { return intersection(o).value_or(RectF{}); }
    // The smallest rectangle on whole points that holds this one.
    RectF integral() const {
        return fromEdges(std::floor(minX()), std::floor(minY()), std::ceil(maxX()), std::ceil(maxY()));
    }
    bool operator==(const RectF&) const = default;
};

// The whole number v truncates to, when it is one an int can hold; nothing for NaN, infinities
// and values out of range.
inline std::optional<int> checkedTrunc(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double t = std::trunc(v);
    if (t < double(std::numeric_limits<int>::min()) || t > double(std::numeric_limits<int>::max())) return std::nullopt;
    return int(t);
}

inline std::optional<int> checkedFloor(double v) { return checkedTrunc(std::floor(v)); }
inline std::optional<int> checkedCeil(double v) { return checkedTrunc(std::ceil(v)); }
// Nearest whole number, halves away from zero.
inline std::optional<int> checkedRound(double v) { return checkedTrunc(std::round(v)); }

// v clamped into the range of int first (NaN gives `fallback`): for counts and sizes whose
// rule already bounds them and where an out-of-range value can only mean "as far as possible".
inline int clampedInt(double v, int fallback = 0) {
    if (std::isnan(v)) return fallback;
    if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return int(v);
}

} // namespace pelorin::preview
