#include "window/BackgroundRemovalWork.h"

#include "engine/WorkingSpace.h"
#include "queue/AppVersionInfo.h"
#include "queue/EngineReceiptPublication.h"
#include "queue/Receipt.h"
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
    return source.stem().string() + "_background-removed." + std::string(format.fileExtension());
}

Upright uprightMask(const engine::SourceImage& source, const subject::ForegroundSegmenter& segmenter) {
    const auto start = Clock::now();
    auto upright = std::make_shared<const engine::PixelImage>(
        source.orientation >= 2 && source.orientation <= 8 ? engine::WorkingSpace::upright(*source.image, source.orientation)
                                                           : source.image->copy());
    subject::ForegroundMask mask = subject::BackgroundRemoval::generateMask(*upright, 1, segmenter);
    mask.generationMs = millisecondsSince(start);
    return {std::move(upright), std::move(mask)};
}

std::vector<std::string> disclosureIDs(const engine::SourceImage& source, engine::ExportFormat format) {
    namespace disclosure = engine::ExportWireNames::disclosure;
    std::vector<std::string> ids{std::string(disclosure::backgroundRemoval)};
    if (source.bitsPerComponent == 16 && format == engine::ExportFormat::webp)
        ids.emplace_back(disclosure::webP16BitReduced);
    return ids;
}

engine::EncodeReport write(const WriteInputs& in, const WriteServices& services) {
    const auto start = Clock::now();
    const engine::PixelImage composited =
        subject::BackgroundRemoval::composite(*in.upright, in.inspection.mask, !in.kind.transparent, in.colourPolicy);
    const double compositeMs = millisecondsSince(start);

    // The cut-out's own settings, not the photo's: every background removal is written alike.
    const engine::JPEGOptions jpeg;
    engine::WebPEncoder::WebPOptions webp;
    webp.lossless = false;
    webp.lossyQuality = 85;
    webp.effort = 4;
    const auto encodeStart = Clock::now();
    engine::OutputWriter::StagedOutput staged = engine::OutputWriter::stage(
        composited, in.destination, in.source,
        {.format = in.kind.format,
         .colourPolicy = in.colourPolicy,
         .jpeg = jpeg,
         .webp = webp,
         .replaceExisting = !engine::OutputWriter::isSourceDestination(in.destination, in.source.path),
         .aiDisclosureIDs = disclosureIDs(in.source, in.kind.format),
         .backgroundRemovalMask = in.inspection.receiptMask,
         .withReceipt = true,
         .publication = services.publication ? *services.publication : queue::engineReceiptPublication()});
    const double encodeMs = millisecondsSince(encodeStart);

    queue::Receipt::Inputs inputs;
    inputs.source = in.source;
    inputs.sourceHash = queue::Receipt::sourceHash(in.source);
    inputs.outputPath = in.destination;
    inputs.outputWidth = composited.width();
    inputs.outputHeight = composited.height();
    inputs.format = in.kind.format;
    inputs.method = std::string(engine::ResampleMethod(engine::ResampleMethod::exact).rawValue());
    inputs.dimensionsMode = queue::Receipt::identityDimensionsMode();
    inputs.backgroundRemovalMask = in.inspection.receiptMask;
    inputs.colourPolicy = in.colourPolicy;
    inputs.flattenColourUsed = staged.report().flattenColourUsed;
    inputs.jpeg = staged.report().jpeg;
    inputs.webp = webp;
    const auto& inspection = in.inspection;
    inputs.timings = {
        {"mask_ms", inspection.maskMs},
        {"correction_ms", inspection.correctionMs},
        {"human_inspection_ms", std::max(0.0, inspection.inspectionMs - inspection.correctionMs)},
        {"composite_ms", compositeMs},
        {"encode_ms", encodeMs},
        {"total_ms", inspection.maskMs + std::max(inspection.correctionMs, inspection.inspectionMs) +
                         millisecondsSince(start)},
    };
    inputs.estimateStrength = 1.0;
    nlohmann::json receipt = queue::Receipt::build(inputs, "release", queue::AppVersionInfo::version(),
                                                   queue::AppVersionInfo::build(),
                                                   services.now ? services.now() : std::chrono::system_clock::now());
    return engine::OutputWriter::publish(std::move(staged), {.receipt = std::move(receipt)});
}

} // namespace pelorin::window::BackgroundRemovalWork
