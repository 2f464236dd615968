#include "preview/TileRenderer.h"

#include "engine/Parallel.h"
#include "engine/ai/EstimateEngine.h"
#include "platform/Dispatch.h"
#include "preview/Geometry.h"

#include <malloc.h>

#include <algorithm>
#include <climits>

namespace pelorin::preview {

using engine::EngineError;
using engine::ResampleEngine;
using engine::ResampleMethod;

namespace {

long long product(long long a, long long b, long long c) {
    auto p = engine::checkedProduct(a, b, c);
    return p && *p <= std::size_t(LLONG_MAX) ? (long long)*p : LLONG_MAX;
}

} // namespace

std::pair<int, int> fitPictureSize(int W, int H, int sourceWidth, int sourceHeight) {
    const double bound = std::max({sourceWidth, sourceHeight, 4096});
    const int longSide = std::max(W, H);
    if (longSide <= bound) return {W, H};
    const double f = bound / longSide;
    return {std::max(1, int(std::lround(W * f))), std::max(1, int(std::lround(H * f)))};
}

namespace {

bool wholeOutput(const TileRequest& request) {
    return request.rect.x <= 0 && request.rect.y <= 0 && request.rect.maxX() >= request.target.width &&
           request.rect.maxY() >= request.target.height;
}

} // namespace

std::optional<EngineError> previewRefusal(const ResampleEngine& engine, const TileRequest& request) {
    const int W = request.target.width, H = request.target.height;
    if (request.method == ResampleMethod::estimate) {
        // The whole output goes in bands; a tile holds only the model tiles under it.
        if (wholeOutput(request)) {
            const long long bytes = engine::EstimateEngine::bandedWorkingBytes(engine.width(), engine.height(),
                                                                               request.target);
            if (bytes > ResampleEngine::maxOutputBytes) return EngineError::tooLarge(W, H, bytes);
        }
        return std::nullopt;
    }
    // The tile's rectangle as the engine clamps it.
    const auto x = checkedTrunc(request.rect.minX()), y = checkedTrunc(request.rect.minY());
    const auto rw = checkedTrunc(request.rect.width), rh = checkedTrunc(request.rect.height);
    if (!x || !y || !rw || !rh) return std::nullopt; // the engine refuses it with its own text
    const long long w = std::min<long long>(*rw, W - std::max(*x, 0));
    const long long h = std::min<long long>(*rh, H - std::max(*y, 0));
    if (w < 1 || h < 1) return std::nullopt;
    const auto [sx, sy] = request.target.scale(engine.width(), engine.height());
    const bool fractional = !request.target.integralFactor(engine.width(), engine.height());
    const long long perPixel = ResampleEngine::workingBytesPerPixel(request.method, sx, sy, fractional);
    const long long bytes = product(w, h, perPixel);
    const long long budget = (long long)(request.method == ResampleMethod::clarity ? ResampleEngine::clarityBandBudget
                                                                                   : ResampleEngine::exactBandBudget);
    if (bytes > budget) return EngineError::tooLarge(w, h, bytes);
    return std::nullopt;
}

std::optional<EngineError> displayImageRefusal(const ResampleEngine& engine) {
    const long long bytes = product(engine.width(), engine.height(), 16);
    if (bytes > ResampleEngine::maxOutputBytes) return EngineError::tooLarge(engine.width(), engine.height(), bytes);
    return std::nullopt;
}

TileRenderer TileRenderer::live() {
    TileRenderer r;
    r.tile = [](const ResampleEngine& engine, const TileRequest& request) -> SharedPreviewImage {
        if (auto refusal = previewRefusal(engine, request)) throw *refusal;
        if (request.method == ResampleMethod::estimate && wholeOutput(request)) {
            // The Fit view's picture: the bands of the whole output, each reduced as it comes. Its
            // bands are freed at the end, finished or abandoned; the heap gives their pages back.
            struct Trim {
                ~Trim() { ::malloc_trim(0); }
            } trim;
            const auto [w, h] = fitPictureSize(request.target.width, request.target.height, engine.width(),
                                               engine.height());
            DisplayConversion::AreaReduction reduction(request.target.width, request.target.height, w, h);
            engine.previewBands(request.target, request.estimateStrength, request.keepGoing,
                                [&reduction](int top, const engine::PixelImage& rows) { reduction.add(rows, top); });
            return std::make_shared<const PreviewImage>(
                DisplayConversion::toDisplay(reduction.take(), request.display));
        }
        engine::PixelImage pixels = engine.previewTile(request.target, request.rect, request.method,
                                                       request.keepProfile, request.estimateStrength,
                                                       request.keepGoing);
        return std::make_shared<const PreviewImage>(DisplayConversion::toDisplay(pixels, request.display));
    };
    r.displayImage = [](const ResampleEngine& engine, const DisplayConversion::DisplayProfile& display) {
        if (auto refusal = displayImageRefusal(engine)) throw *refusal;
        const int w = std::max(engine.width(), 1), h = std::max(engine.height(), 1);
        if (engine.width() < 1 || engine.height() < 1) {
            // Nothing to show: the engine's own refusal.
            engine.previewTile(engine::ResampleTarget(w, h),
                               engine::Rect{0, 0, double(engine.width()), double(engine.height())},
                               ResampleMethod::exact, true, 1.0);
        }
        // In bands of rows spread over the pool: each band is rendered, converted and veiled by one
        // thread while it is in that core's cache, and no 8-bit copy of the whole photo is held on
        // the way (every row stands alone, so the pictures are those of one whole render).
        auto image = std::make_shared<PreviewImage>(PreviewImage::create(w, h));
        auto veil = std::make_shared<PreviewImage>(PreviewImage::create(w, h));
        constexpr int bandRows = 32;
        engine::parallelChunks(&platform::ThreadPool::shared(), h, bandRows, [&](int y, int end) {
            const int n = end - y;
            engine::PixelImage pixels = engine.previewTile(engine::ResampleTarget(w, h),
                                                           engine::Rect{0, double(y), double(w), double(n)},
                                                           ResampleMethod::exact, true, 1.0);
            DisplayConversion::toDisplayRows(pixels, display, *image, y);
            DisplayConversion::veilRows(*image, *veil, y, y + n);
        });
        return DisplayImages{std::move(image), std::move(veil)};
    };
    r.reduce = [](const PreviewImage& image, int width, int height) -> SharedPreviewImage {
        return std::make_shared<const PreviewImage>(DisplayConversion::areaAverage(image, width, height));
    };
    return r;
}

} // namespace pelorin::preview
