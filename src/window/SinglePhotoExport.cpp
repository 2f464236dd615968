#include "window/SinglePhotoExport.h"

#include "engine/AIDetailWording.h"
#include "export/ExportRun.h"
#include "platform/Dispatch.h"
#include "subject/CanvasConfirmation.h"

#include <chrono>
#include <stdexcept>

namespace pelorin::window::SinglePhotoExport {

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

Checked checkSource(const engine::SourceImage& source, const std::optional<std::string>& identity,
                    const Collaborators& collaborators) {
    Checked checked;
    checked.canvasSourceIdentity = identity ? *identity : subject::CanvasSourceIdentity::of(source.path);
    const auto start = Clock::now();
    if (collaborators.quality && source.image)
        checked.qualityFlags = collaborators.quality(*source.image, source.orientation);
    checked.qualityMs = millisecondsSince(start);
    return checked;
}

exporting::Job job(const Inputs& in) {
    if (!in.engine || !in.source.image) throw std::invalid_argument("a single-photo export needs a decoded photo");
    auto held = std::make_shared<exporting::HeldSource>();
    held->source = in.source;
    held->engine = in.engine;
    held->size = {.width = in.width, .height = in.height};
    held->quality = in.qualityFlags;
    held->qualityMs = in.qualityMs;
    held->canvasSourceIdentity = in.canvasSourceIdentity;
    return exporting::heldJob(std::move(held), in.options, in.destination);
}

Outcome run(const Inputs& in, const Collaborators& collaborators) try {
    const exporting::Job oneRun = job(in);
    exporting::ExportProgressController unseen("Exporting");
    exporting::ExportProgressController& progress = in.progress ? *in.progress : unseen;
    const exporting::JobReport report = exporting::runHeld(oneRun, progress, collaborators);
    // An item that ends with no result was stopped.
    if (report.results.empty()) throw engine::EngineError::cancelled();
    const exporting::Result& result = report.results.front();
    if (result.error) return result.error;
    return Success{result.encoded, result.text};
} catch (...) {
    return std::current_exception();
}

void start(Inputs inputs, std::function<void(Outcome)> done, Collaborators collaborators) {
    platform::ThreadPool::shared().async(
        [inputs = std::move(inputs), done = std::move(done), collaborators = std::move(collaborators)]() mutable {
            Outcome outcome = run(inputs, collaborators);
            platform::asyncMain(
                [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
        });
}

std::string panelMessage(int width, int height, bool sameSize, engine::ExportFormat format) {
    const std::string size = std::to_string(width) + " \u00d7 " + std::to_string(height);
    if (sameSize) return "Convert to " + size + " " + std::string(format.title()) + ".";
    return "Export the " + size + " enlargement at full resolution.";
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
