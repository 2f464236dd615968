/*
 * Supplies the small pure pieces of an export run and the real collaborators it calls. Batch
 * sources become job items here, taking their identity and planned size from the queue file's row
 * where there is one. A planned size read from a row is later compared with the size resolved for
 * the item, which decides whether an output fixed in advance still fits. Folder-batch names are
 * built in two steps, the token values first and then the naming engine's path. Failures are held
 * as exception pointers and turned into words only by describe.
 */
#include "export/ExportJob.h"

#include "engine/EngineTypes.h"
#include "export/NamingEngine.h"
#include "platform/ProcessInfo.h"
#include "platform/Uuid.h"
#include "queue/BatchAdvisories.h"
#include "subject/QualityFlags.h"
#include "subject/SegmentationModel.h"

namespace fs = std::filesystem;

namespace pelorin::exporting {

namespace TC = subject::TextCheck;
namespace QF = subject::QualityFlags;

// Rethrows the held exception to get its type back, since an exception_ptr cannot be inspected
// directly. A null pointer gives an empty string, so a caller can pass an error that was never
// set.
std::string describe(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const engine::EngineError& e) {
        // A write that failed says what the user can do about it.
        if (e.kind() == engine::EngineError::Kind::encode)
            if (auto recovery = e.recoverySuggestion()) return e.errorDescription() + " " + *recovery;
        // Also reached by an encode error that has no recovery suggestion.
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

engine::EngineError sourceGone(const fs::path& source, GoneAfter after) {
    return engine::EngineError::unreadable(source, after == GoneAfter::chosen
                                                       ? "is no longer there: it was moved, renamed or deleted "
                                                         "after it was chosen."
                                                       : "is no longer there: it was moved, renamed or deleted "
                                                         "after it was queued.");
}

// Looks at outputs, not parts: a run split into 3 parts that all write one output gets no label.
std::string RunPart::label() const {
    if (outputs < 2) return {};
    return "Output " + std::to_string(output) + " of " + std::to_string(outputs);
}

AgentCannotPromptError AgentCannotPromptError::cropStep() {
    return AgentCannotPromptError(
        "These options include a crop step that must be confirmed on each image, so they cannot run unattended.");
}

Dependencies::Dependencies() {
    // Availability is asked again on each call, not once when the collaborators are built.
    quality = [](const engine::PixelImage& image, std::uint32_t orientation) -> QualityFlags {
        try {
            return QF::qualityFlagsIfAvailable(image, orientation, QF::qualityAvailability());
        } catch (...) {
            return std::nullopt; // a check that cannot run gives no flags; it never fails the export
        }
    };
    text = [](const engine::PixelImage& source, std::uint32_t orientation, const fs::path& output,
              const TC::TextGeometry& geometry) -> TC::TextCheckOutcome {
        try {
            return TC::textCheckOutcome(source, orientation, output, TC::textAvailability(), geometry);
        } catch (const std::exception& e) {
            // The reason travels inside the outcome, so a check that could not run is reported as
            // unavailable and does not fail the item.
            return TC::TextCheckOutcome::unavailable(e.what());
        }
    };
    pauseOnFlags = [] { return queue::BatchAdvisories::shouldPause(); };
    presenter = &ExportPresenter::shared;
    // The model is released first, so that the memory it frees can be among what is handed back.
    idle = [] {
        subject::SegmentationModel::shared().release();
        platform::process::returnFreeMemory();
    };
}

// Takes the job by value and replaces only its items; options, naming and callbacks pass through
// as given. Each stored pointer is read during the call and not kept.
Job Job::from(Job job, const std::vector<JobSource>& sources) {
    job.items.clear();
    for (const JobSource& source : sources) {
        const queue::PersistedExportItem* stored = source.stored;
        // Counted before the push, so the first source gets 0 + 1 = 1. A stored row's own index
        // wins: a row saved with 7 stays 7 even when it is first in this job, which keeps its
        // number stable when only some of a batch is run.
        const auto position = static_cast<long long>(job.items.size()) + 1;
        job.items.push_back({.id = stored ? stored->id : platform::makeUuid(),
                             .path = source.path,
                             .destination = source.destination,
                             .batchIndex = stored && stored->batchIndex ? *stored->batchIndex : position,
                             .assignedOutput = source.assignedOutput,
                             .operationID = stored ? stored->operationID : std::nullopt,
                             .plannedSize = stored ? plannedSize(*stored) : std::nullopt});
    }
    return job;
}

// Both sides must be present and positive: 0 x 800 counts as no plan at all, which
// honoursAssignedOutput then accepts for whatever size is resolved.
std::optional<std::pair<long long, long long>> plannedSize(const queue::PersistedExportItem& item) {
    if (item.plannedWidth && item.plannedHeight && *item.plannedWidth >= 1 && *item.plannedHeight >= 1)
        return std::make_pair(*item.plannedWidth, *item.plannedHeight);
    return std::nullopt;
}

// The match is exact, with no tolerance: planned 4000 x 3000 against resolved 4000 x 2999 is
// refused. Without a plan there is nothing to contradict, so the assigned output stands.
bool honoursAssignedOutput(const std::optional<std::pair<long long, long long>>& planned, long long resolvedWidth,
                           long long resolvedHeight) {
    return !planned || (planned->first == resolvedWidth && planned->second == resolvedHeight);
}

fs::path folderBatchOutputPath(const FolderBatchNaming& naming, const std::string& sourcePath, long long outputW,
                               long long outputH, double scaleFactor, const std::string& method,
                               const std::string& formatToken, long long index,
                               const std::function<bool(const fs::path&)>& exists) {
    return NamingEngine::resolveOutputPath(naming.outputFolder, naming.templateText,
                                           folderBatchInputs(naming, sourcePath, outputW, outputH, scaleFactor, method,
                                                             formatToken, index),
                                           true, exists);
}

NamingEngine::Inputs folderBatchInputs(const FolderBatchNaming& naming, const std::string& sourcePath,
                                       long long outputW, long long outputH, double scaleFactor,
                                       const std::string& method, const std::string& formatToken, long long index) {
    NamingEngine::Inputs inputs;
    inputs.sourcePath = sourcePath;
    inputs.outputW = outputW;
    inputs.outputH = outputH;
    inputs.method = method;
    inputs.formatToken = formatToken;
    // Set only when there is one, so that without it the field keeps its default and is not
    // overwritten with empty text.
    if (!naming.sku.empty()) inputs.sku = naming.sku;
    inputs.exportDate = naming.exportDate;
    inputs.index = index;
    inputs.scaleFactor = scaleFactor;
    return inputs;
}

} // namespace pelorin::exporting
