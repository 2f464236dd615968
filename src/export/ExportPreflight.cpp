#include "export/ExportPreflight.h"

#include "engine/ResampleEngine.h"
#include "engine/WebPOptions.h"
#include "engine/ai/EstimateEngine.h"

#include <algorithm>
#include <limits>

namespace pelorin::exporting::ExportPreflight {

std::string sixteenBitMessage(const engine::SourceImage& source, engine::ExportFormat format) {
    return std::to_string(source.nativeBitDepth.value_or(16)) + "-bit source reduced to 8-bit for " +
           std::string(format.title()) + ".";
}

std::string sixteenBitInformative(engine::ExportFormat format) {
    return std::string(format.title()) + " stores 8-bit channels. The source file remains unchanged.";
}

std::string sixteenBitInformative(engine::ExportFormat format, const std::string& fileName) {
    return std::string(format.title()) + " stores 8-bit channels. " + fileName + " remains unchanged on disk.";
}

engine::ResolvedSize run(int sourceW, int sourceH, int sourceBitsPerComponent, const ExportOptions& options,
                         const std::function<bool()>& confirmSixteenToEight) {
    const engine::ResolvedSize size = engine::DimensionResolver::resolve(sourceW, sourceH, options.sizeMode,
                                                                         options.sizeValue, options.boxWidth,
                                                                         options.boxHeight, sourceBitsPerComponent,
                                                                         std::string(options.format.rawValue()), false);
    if (options.format == engine::ExportFormat::webp && (size.width >= webPSideLimit || size.height >= webPSideLimit))
        throw engine::EngineError::webPDimensionExceeded(size.width, size.height);
    if (sourceBitsPerComponent == 16 && !options.format.supports16Bit()) {
        if (!confirmSixteenToEight || !confirmSixteenToEight()) throw ExportPreflightError();
    }
    return size;
}

// Bytes per target pixel of the Enhance output image (8-bit RGBA).
constexpr long long enhanceOutputBytesPerPixel = 4;

long long peakWorkingBytes(int sourceW, int sourceH, int outputW, int outputH, engine::ResampleMethod method,
                           bool webp) {
    using engine::ResampleMethod;
    if (sourceW < 1 || sourceH < 1 || outputW < 1 || outputH < 1) return 0;
    const double sx = static_cast<double>(outputW) / sourceW;
    const double sy = static_cast<double>(outputH) / sourceH;
    long long perPixel = method == ResampleMethod::estimate
                             ? enhanceOutputBytesPerPixel
                             : engine::ResampleEngine::workingBytesPerPixel(method, sx, sy, true);
    if (webp) perPixel += engine::WebPEncoder::encoderScratchBytesPerPixel;
    const long long pixels = static_cast<long long>(outputW) * outputH;
    long long peak = 0;
    if (perPixel < 1 || pixels < 1 || __builtin_mul_overflow(perPixel, pixels, &peak))
        return std::numeric_limits<long long>::max();
    if (method == ResampleMethod::estimate) {
        // An Enhance export writes its 8-bit RGBA output in bands and never holds the 4× mosaic:
        // the engine caps the output and the bands' own working set each at its byte limit, so
        // the batch refuses what the engine would refuse.
        peak = std::max(peak, engine::EstimateEngine::bandedWorkingBytes(sourceW, sourceH, {outputW, outputH}));
    }
    return peak;
}

namespace {

// A size's pixels times `bytes`; the largest long long when it cannot be counted.
long long bytesOf(int width, int height, long long bytes) {
    long long pixels = 0, total = 0;
    if (width < 1 || height < 1) return 0;
    if (__builtin_mul_overflow(static_cast<long long>(width), static_cast<long long>(height), &pixels) ||
        __builtin_mul_overflow(pixels, bytes, &total))
        return std::numeric_limits<long long>::max();
    return total;
}

long long sum(long long a, long long b) {
    long long total = 0;
    return __builtin_add_overflow(a, b, &total) ? std::numeric_limits<long long>::max() : total;
}

} // namespace

long long textCheckBytes(int sourceW, int sourceH, int outputW, int outputH) {
    // Source: its pixels (16-bit RGBA at most) and upright copy, 8 each; its page and the
    // recognition's copy, 4 each. Export: while it is read, its stored rows and the decoded
    // image (8 at most each); then its page and the recognition's copy, 4 each, with grey and
    // binary images under 2.
    return sum(bytesOf(sourceW, sourceH, 24), bytesOf(outputW, outputH, 16));
}

long long sourceStepBytes(int sourceW, int sourceH) {
    // Decoded (8 at most), the linear RGBA float working copy and its turned copy (16 each), the
    // subject check's upright copy (8).
    return bytesOf(sourceW, sourceH, 48);
}

} // namespace pelorin::exporting::ExportPreflight
