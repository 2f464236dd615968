/*
 * Computes where tabs sit in the strip and what a pointer position means there, from plain numbers
 * and without drawing. Layout clamps the preferred widths, picks the tabs that stay visible,
 * shrinks those to the room left and places them from left to right. Hit testing and dropping read
 * the finished result, whose slots carry indexes into the full tab list, so hidden tabs do not
 * disturb them.
 */
#include "window/TabStripLayout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pelorin::window::TabStripLayout {

// The minimum wins over a smaller maximum: limits of 80 and 60 give 80.
double preferredWidth(double labelWidth, double minWidth, double maxWidth) {
    return std::min(std::max(labelWidth + closeInset + closeSize + labelGap + trailingInset, minWidth),
                    std::max(minWidth, maxWidth));
}

Split overflowSplit(const std::vector<double>& widths, std::optional<int> activeIndex, double available,
                    double minWidth, double chevron) {
    Split out;
    const int n = static_cast<int>(widths.size());
    if (n == 0) return out;
    const double sum = std::accumulate(widths.begin(), widths.end(), 0.0);
    // Everything stays visible if the tabs fit as they are or would fit once shrunk to the
    // minimum; the shrinking itself is left to fit().
    if (sum <= available || minWidth * n <= available) {
        out.visible.resize(static_cast<std::size_t>(n));
        std::iota(out.visible.begin(), out.visible.end(), 0);
        return out;
    }
    // Clamped as a double first: a non-finite or huge quotient never becomes an integer directly.
    const double raw = std::floor((available - chevron) / minWidth);
    const int k = std::isnan(raw) ? 1 : static_cast<int>(std::clamp(raw, 1.0, static_cast<double>(n)));
    // Six tabs of 120 with 500 available, a minimum of 100 and a chevron of 30 give floor(470 /
    // 100) = 4, so 0 to 3 show. If tab 5 is active it takes the last place: 0, 1, 2, 5, still in
    // ascending order.
    for (int i = 0; i < k; ++i) out.visible.push_back(i);
    if (activeIndex && *activeIndex >= 0 && *activeIndex < n &&
        std::find(out.visible.begin(), out.visible.end(), *activeIndex) == out.visible.end()) {
        out.visible.back() = *activeIndex;
    }
    out.showsChevron = static_cast<int>(out.visible.size()) < n;
    return out;
}

std::vector<double> fit(const std::vector<double>& widths, double available, double minWidth) {
    if (widths.empty()) return widths;
    const double sum = std::accumulate(widths.begin(), widths.end(), 0.0);
    if (!(available < sum)) return widths;
    const auto n = static_cast<double>(widths.size());
    // Not even the minimum fits, so all get equal shares, never below zero.
    if (available <= minWidth * n) return std::vector<double>(widths.size(), std::max(available, 0.0) / n);
    std::vector<bool> clamped(widths.size(), false);
    double scale = 1;
    // Tabs that would fall under the minimum are pinned to it and the rest rescaled, until a pass
    // pins none. Widths 200, 100 and 50 into 260 with a minimum of 60: scale 0.743 pins the third,
    // then 200 / 300 gives 133.3, 66.7 and 60.
    for (;;) {
        double reserved = 0, free = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (clamped[i]) reserved += minWidth;
            else free += widths[i];
        }
        scale = free > 0 ? (available - reserved) / free : 1;
        bool marked = false;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (!clamped[i] && scale * widths[i] < minWidth) {
                clamped[i] = true;
                marked = true;
            }
        }
        if (!marked) break;
    }
    std::vector<double> out(widths.size());
    for (std::size_t i = 0; i < widths.size(); ++i) out[i] = clamped[i] ? minWidth : scale * widths[i];
    return out;
}

Result layout(const std::vector<double>& preferred, std::optional<int> activeIndex, double width, double h,
              double minWidth, double maxWidth, double chevron) {
    Result out;
    out.width = width;
    out.height = h;
    std::vector<double> clampedWidths;
    for (double p : preferred) clampedWidths.push_back(std::min(std::max(p, minWidth), std::max(minWidth, maxWidth)));
    const auto split = overflowSplit(clampedWidths, activeIndex, width, minWidth, chevron);
    // The chevron's room is taken off before fitting, so the last tab ends where it begins.
    const double stripWidth = split.showsChevron ? std::max(width - chevron, 0.0) : width;
    std::vector<double> visibleWidths;
    for (int i : split.visible) visibleWidths.push_back(clampedWidths[static_cast<std::size_t>(i)]);
    const auto fitted = fit(visibleWidths, stripWidth, minWidth);
    double x = 0;
    for (std::size_t k = 0; k < split.visible.size(); ++k) {
        const double w = fitted[k];
        Slot slot;
        slot.index = split.visible[k];
        slot.frame = {x, 0, w, h};
        slot.closeRect = {x + closeInset, (h - closeSize) / 2, closeSize, closeSize};
        const double labelX = slot.closeRect.maxX() + labelGap;
        // On a very narrow tab the label shrinks to nothing instead of getting a negative width.
        slot.labelRect = {labelX, 0, std::max(slot.frame.maxX() - trailingInset - labelX, 0.0), h};
        out.tabSlots.push_back(slot);
        x += w;
    }
    if (split.showsChevron) out.chevron = Rect{width - chevron, 0, chevron, h};
    return out;
}

Hit hitTest(const Result& result, Point p) {
    if (result.chevron && result.chevron->contains(p)) return Hit::chevronHit();
    for (const auto& slot : result.tabSlots) {
        if (!slot.frame.contains(p)) continue;
        // The close target spans the tab's full height and 3 more on each side: a 14 by 14 button
        // in a 30 high tab answers over 20 by 30. The frame test above keeps it from reaching into
        // a neighbour.
        const double grow = std::max((slot.frame.height - slot.closeRect.height) / 2, 0.0);
        const Rect target{slot.closeRect.x - 3, slot.closeRect.y - grow, slot.closeRect.width + 6,
                          slot.closeRect.height + 2 * grow};
        return target.contains(p) ? Hit::close(slot.index) : Hit::tab(slot.index);
    }
    return Hit::gap();
}

std::optional<Drop> drop(const Result& result, int dragged, double x) {
    const Slot* own = nullptr;
    std::vector<const Slot*> others;
    for (const auto& slot : result.tabSlots) {
        if (slot.index == dragged) {
            if (!own) own = &slot;
        } else {
            others.push_back(&slot);
        }
    }
    if (!own) return std::nullopt;
    if (others.empty()) return Drop{dragged, own->frame.minX()};
    // Counts the other tabs whose middle lies left of the pointer. With four tabs of 100, dragging
    // tab 0 to x = 260 passes the middles 150 and 250, so the target is tab 3.
    std::size_t k = 0;
    for (const Slot* s : others)
        if (s->frame.midX() < x) ++k;
    if (k < others.size()) {
        const Slot* t = others[k];
        // The index is the position after the dragged tab has been taken out, hence one less when
        // it came from the left: 3 becomes 2, with the marker at 300.
        return Drop{t->index - (dragged < t->index ? 1 : 0), t->frame.minX()};
    }
    const Slot* l = others.back();
    return Drop{l->index + 1 - (dragged < l->index ? 1 : 0), l->frame.maxX()};
}

std::optional<int> dropIndex(const Result& result, int dragged, double x) {
    auto d = drop(result, dragged, x);
    if (!d) return std::nullopt;
    return d->to;
}

} // namespace pelorin::window::TabStripLayout
