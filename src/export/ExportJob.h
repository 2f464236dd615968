// The vocabulary of an export run: a batch as submitted, the job built from it and its items, a
// photo its caller already holds, the collaborators the run calls, and what the run reports when it
// ends. Every caller of the export run speaks it: the controller that queues jobs, the run and its
// items, the document window's one-run exports, and whoever submits a batch or reads its outcome.
//
// Threads: plain values, copied freely; a HeldSource is immutable once made and shared by the
// run. Dependencies() gives the real collaborators; each says where it is called. Errors: only
// folderBatchOutputPath throws (the naming engine's error).
#pragma once
#include "engine/DimensionResolver.h"
#include "engine/OutputWriter.h"
#include "engine/ResampleEngine.h"
#include "engine/SourceImage.h"
#include "export/ExportOptions.h"
#include "export/ExportPresenter.h"
#include "export/NamingEngine.h"
#include "queue/ExportQueueRecords.h"
#include "subject/BackgroundRemovalMaskRecord.h"
#include "subject/TextCheck.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::exporting {

using FolderBatchNaming = queue::FolderBatchNaming;

// ---- end-of-job records

// The end of one item: exported (output) or failed (error).
struct Result {
    std::string item; // the queue item id (a fresh one in a one-run job)
    std::filesystem::path source;
    std::optional<std::filesystem::path> output; // exported
    std::exception_ptr error;                    // failed
    bool floorHit = false;
    std::vector<std::string> advisories;
    // Exported: what the encoder reported and what the text check found, for a caller that words
    // them itself (the document window).
    engine::EncodeReport encoded;
    subject::TextCheck::TextCheckOutcome text;
};

// A source skipped because nobody confirmed reducing its 16 bits to 8.
struct Declined {
    std::string item;
    std::filesystem::path source;
    bool operator==(const Declined&) const = default;
};

// What the agent hears of its job: the results in item order, whether Stop cut it short (an item
// stopped or left; not a Stop that came while the last file was being finished), the error
// that halted it and the declined sources.
struct JobReport {
    std::vector<Result> results;
    bool stopped = false;
    std::exception_ptr halt;
    std::vector<Declined> declined;
};

// What a submitter hears of its job: the counts.
struct JobOutcome {
    int exported = 0;
    int failed = 0;
    int skippedInRun = 0;
    bool usedEnhance = false;
    // Why items failed or the job never ran, one line each ("a.png: The file is damaged.").
    std::vector<std::string> reasons;
    bool operator==(const JobOutcome&) const = default;
};

// The user-facing description of an item's or a job's error.
std::string describe(const std::exception_ptr& error);

// A source that is not there any more, in words for when it went: after it was chosen (before a
// job holds it) or after its job was queued.
enum class GoneAfter { chosen, queued };
engine::EngineError sourceGone(const std::filesystem::path& source, GoneAfter after);

// ---- a batch as submitted

// Why an agent batch was refused (onRejected): its options include a per-image canvas step,
// which nobody can confirm.
class AgentCannotPromptError : public std::runtime_error {
public:
    enum class Case { cannotPrompt };
    explicit AgentCannotPromptError(const std::string& reason) : std::runtime_error(reason) {}
    std::string reason() const { return what(); }
    static AgentCannotPromptError cropStep();
};

struct AgentSubmission {
    std::set<std::string> replaceExisting; // output paths this job may overwrite
    // A name another file took after it was planned: the next free name ("photo 2.png"), or, when
    // false (the agent's "skip" and "overwrite"), the item fails saying the name was taken.
    bool numberWhenTaken = true;
    std::function<void(const std::string& job, const std::vector<std::string>& items)> onQueued;
    std::function<void(const JobReport&)> onReport;
    std::function<void(std::exception_ptr)> onRejected;
};

// The run a batch is one part of, when one request makes several batches (a recipe's outputs, an
// output's folders): Stop on any part's progress stops the whole run, every part still waiting or
// running, and the progress says which output it writes when the run has more than one.
struct RunPart {
    std::string run;             // the same for every part of one run
    int part = 1, parts = 1;     // this batch among the run's batches, 1-based
    int output = 1, outputs = 1; // the output it writes among the run's outputs, 1-based
    bool operator==(const RunPart&) const = default;

    // "Output 1 of 2"; empty when the run has one output.
    std::string label() const;
};

// One batch handed to the controller; assigned outputs and planned sizes count only when there is
// one per path.
struct Submission {
    std::vector<std::filesystem::path> paths;
    ExportOptions options;
    bool unattended = false; // nobody at the windows asked for it (the Files menu, the agent)
    bool quitWhenDone = false;
    std::optional<FolderBatchNaming> folderBatch;
    std::optional<std::vector<std::filesystem::path>> assignedOutputs;
    std::optional<std::vector<std::pair<long long, long long>>> plannedSizes;
    std::optional<AgentSubmission> agent;
    std::function<void(const JobOutcome&)> onFinished;
    // Folders the submitter made for the batch's output before submitting it
    // (platform::files::missingFolders): taken away when no job is left to write in them and
    // nothing was written, as the folders the controller makes itself.
    std::vector<std::filesystem::path> madeFolders;
    std::optional<RunPart> part;
};

// ---- the collaborators

// What the run calls outside itself. Dependencies() gives the real ones; replace any member on its
// own. text runs on the run's thread; quality too, or, for an item begun while the one before it
// is checked, on a thread of its own at the same time as text; the presenter's members on the
// main thread.
struct Dependencies {
    using QualityFlags = ExportPresenter::QualityFlags;
    std::function<QualityFlags(const engine::PixelImage& image, std::uint32_t orientation)> quality;
    std::function<subject::TextCheck::TextCheckOutcome(const engine::PixelImage& source, std::uint32_t orientation,
                                                       const std::filesystem::path& output,
                                                       const subject::TextCheck::TextGeometry& geometry)>
        text;
    std::function<bool()> pauseOnFlags;
    // The windows, asked each time they are needed: by default whatever the application has
    // installed as ExportPresenter::shared() by then.
    std::function<ExportPresenter()> presenter;
    bool showProgress = true;
    // Runs just before an item's image and receipt are published; its error fails the item and
    // nothing is published. Nothing in the application sets one.
    std::function<void()> beforePublish;
    // Carries each receipt with its image; nothing: the receipts subsystem's journaled publication.
    std::optional<engine::ReceiptPublication> publication;
    // Called on the main thread each time the queue goes idle (its last job ended, nothing waits):
    // by default the subject network is let go and the allocator's free memory handed back, so an
    // idle program does not keep a batch's memory.
    std::function<void()> idle;

    Dependencies();
};

// ---- the job and its items

// What the document window already holds of the one photo it exports, so the item takes its
// source from here instead of decoding its file, and what the window settled before the save
// panel: the size (with the 16-bit question answered), the subject check and the identity its
// canvas confirmation was made against. The item then runs the same steps as any other, from the
// rendering to the receipt and the publication.
struct HeldSource {
    // A cut-out of the photo: the upright photo and its inspected mask, composited in the item's
    // rendering step instead of an enlargement.
    struct CutOut {
        std::shared_ptr<const engine::PixelImage> upright;
        subject::MaskInspectionResult inspection;
        bool transparent = true;
    };

    engine::SourceImage source;
    // The photo's engine (shared with the window's preview), or nothing for a cut-out.
    std::shared_ptr<const engine::ResampleEngine> engine;
    std::optional<CutOut> cutOut;
    engine::ResolvedSize size;
    Dependencies::QualityFlags quality;
    double qualityMs = 0;
    std::string canvasSourceIdentity;
};

struct JobItem {
    std::string id;
    std::filesystem::path path;
    std::filesystem::path destination;
    long long batchIndex = 1;
    std::optional<std::filesystem::path> assignedOutput;
    std::optional<std::string> operationID;
    std::optional<std::pair<long long, long long>> plannedSize;
    // An item whose source the caller already holds decoded (runHeld); none for a file.
    std::shared_ptr<const HeldSource> held;
};

// One source of a job being built: where it is, where its output goes, and its item in the queue
// file (none for a job that runs once without it).
struct JobSource {
    std::filesystem::path path;
    std::filesystem::path destination;
    const queue::PersistedExportItem* stored = nullptr;
    std::optional<std::filesystem::path> assignedOutput;
};

struct Job {
    std::string id;
    std::vector<JobItem> items;
    ExportOptions options;
    bool unattended = false;
    bool quitWhenDone = false;
    std::optional<FolderBatchNaming> folderBatch;
    bool oneRunOnly = false;
    std::function<void(const JobOutcome&)> onFinished;
    std::optional<AgentSubmission> agent;
    std::optional<RunPart> part;
    // Sources of the submission already gone when it was queued (a part of a run whose photo went
    // after its preview counted it): failed, counted and named in the job's summary and outcome
    // as one that goes while the job runs.
    std::vector<Result> goneBeforeRun;

    // `job` with one item per source, in order: the stored item gives its id, batch index,
    // operation id and planned size; a source without one gets a fresh id and its 1-based
    // position as batch index.
    static Job from(Job job, const std::vector<JobSource>& sources);
};

// ---- an item's output (pure apart from the folder and the files named)

// The planned output size a stored item carries; nothing unless both sides are at least 1.
std::optional<std::pair<long long, long long>> plannedSize(const queue::PersistedExportItem& item);
// Whether an output fixed in advance still fits the size resolved for it.
bool honoursAssignedOutput(const std::optional<std::pair<long long, long long>>& planned, long long resolvedWidth,
                           long long resolvedHeight);
// A folder batch item's output: the batch's template filled in, numbered until `exists` says no.
std::filesystem::path folderBatchOutputPath(const FolderBatchNaming& naming, const std::string& sourcePath,
                                            long long outputW, long long outputH, double scaleFactor,
                                            const std::string& method, const std::string& formatToken, long long index,
                                            const std::function<bool(const std::filesystem::path&)>& exists);
// The values its tokens take for that item.
NamingEngine::Inputs folderBatchInputs(const FolderBatchNaming& naming, const std::string& sourcePath,
                                       long long outputW, long long outputH, double scaleFactor,
                                       const std::string& method, const std::string& formatToken, long long index);

} // namespace pelorin::exporting
