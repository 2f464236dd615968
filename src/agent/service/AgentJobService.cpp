/*
 * Runs agent jobs from request to final document. A job passes through start(), resolved(),
 * startExports() and submitBatch(); each batch then ends in apply() or applyRejection(), and
 * finish() closes the job when none is outstanding. live_ holds the running jobs of this process,
 * a lock file shows other processes that a job is alive, and a link file ties rows to queue items
 * so that a later process can settle what was left open. live_ has no mutex: submit() and run()
 * move to the main thread before they touch it.
 */
#include "agent/service/AgentJobService.h"

#include "agent/AgentFileStore.h"
#include "agent/AgentInbox.h"
#include "agent/AgentJobLock.h"
#include "agent/AgentJobRecords.h"
#include "agent/AgentPaths.h"

#include "platform/CrashPoint.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/Version.h"
#include "queue/ReceiptLocation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <future>
#include <set>

namespace pelorin::agent {
namespace fs = std::filesystem;

namespace {

void logAgent(const std::string& message) {
    platform::log::write("agent", platform::log::Level::error, "agent: " + message);
}

std::string upper(std::string text) {
    // The cast matters: toupper is undefined for negative values, which a plain char can hold for
    // bytes outside ASCII.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A UUID in its 36-character text form; the same test as job ids.
bool isUUIDText(const std::string& text) { return AgentPaths::isValidJobID(text); }

// An exception while reading becomes nullopt, so the callers here treat an unreadable document
// like an absent one.
std::optional<std::string> readWhole(const fs::path& path) {
    try {
        return platform::files::readFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A static inside the function is created on first use, which avoids any dependence on
// initialisation order between source files. It stays empty, and shared() answers null, until
// install() is called.
std::shared_ptr<AgentJobService>& sharedSlot() {
    static std::shared_ptr<AgentJobService> slot;
    return slot;
}

} // namespace

// Everything known about one live job. live_ and the callbacks of its batches share ownership, so
// it stays valid for a report that arrives after live_ has dropped it.
struct AgentJobService::Tracked {
    AgentRequest request;
    bool resolving = true; // until the plan is known; no rows, no files yet
    AgentResolvedPlan plan;
    TimePoint startedAt{};
    std::vector<Row> rows;
    // Batches that have not ended yet; the job finishes when this reaches zero.
    int outstanding = 0;
    // The queue jobs that took this job's batches, which cancel() passes to the backend. While it
    // is empty, no report can be expected from the queue.
    std::set<std::string> queueJobs; // upper-case UUID text
    // Set by cancel() and abandon(), or by a report that the queue was stopped. finish() then
    // closes open rows as cancelled instead of failed.
    bool cancelled = false;
    bool interrupted = false; // the program is being stopped from outside
    std::function<void()> stopTimer;
    std::vector<Completion> completions;
    // Guards against a second ending: late timer ticks, reports and rejections test it and do
    // nothing.
    bool finished = false;
    // The link as it stands in memory; it gains the queue ids in onQueued and is written to disk
    // once the batches are submitted.
    AgentJobLink link;
    // Held while the job runs: other processes see it alive by it.
    std::optional<AgentJobLock> lock;
};

// ---- construction -------------------------------------------------------------------------

AgentJobService::AgentJobService(Configuration configuration) : configuration_(configuration.withDefaults()) {}

// The service has to be owned by a shared_ptr, because submit(), run() and the callbacks depend on
// weak_from_this() and shared_from_this().
std::shared_ptr<AgentJobService> AgentJobService::make(Configuration configuration) {
    return std::shared_ptr<AgentJobService>(new AgentJobService(std::move(configuration)));
}

std::shared_ptr<AgentJobService> AgentJobService::shared() { return sharedSlot(); }
void AgentJobService::install(std::shared_ptr<AgentJobService> service) { sharedSlot() = std::move(service); }

// Fills only the hooks that were left empty, so a caller can replace one and keep the usual
// behaviour of the rest. backend.submit gets no default and must be set before a job exports;
// backend.release and settledUpdated may stay empty, as they are tested before use.
AgentJobService::Configuration AgentJobService::Configuration::withDefaults() const {
    Configuration c = *this;
    if (!c.now) c.now = [] { return std::chrono::system_clock::now(); };
    if (!c.makeResolverEnvironment)
        c.makeResolverEnvironment = [](const AgentAppInfo& app, TimePoint now) {
            return AgentRequestResolver::Environment::live(app, now);
        };
    if (!c.startTimer)
        c.startTimer = [](double interval, std::function<void()> fire) {
            return AgentJobRecords::mainQueueTimer(interval, std::move(fire));
        };
    if (!c.postFinished) c.postFinished = postAgentJobFinished;
    if (!c.receiptPath)
        c.receiptPath = [](const fs::path& output) -> std::optional<std::string> {
            if (auto path = queue::ReceiptLocation::existingPath(output)) return path->string();
            return std::nullopt;
        };
    if (!c.fileExists)
        c.fileExists = [](const std::string& path) {
            struct stat st {};
            // lstat does not follow links, so a symbolic link counts as existing even when its
            // target is gone.
            return ::lstat(path.c_str(), &st) == 0;
        };
    if (!c.resolveAway)
        c.resolveAway = [](std::function<void()> resolve, std::function<void()> resume) {
            // resume is queued for the main thread only after resolve has returned, so the
            // continuation finds the resolution complete.
            platform::ThreadPool::shared().async([resolve = std::move(resolve), resume = std::move(resume)] {
                resolve();
                platform::asyncMain(resume);
            });
        };
    if (!c.makeOutputFolder)
        c.makeOutputFolder = [](const fs::path& folder) { return platform::files::createOutputFolder(folder); };
    if (!c.reservations) c.reservations = &exporting::OutputReservations::shared();
    if (!c.backend.queueJobs) c.backend.queueJobs = [] { return std::vector<queue::PersistedExportJob>{}; };
    if (!c.backend.cancel) c.backend.cancel = [](const std::set<std::string>&) {};
    return c;
}

AgentJobService::Configuration AgentJobService::Configuration::live(AgentExportBackend backend) {
    Configuration c;
    const std::string appId(AgentPaths::releaseAppId);
    const fs::path support = AgentPaths::defaultApplicationSupport();
    // Without an agent directory for this app id, a fixed folder below application support is
    // used.
    c.agentDirectory = AgentPaths::agentDirectory(appId, support).value_or(support / "Pelorin" / "Agent");
    c.app = AgentAppInfo{platform::appVersion(), platform::appBuild(), appId};
    c.backend = std::move(backend);
    return c.withDefaults();
}

fs::path AgentJobService::outboxFile(const std::string& jobID) const {
    return configuration_.outboxDirectory() / (jobID + ".json");
}
fs::path AgentJobService::linkFile(const std::string& jobID) const {
    return configuration_.stateDirectory() / (jobID + ".json");
}

// A job id is a UUID, whose letters may come in either case: the file of a job is the one
// spelled as given, else one whose name differs only in case, else nothing.
std::optional<fs::path> AgentJobService::existingJobFile(const fs::path& folder, const std::string& jobID) {
    // Refusing anything but a UUID also keeps path separators out of the file name built from it.
    if (!AgentPaths::isValidJobID(jobID)) return std::nullopt;
    const fs::path exact = folder / (jobID + ".json");
    struct stat st {};
    if (::lstat(exact.c_str(), &st) == 0) return exact;
    // Reached only when the exact spelling has no file. If several other spellings exist, the
    // first one the directory lists is taken.
    const std::string wanted = lower(jobID) + ".json";
    // The pointer closes the directory on every return, and its deleter is not called when opendir
    // gave null.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    while (auto* entry = ::readdir(dir.get()))
        if (lower(entry->d_name) == wanted) return folder / entry->d_name;
    return std::nullopt;
}

// Ids that differ only in letter case get one key, so live_ and the output reservations treat them
// as the same job.
std::string AgentJobService::liveKey(const std::string& jobID) { return lower(jobID); }

// ---- files --------------------------------------------------------------------------------

void AgentJobService::prepareDirectories() const {
    for (const auto& folder : {configuration_.agentDirectory, configuration_.inboxDirectory(),
                               configuration_.outboxDirectory(), configuration_.stateDirectory()}) {
        // Each folder is tried on its own, so a failure with one does not keep the others from
        // being made.
        try {
            AgentFileStore::ensureDirectory(folder);
        } catch (const std::exception& e) {
            logAgent("cannot prepare " + folder.string() + ": " + e.what());
        }
    }
}

void AgentJobService::writeLink(const AgentJobLink& link) const {
    if (!AgentPaths::isValidJobID(link.job)) return;
    try {
        // Plain JSON as the link reader expects: compact, slashes escaped.
        AgentFileStore::writeAtomically(platform::json::write(link.toJson(), {.escapeSlashes = true}),
                                        linkFile(link.job));
    } catch (const std::exception&) {
        // A missing link only makes a later reconciliation fall back on the outbox and queue.
    }
}

// Writes the document before posting the notification, so a listener that reacts to it can already
// read the result. The notification also goes out when the write failed or when the id is no UUID
// and nothing was written.
void AgentJobService::publishFinal(const AgentResult& result) const {
    prepareDirectories();
    if (AgentPaths::isValidJobID(result.job)) {
        try {
            AgentFileStore::writeAtomically(AgentProtocol::makeEncoder().encode(result), outboxFile(result.job));
        } catch (const std::exception& e) {
            logAgent(std::string("final write failed: ") + e.what());
        }
    }
    configuration_.postFinished(result.job);
}

// Missing, unreadable and undecodable documents all come back as nullopt; a caller cannot tell
// them apart.
std::optional<AgentResult> AgentJobService::readResult(const std::string& jobID) const {
    auto file = existingJobFile(configuration_.outboxDirectory(), jobID);
    if (!file) return std::nullopt;
    auto bytes = readWhole(*file);
    if (!bytes) return std::nullopt;
    try {
        return AgentProtocol::makeDecoder().decode<AgentResult>(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<AgentJobLink> AgentJobService::readLink(const std::string& jobID) const {
    auto file = existingJobFile(configuration_.stateDirectory(), jobID);
    if (!file) return std::nullopt;
    auto bytes = readWhole(*file);
    if (!bytes) return std::nullopt;
    try {
        return AgentJobLink::fromJson(Json::parse(*bytes), {});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- pure rules -----------------------------------------------------------------------------

std::vector<AgentJobService::Row> AgentJobService::rows(const AgentResolvedPlan& plan) {
    // Gives one row per plan row, in the plan's order, for planned items and excluded sources
    // alike. Link entries and result items are later matched to rows by index, so this order has
    // to hold for the whole life of the job.
    std::vector<Row> out;
    for (const auto& ref : plan.rows()) {
        Row row;
        if (ref.item) {
            const auto& item = plan.units[ref.item->first].items[ref.item->second];
            row.source = item.source;
            row.planned = item;
            // A planned skip is settled from the start; batchesOf() leaves it out, so it never
            // reaches the queue.
            row.state = item.action == AgentPlanAction::skip ? AgentItemState::skipped : AgentItemState::pending;
        } else {
            const auto& ex = plan.exclusions[ref.exclusion];
            row.source = ex.source;
            // An exclusion keeps its code and message even when it counts as skipped rather than
            // failed.
            row.state = ex.skipped ? AgentItemState::skipped : AgentItemState::failed;
            row.error = AgentErrorInfo{ex.code, ex.message};
        }
        out.push_back(std::move(row));
    }
    return out;
}

AgentCounts AgentJobService::counts(const std::vector<AgentItem>& items) { return AgentJobRecords::counts(items); }

// Gives a result its closing state, counts and times. One cancelled item makes the whole job
// cancelled; otherwise no failure means completed, failures without a completed item mean failed,
// and a mix means partial. Two completed items and one failed one set anyFailed and anyCompleted,
// which ends in partial; an empty or all-skipped list ends as completed.
AgentResult AgentJobService::finalised(AgentResult result, TimePoint finishedAt) {
    // A final result never holds unfinished items: whatever is still pending or running did not
    // get exported.
    for (auto& item : result.items) {
        if (item.state == AgentItemState::pending || item.state == AgentItemState::running) {
            item.state = AgentItemState::failed;
            // An error that is already there says more than the general sentence, so it is kept.
            if (!item.error) item.error = AgentErrorInfo{AgentErrorCode::exportFailed, "This item was not exported."};
        }
    }
    // Counted after the loop, so that the numbers include the states it changed.
    result.counts = counts(result.items);
    result.finishedAt = finishedAt;
    result.updatedAt = finishedAt;
    // revisit() passes in results that were settled before, so an old job error has to go; only
    // the cancelled case sets one again.
    result.error.reset();
    bool anyCancelled = false, anyFailed = false, anyCompleted = false;
    for (const auto& item : result.items) {
        anyCancelled |= item.state == AgentItemState::cancelled;
        anyFailed |= item.state == AgentItemState::failed;
        anyCompleted |= item.state == AgentItemState::completed;
    }
    if (anyCancelled) {
        result.state = AgentResultState::cancelled;
        result.error = AgentErrorInfo{AgentErrorCode::cancelled, "The job was cancelled."};
    } else if (!anyFailed) {
        result.state = AgentResultState::completed;
    } else if (!anyCompleted) {
        result.state = AgentResultState::failed;
    } else {
        result.state = AgentResultState::partial;
    }
    return result;
}

// Closes a result that was left running. Each open row is settled from the queue's record or,
// where the queue no longer lists it, from the planned file on disk. What neither settles becomes
// cancelled if a cancel was asked for, and an appQuit failure otherwise. The argument stays as it
// is and a finalised copy is returned.
AgentResult AgentJobService::reconcile(const AgentResult& result, const std::optional<AgentJobLink>& link,
                                       const std::vector<queue::PersistedExportJob>& queueJobs, TimePoint now,
                                       const std::function<bool(const std::string&)>& fileExists,
                                       const std::function<std::optional<std::string>(const fs::path&)>& receiptPath,
                                       bool forceCancel) {
    const bool cancelRequested = forceCancel || (link && link->cancelRequested);
    // Queue items by id, compared as UUIDs; the first occurrence wins.
    std::map<std::string, const queue::PersistedExportItem*> index;
    // The map points into queueJobs, so the vector must stay unchanged while the map is in use.
    for (const auto& job : queueJobs)
        for (const auto& item : job.items) index.emplace(upper(item.id), &item);

    AgentResult copy = result;
    for (std::size_t row = 0; row < copy.items.size(); ++row) {
        auto& item = copy.items[row];
        if (item.state != AgentItemState::pending && item.state != AgentItemState::running) continue;
        // The link's entries are in row order, as the result's items are: a row has the entry of
        // its own index (which names its source), never another row's of the same source.
        const AgentJobLink::Entry* entry = nullptr;
        // The index alone is not enough: a shorter link, or one whose source differs at this
        // place, leaves the row without an entry.
        if (link && row < link->items.size() && link->items[row].source == item.source) entry = &link->items[row];
        if (!settleFromQueue(item, entry, index, fileExists, receiptPath)) {
            if (cancelRequested) {
                item.state = AgentItemState::cancelled;
                item.error.reset();
            } else {
                item.state = AgentItemState::failed;
                item.error = AgentErrorInfo{AgentErrorCode::appQuit, appQuitMessage};
            }
        }
    }
    return finalised(std::move(copy), now);
}

// Looks again at rows that ended cancelled or as appQuit failures, in case their export was
// completed after all. Only a change to completed is taken over; a row the queue calls failed
// keeps its earlier state and message. With no such change it answers nullopt, so the caller has
// nothing to write.
std::optional<AgentResult> AgentJobService::revisit(
    const AgentResult& settled, const AgentJobLink& link, const std::vector<queue::PersistedExportJob>& queueJobs,
    TimePoint now, const std::function<bool(const std::string&)>& published,
    const std::function<std::optional<std::string>(const fs::path&)>& receiptPath) {
    // A running result is not settled yet, and a rejected one never exported anything.
    if (settled.state == AgentResultState::running || settled.state == AgentResultState::rejected) return std::nullopt;
    std::map<std::string, const queue::PersistedExportItem*> index;
    for (const auto& job : queueJobs)
        for (const auto& item : job.items) index.emplace(upper(item.id), &item);
    AgentResult copy = settled;
    bool changed = false;
    for (std::size_t row = 0; row < copy.items.size() && row < link.items.size(); ++row) {
        auto& item = copy.items[row];
        const bool interrupted = (item.state == AgentItemState::failed && item.error &&
                                  item.error->code == AgentErrorCode::appQuit) ||
                                 item.state == AgentItemState::cancelled;
        if (!interrupted || link.items[row].source != item.source) continue;
        // settleFromQueue() changes the item it is given, so it works on a copy that is dropped
        // unless it ends completed.
        AgentItem candidate = item;
        if (settleFromQueue(candidate, &link.items[row], index, published, receiptPath) &&
            candidate.state == AgentItemState::completed) {
            item = std::move(candidate);
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    // finishedAt keeps the time of the first settlement. finalised() sets both times to that
    // value, so updatedAt has to be moved to now afterwards.
    auto revised = finalised(std::move(copy), settled.finishedAt.value_or(now));
    revised.updatedAt = now;
    return revised;
}

std::optional<AgentResult> AgentJobService::updateSettled(const std::string& jobID) {
    // A live job is left out, because its own finish() still has to write the final document.
    if (!AgentPaths::isValidJobID(jobID) || live_.count(liveKey(jobID))) return std::nullopt;
    auto result = readResult(jobID);
    if (!result) return std::nullopt;
    auto link = readLink(jobID);
    if (!link) return std::nullopt;
    // Off the queue's record, an output counts only with its receipt beside it: a file someone
    // else put at that name is not this job's.
    auto published = [this](const std::string& path) {
        return configuration_.fileExists(path) && configuration_.receiptPath(fs::path(path)).has_value();
    };
    auto revised = revisit(*result, *link, configuration_.backend.queueJobs(), configuration_.now(), published,
                           configuration_.receiptPath);
    if (!revised) return std::nullopt;
    try {
        AgentFileStore::writeAtomically(AgentProtocol::makeEncoder().encode(*revised), outboxFile(revised->job));
    } catch (const std::exception& e) {
        logAgent(std::string("update of a settled result failed: ") + e.what());
        // A revision that could not be saved is not announced or returned either, so callers go on
        // with what the file says.
        return std::nullopt;
    }
    if (configuration_.settledUpdated) configuration_.settledUpdated(*revised);
    return revised;
}

int AgentJobService::updateSettledJobs() {
    int updated = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(configuration_.stateDirectory().c_str()), ::closedir);
    if (!dir) return 0;
    std::vector<std::string> jobs;
    while (auto* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // A UUID of 36 characters and the 5 of ".json" make 41. The length is only a first filter;
        // updateSettled() checks the id itself.
        if (name.size() == 41 && name.ends_with(".json")) jobs.push_back(name.substr(0, 36));
    }
    for (const auto& job : jobs)
        if (updateSettled(job)) ++updated;
    return updated;
}

// What the export queue, or failing that the disk, says about one unfinished row: false when
// neither settles it.
bool AgentJobService::settleFromQueue(AgentItem& item, const AgentJobLink::Entry* entry,
                                      const std::map<std::string, const queue::PersistedExportItem*>& queueItems,
                                      const std::function<bool(const std::string&)>& fileExists,
                                      const std::function<std::optional<std::string>(const fs::path&)>& receiptPath) {
    // A row that was never given a queue item has nothing that could speak for it, even if a file
    // stands at its planned name.
    if (!entry || !entry->queueItem) return false;
    // The output details as a row that finished here has them: the plan's, from the link (a link
    // written before it held them has the queue's planned size at least).
    auto completed = [&](const std::optional<std::string>& path, const queue::PersistedExportItem* q) {
        item.state = AgentItemState::completed;
        item.error.reset();
        if (path) {
            item.output = *path;
            item.receipt = receiptPath ? receiptPath(fs::path(*path)) : std::nullopt;
            item.width = entry->width;
            item.height = entry->height;
            if (!item.width && q && q->plannedWidth) item.width = *q->plannedWidth;
            if (!item.height && q && q->plannedHeight) item.height = *q->plannedHeight;
            item.format = entry->format;
            item.method = entry->method;
            item.aiDetail = entry->aiDetail;
        } else {
            // The queue calls the item completed but no path is known: the state counts, and no
            // output is named.
            item.output.reset();
        }
        return true;
    };
    auto found = queueItems.find(upper(*entry->queueItem));
    if (found != queueItems.end()) {
        const auto& q = *found->second;
        if (q.state == queue::ExportQueueItemState::completed)
            return completed(q.outputPath ? q.outputPath : entry->plannedOutput, &q);
        // Pending, running and stopped items are left to the caller without a look at the disk.
        // The disk is asked only about items the queue no longer lists.
        if (q.state != queue::ExportQueueItemState::failed) return false;
        item.state = AgentItemState::failed;
        item.error = AgentErrorInfo{AgentErrorCode::exportFailed, q.errorText.value_or("The export failed.")};
        return true;
    }
    // The queue forgot the item (its job finished): a planned output that stands there now is it,
    // unless the row was to overwrite a file that stood there before.
    if (!entry->plannedOutput || entry->overwrite || !fileExists || !fileExists(*entry->plannedOutput)) return false;
    return completed(entry->plannedOutput, nullptr);
}

// ---- job lifecycle --------------------------------------------------------------------------

void AgentJobService::submit(const AgentRequest& request, bool quitWhenDone, Completion completion) {
    // On the main thread the job is started before submit() returns; from any other thread it is
    // only queued.
    if (platform::isMainThread()) {
        start(request, quitWhenDone, std::move(completion));
        return;
    }
    // The queued task does not keep the service alive. If the service is gone by then, the request
    // is dropped and the completion is not called.
    std::weak_ptr<AgentJobService> weak = weak_from_this();
    platform::asyncMain([weak, request, quitWhenDone, completion = std::move(completion)]() mutable {
        if (auto self = weak.lock()) self->start(request, quitWhenDone, std::move(completion));
    });
}

// Blocks the calling thread until the job has its final result. It must not be called on the main
// thread: start() is queued there and could not run while this call waits.
AgentResult AgentJobService::run(const AgentRequest& request) {
    // Shared because a std::function needs copyable captures, and a std::promise can only be
    // moved.
    auto promise = std::make_shared<std::promise<AgentResult>>();
    auto future = promise->get_future();
    auto self = shared_from_this();
    platform::asyncMain([self, request, promise] {
        self->start(request, false, [promise](const AgentResult& r) { promise->set_value(r); });
    });
    return future.get();
}

// Admits a job: it refuses an id that is live here or locked by another process, registers the job
// in live_ and sends the resolving away. These refusals go only to the completion and write no
// document, because the outbox file of that id belongs to the job that is already running.
void AgentJobService::start(const AgentRequest& request, bool quitWhenDone, Completion completion) {
    const TimePoint now = configuration_.now();
    auto env = configuration_.makeResolverEnvironment(configuration_.app, now);

    if (AgentPaths::isValidJobID(request.job) && live_.count(liveKey(request.job))) {
        if (completion)
            completion(AgentRequestResolver::rejectedResult(
                request, {AgentErrorCode::invalidArgument, "A job with this id is already running."}, env));
        return;
    }

    // Other processes see the job alive by its lock, from before its first document to after its
    // last; one that holds it already runs (or settles) a job of this id.
    std::optional<AgentJobLock> lock;
    // An id that is no UUID gets no lock file; such a request still goes on to the resolver.
    if (AgentPaths::isValidJobID(request.job)) {
        // The state folder has to exist before a lock file can be made in it.
        prepareDirectories();
        auto attempt = AgentJobLock::tryAcquire(configuration_.stateDirectory(), request.job);
        // Only a lock held by someone else refuses the job. An attempt that brought no lock for
        // another reason lets it go on without one.
        if (attempt.heldByOther) {
            if (completion)
                completion(AgentRequestResolver::rejectedResult(
                    request, {AgentErrorCode::invalidArgument, "A job with this id is already running."}, env));
            return;
        }
        lock = std::move(attempt.lock);
    }

    // The job is live from here on: a repeat, a status, a cancel and the quit rule all see it
    // while its request is resolved away from the main thread.
    auto tracked = std::make_shared<Tracked>();
    tracked->request = request;
    tracked->lock = std::move(lock);
    tracked->startedAt = now;
    if (completion) tracked->completions.push_back(std::move(completion));
    live_[liveKey(request.job)] = tracked;
    // Names other jobs hold are taken; the names this job plans are claimed until it ends.
    if (!env.inFlight) env.inFlight = outputsInFlight(request.job);
    if (!env.claim)
        env.claim = [reservations = configuration_.reservations, owner = liveKey(request.job)](
                        const std::string& path) { return reservations->claim(owner, path); };

    // Filled by the first callback and read by the second. Shared ownership keeps it alive for
    // both, and their order means that the two threads do not use it at once.
    auto resolution = std::make_shared<std::optional<AgentResolution>>();
    std::weak_ptr<AgentJobService> weakSelf = weak_from_this();
    configuration_.resolveAway(
        [resolution, request, env] {
            platform::crashPoint("agent.resolve");
            resolution->emplace(AgentRequestResolver::resolve(request, env));
        },
        [weakSelf, tracked, resolution, env, quitWhenDone] {
            if (auto self = weakSelf.lock()) self->resolved(tracked, **resolution, env, quitWhenDone);
        });
}

// Continues a job once its request is resolved. A refusal or a dry run ends with its ready-made
// document, a job cancelled or interrupted in the meantime closes its rows, a plan with nothing to
// export finishes at once, and everything else starts its exports.
void AgentJobService::resolved(const std::shared_ptr<Tracked>& tracked, const AgentResolution& resolution,
                               const AgentRequestResolver::Environment& env, bool quitWhenDone) {
    // From here on cancel() and interrupt() act on the rows themselves instead of leaving the
    // ending to this method.
    tracked->resolving = false;
    if (resolution.isRejected()) {
        endUnrun(tracked, resolution.rejected());
        return;
    }
    const AgentResolvedPlan& plan = resolution.plan();
    if (plan.dryRun) {
        endUnrun(tracked, plan.dryRunResult(env.app, env.now));
        return;
    }
    tracked->plan = plan;
    tracked->rows = rows(plan);
    if (tracked->cancelled || tracked->interrupted) {
        // Cancelled, or the program stopped, while its request was being resolved: nothing is
        // exported.
        for (auto& row : tracked->rows) {
            // Skipped and excluded rows keep what the plan said about them.
            if (row.state != AgentItemState::pending) continue;
            if (tracked->cancelled) {
                row.state = AgentItemState::cancelled;
            } else {
                row.state = AgentItemState::failed;
                row.error = AgentErrorInfo{AgentErrorCode::appQuit, quitBeforeStartMessage};
            }
        }
        finish(tracked);
        return;
    }
    // Built from the stored plan, not from the resolution's: each batch points at its unit, and
    // tracked keeps that plan alive while the batches are submitted.
    const std::vector<Batch> batches = batchesOf(tracked->plan);
    // Every row was skipped or excluded, so no report will ever come; the job still gets its final
    // document.
    if (batches.empty()) {
        finish(tracked);
        return;
    }
    startExports(tracked, batches, quitWhenDone);
}

// Builds the test for names that other jobs are about to write. The queue's open items are copied
// once, now, while the reservations are asked again at each call. The returned function owns its
// copy, so the resolver can use it on another thread without touching the queue.
std::function<bool(const std::string&)> AgentJobService::outputsInFlight(const std::string& jobID) const {
    auto queued = std::make_shared<exporting::OutputReservations>();
    for (const auto& job : configuration_.backend.queueJobs())
        for (const auto& item : job.items) {
            if (item.state != queue::ExportQueueItemState::pending &&
                item.state != queue::ExportQueueItemState::running)
                continue;
            // An item may carry both an assigned and an intended path; either one counts as taken.
            for (const auto& path : {item.assignedOutputPath, item.intendedOutputPath})
                if (path) queued->claim(job.id, *path);
        }
    return [queued, reservations = configuration_.reservations, owner = liveKey(jobID)](const std::string& path) {
        return queued->heldByOther(owner, path) || reservations->heldByOther(owner, path);
    };
}

// A refusal or a dry run: its one final document, then its callers.
void AgentJobService::endUnrun(const std::shared_ptr<Tracked>& tracked, const AgentResult& result) {
    tracked->finished = true;
    // The name claims and the live entry go before the completions run, so a completion may submit
    // the same id again. The lock is let go only after the document is written, so a process that
    // obtains it next finds the final state.
    configuration_.reservations->release(liveKey(tracked->request.job));
    live_.erase(liveKey(tracked->request.job));
    publishFinal(result);
    tracked->lock.reset();
    auto completions = std::move(tracked->completions);
    for (auto& completion : completions) completion(result);
}

// One batch per unit that has items to export: the rows of those items, in item order.
std::vector<AgentJobService::Batch> AgentJobService::batchesOf(const AgentResolvedPlan& plan) {
    // Maps a unit and item index to a row number, because excluded sources take up rows too. If
    // the plan's rows are item (0,0), an exclusion and item (0,1), then (0,1) maps to row 2.
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> rowOf;
    const auto refs = plan.rows();
    for (std::size_t r = 0; r < refs.size(); ++r)
        if (refs[r].item) rowOf[*refs[r].item] = r;
    std::vector<Batch> batches;
    for (std::size_t u = 0; u < plan.units.size(); ++u) {
        // The batch holds a pointer into the plan, which therefore must not move or change while
        // batches are in use.
        Batch batch{&plan.units[u], {}};
        for (std::size_t i = 0; i < plan.units[u].items.size(); ++i)
            if (plan.units[u].items[i].action != AgentPlanAction::skip) batch.rows.push_back(rowOf.at({u, i}));
        if (!batch.rows.empty()) batches.push_back(std::move(batch));
    }
    return batches;
}

void AgentJobService::startExports(const std::shared_ptr<Tracked>& tracked, const std::vector<Batch>& batches,
                                   bool quitWhenDone) {
    // Set in full before the first submission: a batch can end inside submitBatch(), and a count
    // raised one by one would then reach zero and finish the job too early.
    tracked->outstanding = static_cast<int>(batches.size());
    prepareDirectories();
    // The running document goes out before any export starts, so the job can be found and settled
    // even if this process ends right after.
    writeRunning(*tracked);
    std::weak_ptr<AgentJobService> weakSelf = weak_from_this();
    std::weak_ptr<Tracked> weakJob = tracked;
    // Weak references keep the timer from holding the service or the job alive, and the finished
    // test keeps a late tick from replacing the final document with a running one.
    tracked->stopTimer = configuration_.startTimer(1.0, [weakSelf, weakJob] {
        auto self = weakSelf.lock();
        auto job = weakJob.lock();
        if (self && job && !job->finished) self->writeRunning(*job);
    });

    // The link names every row in row order; each batch's onQueued fills in its queue ids.
    tracked->link.job = tracked->request.job;
    tracked->link.cancelRequested = false;
    for (const auto& row : tracked->rows) {
        AgentJobLink::Entry entry;
        entry.source = row.source.string();
        // An excluded source has no plan; its entry holds only the source but still takes its
        // place, so that indices keep matching the rows.
        if (row.planned) {
            entry.plannedOutput = row.planned->output.string();
            entry.overwrite = row.planned->action == AgentPlanAction::overwrite;
            entry.width = row.planned->width;
            entry.height = row.planned->height;
            entry.format = agentFormat(row.planned->format);
            entry.method = agentMethod(row.planned->method);
            entry.aiDetail = row.planned->aiDetail;
        }
        tracked->link.items.push_back(std::move(entry));
    }
    for (const auto& batch : batches) submitBatch(*batch.unit, batch.rows, tracked, quitWhenDone);
    // Written after the submissions, so that the queue ids gathered by then are in the file. If
    // all batches have already ended, the final document is out and no link is needed.
    if (!tracked->finished) writeLink(tracked->link);
}

// Hands the rows of one unit to the backend as a single unattended submission. The batch ends
// exactly one way, through a folder that cannot be made, a report or a rejection, and each of
// these leads to batchEnded().
void AgentJobService::submitBatch(const AgentResolvedPlan::Unit& unit, const std::vector<std::size_t>& rowIndices,
                                  const std::shared_ptr<Tracked>& tracked, bool quitWhenDone) {
    // An output folder that cannot be made (a read-only parent, a file in the way) is the
    // writer's unwritable destination for each of its rows, not a refusal of the queue. What is
    // made here the export controller takes away again once no job is left to write in it and
    // nothing was written.
    std::vector<fs::path> madeFolders = platform::files::missingFolders(unit.outputFolder);
    // The list of missing folders had to be taken before this call; afterwards none of them would
    // count as missing.
    if (!configuration_.makeOutputFolder(unit.outputFolder)) {
        auto fileExists = [this](const fs::path& p) { return configuration_.fileExists(p.string()); };
        for (auto r : rowIndices) {
            auto& row = tracked->rows[r];
            if (!row.planned || row.state == AgentItemState::completed) continue;
            row.state = AgentItemState::failed;
            row.error =
                itemError(ExportFailure::of(std::make_exception_ptr(engine::EngineError::encode(row.planned->output))),
                          row.planned->output, fileExists);
        }
        // The queue never sees this batch, so it has to be counted as ended here; otherwise
        // outstanding would stay above zero and the job would not finish.
        batchEnded(tracked);
        return;
    }
    exporting::Submission s{.options = unit.options,
                            .unattended = true,
                            .quitWhenDone = quitWhenDone,
                            .folderBatch = queue::FolderBatchNaming{unit.outputFolder, unit.templateText, "",
                                                                    std::nullopt},
                            .assignedOutputs = std::vector<fs::path>{},
                            .plannedSizes = std::vector<std::pair<long long, long long>>{},
                            .agent = exporting::AgentSubmission{},
                            .madeFolders = std::move(madeFolders)};
    // Skip and overwrite keep the names they planned; "number" takes the next free one.
    s.agent->numberWhenTaken = tracked->plan.ifExists == AgentIfExists::number;
    for (auto r : rowIndices) {
        const auto& row = tracked->rows[r];
        // batchesOf() picks only rows that come from plan items, so none is expected to drop out
        // here. A gap would shift the pairing of rows and queue ids in onQueued.
        if (!row.planned) continue;
        // Paths, outputs and sizes grow in step; the entries at one index describe the same item.
        s.paths.push_back(row.planned->source);
        s.assignedOutputs->push_back(row.planned->output);
        s.plannedSizes->emplace_back(row.planned->width, row.planned->height);
        // Replacing a file is allowed path by path, and only for rows that were planned as an
        // overwrite.
        if (row.planned->action == AgentPlanAction::overwrite)
            s.agent->replaceExisting.insert(row.planned->output.string());
    }

    // The k-th queue item carries the k-th row of the batch.
    s.agent->onQueued = [tracked, rowIndices](const std::string& queueJob, const std::vector<std::string>& itemIDs) {
        tracked->queueJobs.insert(upper(queueJob));
        tracked->link.queueJobs.push_back(upper(queueJob));
        // Stops at the shorter list: with three rows and two ids, the third row stays without a
        // queue item and is closed by the report-wide outcome in settle().
        for (std::size_t k = 0; k < rowIndices.size() && k < itemIDs.size(); ++k) {
            auto r = rowIndices[k];
            if (r >= tracked->rows.size()) continue;
            tracked->rows[r].queueItem = upper(itemIDs[k]);
            if (r < tracked->link.items.size()) tracked->link.items[r].queueItem = upper(itemIDs[k]);
        }
    };
    // The callbacks hold the service weakly but the job strongly, so the rows are still valid when
    // a report comes after the job has ended.
    std::weak_ptr<AgentJobService> weakSelf = weak_from_this();
    s.agent->onReport = [weakSelf, tracked, rowIndices](const exporting::JobReport& report) {
        if (auto self = weakSelf.lock()) self->apply(report, rowIndices, tracked);
    };
    s.agent->onRejected = [weakSelf, tracked, rowIndices](std::exception_ptr error) {
        if (auto self = weakSelf.lock()) self->applyRejection(error, rowIndices, tracked);
    };
    configuration_.backend.submit(std::move(s));
}

// Each row of the batch takes the result, or the declined entry, of its own queue item.
void AgentJobService::apply(const exporting::JobReport& report, const std::vector<std::size_t>& rowIndices,
                            const std::shared_ptr<Tracked>& tracked) {
    // The final document of an ended job is already published, so a late report must not change
    // its rows.
    if (tracked->finished) return;
    // A stop of the queue counts as a cancel of the whole job: open rows of its other batches will
    // end cancelled as well.
    if (report.stopped) tracked->cancelled = true;
    for (auto r : rowIndices) {
        auto& row = tracked->rows[r];
        // A heartbeat may have found the item completed in the queue's record before this report
        // came; such a row stays as it is.
        if (row.state != AgentItemState::completed) settle(row, report, tracked->cancelled, tracked->request.job);
    }
    batchEnded(tracked);
}

// Settles one row from a report. The row's own result comes first, then a declined entry, and only
// without either do the report-wide reasons count, in the order cancelled, halted, not exported.
// An item written before a stop therefore still ends completed. A row without a queue id matches
// no entry and takes the report-wide reason.
void AgentJobService::settle(Row& row, const exporting::JobReport& report, bool cancelled,
                             const std::string& jobID) const {
    const auto ofRow = [&](const std::string& item) { return row.queueItem && upper(item) == *row.queueItem; };
    const auto result = std::find_if(report.results.begin(), report.results.end(),
                                     [&](const auto& candidate) { return ofRow(candidate.item); });
    auto fileExists = [this](const fs::path& p) { return configuration_.fileExists(p.string()); };
    if (result != report.results.end()) {
        if (result->output) {
            row.state = AgentItemState::completed;
            row.output = result->output;
            row.error.reset();
        } else if (result->error) {
            std::optional<fs::path> planned = row.planned ? std::optional<fs::path>(row.planned->output) : std::nullopt;
            row.state = AgentItemState::failed;
            row.error = itemError(ExportFailure::of(result->error), planned, fileExists);
            // The name was taken by a job still writing it: say so rather than blame the folder.
            if (row.error->code == AgentErrorCode::outputExists && planned &&
                configuration_.reservations->heldByOther(liveKey(jobID), *planned))
                row.error->message = AgentRequestResolver::anotherJobMessage(*planned);
        }
        // A result with neither output nor error leaves the row open; finish() closes it.
        return;
    }
    if (std::any_of(report.declined.begin(), report.declined.end(),
                    [&](const auto& declined) { return ofRow(declined.item); })) {
        row.state = AgentItemState::failed;
        row.error = AgentErrorInfo{
            AgentErrorCode::exportFailed,
            "This source is 16-bit and the output format stores 8-bit channels. It was skipped because nobody "
            "could confirm the reduction; choose a format that keeps 16-bit."};
    } else if (cancelled || report.stopped) {
        row.state = AgentItemState::cancelled;
    } else if (report.halt) {
        row.state = AgentItemState::failed;
        // A halt concerns the batch, not one file, so no planned path is passed for the message.
        row.error = itemError(ExportFailure::of(report.halt), std::nullopt, fileExists);
    } else {
        row.state = AgentItemState::failed;
        row.error = AgentErrorInfo{AgentErrorCode::exportFailed, "This item was not exported."};
    }
}

// Ends a batch the backend refused as a whole: all its rows that are not completed get the same
// error.
void AgentJobService::applyRejection(const std::exception_ptr& error, const std::vector<std::size_t>& rowIndices,
                                     const std::shared_ptr<Tracked>& tracked) {
    if (tracked->finished) return;
    // A batch that needs a confirmation on each image is the request's fault; anything else is ours.
    AgentErrorInfo info{AgentErrorCode::internalError, exporting::describe(error)};
    try {
        // Rethrowing is how the type behind an exception_ptr can be examined. A null pointer must
        // not be rethrown, so it keeps the internal error set above.
        if (error) std::rethrow_exception(error);
    } catch (const exporting::AgentCannotPromptError& e) {
        info = {AgentErrorCode::invalidArgument, e.reason()};
    } catch (...) {
        // Any other refusal stays an internal error with its own sentence.
    }
    for (auto r : rowIndices) {
        auto& row = tracked->rows[r];
        if (row.state == AgentItemState::completed) continue;
        row.state = AgentItemState::failed;
        row.error = info;
    }
    batchEnded(tracked);
}

void AgentJobService::batchEnded(const std::shared_ptr<Tracked>& tracked) {
    // Each batch has to come here once. With two batches the count goes from 2 to 1 to 0, and the
    // second one finishes the job.
    if (--tracked->outstanding <= 0) finish(tracked);
}

// Brings open rows up to date from the queue's record, matched by upper-case item id. A settled
// row is never reopened, and a row whose item the queue no longer lists stays as it was.
void AgentJobService::refresh(Tracked& tracked) const {
    auto jobs = configuration_.backend.queueJobs();
    std::map<std::string, const queue::PersistedExportItem*> index;
    for (const auto& job : jobs)
        for (const auto& item : job.items) index.emplace(upper(item.id), &item);
    for (auto& row : tracked.rows) {
        if (row.state != AgentItemState::pending && row.state != AgentItemState::running) continue;
        if (!row.queueItem) continue;
        auto found = index.find(*row.queueItem);
        if (found == index.end()) continue;
        const auto& q = *found->second;
        switch (q.state) {
        case queue::ExportQueueItemState::pending: break;
        case queue::ExportQueueItemState::running: row.state = AgentItemState::running; break;
        case queue::ExportQueueItemState::completed:
            row.state = AgentItemState::completed;
            // When the queue names no path, agentItem() falls back on the planned output.
            row.output = q.outputPath ? std::optional<fs::path>(*q.outputPath) : std::nullopt;
            break;
        case queue::ExportQueueItemState::failed:
            row.state = AgentItemState::failed;
            row.error = AgentErrorInfo{AgentErrorCode::exportFailed, q.errorText.value_or("The export failed.")};
            break;
        // A stopped item stays open here; the report or finish() decides whether it ends cancelled
        // or failed.
        case queue::ExportQueueItemState::stopped: break;
        }
    }
}

// Turns a row into the item clients read. Output, size, format, method and receipt are given only
// for a completed row; the size and format come from the plan, not from the written file.
AgentItem AgentJobService::agentItem(const Row& row) const {
    AgentItem item;
    item.source = row.source.string();
    item.state = row.state;
    item.error = row.error;
    if (row.state == AgentItemState::completed && row.planned) {
        // The path that was written wins over the planned one, since a taken name may have been
        // replaced by a numbered one.
        fs::path output = row.output ? *row.output : row.planned->output;
        item.output = output.string();
        item.width = row.planned->width;
        item.height = row.planned->height;
        item.format = agentFormat(row.planned->format);
        item.method = agentMethod(row.planned->method);
        item.aiDetail = row.planned->aiDetail;
        item.receipt = configuration_.receiptPath(output);
    }
    return item;
}

// Without a final time this is a snapshot that says running even when every row is settled; with
// one, finalised() derives the closing state from the items.
AgentResult AgentJobService::makeResult(const Tracked& tracked, std::optional<TimePoint> final) const {
    AgentResult r;
    r.job = tracked.request.job;
    r.state = AgentResultState::running;
    r.app = configuration_.app;
    r.startedAt = tracked.startedAt;
    r.updatedAt = configuration_.now();
    // While resolving there is no plan yet, so the echo is built from the request itself.
    r.request = tracked.resolving ? AgentRequestResolver::echoOf(tracked.request) : tracked.plan.echo;
    for (const auto& row : tracked.rows) r.items.push_back(agentItem(row));
    r.counts = counts(r.items);
    if (final) return finalised(std::move(r), *final);
    return r;
}

// The heartbeat: it reads the queue's record first, so the document shows progress between
// reports. A failed write is only logged, and the next tick tries again.
void AgentJobService::writeRunning(Tracked& tracked) const {
    refresh(tracked);
    auto result = makeResult(tracked, std::nullopt);
    if (!AgentPaths::isValidJobID(result.job)) return;
    try {
        AgentFileStore::writeAtomically(AgentProtocol::makeEncoder().encode(result), outboxFile(result.job));
    } catch (const std::exception& e) {
        logAgent(std::string("heartbeat write failed: ") + e.what());
    }
}

// Ends a job once, in an order that matters. The timer stops first, so no heartbeat can replace
// the final document; the rows are closed and the result is built; name claims and the live entry
// go; the document is published, and only then is the lock released. Completions run last and may
// therefore submit the same id again.
void AgentJobService::finish(const std::shared_ptr<Tracked>& tracked) {
    if (tracked->finished) return;
    tracked->finished = true;
    if (tracked->stopTimer) {
        tracked->stopTimer();
        tracked->stopTimer = nullptr;
    }
    // A last look at the queue, so that an item completed there without a report reaching its row
    // is not closed as failed or cancelled below.
    refresh(*tracked);
    // Rows the pipeline never settled end as cancelled after a cancel, else as failed.
    for (auto& row : tracked->rows) {
        if (row.state != AgentItemState::pending && row.state != AgentItemState::running) continue;
        if (tracked->cancelled) {
            row.state = AgentItemState::cancelled;
            row.error.reset();
        } else {
            row.state = AgentItemState::failed;
            row.error = AgentErrorInfo{AgentErrorCode::exportFailed, "This item was not exported."};
        }
    }
    auto result = makeResult(*tracked, configuration_.now());
    configuration_.reservations->release(liveKey(tracked->request.job));
    live_.erase(liveKey(tracked->request.job));
    publishFinal(result);
    tracked->lock.reset();
    // Moved out before the calls, so the job keeps no caller's closure once they have run.
    auto completions = std::move(tracked->completions);
    for (auto& completion : completions) completion(result);
}

// ---- status, cancellation, rejection -----------------------------------------------------

std::optional<AgentResult> AgentJobService::status(const std::string& jobID) {
    // Answers from memory for a live job and from the outbox otherwise. A document that says
    // running while no job is live here is settled if its lock is free; a settled one is checked
    // for exports completed since.
    if (!AgentPaths::isValidJobID(jobID)) return std::nullopt;
    if (auto it = live_.find(liveKey(jobID)); it != live_.end()) {
        refresh(*it->second);
        return makeResult(*it->second, std::nullopt);
    }
    auto result = readResult(jobID);
    if (!result) return std::nullopt;
    if (result->state != AgentResultState::running) {
        // Settled earlier: an interrupted item may have been finished since.
        if (auto updated = updateSettled(jobID)) return updated;
        return result;
    }
    if (auto settled = settleAbandoned(jobID, false)) return settled;
    // Another process runs it (its heartbeat keeps the document current), or it ended meanwhile.
    return readResult(jobID);
}

// Closes a job whose document still says running although nobody holds its lock. The lock attempt
// lives until the return, which keeps another process from settling or starting the same job
// meanwhile. nullopt means that it is held elsewhere or that there was nothing left to settle.
std::optional<AgentResult> AgentJobService::settleAbandoned(const std::string& jobID, bool cancelled) {
    auto attempt = AgentJobLock::tryAcquire(configuration_.stateDirectory(), jobID);
    if (attempt.heldByOther) return std::nullopt;
    // Read again under the lock: its owner may have written the final document just before.
    auto result = readResult(jobID);
    if (!result || result->state != AgentResultState::running) return std::nullopt;
    auto link = readLink(jobID);
    // Only ids that are UUIDs are taken from the link; other text is left out of the calls to the
    // backend.
    std::set<std::string> queueJobIDs;
    if (link)
        for (const auto& id : link->queueJobs)
            if (isUUIDText(id)) queueJobIDs.insert(upper(id));
    if (cancelled) {
        if (!queueJobIDs.empty()) configuration_.backend.cancel(queueJobIDs);
        // The wish is saved before reconciling, so that a process that settles the job later still
        // ends its rows as cancelled if this one stops here.
        if (link) {
            link->cancelRequested = true;
            writeLink(*link);
        }
    }
    auto settled = reconcile(*result, link, configuration_.backend.queueJobs(), configuration_.now(),
                             configuration_.fileExists, configuration_.receiptPath, cancelled);
    publishFinal(settled);
    // Its unfinished queue items would otherwise wait as pending for good, holding their names.
    if (!cancelled && !queueJobIDs.empty() && configuration_.backend.release)
        configuration_.backend.release(queueJobIDs, appQuitQueueText);
    return settled;
}

// Sweeps the outbox for jobs left running, then the inbox for requests that were started but never
// answered, and returns how many of both it closed.
int AgentJobService::settleAbandonedJobs() {
    int settled = 0;
    for (const auto& job : idleJobsIn(configuration_.outboxDirectory())) {
        // Only a running document is worth decoding; the final ones are the many.
        const auto text = readWhole(configuration_.outboxDirectory() / (job + ".json"));
        // A quick text filter that depends on the encoder writing the pair without spaces; with a
        // space after the colon, no job would be found here. An item's own state can match too, so
        // settleAbandoned() decodes the document and decides.
        if (!text || text->find("\"state\":\"running\"") == std::string::npos) continue;
        if (settleAbandoned(job, false)) ++settled;
    }
    return settled + answerAbandonedRequests();
}

// Lists the ids with a file in the folder that are not live in this process. Another process may
// still be running them; only the lock tells.
std::vector<std::string> AgentJobService::idleJobsIn(const fs::path& folder) const {
    std::vector<std::string> jobs;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return jobs;
    while (auto* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.size() != 41 || !name.ends_with(".json")) continue;
        const std::string job = name.substr(0, 36);
        if (AgentPaths::isValidJobID(job) && !live_.count(liveKey(job))) jobs.push_back(job);
    }
    return jobs;
}

int AgentJobService::answerAbandonedRequests() {
    int answered = 0;
    for (const auto& job : idleJobsIn(configuration_.inboxDirectory()))
        if (answerAbandonedRequest(job)) ++answered;
    return answered;
}

// Answers a request whose process stopped after creating the lock file but before its first
// document. It returns false when the job was never started, has a document already or is held by
// another process.
bool AgentJobService::answerAbandonedRequest(const std::string& jobID) {
    const fs::path state = configuration_.stateDirectory();
    // Only a job that was started has a lock file; a request without one may be waiting for its URL.
    struct stat st {};
    if (::lstat(AgentJobLock::file(state, jobID).c_str(), &st) != 0 || hasOutbox(jobID)) return false;
    auto attempt = AgentJobLock::tryAcquire(state, jobID);
    // Looked at again under the lock: its owner may have answered it just before letting go.
    if (attempt.heldByOther || hasOutbox(jobID)) return false;
    const TimePoint now = configuration_.now();
    auto env = configuration_.makeResolverEnvironment(configuration_.app, now);
    // If the request cannot be loaded, a bare status request with the same id takes its place, so
    // that the client still gets an answer.
    auto loaded = AgentInbox::load(jobID, configuration_.inboxDirectory());
    AgentRequest request = std::holds_alternative<AgentRequest>(loaded)
                               ? std::get<AgentRequest>(std::move(loaded))
                               : AgentRequest(jobID, AgentCommand::status, now);
    request.job = jobID; // the spelling its client waits for
    AgentResult result = AgentRequestResolver::rejectedResult(request,
                                                              {AgentErrorCode::appQuit, quitBeforeStartMessage}, env);
    // Not refused: taken, then interrupted before anything was planned, as its items would be.
    result.state = AgentResultState::failed;
    publishFinal(result);
    return true;
}

bool AgentJobService::hasOutbox(const std::string& jobID) const {
    return existingJobFile(configuration_.outboxDirectory(), jobID).has_value();
}

// Ends a live job as cancelled at once. Unlike cancel(), it does not ask the queue to stop and
// does not wait for a report.
void AgentJobService::abandon(const std::string& jobID) {
    const auto it = live_.find(liveKey(jobID));
    if (it == live_.end()) return;
    // A copy, not a reference: finish() takes its argument by reference and erases the map entry,
    // which would otherwise destroy the pointer it is still using.
    auto tracked = it->second;
    tracked->cancelled = true;
    for (auto& row : tracked->rows)
        if (row.state == AgentItemState::pending || row.state == AgentItemState::running)
            row.state = AgentItemState::cancelled;
    finish(tracked);
}

// Ends a live job because the program is being stopped. Open rows become appQuit failures, one of
// the kinds revisit() looks at again, so a later run can still mark them completed if the queue or
// the disk shows that they were.
void AgentJobService::interrupt(const std::string& jobID) {
    const auto it = live_.find(liveKey(jobID));
    if (it == live_.end()) return;
    auto tracked = it->second;
    tracked->interrupted = true;
    // Still resolving: it ends as soon as its plan is known, exporting nothing.
    if (tracked->resolving) return;
    refresh(*tracked); // rows whose queue items finished say so
    for (auto& row : tracked->rows)
        if (row.state == AgentItemState::pending || row.state == AgentItemState::running) {
            row.state = AgentItemState::failed;
            row.error = AgentErrorInfo{AgentErrorCode::appQuit, appQuitMessage};
        }
    finish(tracked);
}

// Cancels a job at whatever stage it is. True means that the id is known, not that something was
// stopped: a job that ended long ago also answers true, and its document stays as it is.
bool AgentJobService::cancel(const std::string& jobID) {
    if (!AgentPaths::isValidJobID(jobID)) return false;
    if (auto it = live_.find(liveKey(jobID)); it != live_.end()) {
        auto tracked = it->second;
        tracked->cancelled = true;
        // Still resolving: it ends cancelled as soon as its plan is known, exporting nothing.
        if (tracked->resolving) return true;
        // Recorded on disk before the queue is told, so that if this process ends in between,
        // whoever settles the job still treats it as cancelled.
        if (auto link = readLink(jobID)) {
            link->cancelRequested = true;
            writeLink(*link);
        }
        tracked->link.cancelRequested = true;
        // No queue job was recorded, so no report can be waited for and the job has to be ended
        // here.
        if (tracked->queueJobs.empty()) {
            for (auto& row : tracked->rows)
                if (row.state == AgentItemState::pending || row.state == AgentItemState::running)
                    row.state = AgentItemState::cancelled;
            finish(tracked);
        } else {
            // The rows are not touched here; the reports of the stopped batches settle them and
            // end the job.
            configuration_.backend.cancel(tracked->queueJobs);
        }
        return true;
    }
    auto result = readResult(jobID);
    if (!result) return false;
    // Read from left to right: settling is tried only for a running document, and the lock is
    // looked at only when nothing was settled. That separates a job run by another process from
    // one that ended in between.
    if (result->state == AgentResultState::running && !settleAbandoned(jobID, true) &&
        AgentJobLock::held(configuration_.stateDirectory(), jobID))
        logAgent("cannot cancel job " + jobID + ": another Pelorin process runs it");
    return true;
}

void AgentJobService::reject(const std::string& jobID, const std::optional<AgentRequest>& request, AgentErrorCode code,
                             const std::string& message) {
    if (!AgentPaths::isValidJobID(jobID)) return;
    // A refusal must not overwrite the document of a job that is running under the same id.
    if (live_.count(liveKey(jobID))) return;
    const TimePoint now = configuration_.now();
    auto env = configuration_.makeResolverEnvironment(configuration_.app, now);
    // Without a readable request, a status request with this id gives the refusal something to
    // echo.
    AgentRequest r = request ? *request : AgentRequest(jobID, AgentCommand::status, now);
    auto result = AgentRequestResolver::rejectedResult(r, {code, message}, env);
    publishFinal(result);
}

// ---- information commands ------------------------------------------------------------------

void AgentJobService::answerInfo(const AgentRequest& request) {
    // An information command starts no job and takes no lock; its whole answer is one final
    // document. An id that is no UUID, or that belongs to a live job, gets none.
    if (!AgentPaths::isValidJobID(request.job)) return;
    if (live_.count(liveKey(request.job))) return;
    const TimePoint now = configuration_.now();
    auto env = configuration_.makeResolverEnvironment(configuration_.app, now);
    if (auto failure = AgentRequestResolver::headerFailure(request, env)) {
        publishFinal(AgentRequestResolver::rejectedResult(request, *failure, env));
        return;
    }
    AgentResult answer;
    switch (request.command) {
    case AgentCommand::recipeList:
        answer = AgentInfoCommands::recipeList(request,
                                               env.recipeEntries ? env.recipeEntries()
                                                                 : std::vector<AgentRecipeEntry>{},
                                               env);
        break;
    case AgentCommand::status:
        // status() is called for its effect as well: it may settle the target's own outbox
        // document. The answer itself only confirms that the target is known.
        if (request.targetJob && AgentPaths::isValidJobID(*request.targetJob) && status(*request.targetJob)) {
            answer = AgentInfoCommands::base(request, env);
        } else {
            answer = AgentInfoCommands::refused(request, AgentErrorCode::invalidArgument,
                                                "No job with that id is known.", env);
        }
        break;
    case AgentCommand::doctor: answer = AgentInfoCommands::base(request, env); break;
    // Named one by one instead of with a default label, so that a compiler's switch warning can
    // point here when a command is added.
    case AgentCommand::enlarge:
    case AgentCommand::recipeRun:
    case AgentCommand::cancel:
        answer = AgentInfoCommands::refused(request, AgentErrorCode::invalidArgument,
                                            std::string(wireValue(request.command)) + " is not an information command.",
                                            env);
        break;
    }
    publishFinal(answer);
}

std::vector<std::string> AgentJobService::liveJobIDs() const {
    std::vector<std::string> ids;
    for (const auto& [_, tracked] : live_) ids.push_back(tracked->request.job);
    return ids;
}

// The live ids are fetched on the main thread, where live_ is used; the files are then deleted on
// the calling thread.
int AgentJobService::collectGarbage() {
    return collectGarbage(platform::onMainResult([this] { return liveJobIDs(); }));
}

// Deletes regular files last modified more than 24 hours ago from the inbox, outbox and state
// folders, and returns how many went. Age goes by modification time, so heartbeats keep the
// document of a running job young.
int AgentJobService::collectGarbage(const std::vector<std::string>& liveIDs) const {
    const TimePoint cutoff = configuration_.now() - std::chrono::hours(24);
    int deleted = 0;
    for (const auto& folder :
         {configuration_.inboxDirectory(), configuration_.outboxDirectory(), configuration_.stateDirectory()}) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir) continue;
        while (auto* entry = ::readdir(dir.get())) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            fs::path path = folder / name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            // lstat describes a symbolic link itself, so links as well as folders are left alone.
            if (!S_ISREG(st.st_mode)) continue;
            auto modified = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            // Strictly older: a file modified exactly 24 hours ago stays.
            if (!(modified < cutoff)) continue;
            // The id may stand anywhere in the name and in either letter case, so one test
            // protects a live job's files whatever their extension.
            bool isLiveFile = std::any_of(liveIDs.begin(), liveIDs.end(), [&](const std::string& id) {
                return lower(name).find(lower(id)) != std::string::npos;
            });
            if (isLiveFile) continue;
            // A job running for more than a day in another process keeps its lock file (only old
            // lock files are looked at: the look takes the lock for a moment).
            if (name.ends_with(AgentJobLock::extension) && AgentJobLock::fileHeld(path)) continue;
            // Only a successful unlink counts; a file that someone else removed first does not.
            if (::unlink(path.c_str()) == 0) ++deleted;
        }
    }
    return deleted;
}

namespace AgentInfoCommands {

bool handles(AgentCommand command) { return isInformationCommand(command); }

// A completed answer without items, on which the other information answers build. Nothing ran, so
// all three times are the environment's now.
AgentResult base(const AgentRequest& request, const AgentRequestResolver::Environment& env) {
    AgentResult r;
    r.job = request.job;
    r.state = AgentResultState::completed;
    r.app = env.app;
    r.startedAt = env.now;
    r.finishedAt = env.now;
    r.updatedAt = env.now;
    r.request.command = request.command;
    return r;
}

AgentResult recipeList(const AgentRequest& request, const std::vector<AgentRecipeEntry>& entries,
                       const AgentRequestResolver::Environment& env) {
    AgentResult r = base(request, env);
    std::vector<AgentRecipeInfo> recipes;
    for (const auto& e : entries) {
        AgentRecipeInfo info;
        info.id = e.id();
        // A recipe without a name is shown by its file name without the extension: "portrait.json"
        // gives "portrait".
        info.name = e.name.empty() ? e.path.stem().string() : e.name;
        info.usable = e.isUsable();
        // Unusable recipes stay in the list, and only they carry a reason.
        if (!info.usable) info.reason = e.refusal.value_or("This recipe cannot be used on this computer.");
        recipes.push_back(std::move(info));
    }
    r.recipes = std::move(recipes);
    return r;
}

AgentResult refused(const AgentRequest& request, AgentErrorCode code, const std::string& message,
                    const AgentRequestResolver::Environment& env) {
    return AgentRequestResolver::rejectedResult(request, {code, message}, env);
}

} // namespace AgentInfoCommands
} // namespace pelorin::agent
