// The canvas preview sheet's two mappings between the resampled image (what the export
// enlarges to) and the upright source the previews are cut from. Pure; any thread.
#pragma once
#include "subject/Geometry.h"

namespace pelorin::subject::CanvasPreviewGeometry {

// The source pixels under a rectangle of resampled pixels, in whole pixels, origin at the top-left,
// y downward: the edges scaled by source ÷ max(1, resampled) and rounded half away from zero, the
// left and top edges kept inside the source, at least one pixel wide and high (empty for a source
// of no width or height).
Rect sourceRect(int cropX, int cropY, int cropW, int cropH, int resampledW, int resampledH, int sourceW, int sourceH);

// A point of the source in resampled pixels: (x × resampledW ÷ max(1, sourceW),
// y × resampledH ÷ max(1, sourceH)), multiplication first.
Point resampledPoint(double sourceX, double sourceY, int sourceW, int sourceH, int resampledW, int resampledH);

} // namespace pelorin::subject::CanvasPreviewGeometry
