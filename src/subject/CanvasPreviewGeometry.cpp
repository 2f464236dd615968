/*
 * Maps one way with rounding and the other without: sourceRect runs the same helper once per axis
 * and yields whole source pixels, while resampledPoint scales a source point and keeps its
 * fraction.
 */
#include "subject/CanvasPreviewGeometry.h"

#include <algorithm>
#include <cmath>

namespace pelorin::subject::CanvasPreviewGeometry {

namespace {

// One axis; every step in double precision, so no intermediate value can overflow an int.
void axis(int crop, int length, int resampled, int source, double& origin, double& extent) {
    const double scale = double(source) / double(std::max(1, resampled));
    double first = std::round(scale * double(crop));
    // With crop 10, length 5, resampled 100 and source 50, the edges are 5 and 7.5; the latter
    // rounds to 8, so the extent is 3.
    double last = std::round(scale * (double(crop) + double(length)));
    // std::clamp needs its low bound not above its high one, which source - 1 would break for an
    // empty source.
    first = source < 1 ? 0 : std::clamp(first, 0.0, double(source - 1));
    last = std::min(double(source), std::max(first + 1, last));
    origin = first;
    extent = std::max(0.0, last - first);
}

} // namespace

Rect sourceRect(int cropX, int cropY, int cropW, int cropH, int resampledW, int resampledH, int sourceW, int sourceH) {
    Rect r;
    axis(cropX, cropW, resampledW, sourceW, r.x, r.w);
    axis(cropY, cropH, resampledH, sourceH, r.y, r.h);
    return r;
}

Point resampledPoint(double sourceX, double sourceY, int sourceW, int sourceH, int resampledW, int resampledH) {
    return {sourceX * resampledW / std::max(1, sourceW), sourceY * resampledH / std::max(1, sourceH)};
}

} // namespace pelorin::subject::CanvasPreviewGeometry
