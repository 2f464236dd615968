// The window's export of the photo on screen, the parts that run off the main thread: before the
// save panel, the photo's canvas identity and its subject check; after it, the export itself as a
// one-run job of the export run's item steps, with the photo's decoded source and engine handed
// in (nothing is decoded again) and the user's canvas confirmation checked against this photo,
// size and format. `start` runs it on the shared pool and ends with one hop to the main queue.
//
// Threads: checkSource and run run on the caller's thread and touch nothing but their inputs (the
// engine is shared with the preview, which may render at the same time). Stop is the progress
// controller's flag, asked at each of the engine's progress calls; nothing after the rendering
// looks at it. Errors: the first failing step's error ends the run and is handed over as the
// outcome; staged files are removed on every way out.
#pragma once
#include "engine/ResampleEngine.h"
#include "engine/SourceImage.h"
#include "export/ExportJob.h"
#include "export/ExportOptions.h"
#include "export/ExportProgressController.h"
#include "subject/QualityFlags.h"
#include "subject/TextCheck.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pelorin::window::SinglePhotoExport {

using Collaborators = exporting::Dependencies;

// What the command learns of the photo before the save panel, off the main thread.
struct Checked {
    std::string canvasSourceIdentity;
    Collaborators::QualityFlags qualityFlags;
    double qualityMs = 0;
};

// The photo's canvas identity (`identity` when it has one, else its file hashed) and the subject
// check of its source through the collaborators' quality check, timed.
Checked checkSource(const engine::SourceImage& source, const std::optional<std::string>& identity,
                    const Collaborators& collaborators);

struct Inputs {
    std::shared_ptr<const engine::ResampleEngine> engine;
    engine::SourceImage source;
    // The photo's options with the format resolved (format-follows-source applied).
    exporting::ExportOptions options;
    int width = 0;
    int height = 0;
    std::string canvasSourceIdentity;
    Collaborators::QualityFlags qualityFlags;
    double qualityMs = 0;
    std::filesystem::path destination;
    std::shared_ptr<exporting::ExportProgressController> progress;
};

struct Success {
    engine::EncodeReport report;
    subject::TextCheck::TextCheckOutcome text;
};
using Outcome = std::variant<Success, std::exception_ptr>;

// The one-run job of the working set: one held photo published at the destination.
exporting::Job job(const Inputs& inputs);

// The whole work, on the calling thread. A stopped export ends with EngineError::cancelled.
Outcome run(const Inputs& inputs, const Collaborators& collaborators = Collaborators());

// run() on platform::ThreadPool::shared(), then `done` with the outcome on the main queue.
void start(Inputs inputs, std::function<void(Outcome)> done, Collaborators collaborators = Collaborators());

// The size of the file the export writes: the canvas's when the photo has one (an exact pad, a
// crop or a subject framing), else the enlargement's. The receipt records the same.
std::pair<int, int> writtenSize(const Inputs& inputs);

// What a name typed in the save panel writes. A name whose extension names a format this computer
// writes selects that format and is kept as typed ("hubble_2x.png" writes PNG whatever format was
// chosen); any other name keeps the chosen format and gets its extension appended ("poster" and
// "poster.gif" become "poster.jpg" and "poster.gif.jpg" for JPEG), so a file's name never says
// one format while it holds another.
struct SavedAs {
    std::filesystem::path path;
    engine::ExportFormat format;
    bool operator==(const SavedAs&) const = default;
};
SavedAs savedAs(const std::filesystem::path& typed, engine::ExportFormat chosen,
                const std::function<bool(engine::ExportFormat)>& canWrite);
SavedAs savedAs(const std::filesystem::path& typed, engine::ExportFormat chosen);

// The options written in another format. A canvas confirmation that held for the chosen format
// holds for the other: the region the user confirmed is the same, only the file type changed at
// the user's word. Any other confirmation is left as it is, for the canvas step to refuse.
exporting::ExportOptions inFormat(const exporting::ExportOptions& options, engine::ExportFormat format);

// ---- the words of the command around the work (main thread)

// The save panel's message: "Convert to W × H PNG." for the source's own size, else "Export the
// W × H enlargement at full resolution.", W × H the size written (writtenSize).
std::string panelMessage(int width, int height, bool sameSize, engine::ExportFormat format);
// Close asked while the photo's export runs (its progress sheet attached): its tab stays, and the
// alert says so, naming the photo by `fileName`.
std::string closeRefusedMessage(const std::string& fileName);
inline constexpr const char* closeRefusedInformative =
    "Wait for the export to finish, or press Stop, then close the tab.";
// The size the success sheet gives: the published receipt's output size, else (a receipt missing
// or unreadable) the size the export was to write.
std::pair<int, int> publishedSize(const std::optional<nlohmann::json>& receipt, std::pair<int, int> planned);

// The success sheet's text: the size written and the folder, the JPEG floor and subsampling
// lines, the receipts sentence, then the disclosure lines of the published receipt (none when it
// is missing or unreadable). `formatBytes` words a byte count as the desktop does.
std::string successInformative(const std::filesystem::path& destination, std::pair<int, int> size,
                               const engine::EncodeReport& report, const std::string& receiptsSentence,
                               const std::optional<nlohmann::json>& receipt,
                               const std::function<std::string(std::int64_t)>& formatBytes);

} // namespace pelorin::window::SinglePhotoExport
