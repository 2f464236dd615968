/*
 * Checks a decoded photo, exports it on a pool thread and words the result. checkSource yields the
 * identity, flags and timing that Inputs has fields for; job packs Inputs into a held source, run
 * executes that job and turns exceptions into an Outcome, and start moves run to the pool and
 * posts the Outcome to the main queue. The remaining functions settle the file name, format and
 * size, and build message text, from their arguments.
 */
#include "window/SinglePhotoExport.h"

#include "engine/AIDetailWording.h"
#include "export/ExportRun.h"
#include "platform/Dispatch.h"
#include "subject/CanvasComposer.h"
#include "subject/CanvasConfirmation.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace pelorin::window::SinglePhotoExport {

namespace fs = std::filesystem;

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
    // The clock starts after the identity is known, so time spent hashing the file is not counted
    // in qualityMs.
    const auto start = Clock::now();
    // Without a quality check or decoded pixels the flags keep their default value and the export
    // can still go on.
    if (collaborators.quality && source.image)
        checked.qualityFlags = collaborators.quality(*source.image, source.orientation);
    checked.qualityMs = millisecondsSince(start);
    return checked;
}

// Throws when the engine or the decoded image is missing; called through run, that becomes an
// error outcome instead of reaching the caller.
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

// The function try block also covers job and the progress controller, so a failure in any step
// comes back as the exception_ptr alternative of Outcome.
Outcome run(const Inputs& in, const Collaborators& collaborators) try {
    const exporting::Job oneRun = job(in);
    // Stands in when the caller gave no progress controller, since runHeld takes one by reference.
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

// The task owns its inputs, callback and collaborators, so the caller's copies may go away at
// once. The lambdas are mutable because done and outcome are moved onward, first into the
// main-queue task and then into the call.
void start(Inputs inputs, std::function<void(Outcome)> done, Collaborators collaborators) {
    platform::ThreadPool::shared().async(
        [inputs = std::move(inputs), done = std::move(done), collaborators = std::move(collaborators)]() mutable {
            Outcome outcome = run(inputs, collaborators);
            platform::asyncMain(
                [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
        });
}

// The canvas option has a say in the size, so the enlargement's width and height alone are not
// enough to announce it.
std::pair<int, int> writtenSize(const Inputs& in) {
    return subject::CanvasComposer::writtenSize(in.options.canvas, in.width, in.height);
}

SavedAs savedAs(const fs::path& typed, engine::ExportFormat chosen,
                const std::function<bool(engine::ExportFormat)>& canWrite) {
    // The typed extension wins only if canWrite accepts its format; otherwise the chosen extension
    // is added after the old one rather than replacing it.
    if (const auto named = engine::ExportFormat::named(typed); named && canWrite(*named)) return {typed, *named};
    std::string name = typed.filename().string();
    // "poster." is "poster" with nothing after its dot, not a name ending in two.
    while (!name.empty() && name.back() == '.') name.pop_back();
    return {typed.parent_path() / (name + "." + std::string(chosen.fileExtension())), chosen};
}

SavedAs savedAs(const fs::path& typed, engine::ExportFormat chosen) {
    return savedAs(typed, chosen, [](engine::ExportFormat f) { return f.isWritable(); });
}

// Returns a changed copy; the caller's options stay as they were. Clearing formatFollowsSource
// makes the given format an explicit choice.
exporting::ExportOptions inFormat(const exporting::ExportOptions& options, engine::ExportFormat format) {
    exporting::ExportOptions moved = options;
    moved.format = format;
    moved.formatFollowsSource = false;
    using Context = subject::CanvasPreviewContext;
    // The fingerprint covers both canvas and format, so a format change alone would make a valid
    // confirmation look stale. It is renewed only if it matched the old format; renewing it
    // unconditionally would approve a canvas the user never confirmed.
    if (auto& confirmation = moved.canvasConfirmation;
        confirmation && confirmation->context.canvasFingerprint ==
                            Context::fingerprint(options.canvas, std::string(options.format.rawValue())))
        confirmation->context.canvasFingerprint = Context::fingerprint(options.canvas, std::string(format.rawValue()));
    return moved;
}

std::string panelMessage(int width, int height, bool sameSize, engine::ExportFormat format) {
    const std::string size = std::to_string(width) + " \u00d7 " + std::to_string(height);
    if (sameSize) return "Convert to " + size + " " + std::string(format.title()) + ".";
    return "Export the " + size + " enlargement at full resolution.";
}

std::string closeRefusedMessage(const std::string& fileName) {
    return "The tab can\u2019t close while \u201c" + fileName + "\u201d is exporting";
}

// Falls back to the planned pair as a whole: a receipt with a good width but an unusable height
// yields neither, so the two sides never come from different sources.
std::pair<int, int> publishedSize(const std::optional<nlohmann::json>& receipt, std::pair<int, int> planned) {
    if (!receipt || !receipt->is_object()) return planned;
    const auto output = receipt->find("output");
    if (output == receipt->end() || !output->is_object()) return planned;
    const auto side = [&](const char* key) -> std::optional<int> {
        const auto value = output->find(key);
        if (value == output->end() || !value->is_number_integer()) return std::nullopt;
        // Unsigned values are read as 64-bit unsigned so that a huge one cannot turn negative.
        // Signed ones are clamped at 0, so -5 becomes 0 and the range test below rejects it.
        const auto pixels = value->is_number_unsigned()
                                ? value->get<std::uint64_t>()
                                : std::uint64_t(std::max<std::int64_t>(value->get<std::int64_t>(), 0));
        // Guards the narrowing to int: anything from 1 to the largest int passes, while 0 and
        // larger values count as absent.
        if (pixels < 1 || pixels > std::uint64_t(std::numeric_limits<int>::max())) return std::nullopt;
        return int(pixels);
    };
    const auto width = side("width"), height = side("height");
    if (!width || !height) return planned;
    return {*width, *height};
}

std::string successInformative(const std::filesystem::path& destination, std::pair<int, int> size,
                               const engine::EncodeReport& report, const std::string& receiptsSentence,
                               const std::optional<nlohmann::json>& receipt,
                               const std::function<std::string(std::int64_t)>& formatBytes) {
    std::string text = "Saved at full resolution (" + std::to_string(size.first) + " \u00d7 " +
                       std::to_string(size.second) + " pixels) to " + destination.parent_path().string() + ".";
    if (const auto& jpeg = report.jpeg) {
        // formatBytes is called only on this branch, when the quality floor was reached.
        if (jpeg->floorHit)
            text += "\n\nReached the minimum JPEG quality (Q" + std::to_string(jpeg->qualityUsed) +
                    ") without meeting the target file size \u2014 saved at " + formatBytes(jpeg->bytesActual) +
                    " instead.";
        // This line starts with one newline, not two, so it sits directly under the floor notice
        // or the saved sentence.
        if (jpeg->subsamplingActual)
            text += std::string("\nChroma subsampling written: ") +
                    (*jpeg->subsamplingActual == engine::JPEGSubsampling::yuv420 ? "4:2:0" : "4:4:4");
    }
    text += "\n\n" + receiptsSentence;
    if (receipt && receipt->is_object()) {
        // The disclosure lines come from the receipt itself; an empty list adds no trailing blank
        // lines.
        const auto lines = engine::EstimatePresentation::disclosureLines(*receipt);
        if (!lines.empty()) {
            text += "\n\n";
            // The newline goes before each line except the first, so the text ends without one.
            for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
        }
    }
    return text;
}

} // namespace pelorin::window::SinglePhotoExport
