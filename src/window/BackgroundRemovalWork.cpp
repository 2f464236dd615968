/*
 * Prepares and writes a background-free copy of a photo in two stages joined by the caller.
 * uprightMask yields the turned pixels and their mask; write takes the pixels back with an
 * inspected mask, has job describe them as one export, and runs it. The pixels travel as a shared
 * pointer to const, so the stages share one image that neither can alter. Failures in either stage
 * reach the caller as exceptions.
 */
#include "window/BackgroundRemovalWork.h"

#include "engine/WorkingSpace.h"
#include "export/ExportRun.h"
#include "subject/BackgroundRemoval.h"

#include <algorithm>

namespace pelorin::window::BackgroundRemovalWork {

namespace {
using Clock = std::chrono::steady_clock;
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
} // namespace

const std::vector<OutputKind>& outputKinds() {
    static const std::vector<OutputKind> kinds = {
        {engine::ExportFormat::png, true, "Transparent PNG"},
        {engine::ExportFormat::jpeg, false, "White JPEG"},
        {engine::ExportFormat::webp, true, "Transparent WebP"},
        {engine::ExportFormat::tiff, true, "Transparent TIFF"},
    };
    return kinds;
}

std::string suggestedName(const std::filesystem::path& source, engine::ExportFormat format) {
    // stem() drops just the last extension, so "beach.v2.jpg" keeps "beach.v2" in front of the
    // suffix.
    return source.stem().string() + "_background-removed." + std::string(format.fileExtension());
}

Upright uprightMask(const engine::SourceImage& source, const subject::ForegroundSegmenter& segmenter) {
    const auto start = Clock::now();
    // Orientations 2 to 8 need a flip or turn. 1, and a value outside the range, counts as upright
    // already, and the pixels are copied as they are.
    auto upright = std::make_shared<const engine::PixelImage>(
        source.orientation >= 2 && source.orientation <= 8
            ? engine::WorkingSpace::upright(*source.image, source.orientation)
            : source.image->copy());
    subject::ForegroundMask mask = subject::BackgroundRemoval::generateMask(*upright, 1, segmenter);
    mask.generationMs = millisecondsSince(start);
    return {std::move(upright), std::move(mask)};
}

exporting::Job job(const WriteInputs& in) {
    auto held = std::make_shared<exporting::HeldSource>();
    held->source = in.source;
    held->cutOut = exporting::HeldSource::CutOut{in.upright, in.inspection, in.kind.transparent};
    // Measured on the turned pixels, not the source: a 4000 x 3000 photo whose orientation is a
    // quarter turn is held as 3000 x 4000.
    held->size = {.width = in.upright->width(), .height = in.upright->height(), .sameSize = true};
    exporting::ExportOptions options;
    options.format = in.kind.format;
    options.method = engine::ResampleMethod::exact;
    options.colourPolicy = in.colourPolicy;
    options.webp.lossless = false;
    options.webp.lossyQuality = 85;
    options.webp.effort = 4;
    options.estimateStrength = 1.0;
    return exporting::heldJob(std::move(held), std::move(options), in.destination);
}

engine::EncodeReport write(const WriteInputs& in, const exporting::Dependencies& collaborators) {
    exporting::ExportProgressController unseen("Background removal"); // the write shows no progress
    const auto report = exporting::runHeld(job(in), unseen, collaborators);
    // Nothing stops a cut-out's write, so it ends with a result.
    if (report.results.empty()) throw engine::EngineError::cancelled();
    const auto& result = report.results.front();
    // The run records a failure in its result instead of throwing it, so it is rethrown here with
    // its original type.
    if (result.error) std::rethrow_exception(result.error);
    return result.encoded;
}

} // namespace pelorin::window::BackgroundRemovalWork
