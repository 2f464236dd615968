// The export pipeline: the one controller every batch export runs through, its records and its
// collaborators.
//
// The controller admits batches, records them in the durable export queue, and runs the jobs one
// at a time on its own worker queue, item by item (ExportItemRun): decode, size, render, canvas,
// staged encode, receipt, journaled publication, each step recorded in the queue file and the
// operation ledger so a crash at any point is settled at the next start. While an item is in its
// text check, the next one may decode and check its source ahead (ExportLookahead); it writes
// nothing until its own turn. The document window's own exports (its photo, its cut-out) run the
// same item steps as one-run jobs of what it already holds (HeldSource, runHeld), outside the queue.
//
// Threads: every public member is called on the main thread. The worker reaches the controller,
// the queue store and every alert only through platform::onMain, so the main thread must keep
// draining its queue while a job runs; the controller must outlive its running job (idle()).
// Errors: an item's failure becomes its state in the queue and its Result; only the failure to
// record an item as running, or to record a published item, halts the job (JobReport::halt).
#pragma once
#include "engine/ColourPolicy.h"
#include "engine/DimensionResolver.h"
#include "engine/OutputWriter.h"
#include "engine/ResampleEngine.h"
#include "engine/SourceImage.h"
#include "export/ExportOperationLedger.h"
#include "export/ExportOptions.h"
#include "export/ExportProgressController.h"
#include "queue/ExportQueueStore.h"
#include "subject/BackgroundRemovalMaskRecord.h"
#include "subject/QualityFlags.h"
#include "subject/TextCheck.h"

#include <deque>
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

namespace pelorin::platform {
class SerialQueue;
}

namespace pelorin::exporting {

// An alert the controller asks the user to answer; the presenter (windows) runs it.
struct ExportAlert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons; // the first is the default
    bool warning = false;
};
// The response of the first button; the n-th button answers alertFirstButton + n - 1.
inline constexpr int alertFirstButton = 1000;

// What the windows of the application provide to the export pipeline. Installed once by the
// application; a member left empty answers as a headless run does: alerts answer their last
// button (the cautious one), nothing is shown, no main window is visible, nothing terminates.
struct ExportPresenter {
    using QualityFlags = std::optional<std::vector<subject::QualityFlags::QualityFlag>>;

    std::function<int(const ExportAlert&)> modal;
    std::function<void(const QualityFlags&, const subject::TextCheck::TextCheckOutcome&, const engine::SourceImage&,
                       const std::filesystem::path&)>
        advisory;
    std::function<void(const std::string& title, const std::vector<std::string>& lines)> review;
    std::function<void()> refresh;
    std::function<bool()> mainWindowVisible;
    std::function<void()> terminate;
    // A job's progress, just shown: the window over it (headless: none is made).
    std::function<void(const std::shared_ptr<ExportProgressController>&)> progress;

    // The members as the pipeline calls them, each with its headless answer.
    int ask(const ExportAlert& alert) const;
    // The advisory alerts, through `modal` when there is no `advisory` of its own.
    void showAdvisory(const QualityFlags& flags, const subject::TextCheck::TextCheckOutcome& text,
                      const engine::SourceImage& source, const std::filesystem::path& output) const;
    void showReview(const std::string& title, const std::vector<std::string>& lines) const;
    void showProgress(const std::shared_ptr<ExportProgressController>& controller) const;
    void refreshWindows() const;
    bool mainWindowShown() const;
    void quit() const;

    static ExportPresenter shared();
    static void setShared(ExportPresenter presenter);
};

// The alerts of the default advisory collaborator, in the order they are shown (at most two).
std::vector<ExportAlert> advisoryAlerts(const std::optional<std::vector<subject::QualityFlags::QualityFlag>>& flags,
                                        const subject::TextCheck::TextCheckOutcome& text);

// A batch whose options include a per-image canvas step, submitted where nobody can confirm it.
class AgentCannotPromptError : public std::runtime_error {
public:
    enum class Case { cannotPrompt };
    explicit AgentCannotPromptError(const std::string& reason) : std::runtime_error(reason) {}
    std::string reason() const { return what(); }
    static AgentCannotPromptError cropStep();
};

class ExportController {
public:
    // ---- end-of-job records
    struct Result {
        std::string item; // the queue item id (a fresh one in a one-run job)
        std::filesystem::path source;
        std::optional<std::filesystem::path> output; // exported
        std::exception_ptr error;                    // failed
        bool floorHit = false;
        std::vector<std::string> advisories;
        // Exported: what the encoder reported and what the text check found, for a caller that
        // words them itself (the document window).
        engine::EncodeReport encoded;
        subject::TextCheck::TextCheckOutcome text;
    };
    // A source skipped because nobody confirmed reducing its 16 bits to 8.
    struct Declined {
        std::string item;
        std::filesystem::path source;
        bool operator==(const Declined&) const = default;
    };
    struct JobReport {
        std::vector<Result> results;
        bool stopped = false;
        std::exception_ptr halt;
        std::vector<Declined> declined;
    };
    struct JobOutcome {
        int exported = 0;
        int failed = 0;
        int skippedInRun = 0;
        bool usedEnhance = false;
        // Why items failed or the job never ran, one line each ("a.png: The file is damaged.").
        std::vector<std::string> reasons;
        bool operator==(const JobOutcome&) const = default;
    };

    using FolderBatchNaming = queue::FolderBatchNaming;

    struct AgentSubmission {
        std::set<std::string> replaceExisting; // output paths this job may overwrite
        std::function<void(const std::string& job, const std::vector<std::string>& items)> onQueued;
        std::function<void(const JobReport&)> onReport;
        std::function<void(std::exception_ptr)> onRejected;
    };

    // One batch handed to submit; assigned outputs and planned sizes count only when there is one
    // per path.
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
    };

    struct HeldSource;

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

    // One source of a job being built: where it is, where its output goes, and its item in the
    // queue file (none for a job that runs once without it).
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

        // `job` with one item per source, in order: the stored item gives its id, batch index,
        // operation id and planned size; a source without one gets a fresh id and its 1-based
        // position as batch index.
        static Job from(Job job, const std::vector<JobSource>& sources);
    };

    // The collaborators. Dependencies() gives the real ones; replace any member on its own.
    // text runs on the worker queue; quality too, or, for an item begun while the one before it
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
        // Runs just before an item's image and receipt are published; its error fails the item
        // and nothing is published. Nothing in the application sets one.
        std::function<void()> beforePublish;
        // Carries each receipt with its image; nothing: the receipts subsystem's journaled
        // publication.
        std::optional<engine::ReceiptPublication> publication;

        Dependencies();
    };

    // What the document window already holds of the one photo it exports, so the item takes its
    // source from here instead of decoding its file, and what the window settled before the save
    // panel: the size (with the 16-bit question answered), the subject check and the identity its
    // canvas confirmation was made against. The item then runs the same steps as any other, from
    // the rendering to the receipt and the publication. Immutable once made; shared by the run.
    struct HeldSource {
        // A cut-out of the photo: the upright photo and its inspected mask, composited in the
        // item's rendering step instead of an enlargement.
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

    // The running queued job and its progress controller.
    struct ActiveJob {
        std::string id;
        std::shared_ptr<ExportProgressController> progress;
    };

    // Created on first use: the data folder, the queue file, the ledger, recovery of interrupted work.
    static ExportController& shared();

    // Reconciles interrupted work of `queue` with `ledger` before returning.
    ExportController(std::shared_ptr<queue::ExportQueueStore> queue, std::shared_ptr<ExportOperationLedger> ledger,
                     Dependencies dependencies = Dependencies());
    ~ExportController();
    ExportController(const ExportController&) = delete;
    ExportController& operator=(const ExportController&) = delete;

    // Admits, records and queues one batch, then starts it when idle.
    void submit(Submission submission);

    // A one-run job of one held item published at `destination`, a file the user chose and may
    // replace (not the source). `options` carry the format already resolved.
    static Job heldJob(std::shared_ptr<const HeldSource> held, ExportOptions options,
                       const std::filesystem::path& destination);
    // Runs a one-run job's items on the calling thread, outside the queue and without the busy
    // flag (the caller takes it where it needs it), with `progress` asked for Stop. An item that
    // was stopped leaves no result.
    static JobReport runHeld(const Job& job, ExportProgressController& progress, const Dependencies& collaborators);

    // The batch admission rule: nothing when a per-image canvas step is not to be dropped.
    static std::optional<ExportOptions> batchAdmittedOptions(
        const ExportOptions& options,
        const std::function<bool(const std::string& mode, const std::string& label)>& confirm);

    // Whether a batch that could not be written to the queue file runs once anyway.
    static std::function<bool(const std::exception& error, int fileCount)> storageFailurePolicy;
    static std::string storageFailureDisclosure(const std::exception& error, int fileCount);

    bool idle() const { return !busy_ && queue_.empty(); }
    bool busy() const { return busy_; }
    const std::optional<ActiveJob>& activeJob() const { return activeJob_; }
    const std::deque<Job>& queuedJobs() const { return queue_; }
    queue::ExportQueueStore& durableQueue() { return *durableQueue_; }
    const ExportOperationLedger& operations() const { return *operations_; }
    std::optional<queue::ExportQueueLoadFailure> queueLoadFailure() const { return durableQueue_->loadFailure(); }
    bool queueQuarantineFailed() const { return durableQueue_->quarantineFailed(); }

    bool beginWindowExport();
    void endWindowExport();
    void cancelAgentJobs(const std::set<std::string>& ids);
    // Queue jobs of agent jobs that ended with the process that ran them: their unfinished items
    // (in the queue file only, not running or waiting here) end failed with `reason`, so their
    // output names are free again and the Export Queue can still retry them.
    void releaseAgentJobs(const std::set<std::string>& ids, const std::string& reason);
    // The process is being stopped: the running job stops at its next check, as Stop does, and
    // no queued job starts any more; the queue file keeps the waiting ones for the next launch.
    void stopForQuit();
    void resumeInterruptedWork();
    void retry(const std::string& itemID);
    void reselect(const std::string& itemID, const std::optional<std::filesystem::path>& input,
                  const std::optional<std::filesystem::path>& destination);

    // ---- output paths and completion recording (pure apart from the folder and the files named)
    static std::filesystem::path folderBatchOutputPath(const FolderBatchNaming& naming, const std::string& sourcePath,
                                                       long long outputW, long long outputH, double scaleFactor,
                                                       const std::string& method, const std::string& formatToken,
                                                       long long index,
                                                       const std::function<bool(const std::filesystem::path&)>& exists);
    static std::optional<std::pair<long long, long long>> plannedSize(const queue::PersistedExportItem& item);
    static bool honoursAssignedOutput(const std::optional<std::pair<long long, long long>>& planned,
                                      long long resolvedWidth, long long resolvedHeight);
    // The ledger record to published (problems ignored), then the queue item completed (on the
    // main thread); throws the queue store's error.
    static void recordCompletion(const std::string& job, const std::string& item, const std::filesystem::path& output,
                                 const std::optional<std::string>& operationID, queue::ExportQueueStore& queue,
                                 const ExportOperationLedger& ledger);

    // The end-of-job summary: a title and plain-text lines for the review window. Reads only the
    // results and the receipts already written; never fails.
    struct Summary {
        std::string title;
        std::vector<std::string> lines;
    };
    static Summary summary(const std::vector<Result>& results, bool stopped, int requested,
                           const std::exception_ptr& halt,
                           const std::optional<std::filesystem::path>& destinationFolder, bool oneRunOnly);
    // The counts a submitter's onFinished receives.
    static JobOutcome outcome(const std::vector<Result>& results, int itemCount, engine::ResampleMethod method);

    // The user-facing description of an item's or a job's error.
    static std::string describe(const std::exception_ptr& error);

private:
    void pump();
    void start(Job job);
    void runJob(const Job& job, const std::shared_ptr<ExportProgressController>& progress, bool pauseOnFlags);
    void finish(const Job& job, const std::shared_ptr<ExportProgressController>& progress, JobReport report);
    void summarise(const std::vector<Result>& results, bool stopped, int requested, const std::exception_ptr& halt,
                   const std::optional<std::filesystem::path>& destinationFolder, const std::string& jobID,
                   bool oneRunOnly, bool headless);
    void queueOneRunJob(Submission submission, ExportOptions admitted);
    void restorePendingJobs();
    std::optional<Job> restoredJob(const queue::PersistedExportJob& persisted);
    void retry(const std::vector<std::string>& itemIDs);
    bool confirmCanvasDrop(const std::string& label);
    // Takes out of a submission the sources that are no longer there, saying so; false when none
    // is left.
    bool dropMissingSources(Submission& submission);
    void quitOrPump(bool unattended, bool quitWhenDone);
    // Removes a job whose items are all stopped; a failure leaves it for the Export Queue window.
    void pruneIgnoringFailure(const std::string& job);

    std::deque<Job> queue_;
    Dependencies dependencies_;
    std::shared_ptr<queue::ExportQueueStore> durableQueue_;
    std::shared_ptr<ExportOperationLedger> operations_;
    bool halted_ = false;
    bool busy_ = false;
    std::optional<ActiveJob> activeJob_;
    std::unique_ptr<platform::SerialQueue> worker_;
};

} // namespace pelorin::exporting
