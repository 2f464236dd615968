// The window's export of the photo on screen, the part that runs off the main thread: render the
// whole image through the photo's engine, apply the canvas step with the user's confirmation,
// stage the encoded file beside the destination, compare the text of source and output, build the
// receipt and publish image and receipt together. One function of its inputs; `start` runs it on
// the shared pool and ends with one hop to the main queue.
//
// Threads: `run` runs on the caller's thread and touches nothing but its inputs (the engine is
// shared with the preview, which may render at the same time). Stop is the progress controller's
// flag, asked at each of the engine's progress calls (between bands, and between tiles for
// Enhance (AI)); nothing after the rendering looks at it. Errors: the first failing step's error
// ends the run and is handed over as the outcome; staged files are removed on every way out.
#pragma once
#include "engine/OutputWriter.h"
#include "engine/ResampleEngine.h"
#include "engine/SourceImage.h"
#include "export/ExportOptions.h"
#include "export/ExportProgressController.h"
#include "subject/QualityFlags.h"
#include "subject/TextCheck.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelorin::window::SinglePhotoExport {

struct Inputs {
    std::shared_ptr<const engine::ResampleEngine> engine;
    engine::SourceImage source;
    // The photo's options with the format resolved (format-follows-source applied).
    exporting::ExportOptions options;
    int width = 0;
    int height = 0;
    std::string canvasSourceIdentity;
    std::optional<std::vector<subject::QualityFlags::QualityFlag>> qualityFlags;
    double qualityMs = 0;
    std::filesystem::path destination;
    std::shared_ptr<exporting::ExportProgressController> progress;
};

struct Services {
    // The text check of the staged file against the source, never throwing.
    std::function<subject::TextCheck::TextCheckOutcome(const engine::PixelImage& source, std::uint32_t orientation,
                                                       const std::filesystem::path& staged,
                                                       const subject::TextCheck::TextGeometry& geometry)>
        textCheck;
    // Carries the receipt with the image; nothing: the receipts subsystem's journaled publication.
    std::optional<engine::ReceiptPublication> publication;
    std::function<std::chrono::system_clock::time_point()> now;
    // Runs last before the publication (after the receipt is written); its error abandons the write.
    std::function<void()> willPublish;

    // Tesseract when its data is installed, the journaled publication, the system clock.
    static Services live();
};

struct Success {
    engine::EncodeReport report;
    subject::TextCheck::TextCheckOutcome text;
    // The receipt as built; the published file adds "output_sha256" of the staged image.
    nlohmann::json receipt;
};
using Outcome = std::variant<Success, std::exception_ptr>;

// "CLAIM-ESTIMATE-EXPORT" for Enhance (AI), then "WEBP-16BIT-REDUCED" for a 16-bit source to WebP.
std::vector<std::string> disclosureIDs(const exporting::ExportOptions& options, const engine::SourceImage& source);

// The whole work, on the calling thread.
Outcome run(const Inputs& inputs, const Services& services = Services::live());

// run() on platform::ThreadPool::shared(), then `done` with the outcome on the main queue.
void start(Inputs inputs, std::function<void(Outcome)> done, Services services = Services::live());

// ---- the words of the command around the work (main thread)

// The save panel's message: "Convert to W × H PNG." for the source's own size, else "Export the
// W × H enlargement at full resolution.".
std::string panelMessage(int width, int height, bool sameSize, engine::ExportFormat format);
// "16-bit source reduced to 8-bit for JPEG." with the file's own depth (16 when unknown), and
// "JPEG stores 8-bit channels. The source file remains unchanged.".
std::string sixteenBitMessage(const engine::SourceImage& source, engine::ExportFormat format);
std::string sixteenBitInformative(engine::ExportFormat format);
// The success sheet's text: the folder, the JPEG floor and subsampling lines, the receipts
// sentence, then the disclosure lines of the published receipt (none when it is missing or
// unreadable). `formatBytes` words a byte count as the desktop does.
std::string successInformative(const std::filesystem::path& destination, const engine::EncodeReport& report,
                               const std::string& receiptsSentence, const std::optional<nlohmann::json>& receipt,
                               const std::function<std::string(std::int64_t)>& formatBytes);

} // namespace pelorin::window::SinglePhotoExport

namespace pelorin::window {

// What the window hands to a replacement of its built-in export: the photo, its file and its
// options with the format resolved.
struct FullResolutionExportRequest {
    std::string documentID;
    std::filesystem::path path;
    exporting::ExportOptions options;
};

} // namespace pelorin::window::SinglePhotoExport
