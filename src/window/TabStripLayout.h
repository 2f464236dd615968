// The tab strip's geometry from the preferred widths of its tabs: which tabs show, their widths,
// close boxes and labels, the overflow chevron, hit testing and where a dragged tab lands.
// Strip coordinates in points, origin top-left, y down; rectangles contain points half-open.
// Pure functions; indices are into the full tab list.
#pragma once
#include "preview/Geometry.h"

#include <optional>
#include <variant>
#include <vector>

namespace pelorin::window::TabStripLayout {

inline constexpr double height = 26;
inline constexpr double minTabWidth = 96;
inline constexpr double maxTabWidth = 200;
inline constexpr double chevronWidth = 28;
inline constexpr double closeInset = 8;
inline constexpr double closeSize = 14;
inline constexpr double labelGap = 6;
inline constexpr double trailingInset = 10;

// The view layers' one point and rectangle.
using Point = preview::PointF;
using Rect = preview::RectF;

struct Split {
    std::vector<int> visible;
    bool showsChevron = false;
    bool operator==(const Split&) const = default;
};

struct Slot {
    int index = 0;
    Rect frame;
    Rect closeRect;
    Rect labelRect;
    bool operator==(const Slot&) const = default;
};

struct Result {
    std::vector<Slot> tabSlots; // "slots" is a Qt keyword
    std::optional<Rect> chevron;
    double width = 0;
    double height = TabStripLayout::height;
    bool operator==(const Result&) const = default;
};

struct Hit {
    enum class Kind { close, tab, chevron, gap };
    Kind kind = Kind::gap;
    int index = -1; // close and tab only
    static Hit close(int i) { return {Kind::close, i}; }
    static Hit tab(int i) { return {Kind::tab, i}; }
    static Hit chevronHit() { return {Kind::chevron, -1}; }
    static Hit gap() { return {}; }
    bool operator==(const Hit&) const = default;
};

struct Drop {
    int to = 0;
    double indicatorX = 0;
    bool operator==(const Drop&) const = default;
};

double preferredWidth(double labelWidth, double minWidth = minTabWidth, double maxWidth = maxTabWidth);
Split overflowSplit(const std::vector<double>& widths, std::optional<int> activeIndex, double available,
                    double minWidth = minTabWidth, double chevronWidth = TabStripLayout::chevronWidth);
std::vector<double> fit(const std::vector<double>& widths, double available, double minWidth = minTabWidth);
Result layout(const std::vector<double>& preferred, std::optional<int> activeIndex, double width,
              double height = TabStripLayout::height, double minWidth = minTabWidth, double maxWidth = maxTabWidth,
              double chevronWidth = TabStripLayout::chevronWidth);
Hit hitTest(const Result& result, Point p);
std::optional<Drop> drop(const Result& result, int dragged, double x);
std::optional<int> dropIndex(const Result& result, int dragged, double x);

} // namespace pelorin::window::TabStripLayout
