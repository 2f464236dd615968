/*
 * Checks and clamps export settings against their table rows: accepts refuses a value outside the
 * rules, while the clamping functions replace it.
 */
#include "engine/ExportSettingsTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelorin::engine::ExportSettingsTable {

namespace {

constexpr bool inOrder() {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (static_cast<std::size_t>(rows[i].setting) != i) return false;
    return true;
}
static_assert(inOrder(), "row(setting) indexes the table by the setting's value");

} // namespace

bool accepts(ExportSetting setting, double value) {
    const Row& r = row(setting);
    if (!std::isfinite(value) || value > r.maximum) return false;
    if (r.minimumIncluded ? value < r.minimum : value <= r.minimum) return false;
    return !r.whole || value == std::trunc(value);
}

double clamped(ExportSetting setting, double value) {
    const Row& r = row(setting);
    // Must precede the clamp, which would pass a NaN through. An infinite estimateStrength becomes
    // 1.0, even when negative.
    if (std::isnan(value) || (std::isinf(value) && r.infiniteAsNaN)) return r.notANumber;
    return std::clamp(value, r.minimum, r.maximum);
}

int clampedInt(ExportSetting setting, long long value) {
    const Row& r = row(setting);
    const double v = std::clamp(static_cast<double>(value), r.minimum, r.maximum);
    // Box sizes have a maximum far beyond int, and converting such a double to int would be
    // undefined.
    return static_cast<int>(std::clamp<double>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int clampedFloor(long long floor, long long quality) {
    const int q = clampedInt(ExportSetting::jpegQuality, quality);
    // Floor 40 with quality 30 gives 30; floor 0 gives 1.
    return floor < 1 ? 1 : static_cast<int>(std::min<long long>(floor, q));
}

} // namespace pelorin::engine::ExportSettingsTable
