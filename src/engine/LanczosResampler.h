// The engine's own separable Lanczos-3 resampler of float images (RGBA and single planes).
// Weights depend only on absolute output positions, so bands and tiles rendered apart agree
// bit for bit at their seams. Pure functions; the optional pool splits rows (never the result).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/Image.h"

namespace pelorin::platform {
class ThreadPool;
}

namespace pelorin::engine::LanczosResampler {

inline constexpr int radius = 3;
inline constexpr int tapCount = 6;

// The filter table of one axis for one run of output samples: tap k of output i reads
// index[6i + k] (relative to the source window) with weight[6i + k].
struct Axis {
    std::vector<std::int32_t> index;
    std::vector<float> weight;
};

struct Window {
    int start = 0;
    int count = 0;
    bool operator==(const Window&) const = default;
};

// The Lanczos-3 kernel in double precision.
double kernel(double x);

// Source positions that output positions start ..< start + length read, clamped to the image.
Window window(int imageCount, int outputCount, int start, int length);

// The table for output positions start ..< start + length against the window
// [windowStart, windowStart + windowCount); taps past the image edge repeat the edge sample.
Axis axis(int imageCount, int outputCount, int start, int length, int windowStart, int windowCount);

// Told of each row segment of `into` once it is written (y, x0, count, the segment), possibly on
// a pool thread, while the segment is still in cache.
using Written = std::function<void(int y, int x0, int count, const float* segment)>;

// Renders `into` (the rectangle at outX, outY of the full targetWidth × targetHeight output) from
// `source`, the window at (windowX, windowY) of the full imageWidth × imageHeight source.
// Throws EngineError::processingFailed("resample geometry") for an empty destination or window, and
// "resample scratch" when scratch memory cannot be had.
void resampleRGBA(ConstRgbaFView source, int windowX, int windowY, int imageWidth, int imageHeight, int targetWidth,
                  int targetHeight, int outX, int outY, RgbaFView into, platform::ThreadPool* pool = nullptr,
                  const Written* written = nullptr);

// The same for one float plane.
void resamplePlanar(ConstPlaneFView source, int windowX, int windowY, int imageWidth, int imageHeight, int targetWidth,
                    int targetHeight, int outX, int outY, PlaneFView into, platform::ThreadPool* pool = nullptr);

// The two passes with prepared tables (the Clarity pass builds its own).
void resampleRGBA(ConstRgbaFView source, const Axis& horizontal, const Axis& vertical, RgbaFView into,
                  platform::ThreadPool* pool = nullptr);
void resamplePlanar(ConstPlaneFView source, const Axis& horizontal, const Axis& vertical, PlaneFView into,
                    platform::ThreadPool* pool = nullptr);

// Streams the RGBA result (width × height) in row segments instead of writing a buffer: the
// sink gets each segment once, possibly on a pool thread, and may modify it. Every value is the
// one resampleRGBA would have written.
void resampleRGBARows(ConstRgbaFView source, const Axis& horizontal, const Axis& vertical, int width, int height,
                      const std::function<void(int y, int x0, int count, float* segment)>& sink,
                      platform::ThreadPool* pool = nullptr);
// The same for one float plane (the Clarity pass's back-projection).
void resamplePlanarRows(ConstPlaneFView source, const Axis& horizontal, const Axis& vertical, int width, int height,
                        const std::function<void(int y, int x0, int count, float* segment)>& sink,
                        platform::ThreadPool* pool = nullptr);

} // namespace pelorin::engine::LanczosResampler
