/*
 * Takes a route either to a cancel or through a chain of checks that ends in a submitted job, and
 * condenses a finished result into a notification summary. Each early exit of run() calls finish()
 * itself, while a submitted job calls it from its completion callback. Everything outside is
 * reached through the Dependencies functions, which live() binds to one job service.
 */
#include "agent/service/AgentURLHandler.h"

#include "agent/AgentInbox.h"
#include "agent/AgentRouter.h"
#include "agent/service/AgentJobService.h"

#include <unistd.h>

namespace pelorin::agent {

namespace AgentCompletionNotice {

// A request that leaves notify out counts as wanting the notice, and a result without dryRun
// counts as a real run.
bool shouldNotify(const AgentRequest& request, const AgentResult& result) {
    return request.notify.value_or(true) && result.state != AgentResultState::rejected &&
           !result.dryRun.value_or(false);
}

// With 3 completed, 1 skipped and 2 cancelled, the summary says 3 exported and 3 skipped.
// Cancelled items raise the number but add no reason.
AgentCompletionSummary summary(const AgentResult& result) {
    AgentCompletionSummary s;
    s.itemTitle = title;
    s.exported = result.counts.completed;
    // Cancelled items were asked for and not made: counted as skipped, as a stopped Files run's are.
    s.skipped = result.counts.skipped + result.counts.cancelled.value_or(0);
    s.failed = result.counts.failed;
    s.numbered = 0;
    for (const auto& item : result.items) {
        if (item.state == AgentItemState::completed && item.aiDetail.value_or(false)) s.usedEnhance = true;
        const bool leftOut = item.state == AgentItemState::failed || item.state == AgentItemState::skipped;
        // An item without error details is still in the counts, so reasons can be shorter than
        // failed plus skipped.
        if (leftOut && item.error)
            s.reasons.push_back(std::filesystem::path(item.source).filename().string() + ": " + item.error->message);
    }
    return s;
}

} // namespace AgentCompletionNotice

// The lambdas hold the service by shared pointer, so it lives at least as long as any copy of
// these dependencies.
AgentURLHandler::Dependencies AgentURLHandler::Dependencies::live(const std::shared_ptr<AgentJobService>& service,
                                                                  std::function<bool()> onboardingDone,
                                                                  std::function<void(const AgentResult&)> notify,
                                                                  std::function<void()> quitIfIdle) {
    Dependencies d;
    d.inboxDirectory = service->configuration().inboxDirectory();
    d.effectiveUID = ::geteuid();
    d.onboardingDone = std::move(onboardingDone);
    d.outboxExists = [service](const std::string& job) { return service->hasOutbox(job); };
    d.submit = [service](const AgentRequest& r, bool quit, std::function<void(const AgentResult&)> done) {
        service->submit(r, quit, std::move(done));
    };
    d.cancel = [service](const std::string& job) { return service->cancel(job); };
    d.reject = [service](const std::string& job, const std::optional<AgentRequest>& r, AgentErrorCode code,
                         const std::string& message) { service->reject(job, r, code, message); };
    d.notify = std::move(notify);
    d.quitIfIdle = std::move(quitIfIdle);
    d.log = [](const std::string& line) { AgentRouter::log(line); };
    d.answerInfo = [service](const AgentRequest& r) { service->answerInfo(r); };
    d.revisit = [service](const std::string& job) { service->status(job); };
    d.settleAbandoned = [service] { service->settleAbandonedJobs(); };
    return d;
}

// The handler must be owned by a shared pointer: run() takes weak_from_this(), which would
// otherwise be empty and make the completion callback do nothing.
std::shared_ptr<AgentURLHandler> AgentURLHandler::make(Dependencies dependencies) {
    return std::shared_ptr<AgentURLHandler>(new AgentURLHandler(std::move(dependencies)));
}

void AgentURLHandler::finish(bool launchedForWork) const {
    if (launchedForWork && dependencies_.quitIfIdle) dependencies_.quitIfIdle();
}

void AgentURLHandler::handle(const AgentURL::Route& route, bool launchedForWork) {
    // The route's own job first: a cancel of a job whose process is gone ends it cancelled.
    if (route.kind == AgentURL::Route::Kind::run) {
        run(route.jobID, launchedForWork);
    } else {
        if (!dependencies_.cancel(route.jobID)) dependencies_.log("cancel for unknown job " + route.jobID);
        finish(launchedForWork);
    }
    if (dependencies_.settleAbandoned) dependencies_.settleAbandoned();
}

// The order of the checks matters: a repeat is dropped before the inbox is read, so it can neither
// be rejected nor submitted a second time.
void AgentURLHandler::run(const std::string& jobID, bool launchedForWork) {
    const auto& d = dependencies_;
    if (d.outboxExists(jobID)) {
        d.log("job " + jobID + " already has an outbox document; ignoring the repeat");
        // Its process may have been killed: the document then says "running" until settled.
        if (d.revisit) d.revisit(jobID);
        finish(launchedForWork);
        return;
    }
    auto loaded = AgentInbox::load(jobID, d.inboxDirectory, d.effectiveUID);
    if (auto* failure = std::get_if<AgentInboxFailure>(&loaded)) {
        // A missing file is only logged; any other failure is also rejected under the job's id,
        // without a request because none was loaded.
        if (*failure == AgentInboxFailure::missing) {
            d.log("no inbox file for job " + jobID);
        } else {
            std::string text(message(*failure));
            d.log("job " + jobID + ": " + text);
            d.reject(jobID, std::nullopt, AgentErrorCode::invalidArgument, text);
        }
        finish(launchedForWork);
        return;
    }
    AgentRequest request = std::get<AgentRequest>(std::move(loaded));
    // The inbox matched the ids ignoring case; the job runs under the URL's spelling, the one the
    // client waits for in the outbox and the one this repeat check looks for.
    request.job = jobID;
    // Comes after loading so that the rejection can carry the request, and before the information
    // commands, which are therefore refused too. Without the hook, setup counts as done.
    if (d.onboardingDone && !d.onboardingDone()) {
        d.reject(jobID, request, AgentErrorCode::onboardingIncomplete, onboardingMessage);
        finish(launchedForWork);
        return;
    }
    // When answerInfo is absent, an information command goes on to submit like any other.
    if (isInformationCommand(request.command) && d.answerInfo) {
        d.answerInfo(request);
        finish(launchedForWork);
        return;
    }
    // The callback may run after this call has returned, so it copies the request and holds the
    // handler weakly. If the handler is gone by then, neither the notice nor the quit request
    // happens.
    std::weak_ptr<AgentURLHandler> weak = weak_from_this();
    d.submit(request, launchedForWork, [weak, request, launchedForWork](const AgentResult& result) {
        auto self = weak.lock();
        if (!self) return;
        if (AgentCompletionNotice::shouldNotify(request, result) && self->dependencies_.notify)
            self->dependencies_.notify(result);
        // Called last, so the notice is handed over before the application is asked to quit.
        self->finish(launchedForWork);
    });
}

} // namespace pelorin::agent
