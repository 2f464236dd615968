// The Clarity pass: bounded sharpening of a rendered band's luminance. Back-projection makes the
// band, reduced to the source grid, reproduce the source luminance; a noise-gated detail boost
// follows; every change stays inside the 2×2 source neighbourhood's luminance and channel ranges.
// Pure functions of their arguments (the band is written in place); the pool splits rows only.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/Image.h"

namespace pelorin::platform {
class ThreadPool;
}

namespace pelorin::engine {

namespace ClarityParams {
inline constexpr int ibpIterations = 4;
inline constexpr float ibpStep = 1.0f;
inline constexpr float sigmaPerScale = 0.45f;
inline constexpr float amount = 0.9f;
inline constexpr float noiseK = 2.0f;
inline constexpr float noiseFloor = 0.001f;
// Extra source pixels around a band's window so that bands agree across seams.
int margin(double sx, double sy);
} // namespace ClarityParams

namespace ClarityPass {
inline constexpr float lumR = 0.2126f;
inline constexpr float lumG = 0.7152f;
inline constexpr float lumB = 0.0722f;
inline constexpr float propagatedGain = 0.4f;

// Reusable planes for a run of bands (one export); keeps memory warm between bands.
struct Workspace {
    PlaneF Y, lo, hi, work, alpha, srcY, down, r, g, b, scratch;
    // Set by a renderer that filled Y with the band's luminance (luminanceRow) while it wrote the
    // band; apply() takes Y as it is then, and clears the flag.
    bool bandLuminance = false;
};

// The luminance of `count` premultiplied RGBA pixels, as apply() takes it.
void luminanceRow(const float* rgba, int count, float* out);
// Sizes the workspace's Y for a band of width × height, for a renderer to fill. Throws
// EngineError::processingFailed("clarity alloc").
PlaneF& bandLuminancePlane(Workspace& workspace, int width, int height);

// The rows of the band the caller keeps: only they get the detail stage (the other rows keep
// the rendered values), and `finished`, when given, takes each once it is final (on a pool
// thread; it may modify the row).
struct Keep {
    int firstRow = 0;
    int rowCount = 0;
    std::function<void(int row, float* pixels)> finished;
};

// `band`: the rendered band (modified in place: R, G, B; never alpha). `source`: its source
// window. sx, sy: output / source per axis. `keep`: null for every row. Throws
// EngineError::processingFailed with the "clarity …" stages (or "resample scratch"); the band is
// unchanged then.
void apply(RgbaFView band, ConstRgbaFView source, double sx, double sy, bool hasAlpha, float noiseSigma,
           const BandMapping& mapping, platform::ThreadPool* pool = nullptr, Workspace* workspace = nullptr,
           const Keep* keep = nullptr);

// Noise sigma of an RGBA float image (median Laplacian response); 0 for images below 3 × 3.
float estimateNoise(ConstRgbaFView image);

// Internals, exposed for tests.
// Bracket of output position o: clamp(floor((o + 0.5)·n/m − 0.5) + 1, 0, n).
std::vector<std::int32_t> bracketTable(int count, int outputCount);
std::vector<std::int32_t> bracketTable(int imageCount, int outputCount, int start, int length, int windowStart,
                                       int windowCount);
struct AreaAxis {
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> span;
    std::vector<float> weight;
    int stride = 1;
};
AreaAxis areaAxis(int imageCount, int outputCount, int sourceStart, int sourceLength, int outputStart,
                  int outputLength);
} // namespace ClarityPass

} // namespace pelorin::engine
