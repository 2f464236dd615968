#include "window/SinglePhotoExport.h"

#include "engine/AIDetailWording.h"
#include "engine/ai/EstimateEngine.h"
#include "platform/Dispatch.h"
#include "queue/AppVersionInfo.h"
#include "queue/EngineReceiptPublication.h"
#include "queue/Receipt.h"
#include "subject/CanvasComposer.h"
#include "subject/CanvasConfirmation.h"

#include <algorithm>

namespace pelorin::window::SinglePhotoExport {

namespace {

namespace TC = subject::TextCheck;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

Services Services::live() {
    Services services;
    services.textCheck = [](const engine::PixelImage& source, std::uint32_t orientation,
                            const std::filesystem::path& staged, const TC::TextGeometry& geometry) {
        try {
            return TC::textCheckOutcome(source, orientation, staged, TC::textAvailability(), geometry);
        } catch (const std::exception& e) {
            return TC::TextCheckOutcome::unavailable(e.what()); // a check that cannot run never fails the export
        }
    };
    services.now = [] { return std::chrono::system_clock::now(); };
    return services;
}

std::vector<std::string> disclosureIDs(const exporting::ExportOptions& options, const engine::SourceImage& source) {
    std::vector<std::string> ids;
    namespace disclosure = engine::ExportWireNames::disclosure;
    if (options.method == engine::ResampleMethod::estimate) ids.emplace_back(disclosure::estimateExport);
    if (source.bitsPerComponent == 16 && options.format == engine::ExportFormat::webp)
        ids.emplace_back(disclosure::webP16BitReduced);
    return ids;
}

Outcome run(const Inputs& in, const Services& services) try {
    const auto start = Clock::now();
    const exporting::ExportOptions& options = in.options;
    const engine::SourceImage& source = in.source;
    if (!in.engine || !source.image) throw std::invalid_argument("a single-photo export needs a decoded photo");

    // Render.
    engine::ExportRequest request;
    request.target = engine::ResampleTarget(std::max(in.width, 1), std::max(in.height, 1));
    request.method = options.method;
    request.format = options.format;
    request.colourPolicy = options.colourPolicy;
    request.sixteenBit = source.bitsPerComponent == 16 && options.format.supports16Bit();
    request.estimateStrength = options.estimateStrength;
    request.progress = [progress = in.progress](double fraction) {
        if (!progress) return true;
        progress->report(fraction);
        return !progress->stopped();
    };
    auto resampled = std::make_shared<const engine::PixelImage>(in.engine->exportImage(request));
    const double resampleMs = millisecondsSince(start);

    // Canvas, with the confirmation made against this photo, this size and these settings.
    const auto canvasStart = Clock::now();
    const subject::CanvasPreviewContext context{
        in.canvasSourceIdentity, in.width, in.height,
        subject::CanvasPreviewContext::fingerprint(options.canvas, std::string(options.format.rawValue()))};
    const subject::Applied applied =
        subject::CanvasComposer::apply(options.canvas, resampled, options.canvasConfirmation, context);
    const double canvasMs = millisecondsSince(canvasStart);

    // Stage. Any file but the source may be replaced; one that appears after the writer looked is not.
    const auto encodeStart = Clock::now();
    engine::OutputWriter::StagedOutput staged = engine::OutputWriter::stage(
        *applied.image, in.destination, source,
        {.format = options.format,
         .colourPolicy = options.colourPolicy,
         .jpeg = options.jpeg,
         .webp = options.webp,
         .replaceExisting = !engine::OutputWriter::isSourceDestination(in.destination, source.path),
         .aiDisclosureIDs = disclosureIDs(options, source),
         .withReceipt = true,
         .publication = services.publication ? *services.publication : queue::engineReceiptPublication()});
    const double encodeMs = millisecondsSince(encodeStart);

    // Text check of the staged file; its failure is a sentence, never the export's.
    const auto ocrStart = Clock::now();
    TC::TextCheckOutcome text = services.textCheck
                                    ? services.textCheck(*source.image, source.orientation, staged.path(),
                                                         TC::TextGeometry::of(*resampled, applied))
                                    : TC::TextCheckOutcome::unavailable(TC::textUnavailable());
    const double ocrMs = millisecondsSince(ocrStart);

    // Receipt.
    const double totalMs = in.qualityMs + millisecondsSince(start);
    queue::Receipt::Inputs inputs;
    inputs.source = source;
    inputs.sourceHash = queue::Receipt::sourceHash(source);
    inputs.outputPath = in.destination;
    inputs.outputWidth = applied.image->width();
    inputs.outputHeight = applied.image->height();
    inputs.format = options.format;
    inputs.method = std::string(options.method.rawValue());
    if (options.method == engine::ResampleMethod::estimate)
        inputs.model = queue::Receipt::Model{engine::EstimateEngine::modelName, engine::EstimateEngine::modelVersion};
    inputs.dimensionsMode =
        queue::Receipt::dimensionsModeJSON(options.sizeMode, options.sizeValue, options.boxWidth, options.boxHeight);
    inputs.canvas = applied.canvas;
    inputs.crop = applied.resolvedCropRect;
    inputs.colourPolicy = options.colourPolicy;
    inputs.flattenColourUsed = staged.report().flattenColourUsed;
    inputs.jpeg = staged.report().jpeg;
    inputs.webp = options.webp;
    inputs.timings = {{"quality_ms", in.qualityMs}, {"ocr_ms", ocrMs},       {"resample_ms", resampleMs},
                      {"canvas_ms", canvasMs},      {"encode_ms", encodeMs}, {"total_ms", totalMs}};
    inputs.textCheck = text.regions;
    inputs.qualityFlags = in.qualityFlags;
    inputs.textCheckFailureReason = text.reason;
    inputs.estimateStrength = options.estimateStrength;
    nlohmann::json receipt = queue::Receipt::build(inputs, "release", queue::AppVersionInfo::version(),
                                                   queue::AppVersionInfo::build(),
                                                   services.now ? services.now() : std::chrono::system_clock::now());

    // Publish image and receipt together.
    engine::EncodeReport report =
        engine::OutputWriter::publish(std::move(staged), {.receipt = receipt, .willPublish = services.willPublish});
    return Success{std::move(report), std::move(text), std::move(receipt)};
} catch (...) {
    return std::current_exception();
}

void start(Inputs inputs, std::function<void(Outcome)> done, Services services) {
    platform::ThreadPool::shared().async(
        [inputs = std::move(inputs), done = std::move(done), services = std::move(services)]() mutable {
            Outcome outcome = run(inputs, services);
            platform::asyncMain([done = std::move(done), outcome = std::move(outcome)]() mutable {
                done(std::move(outcome));
            });
        });
}

std::string panelMessage(int width, int height, bool sameSize, engine::ExportFormat format) {
    const std::string size = std::to_string(width) + " \u00d7 " + std::to_string(height);
    if (sameSize) return "Convert to " + size + " " + std::string(format.title()) + ".";
    return "Export the " + size + " enlargement at full resolution.";
}

std::string sixteenBitMessage(const engine::SourceImage& source, engine::ExportFormat format) {
    return std::to_string(source.nativeBitDepth.value_or(16)) + "-bit source reduced to 8-bit for " +
           std::string(format.title()) + ".";
}

std::string sixteenBitInformative(engine::ExportFormat format) {
    return std::string(format.title()) + " stores 8-bit channels. The source file remains unchanged.";
}

std::string successInformative(const std::filesystem::path& destination, const engine::EncodeReport& report,
                               const std::string& receiptsSentence, const std::optional<nlohmann::json>& receipt,
                               const std::function<std::string(std::int64_t)>& formatBytes) {
    std::string text = "Saved at full resolution to " + destination.parent_path().string() + ".";
    if (const auto& jpeg = report.jpeg) {
        if (jpeg->floorHit)
            text += "\n\nReached the minimum JPEG quality (Q" + std::to_string(jpeg->qualityUsed) +
                    ") without meeting the target file size \u2014 saved at " + formatBytes(jpeg->bytesActual) +
                    " instead.";
        if (jpeg->subsamplingActual)
            text += std::string("\nChroma subsampling written: ") +
                    (*jpeg->subsamplingActual == engine::JPEGSubsampling::yuv420 ? "4:2:0" : "4:4:4");
    }
    text += "\n\n" + receiptsSentence;
    if (receipt && receipt->is_object()) {
        const auto lines = engine::EstimatePresentation::disclosureLines(*receipt);
        if (!lines.empty()) {
            text += "\n\n";
            for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
        }
    }
    return text;
}

} // namespace pelorin::window::SinglePhotoExport
