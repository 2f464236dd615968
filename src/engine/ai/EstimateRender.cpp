/*
 * Adapts the engine's images and requests to the AI runner and turns its results back into images.
 * Sources become premultiplied 8-bit sRGB pixels, produced lazily through an EstimateSource, and
 * blend bases pass through the same conversion. Previews enter through the renderer lambda, which
 * picks a banded, regional or whole render from what the request carries; exports enter through
 * estimateExport, which always renders in bands and flattens afterwards if needed. Progress
 * functions are wrapped into the yes-or-no polls that the runner uses for cancellation.
 */
#include "engine/ai/EstimateRender.h"

#include "engine/WorkingSpace.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelorin::engine {

namespace {

// Rounds halves up, then clamps: 0.5 gives floor(127.5 + 0.5) = 128, and values outside 0 to 1 end
// at 0 or 255.
std::uint8_t toByte(double v) { return std::uint8_t(std::clamp(std::floor(v * 255.0 + 0.5), 0.0, 255.0)); }

} // namespace

RgbaPixels toRgbaPixels(const PixelImage& image) {
    RgbaPixels out = RgbaPixels::make(image.width(), image.height());
    const bool rgb = image.colourSpace().model == ColourSpace::Model::rgb;
    const int ch = image.channels();
    if (image.bitsPerComponent() == 8 && rgb && (ch == 3 || ch == 4) && WorkingSpace::isSRGB(image.colourSpace())) {
        // Already sRGB bytes: copy, premultiplying straight alpha.
        for (int y = 0; y < image.height(); ++y) {
            const std::uint8_t* s = image.row(y);
            std::uint8_t* d = out.pixel(0, y);
            for (int x = 0; x < image.width(); ++x, s += ch, d += 4) {
                // A fourth channel that is not declared as alpha is ignored, and the pixel counts
                // as opaque.
                const int a = ch == 4 && image.hasAlpha() ? s[3] : 255;
                for (int c = 0; c < 3; ++c) {
                    // Premultiplied input is only capped, so no colour exceeds its alpha. Straight
                    // input is scaled with rounding: 200 at alpha 128 gives (25600 + 127) / 255 =
                    // 100.
                    d[c] = image.premultiplied() || a == 255 ? std::min<int>(s[c], a)
                                                             : std::uint8_t((s[c] * a + 127) / 255);
                }
                d[3] = std::uint8_t(a);
            }
        }
        return out;
    }
    // Anything else goes through the working space, which applies the profile.
    RgbaF linear;
    try {
        linear = WorkingSpace::toLinear(image, &platform::ThreadPool::shared());
    } catch (const std::exception&) {
        throw EstimateError::badImage();
    }
    for (int y = 0; y < image.height(); ++y) {
        const float* s = linear.row(y);
        std::uint8_t* d = out.pixel(0, y);
        for (int x = 0; x < image.width(); ++x, s += 4, d += 4) {
            const double a = std::clamp(double(s[3]), 0.0, 1.0);
            for (int c = 0; c < 3; ++c) {
                // The sRGB curve is not linear, so alpha is divided out before encoding and
                // multiplied back afterwards. Linear 0.25 at alpha 0.5 becomes 0.5, encodes to
                // about 0.735 and is stored as 94 beside alpha 128. Zero alpha gives black instead
                // of a division by zero.
                const double v = a > 0 ? std::clamp(double(s[c]) / a, 0.0, 1.0) : 0.0;
                d[c] = std::min(toByte(WorkingSpace::linearToSrgb(v) * a), toByte(a));
            }
            d[3] = toByte(a);
        }
    }
    return out;
}

PixelImage toPixelImage(const RgbaPixels& pixels) {
    PixelImage image = PixelImage::create(pixels.width, pixels.height, 4, 8, true, ColourSpace::sRGB(), true);
    for (int y = 0; y < pixels.height; ++y) {
        std::memcpy(image.row(y), pixels.pixel(0, y), pixels.rowBytes());
    }
    return image;
}

EstimateSource estimateSource(const SourceImage& source) {
    EstimateSource s;
    s.path = source.path;
    s.orientation = source.orientation;
    s.sourceHash = source.sourceHash;
    s.uprightWidth = source.orientedWidth();
    s.uprightHeight = source.orientedHeight();
    // Captures the image and orientation rather than `source`, so the closure does not depend on
    // that reference staying valid. A missing image therefore fails when the pixels are asked for,
    // not here.
    s.uprightPixels = [image = source.image, orientation = source.orientation] {
        if (!image) {
            throw EstimateError::badImage();
        }
        auto upright = ResampleEngine::applyOrientation(image, orientation);
        return toRgbaPixels(*upright);
    };
    return s;
}

namespace {

// Asked before each tile: tells `progress` the share of tiles done (never 1 before the end) and
// answers Stop within one tile.
EstimateEngine::KeepGoing tileProgress(const std::function<bool(double)>& progress, const EstimateSource& source) {
    if (!progress) {
        return {};
    }
    const double tiles = double(EstimateEngine::gridOrigins(source.uprightWidth).size() *
                                EstimateEngine::gridOrigins(source.uprightHeight).size());
    // The count is read before it is raised, so it means tiles already finished: four tiles report
    // 0, 0.2475, 0.495 and 0.7425. The cap holds any extra calls at 0.99. The counter lives in the
    // closure, so each copy counts separately.
    return [progress, tiles, asked = 0]() mutable { return progress(std::min(double(asked++) / tiles, 1.0) * 0.99); };
}

// Asked while the engine waits for another render (before any tile): Stop, at no progress.
EstimateEngine::KeepGoing stopWhileWaiting(const std::function<bool(double)>& progress) {
    if (!progress) {
        return {};
    }
    return [progress] { return progress(0.0); };
}

// The request's progress function, once the engine's request carries one.
template <class Request> std::function<bool(double)> progressOf(const Request& request) {
    // Lets a request type without a `progress` member compile; it yields an empty function, which
    // the two wrappers above pass on as an empty poll.
    if constexpr (requires { request.progress; }) {
        return request.progress;
    } else {
        return {};
    }
}

// The whole target in bands, written straight into the output image: memory follows the
// output and a few bands, not the 4× mosaic.
PixelImage renderInBands(EstimateEngine& runner, const EstimateSource& source, ResampleTarget target, double strength,
                         const std::function<PixelImage(int, int)>& baseRows,
                         const std::function<bool(double)>& progress) {
    // 4LL makes the product 64-bit: 40000 × 40000 needs 6.4 billion bytes, which would overflow an
    // int before the limit was checked.
    const long long bytes = 4LL * target.width * target.height;
    if (target.width < 1 || target.height < 1 || bytes > ResampleEngine::maxOutputBytes) {
        throw EngineError::tooLarge(target.width, target.height, bytes);
    }
    PixelImage out;
    try {
        out = PixelImage::create(target.width, target.height, 4, 8, true, ColourSpace::sRGB(), true);
    } catch (const ImageAllocationError&) {
        throw EngineError::tooLarge(target.width, target.height, bytes);
    }
    EstimateEngine::RowsProducer exact;
    if (baseRows) {
        exact = [&baseRows](int top, int count) { return toRgbaPixels(baseRows(top, count)); };
    }
    runner.renderBands(
        source, target, strength, exact,
        [&out](int top, const RgbaPixels& rows) {
            // The band supplies its own height, so a shorter last band needs no special case.
            for (int y = 0; y < rows.height; ++y) {
                std::memcpy(out.row(top + y), rows.pixel(0, y), rows.rowBytes());
            }
        },
        tileProgress(progress, source), stopWhileWaiting(progress));
    return out;
}

} // namespace

// The order of the tests decides the path: whole target with a row receiver, crop with a rectangle
// base, whole target with a row base, then the general render for the rest. `runner` is held by
// reference and must outlive the returned function.
EstimateRenderer makeEstimateRenderer(EstimateEngine& runner) {
    return [&runner](const EstimateRequest& request) -> PixelImage {
        const EstimateEngine::KeepGoing keepGoing = request.keepGoing;
        if (!request.crop && request.rows) {
            // A preview of the whole target: bands as an export makes them, handed on as they come.
            EstimateSource source = estimateSource(request.source);
            EstimateEngine::RowsProducer exact;
            if (request.blendBaseRows) {
                exact = [produce = request.blendBaseRows](int top, int count) {
                    return toRgbaPixels(produce(top, count));
                };
            }
            runner.renderBands(
                source, request.target, request.strength, exact,
                [&request](int top, const RgbaPixels& rows) { request.rows(top, toPixelImage(rows)); }, keepGoing,
                keepGoing);
            // The pixels have already gone out through request.rows, so the returned image is
            // deliberately empty.
            return {};
        }
        if (request.crop && request.blendBaseRect) {
            // A preview tile: only the model tiles under it.
            EstimateSource source = estimateSource(request.source);
            if (request.upright) source.sharedUpright = request.upright;
            auto image = runner.renderRegion(
                source, request.target, *request.crop, request.strength,
                [produce = request.blendBaseRect](int x, int y, int w, int h) {
                    return toRgbaPixels(produce(x, y, w, h));
                },
                keepGoing, keepGoing);
            return toPixelImage(*image);
        }
        if (!request.crop && request.blendBaseRows) {
            EstimateSource source = estimateSource(request.source);
            return renderInBands(runner, source, request.target, request.strength, request.blendBaseRows,
                                 progressOf(request));
        }
        EstimateEngine::ImageProducer base;
        if (request.blendBase) {
            base = [produce = request.blendBase] { return toRgbaPixels(produce()); };
        }
        EstimateSource source = estimateSource(request.source);
        auto image = runner.render(source, request.target, request.crop, request.strength, base,
                                   tileProgress(progressOf(request), source), stopWhileWaiting(progressOf(request)));
        return toPixelImage(*image);
    };
}

void flattenEstimated(PixelImage& image, const ColourPolicy& policy) {
    const LinearRGB fill = policy.resolveFlattenColourLinear();
    // Composite over the flatten colour in linear light; every pixel ends opaque.
    const double f[3] = {fill.r, fill.g, fill.b};
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* p = image.row(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            const double a = p[3] / 255.0;
            // Opaque pixels hide the fill completely; skipping them also keeps their bytes exact.
            if (p[3] == 255) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                // Undoes premultiplication before decoding. A byte of 100 at alpha 128 is 0.78125
                // straight, about 0.573 linear; over a fill of 1.0 the mix is about 0.785, stored
                // as 229. At zero alpha the pixel becomes the fill itself.
                const double straight = a > 0 ? std::min(p[c] / 255.0 / a, 1.0) : 0.0;
                const double lin = WorkingSpace::srgbToLinear(straight) * a + (1.0 - a) * f[c];
                p[c] = toByte(WorkingSpace::linearToSrgb(lin));
            }
            p[3] = 255;
        }
    }
}

void installEstimateRenderer() { ResampleEngine::setEstimateRenderer(makeEstimateRenderer()); }

PixelImage estimateExport(const ResampleEngine& engine, const ExportRequest& request, EstimateEngine& runner) {
    auto progress = [&](double f) { return !request.progress || request.progress(f); };
    if (!progress(0.0)) {
        throw EngineError::cancelled();
    }
    const bool flatten = request.format == ExportFormat::jpeg && engine.source().hasAlpha;
    if (flatten) {
        // Called only for its exception; flattenEstimated resolves the colour again after the
        // render.
        request.colourPolicy.resolveFlattenColourLinear(); // a bad colour fails before any work
    }
    EstimateSource source = estimateSource(engine.source());
    PixelImage out = renderInBands(
        runner, source, request.target, request.estimateStrength,
        [&engine, target = request.target](int top, int count) {
            return engine.enhanceBlendBaseRows(target, top, count);
        },
        request.progress);
    if (flatten) {
        flattenEstimated(out, request.colourPolicy);
    }
    // Completion is reported only after flattening, and a refusal even here discards the finished
    // image.
    if (!progress(1.0)) {
        throw EngineError::cancelled();
    }
    return out;
}

} // namespace pelorin::engine
