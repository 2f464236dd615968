#include "export/ExportController.h"

#include "engine/AIDetailWording.h"
#include "engine/EngineTypes.h"
#include "export/ExportItemRun.h"
#include "export/ExportOptionsSnapshot.h"
#include "export/ExportRun.h"
#include "export/LedgerRecovery.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"
#include "queue/BatchAdvisories.h"
#include "queue/ReceiptLocation.h"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pelorin::exporting {

namespace {

std::string fileName(const fs::path& path) { return path.filename().string(); }

// The job's sources, one per path (and, when the queue file holds the job, per stored item).
std::vector<JobSource> sourcesOf(const Submission& submission, const queue::PersistedExportJob* persisted) {
    std::vector<JobSource> sources;
    for (std::size_t i = 0; i < submission.paths.size(); ++i) {
        if (persisted && i >= persisted->items.size()) break;
        const fs::path& path = submission.paths[i];
        sources.push_back(
            {.path = path,
             .destination = submission.folderBatch ? submission.folderBatch->outputFolder : path.parent_path(),
             .stored = persisted ? &persisted->items[i] : nullptr,
             .assignedOutput = submission.assignedOutputs ? std::optional<fs::path>((*submission.assignedOutputs)[i])
                                                          : std::nullopt});
    }
    return sources;
}

// A path without a trailing separator or dot segments, as folders are compared here.
fs::path folderKey(const fs::path& path) {
    fs::path clean = path.lexically_normal();
    if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
    return clean;
}

// Whether `path` is `folder` or lies inside it, component by component.
bool within(const fs::path& path, const fs::path& folder) {
    const fs::path p = folderKey(path), f = folderKey(folder);
    return std::mismatch(f.begin(), f.end(), p.begin(), p.end()).first == f.end();
}

// The folders a job may write in: its batch's folder, its items' destinations and the folders
// of their assigned outputs.
std::vector<fs::path> outputFolders(const Job& job) {
    std::vector<fs::path> folders;
    if (job.folderBatch) folders.push_back(job.folderBatch->outputFolder);
    for (const auto& item : job.items) {
        folders.push_back(item.destination);
        if (item.assignedOutput) folders.push_back(item.assignedOutput->parent_path());
    }
    return folders;
}

} // namespace

// ---------------------------------------------------------------- creation

ExportController& ExportController::shared() {
    static ExportController* instance = [] {
        const fs::path folder = platform::paths::appSupport();
        std::error_code ec;
        fs::create_directories(folder, ec); // the store reports its own failures
        auto store = std::make_shared<queue::ExportQueueStore>(folder / "export-queue.json");
        auto ledger = std::make_shared<ExportOperationLedger>();
        return new ExportController(std::move(store), std::move(ledger), Dependencies());
    }();
    return *instance;
}

ExportController::ExportController(std::shared_ptr<queue::ExportQueueStore> queue,
                                   std::shared_ptr<ExportOperationLedger> ledger, Dependencies dependencies)
    : dependencies_(std::move(dependencies)), durableQueue_(std::move(queue)), operations_(std::move(ledger)),
      worker_(std::make_unique<platform::SerialQueue>("com.pelorin.export-worker")) {
    const queue::RecoveryLedger recovery = recoveryLedger(operations_);
    durableQueue_->recoverInterruptedWork(&recovery);
}

ExportController::~ExportController() = default;

// ---------------------------------------------------------------- admission and submission

std::optional<ExportOptions> ExportController::batchAdmittedOptions(
    const ExportOptions& options, const std::function<bool(const std::string&, const std::string&)>& confirm) {
    if (!options.canvas || (options.canvas->mode != "crop" && options.canvas->mode != "subject_aware")) return options;
    const std::string label = options.canvas->mode == "crop" ? "Crop" : "Suggested framing";
    if (!confirm || !confirm(options.canvas->mode, label)) return std::nullopt;
    ExportOptions admitted = options;
    admitted.canvas.reset();
    admitted.canvasConfirmation.reset();
    return admitted;
}

bool ExportController::confirmCanvasDrop(const std::string& label) {
    ExportAlert alert;
    alert.message = "“" + label + "” can’t run on a batch";
    alert.informative = label +
                        " is confirmed against one image’s own pixels, and Pelorin never reuses that confirmation for "
                        "other images — that would be an implicit crop. Export this batch without the canvas step, or "
                        "open the images one at a time and confirm each crop.";
    alert.buttons = {"Export Without It", "Cancel"};
    return dependencies_.presenter().ask(alert) == alertFirstButton;
}

std::function<bool(const std::exception&, int)> ExportController::storageFailurePolicy = [](const std::exception& error,
                                                                                            int fileCount) {
    ExportAlert alert;
    alert.message = "Pelorin couldn’t save the export queue";
    alert.informative = storageFailureDisclosure(error, fileCount);
    alert.buttons = {"Export Once Without Saving", "Cancel"};
    alert.warning = true;
    return ExportPresenter::shared().ask(alert) == alertFirstButton;
};

namespace {
// Keeps the submission's entries at `kept` (in order), with the outputs and sizes that go with them.
void keepOnly(Submission& s, const std::vector<std::size_t>& kept) {
    const auto keep = [&kept](auto& list) {
        std::decay_t<decltype(list)> left;
        for (std::size_t i : kept) left.push_back(list[i]);
        list = std::move(left);
    };
    keep(s.paths);
    if (s.assignedOutputs) keep(*s.assignedOutputs);
    if (s.plannedSizes) keep(*s.plannedSizes);
}
} // namespace

bool ExportController::dropMissingSources(Submission& s) {
    std::vector<std::size_t> kept;
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < s.paths.size(); ++i) {
        std::error_code ec;
        const auto status = fs::status(s.paths[i], ec);
        if (status.type() == fs::file_type::not_found) missing.push_back("“" + fileName(s.paths[i]) + "”");
        else kept.push_back(i);
    }
    if (missing.empty()) return true;
    ExportAlert alert;
    if (missing.size() == 1) {
        alert.message = missing.front() + " is no longer there";
        alert.informative = "It was moved, renamed or deleted after it was opened, so it wasn’t exported. Open it "
                            "again from where it is now, then export it.";
    } else {
        alert.message = std::to_string(missing.size()) + " files are no longer there";
        std::string names;
        for (std::size_t k = 0; k < missing.size(); ++k) names += (k ? ", " : "") + missing[k];
        alert.informative = names + " were moved, renamed or deleted after they were opened, so they weren’t "
                                    "exported. Open them again from where they are now, then export them.";
    }
    alert.buttons = {"OK"};
    alert.warning = true;
    dependencies_.presenter().ask(alert);
    keepOnly(s, kept);
    return !s.paths.empty();
}

std::vector<Result> ExportController::takeGoneSources(Submission& s) {
    std::vector<std::size_t> kept;
    std::vector<Result> gone;
    for (std::size_t i = 0; i < s.paths.size(); ++i) {
        std::error_code ec;
        if (fs::status(s.paths[i], ec).type() != fs::file_type::not_found) {
            kept.push_back(i);
            continue;
        }
        Result r;
        r.source = s.paths[i];
        r.error = std::make_exception_ptr(sourceGone(s.paths[i], GoneAfter::chosen));
        gone.push_back(std::move(r));
    }
    if (!gone.empty()) keepOnly(s, kept);
    return gone;
}

void ExportController::reportGoneOnly(const Submission& s, const std::vector<Result>& gone) {
    const int count = static_cast<int>(gone.size());
    if (s.onFinished) s.onFinished(outcome(gone, count, s.options.method));
    if (s.quitWhenDone) return;
    RunContext run;
    if (s.part) run.part = s.part->label();
    const Summary summarised =
        summary(gone, false, count, nullptr,
                s.folderBatch ? std::optional<fs::path>(s.folderBatch->outputFolder) : std::nullopt, false, {}, run);
    const ExportPresenter presenter = dependencies_.presenter();
    presenter.showReview(summarised.title, summarised.lines);
}

bool ExportController::failUnreachableSources(Submission& s) {
    std::vector<std::size_t> kept;
    std::vector<std::string> reasons;
    for (std::size_t i = 0; i < s.paths.size(); ++i) {
        struct stat st {};
        if (::stat(s.paths[i].c_str(), &st) == 0) {
            kept.push_back(i);
            continue;
        }
        const auto error = errno == ENOENT || errno == ENOTDIR ? sourceGone(s.paths[i], GoneAfter::chosen)
                                                               : engine::EngineError::unreadable(s.paths[i]);
        reasons.push_back(fileName(s.paths[i]) + ": " + error.what());
    }
    if (reasons.empty()) return true;
    keepOnly(s, kept);
    const int failed = static_cast<int>(reasons.size());
    if (s.paths.empty()) {
        if (s.onFinished) s.onFinished(JobOutcome{0, failed, 0, false, std::move(reasons)});
        return false;
    }
    if (s.onFinished)
        s.onFinished = [finished = std::move(s.onFinished), failed, reasons](JobOutcome outcome) {
            outcome.failed += failed;
            outcome.reasons.insert(outcome.reasons.begin(), reasons.begin(), reasons.end());
            finished(outcome);
        };
    return true;
}

std::string ExportController::storageFailureDisclosure(const std::exception& error, int fileCount) {
    std::string text = error.what();
    // A system error ends without a full stop ("… No such file or directory").
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
    text += " ";
    text += fileCount == 1 ? "This export" : "These " + std::to_string(fileCount) + " exports";
    text += " can still run right now, but nothing will be saved: the Export Queue will stay empty, ";
    text += "there is no Retry, and quitting or a crash loses whatever has not finished. ";
    text += "Check that Pelorin can write to its data folder and that the disk is not full.";
    return text;
}

void ExportController::submit(Submission submission) {
    auto& s = submission;
    if (s.paths.empty()) return;
    // A source that is no longer there cannot be queued (the queue keeps a bookmark of each file):
    // it is said first, as that photo's own problem, not as a queue that cannot be saved. In a
    // part of a run (a recipe's output, its preview counted it) it fails in the part's summary
    // instead, named and counted as a photo that goes during the run.
    std::vector<Result> gone;
    if (!s.agent && !s.unattended && s.part) {
        gone = takeGoneSources(s);
        if (s.paths.empty()) {
            reportGoneOnly(s, gone);
            return;
        }
    } else if (!s.agent && !s.unattended && !dropMissingSources(s)) {
        return;
    }
    // Nor can one that went after a Files run chose it: it fails alone, and the others run.
    if (!s.agent && s.unattended && !failUnreachableSources(s)) return;
    auto admitted = batchAdmittedOptions(s.options, [&](const std::string&, const std::string& label) {
        return !s.agent && confirmCanvasDrop(label);
    });
    if (!admitted) {
        if (s.agent && s.agent->onRejected)
            s.agent->onRejected(std::make_exception_ptr(AgentCannotPromptError::cropStep()));
        return;
    }
    if (s.assignedOutputs && s.assignedOutputs->size() != s.paths.size()) s.assignedOutputs.reset();
    if (s.plannedSizes && s.plannedSizes->size() != s.paths.size()) s.plannedSizes.reset();
    // The queue file keeps a bookmark of the output folder, so a folder batch into a folder that
    // is still to be made would otherwise be refused as an unsavable queue.
    if (s.folderBatch) makeOutputFolder(s.folderBatch->outputFolder);
    // Folders the submitter made for the batch are taken away by the same rule.
    madeFolders_.insert(madeFolders_.end(), s.madeFolders.begin(), s.madeFolders.end());

    queue::PersistedExportJob persisted;
    try {
        std::optional<std::pair<long long, long long>> runOutput;
        if (s.part && s.part->outputs > 1) runOutput = {s.part->output, s.part->outputs};
        persisted = durableQueue_->enqueue(s.paths, snapshot(*admitted), s.unattended, s.quitWhenDone, s.folderBatch,
                                           s.assignedOutputs, s.plannedSizes, runOutput);
    } catch (const std::exception& error) {
        const bool runsOnce = !s.agent && storageFailurePolicy &&
                              storageFailurePolicy(error, static_cast<int>(s.paths.size()));
        if (!runsOnce) removeFoldersNoJobNeeds();
        if (s.agent) {
            if (s.agent->onRejected) s.agent->onRejected(std::current_exception());
        } else if (runsOnce) {
            queueOneRunJob(std::move(s), *admitted, std::move(gone));
        } else if (s.onFinished) {
            // Dropped before it ran: its run still hears of it (nothing exported, every source
            // skipped), so the run is announced and a program started for it can end.
            s.onFinished(JobOutcome{0,
                                    0,
                                    static_cast<int>(s.paths.size()),
                                    false,
                                    {"Pelorin couldn’t save the export queue: " + std::string(error.what())}});
        }
        return;
    }
    Job job = Job::from({.id = persisted.id,
                         .options = *admitted,
                         .unattended = s.unattended,
                         .quitWhenDone = s.quitWhenDone,
                         .folderBatch = s.folderBatch,
                         .onFinished = std::move(s.onFinished),
                         .agent = s.agent,
                         .part = s.part,
                         .goneBeforeRun = std::move(gone)},
                        sourcesOf(s, &persisted));
    std::vector<std::string> itemIDs;
    for (const auto& item : job.items) itemIDs.push_back(item.id);
    queue_.push_back(std::move(job));
    if (s.agent && s.agent->onQueued) s.agent->onQueued(persisted.id, itemIDs);
    pump();
}

// The queue file could not be saved and the user chose to go on: the job runs once, unrecorded.
void ExportController::queueOneRunJob(Submission submission, ExportOptions admitted,
                                      std::vector<Result> goneBeforeRun) {
    queue_.push_back(Job::from({.id = platform::makeUuid(),
                                .options = std::move(admitted),
                                .unattended = submission.unattended,
                                .quitWhenDone = submission.quitWhenDone,
                                .folderBatch = submission.folderBatch,
                                .oneRunOnly = true,
                                .onFinished = std::move(submission.onFinished),
                                .part = submission.part,
                                .goneBeforeRun = std::move(goneBeforeRun)},
                               sourcesOf(submission, nullptr)));
    pump();
}

// ---------------------------------------------------------------- running

void ExportController::stopForQuit(bool chosen) {
    halted_ = true;
    if (activeJob_) {
        if (chosen) activeJob_->progress->requestStop();
        else activeJob_->progress->interrupt();
    }
    if (auto progress = windowExport_.lock()) progress->stop();
}

bool ExportController::stoppedAtALeavableStep() const {
    const auto leavable = [](const std::shared_ptr<ExportProgressController>& p) {
        return p && p->stopped() && p->leavable();
    };
    return leavable(activeJob_ ? activeJob_->progress : nullptr) || leavable(windowExport_.lock());
}

void ExportController::pump() {
    if (busy_ || queue_.empty() || halted_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    start(std::move(job));
}

bool ExportController::beginWindowExport(std::shared_ptr<ExportProgressController> progress) {
    if (busy_) return false;
    busy_ = true;
    windowExport_ = progress;
    return true;
}

void ExportController::endWindowExport() {
    busy_ = false;
    windowExport_.reset();
    if (restoreWhenIdle_) restorePendingJobs();
    else pump();
}

void ExportController::start(Job job) {
    auto progress = std::make_shared<ExportProgressController>("Enlarging (" + job.options.sizeLabel() + ")",
                                                               job.part ? job.part->label() : std::string(),
                                                               job.part && job.part->part < job.part->parts);
    if (dependencies_.showProgress && !job.agent) {
        progress->show();
        dependencies_.presenter().showProgress(progress);
    }
    activeJob_ = ActiveJob{job.id, progress};
    activeFolders_ = outputFolders(job);
    const bool pauseOnFlags = dependencies_.pauseOnFlags() && !job.agent && !job.quitWhenDone;
    worker_->async([this, job = std::move(job), progress, pauseOnFlags] { runOnWorker(job, progress, pauseOnFlags); });
}

void ExportController::runOnWorker(const Job& job, const std::shared_ptr<ExportProgressController>& progress,
                                   bool pauseOnFlags) {
    JobReport report =
        exporting::runJob(job, *progress, dependencies_,
                          {.queue = durableQueue_.get(), .ledger = operations_.get(), .pauseOnFlags = pauseOnFlags});
    platform::asyncMain(
        [this, job, progress, report = std::move(report)]() mutable { finish(job, progress, std::move(report)); });
}

JobOutcome ExportController::outcome(const std::vector<Result>& results, int itemCount, engine::ResampleMethod method) {
    JobOutcome o;
    for (const auto& r : results) {
        if (r.output) ++o.exported;
        if (r.error) {
            ++o.failed;
            o.reasons.push_back(fileName(r.source) + ": " + describe(r.error));
        }
    }
    o.skippedInRun = itemCount - static_cast<int>(results.size());
    o.usedEnhance = o.exported > 0 && method == engine::ResampleMethod::estimate;
    return o;
}

void ExportController::finish(const Job& job, const std::shared_ptr<ExportProgressController>& progress,
                              JobReport report) {
    progress->end();
    busy_ = false;
    activeJob_.reset();
    activeFolders_.clear();
    if (job.agent && job.agent->onReport) job.agent->onReport(report);
    if (job.onFinished) {
        std::vector<Result> all = job.goneBeforeRun;
        all.insert(all.end(), report.results.begin(), report.results.end());
        job.onFinished(outcome(all, static_cast<int>(job.goneBeforeRun.size() + job.items.size()), job.options.method));
    }
    // Stop stops the run this job is part of: its parts still waiting never start (a quit keeps
    // them in the queue file for the next launch instead), and its summary counts them.
    const bool stopsRun = job.part && progress->stopped() && !halted_;
    RunContext run;
    if (job.part) run.part = job.part->label();
    if (stopsRun)
        for (const Job& waiting : queue_) {
            if (!waiting.part || waiting.part->run != job.part->run) continue;
            const std::string label = waiting.part->label();
            const int files = static_cast<int>(waiting.items.size());
            if (!run.notStarted.empty() && run.notStarted.back().first == label) run.notStarted.back().second += files;
            else run.notStarted.emplace_back(label, files);
        }
    summarise(job, report.results, report.stopped, report.halt, run);
    if (stopsRun) stopWaitingParts(job.part->run);
    // What was retried or re-pointed while this job ran runs now (before a quit after work, so a
    // repair the user asked for is not dropped).
    if (restoreWhenIdle_) restorePendingJobs();
    // A folder made for the run that nothing was written in, and no job is left to write in, goes
    // again; a Retry makes it anew. An interrupted job's items still wait to be written there.
    if (!progress->interrupted()) removeFoldersNoJobNeeds();
    quitOrPump(job.unattended, job.quitWhenDone);
    // The last job ended: what the batch held goes back to the system.
    if (idle() && dependencies_.idle) dependencies_.idle();
}

void ExportController::quitOrPump(bool unattended, bool quitWhenDone) {
    // Whether the program ends is the application's to decide: it knows every window it shows
    // and every piece of work in flight, this queue's included.
    if (unattended && quitWhenDone) dependencies_.presenter().quit();
    pump();
}

// ---------------------------------------------------------------- the summary

ExportController::Summary ExportController::summary(const std::vector<Result>& results, bool stopped, int requested,
                                                    const std::exception_ptr& halt,
                                                    const std::optional<fs::path>& destinationFolder, bool oneRunOnly,
                                                    const std::vector<fs::path>& queuedAgain, const RunContext& run) {
    std::vector<const Result*> exported;
    std::vector<const Result*> failed;
    for (const auto& r : results) {
        if (r.output) exported.push_back(&r);
        if (r.error) failed.push_back(&r);
    }
    const std::size_t n = exported.size();
    Summary s;
    if (stopped) s.title = "Stopped — " + std::to_string(n) + " of " + std::to_string(requested) + " exported";
    else if (n == 1 && failed.empty() && !halt) s.title = "Exported " + fileName(*exported.front()->output);
    else s.title = std::to_string(n) + " of " + std::to_string(requested) + " exported";
    // Said as the progress said it, so the summaries of a run's outputs tell apart.
    if (!run.part.empty()) s.title = run.part + " · " + s.title;

    if (n > 0) {
        if (destinationFolder) s.lines.push_back("Saved into “" + fileName(*destinationFolder) + "”.");
        else s.lines.emplace_back(n == 1 ? "Saved next to the original." : "Saved next to the originals.");
        s.lines.push_back(queue::ReceiptLocation::savedSentence(n));
    }
    for (const Result* r : exported) {
        auto receipt = queue::BatchAdvisories::receipt(*r->output);
        if (!receipt) continue;
        const auto disclosures = engine::EstimatePresentation::disclosureLines(*receipt);
        if (disclosures.empty()) continue;
        s.lines.push_back(fileName(r->source) + ": " + queue::BatchAdvisories::joined(disclosures));
    }
    for (const Result* r : failed) s.lines.push_back("• " + fileName(r->source) + ": " + describe(r->error));
    for (const fs::path& source : queuedAgain)
        s.lines.push_back("• " + fileName(source) + ": queued again from the Export Queue; it runs next.");
    const auto floorHits = std::count_if(exported.begin(), exported.end(), [](const Result* r) { return r->floorHit; });
    if (floorHits == 1)
        s.lines.emplace_back("1 file reached the minimum JPEG quality without meeting its target file size.");
    else if (floorHits > 1)
        s.lines.push_back(std::to_string(floorHits) +
                          " files reached the minimum JPEG quality without meeting their target file size.");
    if (halt) {
        try {
            std::rethrow_exception(halt);
        } catch (const ExportBookkeepingPending& pending) {
            s.lines.push_back(pending.summaryLine());
        } catch (...) {
            s.lines.push_back("Stopped before the remaining files: " + describe(halt));
        }
    }
    for (const auto& [part, files] : run.notStarted)
        s.lines.push_back(std::to_string(files) + " more file" + (files == 1 ? "" : "s") + " of " +
                          (part.empty() ? std::string("this run") : part) + (files == 1 ? " was" : " were") +
                          " not started.");
    if (oneRunOnly)
        s.lines.emplace_back(
            "This ran without the export queue, as you chose: nothing was saved, and there is no Retry for it.");
    for (const Result* r : exported) {
        if (r->advisories.empty()) continue;
        s.lines.push_back(fileName(r->source) + ": " + queue::BatchAdvisories::joined(r->advisories));
    }
    // The Export Queue lists a job only while one of its items is unfinished: after a job that
    // exported everything (or ran without the queue) it has nothing to show, and the receipts are
    // where the saved-receipt line above says.
    const bool leftInQueue = !oneRunOnly &&
                             (stopped || halt || !failed.empty() || !queuedAgain.empty() || int(n) < requested);
    if (leftInQueue)
        s.lines.emplace_back(
            "Open Export Queue to review each receipt or retry failed items. OCR results are advisory, never proof "
            "of preservation.");
    else s.lines.emplace_back("OCR results are advisory, never proof of preservation.");
    return s;
}

void ExportController::summarise(const Job& job, const std::vector<Result>& results, bool stopped,
                                 const std::exception_ptr& halt, const RunContext& run) {
    // An item that failed here and was retried or re-pointed from the Export Queue since is
    // pending again in the queue file: the summary says it runs next, as the queue shows it.
    std::vector<Result> settled = job.goneBeforeRun;
    std::vector<fs::path> queuedAgain;
    for (const Result& r : results) {
        const auto now = job.oneRunOnly || !r.error ? std::nullopt : durableQueue_->item(r.item);
        if (now && now->second.state == queue::ExportQueueItemState::pending) queuedAgain.push_back(r.source);
        else settled.push_back(r);
    }
    const Summary s = summary(settled, stopped, static_cast<int>(job.goneBeforeRun.size() + job.items.size()), halt,
                              job.folderBatch ? std::optional<fs::path>(job.folderBatch->outputFolder) : std::nullopt,
                              job.oneRunOnly, queuedAgain, run);
    const ExportPresenter presenter = dependencies_.presenter();
    if (!job.quitWhenDone && !job.agent) presenter.showReview(s.title, s.lines);
    // A batch the user stopped keeps its stopped items in the Export Queue, with Retry, whether it
    // stopped before its first file or later; only a job whose every item was declined goes.
    if (!stopped || job.agent) pruneIgnoringFailure(job.id);
    presenter.refreshWindows();
}

void ExportController::pruneIgnoringFailure(const std::string& job) {
    try {
        durableQueue_->pruneDeclinedJob(job);
    } catch (const std::exception&) {
        // The job's record stays in the queue file, all stopped; the Export Queue window shows it.
    }
}

// ---------------------------------------------------------------- cancelling, retrying, resuming

void ExportController::cancelAgentJobs(const std::set<std::string>& ids) {
    using State = queue::ExportQueueItemState;
    if (activeJob_ && ids.count(activeJob_->id)) activeJob_->progress->requestStop();
    std::set<std::string> handled;
    if (activeJob_) handled.insert(activeJob_->id);

    for (const auto& id : stopWaiting([&](const Job& job) { return ids.count(job.id) > 0; }, false)) handled.insert(id);

    // Jobs only in the queue file (an earlier process queued them): their unfinished items stopped.
    for (const auto& persisted : std::vector<queue::PersistedExportJob>(durableQueue_->jobs())) {
        if (!ids.count(persisted.id) || handled.count(persisted.id)) continue;
        for (const auto& item : persisted.items)
            if (item.state == State::pending || item.state == State::running)
                markIgnoringFailure(*durableQueue_, persisted.id, item.id, State::stopped);
        pruneIgnoringFailure(persisted.id);
    }
}

void ExportController::stopWaitingParts(const std::string& run) {
    stopWaiting([&](const Job& job) { return job.part && job.part->run == run; }, true);
}

std::vector<std::string> ExportController::stopWaiting(const std::function<bool(const Job&)>& which, bool byUser) {
    using State = queue::ExportQueueItemState;
    std::vector<Job> taken;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (which(*it)) {
            taken.push_back(std::move(*it));
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    // Their items stopped, their submitters told. A job the user stopped keeps its stopped items
    // in the Export Queue with Retry, as a running one does; a cancelled agent job goes.
    std::vector<std::string> ids;
    for (auto& job : taken) {
        ids.push_back(job.id);
        if (!job.oneRunOnly)
            for (const auto& item : job.items) markIgnoringFailure(*durableQueue_, job.id, item.id, State::stopped);
        if (!byUser || job.agent) pruneIgnoringFailure(job.id);
        if (job.agent && job.agent->onReport) job.agent->onReport(JobReport{.stopped = true});
        if (job.onFinished) job.onFinished(JobOutcome{0, 0, static_cast<int>(job.items.size()), false});
    }
    if (!taken.empty()) removeFoldersNoJobNeeds();
    // Whether the program ends is asked once every stopped job was told.
    for (const auto& job : taken) quitOrPump(job.unattended, job.quitWhenDone);
    return ids;
}

void ExportController::releaseAgentJobs(const std::set<std::string>& ids, const std::string& reason) {
    using State = queue::ExportQueueItemState;
    auto here = [&](const std::string& id) {
        return (activeJob_ && activeJob_->id == id) ||
               std::any_of(queue_.begin(), queue_.end(), [&](const Job& waiting) { return waiting.id == id; });
    };
    for (const auto& persisted : std::vector<queue::PersistedExportJob>(durableQueue_->jobs())) {
        if (!ids.count(persisted.id) || here(persisted.id)) continue;
        for (const auto& item : persisted.items)
            if (item.state == State::pending || item.state == State::running)
                markIgnoringFailure(*durableQueue_, persisted.id, item.id, State::failed, std::nullopt, reason);
    }
}

void ExportController::retry(const std::string& itemID) { retry(std::vector<std::string>{itemID}); }

void ExportController::retry(const std::vector<std::string>& itemIDs) {
    for (const auto& id : itemIDs) {
        try {
            durableQueue_->retry(id);
        } catch (const std::exception& e) {
            dependencies_.presenter().ask({"Couldn’t retry export", e.what(), {"OK"}, true});
            return;
        }
        remakeOutputFolder(id);
    }
    restorePendingJobs();
    pump();
}

// A folder batch's folder, taken away because the batch left it empty, is made again for a retry
// of its items, as the batch made it when it was submitted.
void ExportController::remakeOutputFolder(const std::string& itemID) {
    const auto found = durableQueue_->item(itemID);
    if (!found) return;
    const auto& jobs = durableQueue_->jobs();
    const auto job = std::find_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j.id == found->first; });
    if (job == jobs.end() || !job->folderTemplate) return;
    const auto destination = platform::Bookmark::deserialize(found->second.destinationBookmark);
    std::error_code ec;
    if (destination && !destination->path.empty() &&
        fs::symlink_status(destination->path, ec).type() == fs::file_type::not_found)
        makeOutputFolder(destination->path);
}

void ExportController::makeOutputFolder(const fs::path& folder) {
    auto made = platform::files::missingFolders(folder);
    if (!platform::files::createOutputFolder(folder)) return;
    madeFolders_.insert(madeFolders_.end(), made.begin(), made.end());
}

void ExportController::removeFoldersNoJobNeeds() {
    std::vector<fs::path> needed;
    std::vector<fs::path> unneeded;
    for (const auto& folder : madeFolders_) {
        const auto writesIn = [&](const fs::path& target) { return within(target, folder); };
        bool kept = std::any_of(activeFolders_.begin(), activeFolders_.end(), writesIn);
        for (const auto& job : queue_) {
            if (kept) break;
            const auto targets = outputFolders(job);
            kept = std::any_of(targets.begin(), targets.end(), writesIn);
        }
        (kept ? needed : unneeded).push_back(folder);
    }
    madeFolders_ = std::move(needed);
    // Those that hold anything stay, written in by a job or by someone else; they are not ours to
    // take away any more.
    platform::files::removeFoldersLeftEmpty(unneeded);
}

void ExportController::reselect(const std::string& itemID, const std::optional<fs::path>& input,
                                const std::optional<fs::path>& destination) {
    auto found = durableQueue_->item(itemID);
    if (!found) return;
    try {
        durableQueue_->reselect(found->first, itemID, input, destination);
    } catch (const std::exception& e) {
        dependencies_.presenter().ask({"Couldn’t update this export", e.what(), {"OK"}, true});
        return;
    }
    restorePendingJobs();
    pump();
}

void ExportController::resumeInterruptedWork() {
    if (busy_) return;
    bool any = false;
    for (const auto& job : durableQueue_->pendingJobs()) {
        const bool queued = std::any_of(queue_.begin(), queue_.end(),
                                        [&](const Job& waiting) { return waiting.id == job.id; });
        any = any || !queued;
    }
    if (!any) return;
    ExportAlert alert;
    alert.message = "Resume interrupted exports?";
    alert.informative =
        "Pelorin found unfinished exports from a previous launch. Completed files will not be exported again.";
    alert.buttons = {"Resume", "Keep for Later"};
    if (dependencies_.presenter().ask(alert) == alertFirstButton) restorePendingJobs();
}

void ExportController::restorePendingJobs() {
    if (busy_) {
        restoreWhenIdle_ = true;
        return;
    }
    restoreWhenIdle_ = false;
    for (const auto& persisted : durableQueue_->pendingJobs()) {
        auto waiting = std::find_if(queue_.begin(), queue_.end(),
                                    [&](const Job& job) { return job.id == persisted.id; });
        std::set<std::string> queued;
        if (waiting != queue_.end())
            for (const auto& item : waiting->items) queued.insert(item.id);
        auto job = restoredJob(persisted, queued);
        if (!job) continue;
        if (waiting == queue_.end()) {
            queue_.push_back(std::move(*job));
            continue;
        }
        // The waiting job runs them too, after its own (their batch numbers are their own).
        for (auto& item : job->items) waiting->items.push_back(std::move(item));
    }
    pump();
}

// A pending job of the queue file as a job to run again: its pending items, but those in `queued`,
// whose source and destination still resolve. Items that cannot run are marked failed with the reason.
std::optional<Job> ExportController::restoredJob(const queue::PersistedExportJob& persisted,
                                                 const std::set<std::string>& queued) {
    using State = queue::ExportQueueItemState;
    ExportOptions options;
    try {
        options = exporting::options(persisted.options);
    } catch (const std::exception& e) {
        for (const auto& item : persisted.items)
            if (item.state == State::pending)
                markIgnoringFailure(*durableQueue_, persisted.id, item.id, State::failed, std::nullopt, e.what());
        return std::nullopt;
    }
    std::vector<JobSource> sources;
    for (const auto& stored : persisted.items) {
        if (stored.state != State::pending || queued.count(stored.id)) continue;
        auto input = stored.inputBookmark;
        auto destination = stored.destinationBookmark;
        JobSource source{.stored = &stored};
        try {
            source.path = queue::ExportQueueStore::resolvedPath(input, stored.sourceName);
            source.destination = queue::ExportQueueStore::resolvedPath(destination, stored.sourceName);
        } catch (const std::exception& e) {
            markIgnoringFailure(*durableQueue_, persisted.id, stored.id, State::failed, std::nullopt, e.what());
            continue;
        }
        if (input != stored.inputBookmark || destination != stored.destinationBookmark) {
            try {
                durableQueue_->updateBookmarks(persisted.id, stored.id, input, destination);
            } catch (const std::exception&) {
                // The stored bookmarks still resolve; they are refreshed again at the next restore.
            }
        }
        if (stored.assignedOutputPath) source.assignedOutput = fs::path(*stored.assignedOutputPath);
        sources.push_back(std::move(source));
    }
    if (sources.empty()) return std::nullopt;
    std::optional<FolderBatchNaming> naming;
    if (persisted.folderTemplate)
        naming = FolderBatchNaming{sources.front().destination, *persisted.folderTemplate,
                                   persisted.folderSKU.value_or(""), persisted.folderDate};
    return Job::from({.id = persisted.id,
                      .options = std::move(options),
                      .unattended = persisted.unattended,
                      .quitWhenDone = persisted.quitWhenDone,
                      .folderBatch = std::move(naming)},
                     sources);
}

} // namespace pelorin::exporting
