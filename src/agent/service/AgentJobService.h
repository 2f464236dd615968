// The agent job service: runs agent jobs from request to final result, keeps outbox/<job>.json
// current while the export pipeline works, ties each job to its export-queue jobs through
// state/<job>.json, holds state/<job>.lock while a job runs so other processes see it alive,
// settles jobs a killed process left running, answers status, cancel and information requests,
// and removes old agent files.
//
// Threads: main thread only (submit and run hop there; collectGarbage may run anywhere).
// No locks. Errors: none escape; failures end in result documents, failed writes are logged
// under "agent".
#pragma once
#include "agent/AgentJobLink.h"
#include "agent/AgentRequest.h"
#include "agent/AgentResult.h"
#include "agent/service/AgentExportBackend.h"
#include "agent/service/AgentExportFailure.h"
#include "agent/service/AgentRequestResolver.h"
#include "agent/service/AgentResolvedPlan.h"

#include "export/OutputReservations.h"
#include "queue/ExportQueueRecords.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::agent {

class AgentJobService : public std::enable_shared_from_this<AgentJobService> {
public:
    struct Configuration {
        AgentAppInfo app;
        std::filesystem::path agentDirectory;
        std::function<TimePoint()> now;
        AgentExportBackend backend;
        std::function<AgentRequestResolver::Environment(const AgentAppInfo&, TimePoint)> makeResolverEnvironment;
        // Starts a repeating timer; the returned function stops it.
        std::function<std::function<void()>(double, std::function<void()>)> startTimer;
        std::function<void(const std::string&)> postFinished;
        std::function<std::optional<std::string>(const std::filesystem::path&)> receiptPath;
        std::function<bool(const std::string&)> fileExists;
        // Runs `resolve` away from the main thread (it reads folders, probes photos and the recipe
        // library), then `resume` on the main thread. Tests may run both inline.
        std::function<void(std::function<void()> resolve, std::function<void()> resume)> resolveAway;
        // Makes a batch's output folder (with its parents); false when it cannot be there.
        std::function<bool(const std::filesystem::path&)> makeOutputFolder;
        // Where jobs claim the outputs they plan (by default the process's own).
        exporting::OutputReservations* reservations = nullptr;
        // Told of a settled job's document brought up to date (updateSettled), so what else
        // recorded the job (its run receipt) follows; may be absent.
        std::function<void(const AgentResult&)> settledUpdated;

        std::filesystem::path inboxDirectory() const { return agentDirectory / "inbox"; }
        std::filesystem::path outboxDirectory() const { return agentDirectory / "outbox"; }
        std::filesystem::path stateDirectory() const { return agentDirectory / "state"; }

        // Fills every absent function with its standard value (clock, live resolver world,
        // main-queue timer, the session-bus notice, receipt lookup, file test, resolution on the
        // shared pool).
        Configuration withDefaults() const;
        // The application's: agent folder under the data folder, this build's version, the
        // given backend.
        static Configuration live(AgentExportBackend backend);
    };

    // One source of a running job. Its index is its identity for batches, link and result.
    struct Row {
        std::filesystem::path source;
        std::optional<AgentResolvedPlan::Item> planned;
        AgentItemState state = AgentItemState::pending;
        std::optional<std::filesystem::path> output;
        std::optional<AgentErrorInfo> error;
        std::optional<std::string> queueItem; // upper-case UUID text
    };

    using Completion = std::function<void(const AgentResult&)>;

    static std::shared_ptr<AgentJobService> make(Configuration configuration);
    // The application's service; install() sets it once at start-up.
    static std::shared_ptr<AgentJobService> shared();
    static void install(std::shared_ptr<AgentJobService> service);

    const Configuration& configuration() const { return configuration_; }

    // ---- jobs
    // Any thread; starts on the main thread.
    void submit(const AgentRequest& request, bool quitWhenDone, Completion completion);
    // Blocks a thread other than the main one until the job's final result; never throws.
    AgentResult run(const AgentRequest& request);

    // ---- outside views (main thread)
    std::optional<AgentResult> status(const std::string& jobID);
    bool hasOutbox(const std::string& jobID) const;
    bool cancel(const std::string& jobID);
    // The process ends while this job's photo in hand cannot be waited for any longer (a stop
    // from outside whose wait ran out): its unfinished rows become cancelled and its final result
    // is written now. A later report of its export changes nothing. Main thread.
    void abandon(const std::string& jobID);
    // The process is being stopped from outside (a logout, a signal) while this job runs: it is
    // settled as a quit leaves it, at once. Its unfinished rows fail with app_quit (their export-
    // queue items stay pending, for the Export Queue and the next launch's resume offer), without a
    // cancel; a later report of its export changes nothing. Main thread.
    void interrupt(const std::string& jobID);
    void reject(const std::string& jobID, const std::optional<AgentRequest>& request, AgentErrorCode code,
                const std::string& message);
    void answerInfo(const AgentRequest& request);
    // Any thread. Deletes regular files older than 24 h in inbox, outbox and state, except those
    // naming a live job; returns how many went.
    int collectGarbage();
    // The same with the live job ids already read on the main thread: touches only files, so a
    // background thread running it never waits for the main thread.
    int collectGarbage(const std::vector<std::string>& liveJobIDs) const;
    std::vector<std::string> liveJobIDs() const;

    bool isLive(const std::string& jobID) const { return live_.count(liveKey(jobID)) > 0; }
    std::size_t liveCount() const { return live_.size(); }

    // ---- files
    void prepareDirectories() const;
    void writeLink(const AgentJobLink& link) const;
    void publishFinal(const AgentResult& result) const;

    // ---- pure rules
    static std::vector<Row> rows(const AgentResolvedPlan& plan);
    static AgentCounts counts(const std::vector<AgentItem>& items);
    static AgentResult finalised(AgentResult result, TimePoint finishedAt);
    // A result a quit process left running, settled row by row: each unfinished row by its own
    // link entry (same index) and that entry's export-queue item, else as interrupted or cancelled.
    static AgentResult reconcile(
        const AgentResult& result, const std::optional<AgentJobLink>& link,
        const std::vector<queue::PersistedExportJob>& queueJobs, TimePoint now,
        const std::function<bool(const std::string&)>& fileExists,
        const std::function<std::optional<std::string>(const std::filesystem::path&)>& receiptPath, bool forceCancel);

    // A settled result whose interrupted items (app_quit or cancelled) the export queue, or failing
    // that the disk (`published`: a file with its receipt), has since seen finished: those items
    // completed with their output details, counts and state anew, "updated_at" `now`. Nothing when
    // no item changed.
    static std::optional<AgentResult> revisit(
        const AgentResult& settled, const AgentJobLink& link, const std::vector<queue::PersistedExportJob>& queueJobs,
        TimePoint now, const std::function<bool(const std::string&)>& published,
        const std::function<std::optional<std::string>(const std::filesystem::path&)>& receiptPath);
    // revisit() for one job that is not live here, its document rewritten when it changed (no new
    // notice: the job finished before). Main thread.
    std::optional<AgentResult> updateSettled(const std::string& jobID);
    // The same for every job with a link file; at launch, once the export queue has recovered
    // (a publication finished when its drive came back). Returns how many documents changed.
    int updateSettledJobs();
    // Every document still "running" whose job no process runs (its process was killed, or lost
    // its power): settled once, as `status` settles it, and its export-queue items released; and
    // every request in the inbox whose job was started (its lock file is there) and never
    // answered (no document at all) by a process that is gone: answered "failed" with app_quit.
    // At every start and whenever an agent route arrives. Returns how many were settled.
    int settleAbandonedJobs();

    static constexpr const char* appQuitMessage =
        "Pelorin quit before this item finished. Open Pelorin and use the Export Queue to resume it.";
    // What the Export Queue says of such an item.
    static constexpr const char* appQuitQueueText = "Pelorin quit before this item finished.";
    // What the document of a job killed before its first document says.
    static constexpr const char* quitBeforeStartMessage =
        "Pelorin quit before this job had planned its work, so nothing was exported. Send the request again.";

private:
    struct Tracked;
    // One unit of the plan going to the export queue, with the rows of its items.
    struct Batch {
        const AgentResolvedPlan::Unit* unit;
        std::vector<std::size_t> rows;
    };
    explicit AgentJobService(Configuration configuration);

    void start(const AgentRequest& request, bool quitWhenDone, Completion completion);
    void resolved(const std::shared_ptr<Tracked>& tracked, const AgentResolution& resolution,
                  const AgentRequestResolver::Environment& env, bool quitWhenDone);
    void endUnrun(const std::shared_ptr<Tracked>& tracked, const AgentResult& result);
    static std::vector<Batch> batchesOf(const AgentResolvedPlan& plan);
    void startExports(const std::shared_ptr<Tracked>& tracked, const std::vector<Batch>& batches, bool quitWhenDone);
    void submitBatch(const AgentResolvedPlan::Unit& unit, const std::vector<std::size_t>& rowIndices,
                     const std::shared_ptr<Tracked>& tracked, bool quitWhenDone);
    void apply(const exporting::JobReport& report, const std::vector<std::size_t>& rowIndices,
               const std::shared_ptr<Tracked>& tracked);
    void settle(Row& row, const exporting::JobReport& report, bool cancelled, const std::string& jobID) const;
    // The outputs of other jobs, as the export queue holds them now, and this process's claims.
    std::function<bool(const std::string&)> outputsInFlight(const std::string& jobID) const;
    void applyRejection(const std::exception_ptr& error, const std::vector<std::size_t>& rowIndices,
                        const std::shared_ptr<Tracked>& tracked);
    static bool settleFromQueue(
        AgentItem& item, const AgentJobLink::Entry* entry,
        const std::map<std::string, const queue::PersistedExportItem*>& queueItems,
        const std::function<bool(const std::string&)>& fileExists,
        const std::function<std::optional<std::string>(const std::filesystem::path&)>& receiptPath);
    void batchEnded(const std::shared_ptr<Tracked>& tracked);
    void refresh(Tracked& tracked) const;
    AgentItem agentItem(const Row& row) const;
    AgentResult makeResult(const Tracked& tracked, std::optional<TimePoint> final) const;
    void writeRunning(Tracked& tracked) const;
    void finish(const std::shared_ptr<Tracked>& tracked);
    // A job whose document says "running" while no process runs it: settled under the job's lock
    // from its link and the export queue (unresolved items failed as interrupted, or cancelled
    // after a cancel), published, and its queue items released or cancelled. Nothing when a live
    // process holds the job, or its document is not running (any more).
    std::optional<AgentResult> settleAbandoned(const std::string& jobID, bool cancelled);
    // A request whose job a process that is gone started but never answered: its one final
    // document, under the job's lock. False when the job is alive somewhere, was never started
    // here (no lock file: its run URL may still be on its way), or has a document.
    bool answerAbandonedRequest(const std::string& jobID);
    int answerAbandonedRequests();
    // The jobs named by `<job>.json` files in `folder` that do not run in this process.
    std::vector<std::string> idleJobsIn(const std::filesystem::path& folder) const;
    std::optional<AgentResult> readResult(const std::string& jobID) const;
    std::optional<AgentJobLink> readLink(const std::string& jobID) const;
    std::filesystem::path outboxFile(const std::string& jobID) const;
    static std::optional<std::filesystem::path> existingJobFile(const std::filesystem::path& folder,
                                                                const std::string& jobID);
    // Live jobs are keyed ignoring the case of their ids.
    static std::string liveKey(const std::string& jobID);
    std::filesystem::path linkFile(const std::string& jobID) const;

    Configuration configuration_;
    std::map<std::string, std::shared_ptr<Tracked>> live_;
};

// The information commands: answered at once, without an export job.
namespace AgentInfoCommands {
bool handles(AgentCommand command);
AgentResult base(const AgentRequest& request, const AgentRequestResolver::Environment& env);
AgentResult recipeList(const AgentRequest& request, const std::vector<AgentRecipeEntry>& entries,
                       const AgentRequestResolver::Environment& env);
AgentResult refused(const AgentRequest& request, AgentErrorCode code, const std::string& message,
                    const AgentRequestResolver::Environment& env);
} // namespace AgentInfoCommands

// The job-finished notice on the session bus (signal com.pelorin.app.Agent.JobFinished with the
// job id, object path /com/pelorin/app); nothing happens without a session bus.
void postAgentJobFinished(const std::string& jobID);

} // namespace pelorin::agent
