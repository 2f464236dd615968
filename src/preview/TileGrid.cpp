/*
 * Works out which tiles of an enlarged picture the visible area needs and names each with a text
 * key. viewportTiles clips the image to the visible area, has tileSlots cut that region into grid
 * slots, and pairs each slot with the methods from methodsPerSlot that tileWanted lets through.
 * slotKey shortens a tile's key so that tiles differing only in profile or strength share one.
 */
#include "preview/TileGrid.h"

#include <algorithm>
#include <cmath>

namespace pelorin::preview::TileGrid {

using engine::ResampleMethod;

std::vector<TileSlot> tileSlots(const RectF& region, const RectF& frame, int W, int H, double zoom, int step) {
    std::vector<TileSlot> out;
    // Written as a negation so that a NaN zoom is turned away too.
    if (!(zoom > 0) || step < 1 || W < 1 || H < 1 || region.isEmpty()) return out;
    const auto tx = checkedTrunc((region.minX() - frame.minX()) / zoom);
    const auto ty = checkedTrunc((region.minY() - frame.minY()) / zoom);
    const auto cx = checkedCeil((region.maxX() - frame.minX()) / zoom);
    const auto cy = checkedCeil((region.maxY() - frame.minY()) / zoom);
    if (!tx || !ty || !cx || !cy) return out;
    // Rounding down to a multiple of step keeps slots on one fixed grid while the region moves: a
    // start at pixel 700 with step 512 gives 512, so the same slots and keys come back after a
    // scroll.
    const long long x0 = std::max(0LL, (long long)(*tx / step) * step);
    const long long y0 = std::max(0LL, (long long)(*ty / step) * step);
    const long long x1 = std::min<long long>(W, *cx);
    const long long y1 = std::min<long long>(H, *cy);
    for (long long y = y0; y < y1; y += step) {
        for (long long x = x0; x < x1; x += step) {
            // Slots at the right and bottom edges are cut to the output: for W 1300 and step 512
            // the third starts at 1024 and is 276 wide.
            out.push_back(
                {int(x), int(y), int(std::min<long long>(W - x, step)), int(std::min<long long>(H - y, step))});
        }
    }
    return out;
}

int strengthPercent(double strength) {
    if (!std::isfinite(strength)) return 100;
    if (strength < 0.1) return 10;
    return int(std::round(std::min(strength, 1.0) * 100));
}

std::string tileKey(const TileSlot& s, int W, int H, ResampleMethod method, bool keepProfile, double strength) {
    std::string key = std::to_string(s.x) + "_" + std::to_string(s.y) + "_" + std::to_string(s.w) + "x" +
                      std::to_string(s.h) + "_" + std::to_string(W) + "x" + std::to_string(H) + "_" +
                      std::string(method.rawValue()) + "_" + (keepProfile ? "true" : "false");
    // Strength enters the key for this method alone, so changing it leaves the keys of the others
    // as they were.
    if (method == ResampleMethod::estimate) key += "_s" + std::to_string(strengthPercent(strength));
    return key;
}

std::string slotKey(const std::string& tileKey) {
    std::size_t at = 0;
    // Looks for the fifth underscore, the one after the method, stepping past each of the first
    // four. This relies on method names without underscores; a key with too few parts comes back
    // whole.
    for (int parts = 0; parts < 5; ++parts) {
        at = tileKey.find('_', at);
        if (at == std::string::npos) return tileKey;
        if (parts < 4) ++at;
    }
    return tileKey.substr(0, at);
}

std::vector<ResampleMethod> methodsPerSlot(ResampleMethod method) {
    if (method == ResampleMethod::estimate) return {ResampleMethod::exact, ResampleMethod::estimate};
    return {method};
}

std::string placeholderLabel(ResampleMethod method, const std::optional<std::string>& failure) {
    if (failure) return std::string(method.title()) + " unavailable: " + *failure;
    return "Rendering " + std::string(method.title()) + "…";
}

bool tileWanted(const ViewportInput& in, ResampleMethod tileMethod) {
    if (!in.fit || tileMethod == ResampleMethod::estimate) return true;
    return in.displayImage == DisplayImageState::failed;
}

std::vector<ViewportTile> viewportTiles(const ViewportInput& in) {
    std::vector<ViewportTile> out;
    const int W = in.outputWidth, H = in.outputHeight;
    if (W < 1 || H < 1) return out;
    const RectF region = in.imageFrame.intersected(in.visibleRect);
    if (region.isEmpty()) return out;
    const double zoom = in.imageFrame.width / W;
    // At Fit the step spans the longer side, so the grid has a single slot.
    const int step = in.fit ? std::max(W, H) : percentStep;
    const auto methods = methodsPerSlot(in.method);
    for (const TileSlot& slot : tileSlots(region, in.imageFrame, W, H, zoom, step)) {
        for (ResampleMethod m : methods) {
            if (!tileWanted(in, m)) continue;
            out.push_back({slot, tileKey(slot, W, H, m, in.keepProfile, in.strength), m});
        }
    }
    return out;
}

} // namespace pelorin::preview::TileGrid
