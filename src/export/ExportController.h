// The export controller: the one service every batch export runs through.
//
// The controller admits batches, records them in the durable export queue, and runs the jobs one
// at a time on its own worker queue (ExportRun), item by item (ExportItemRun): decode, size,
// render, canvas, staged encode, receipt, journaled publication, each step recorded in the queue
// file and the operation ledger so a crash at any point is settled at the next start. The run's
// records and collaborators are ExportJob's; the document window's own exports run the same item
// steps as one-run jobs of what it already holds (runHeld), outside the queue and the controller.
//
// Threads: every public member is called on the main thread. The worker reaches the controller,
// the queue store and every alert only through platform::onMain, so the main thread must keep
// draining its queue while a job runs; the controller must outlive its running job (idle()).
// Errors: an item's failure becomes its state in the queue and its Result; only the failure to
// record an item as running, or to record a published item, halts the job (JobReport::halt).
#pragma once
#include "engine/EngineTypes.h"
#include "export/ExportJob.h"
#include "export/ExportOperationLedger.h"
#include "export/ExportOptions.h"
#include "export/ExportProgressController.h"
#include "queue/ExportQueueStore.h"

#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelorin::platform {
class SerialQueue;
}

namespace pelorin::exporting {

class ExportController {
public:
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

    // The busy flag, taken by the document window's own export while it runs (false: taken already).
    // A stop for quit stops that export through its `progress`, as its Stop does.
    bool beginWindowExport(std::shared_ptr<ExportProgressController> progress = nullptr);
    void endWindowExport();
    void cancelAgentJobs(const std::set<std::string>& ids);
    // Queue jobs of agent jobs that ended with the process that ran them: their unfinished items
    // (in the queue file only, not running or waiting here) end failed with `reason`, so their
    // output names are free again and the Export Queue can still retry them.
    void releaseAgentJobs(const std::set<std::string>& ids, const std::string& reason);
    // The process is being stopped: the running job, or the document window's export, stops at
    // its next check and no queued job starts any more; the queue file keeps the waiting ones for
    // the next launch. `chosen` (Stop and Quit): the photo in hand ends stopped, as Stop leaves
    // it; otherwise (a logout, a signal) it is interrupted and waits to be resumed with the rest.
    void stopForQuit(bool chosen);
    // Stopped, and the export in hand is at a step that need not be waited for (it writes nothing
    // the next launch needs): a program being stopped may end now.
    bool stoppedAtALeavableStep() const;
    void resumeInterruptedWork();
    void retry(const std::string& itemID);
    void reselect(const std::string& itemID, const std::optional<std::filesystem::path>& input,
                  const std::optional<std::filesystem::path>& destination);

    // The end-of-job summary: a title and plain-text lines for the review window. Reads only the
    // results and the receipts already written; never fails. `queuedAgain` are the sources of items
    // that failed in this run and were retried or re-pointed since: they run next, so they are
    // said to, not listed as failed.
    struct Summary {
        std::string title;
        std::vector<std::string> lines;
    };
    // Of a job that is one part of a run: which output it wrote ("Output 1 of 2", empty for a run
    // of one output) and, after a stop, the files of the run's parts that never started, by the
    // output they were for, in run order.
    struct RunContext {
        std::string part;
        std::vector<std::pair<std::string, int>> notStarted;
    };
    static Summary summary(const std::vector<Result>& results, bool stopped, int requested,
                           const std::exception_ptr& halt,
                           const std::optional<std::filesystem::path>& destinationFolder, bool oneRunOnly,
                           const std::vector<std::filesystem::path>& queuedAgain = {}, const RunContext& run = {});
    // The counts a submitter's onFinished receives.
    static JobOutcome outcome(const std::vector<Result>& results, int itemCount, engine::ResampleMethod method);

private:
    void pump();
    void start(Job job);
    void runOnWorker(const Job& job, const std::shared_ptr<ExportProgressController>& progress, bool pauseOnFlags);
    void finish(const Job& job, const std::shared_ptr<ExportProgressController>& progress, JobReport report);
    void summarise(const Job& job, const std::vector<Result>& results, bool stopped, const std::exception_ptr& halt,
                   const RunContext& run);
    void queueOneRunJob(Submission submission, ExportOptions admitted, std::vector<Result> goneBeforeRun);
    // Queues the pending items of the queue file that are not queued here yet: a job of its own
    // per job, or added to its job when that one is waiting. Asked while an export runs, it
    // happens when that export ends.
    void restorePendingJobs();
    std::optional<Job> restoredJob(const queue::PersistedExportJob& persisted, const std::set<std::string>& queued);
    void retry(const std::vector<std::string>& itemIDs);
    void remakeOutputFolder(const std::string& itemID);
    bool confirmCanvasDrop(const std::string& label);
    // Takes out of a submission the sources that are no longer there, saying so; false when none
    // is left.
    bool dropMissingSources(Submission& submission);
    // Takes out of a part of a run the sources that are no longer there, each as a failed result
    // that says so.
    static std::vector<Result> takeGoneSources(Submission& submission);
    // A part of a run none of whose sources is left: its summary and outcome at once.
    void reportGoneOnly(const Submission& submission, const std::vector<Result>& gone);
    // Takes out of an unattended submission the sources the queue file cannot hold a bookmark of
    // (gone since they were chosen, or out of reach), and has its outcome count each as failed
    // with why; false when none is left, after that outcome was given.
    static bool failUnreachableSources(Submission& submission);
    // Takes the waiting jobs `which` picks out of the queue, marks their items stopped and tells
    // their submitters, as if each had been stopped before its first file (`byUser`: kept in the
    // queue file with Retry, unless an agent's); their ids.
    std::vector<std::string> stopWaiting(const std::function<bool(const Job&)>& which, bool byUser);
    // The parts of the run `run` still waiting, after Stop on one of them.
    void stopWaitingParts(const std::string& run);
    // Makes a folder for outputs, with its parents; what it made is ours to take away again.
    void makeOutputFolder(const std::filesystem::path& folder);
    // Takes away the folders made for outputs that no waiting or running job may write in any
    // more, when nothing was written in them (whichever job made them, however often).
    void removeFoldersNoJobNeeds();
    // A job that quits when done asks the application to end (it does when nothing else holds
    // it); then the next job starts, if there is one.
    void quitOrPump(bool unattended, bool quitWhenDone);
    // Removes a job whose items are all stopped; a failure leaves it for the Export Queue window.
    void pruneIgnoringFailure(const std::string& job);

    std::deque<Job> queue_;
    Dependencies dependencies_;
    std::shared_ptr<queue::ExportQueueStore> durableQueue_;
    std::shared_ptr<ExportOperationLedger> operations_;
    bool halted_ = false;
    bool busy_ = false;
    // Items were retried or re-pointed while an export ran: restored when it ends.
    bool restoreWhenIdle_ = false;
    std::optional<ActiveJob> activeJob_;
    // The folders the running job may write in.
    std::vector<std::filesystem::path> activeFolders_;
    // Folders made for outputs (by the controller, a Retry or a submitter) while a job may still
    // write in them.
    std::vector<std::filesystem::path> madeFolders_;
    std::weak_ptr<ExportProgressController> windowExport_;
    std::unique_ptr<platform::SerialQueue> worker_;
};

} // namespace pelorin::exporting
