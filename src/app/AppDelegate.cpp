#include "app/AppDelegate.h"

#include "agent/AgentRouter.h"
#include "agent/service/AgentURLHandler.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationIds.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <thread>

namespace pelorin::app {

AppDelegate::AppDelegate(Hooks hooks, OnboardingState onboarding, std::shared_ptr<platform::Scheduler> scheduler,
                         std::shared_ptr<platform::Clock> clock)
    : hooks_(std::move(hooks)), onboarding_(std::move(onboarding)), scheduler_(std::move(scheduler)),
      clock_(std::move(clock)) {}

void AppDelegate::later(double seconds, std::function<void(AppDelegate&)> work, bool keepAlive) {
    // The scheduler fires on its own thread; the work itself always runs on the main queue.
    if (keepAlive) {
        auto self = shared_from_this();
        scheduler_->after(platform::Seconds(seconds),
                          [self, work] { platform::asyncMain([self, work] { work(*self); }); });
    } else {
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        scheduler_->after(platform::Seconds(seconds), [weak, work] {
            platform::asyncMain([weak, work] {
                if (auto self = weak.lock()) work(*self);
            });
        });
    }
}

bool AppDelegate::mainWindowVisible() const { return hooks_.mainWindowVisible && hooks_.mainWindowVisible(); }

bool AppDelegate::exportIdle() const {
    bool idle = !hooks_.exportIdle || hooks_.exportIdle();
    // A job still resolving or waiting for its batches counts as work too.
    if (hooks_.agentJobsRunning && hooks_.agentJobsRunning()) idle = false;
    return idle;
}

bool AppDelegate::tryToEnd() {
    if (terminated_) return true;
    // Never with work in flight: a job, an export, or a hand-over already answered "taken".
    if (!exportIdle()) return false;
    // A bus call still being answered holds it too: quitting would fail it as "internal".
    if (agentIntentsRunning_ > 0) return false;
    // A call that reached this process as it let go of the name keeps it: served, never refused.
    auto reclaim = [this] {
        if (hooks_.reclaimBusName) hooks_.reclaimBusName();
    };
    if (hooks_.releaseBusName && !hooks_.releaseBusName()) {
        reclaim();
        return false;
    }
    if (hooks_.closeArrivals && !hooks_.closeArrivals()) {
        reclaim();
        return false;
    }
    terminated_ = true;
    if (hooks_.terminate) hooks_.terminate(std::max(exitStatus_, workStatus_));
    return true;
}

void AppDelegate::endWhenIdle(int status) {
    exitStatus_ = std::max(exitStatus_, status);
    ending_ = true;
    if (tryToEnd() || endRetryScheduled_) return;
    endRetryScheduled_ = true;
    later(
        agentQuitDelay,
        [](AppDelegate& self) {
            self.endRetryScheduled_ = false;
            // Withdrawn meanwhile ("Keep Running").
            if (self.ending_ && !self.stopping_) self.endWhenIdle(self.exitStatus_);
        },
        true);
}

void AppDelegate::refuseWindow(const std::string& reason) {
    if (!ending_ && hooks_.presentError) hooks_.presentError(reason);
    endWhenIdle(2);
}

void AppDelegate::showDefaultWindow() {
    if (auto reason = hooks_.windowless ? hooks_.windowless() : std::nullopt) {
        refuseWindow(*reason);
        return;
    }
    if (onboarding_.firstLaunchDone()) {
        if (hooks_.showMainWindow) hooks_.showMainWindow();
    } else if (hooks_.showFirstLaunchWindow) {
        hooks_.showFirstLaunchWindow();
    }
}

agent::AgentURLHandler& AppDelegate::agentHandler() {
    if (!agentHandler_) agentHandler_ = hooks_.makeAgentHandler();
    return *agentHandler_;
}

void AppDelegate::willFinishLaunching() {
    // Appearance, menus and notification categories belong to the windowed half.
    if (hooks_.installFilesRunPresenter) hooks_.installFilesRunPresenter();
}

void AppDelegate::didFinishLaunching(bool launchIsDefault, bool launchedByBus) {
    launchedByBus_ = launchedByBus;
    if (hooks_.windowsShown)
        later(
            idleCheckInterval, [](AppDelegate& self) { self.watchIdle(); }, false);
    if (hooks_.recoverPublications) {
        try {
            hooks_.recoverPublications();
        } catch (const std::exception& e) {
            if (hooks_.presentError) hooks_.presentError(e.what());
            endWhenIdle(1);
            return;
        }
    }
    if (hooks_.refreshFilesExtension) hooks_.refreshFilesExtension();
    if (hooks_.publishFilesMenu) hooks_.publishFilesMenu();
    if (hooks_.createExportController) hooks_.createExportController();
    if (hooks_.collectAgentGarbage) hooks_.collectAgentGarbage();
    later(
        LaunchIntent::launchGrace, [launchIsDefault](AppDelegate& self) { self.resolveLaunch(false, launchIsDefault); },
        true);
    if (hooks_.startUpdateController) {
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        hooks_.startUpdateController([weak] {
            auto self = weak.lock();
            bool forWork = !self || self->launchedForWork_;
            return forWork && !(self && self->mainWindowVisible());
        });
    }
}

void AppDelegate::resolveLaunch(bool alreadyWaited, bool launchIsDefault) {
    if (terminated_ || ending_) return;
    auto kind = LaunchIntent::classify(agentRoutesSeen_, filesMenuRoutesSeen_, fileOpensSeen_);
    // Started by the bus for a call that is not Activate (an intent, recipes asked for, a
    // notice's action): work, like an agent route; nothing comes to the front.
    const bool busWork = launchedByBus_ && !userActivated_ && kind == LaunchIntent::gui;
    if (kind == LaunchIntent::agent || busWork) {
        launchGraceElapsed_ = true;
        launchResolvedAsGUI_ = false;
        if (busWork) launchedForWork_ = true;
        return;
    }
    // Activate came: the user's own launch, decided now.
    if (userActivated_) launchIsDefault = true;
    if (LaunchIntent::needsExtraGrace(kind, launchIsDefault, alreadyWaited)) {
        later(
            LaunchIntent::nonDefaultLaunchExtraGrace,
            [launchIsDefault](AppDelegate& self) { self.resolveLaunch(true, launchIsDefault); }, true);
        return;
    }
    launchGraceElapsed_ = true;
    launchResolvedAsGUI_ = kind == LaunchIntent::gui;
    if (hooks_.activate) hooks_.activate();
    if (kind.behaviour(false).showsDefaultWindow(launchedForWork_)) showDefaultWindow();
    if (terminated_ || ending_) return;
    offerResume();
}

void AppDelegate::offerResume() {
    resumeOffered_ = true;
    if (hooks_.resumeInterruptedWork) hooks_.resumeInterruptedWork();
}

void AppDelegate::activate() {
    if (terminated_ || ending_) return;
    if (!launchGraceElapsed_) {
        userActivated_ = true;
        return;
    }
    if (mainWindowVisible()) {
        if (hooks_.activate) hooks_.activate();
    } else {
        if (auto reason = hooks_.windowless ? hooks_.windowless() : std::nullopt) {
            refuseWindow(*reason);
            return;
        }
        if (hooks_.activate) hooks_.activate();
        showDefaultWindow();
    }
    // A launch that came for work and is opened by the user now gets the plain launch's offer.
    if (!resumeOffered_ && !terminated_ && !ending_) offerResume();
}

// ---- ending by itself -----------------------------------------------------------------------

bool AppDelegate::windowOrRequestOpen() const {
    if (mainWindowVisible() || (hooks_.windowsShown && hooks_.windowsShown())) return true;
    return hooks_.requestsUnanswered && hooks_.requestsUnanswered();
}

bool AppDelegate::workRunning() const {
    if (agentIntentsRunning_ > 0 || !exportIdle()) return true;
    return hooks_.otherWorkInFlight && hooks_.otherWorkInFlight();
}

bool AppDelegate::answersAwaited() const {
    return noticeWaitRunning_ && hooks_.noticesAwaitingAnswer && hooks_.noticesAwaitingAnswer();
}

// The one rule for ending by itself.
bool AppDelegate::idleNow() const {
    if (terminated_ || ending_ || !launchGraceElapsed_) return false;
    return !windowOrRequestOpen() && !workRunning() && !answersAwaited();
}

double AppDelegate::now() const { return clock_->monotonicSeconds(); }

void AppDelegate::lookAfter(double seconds) {
    quietUntil_ = std::max(quietUntil_, now() + seconds);
    if (seconds <= 0) {
        // After what the ended work posted before asking (its progress window closing).
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        platform::asyncMain([weak] {
            if (auto self = weak.lock()) self->look();
        });
        return;
    }
    // One look at a time: a later answer moves the end, and the look waits for it.
    if (lookScheduled_) return;
    lookScheduled_ = true;
    later(
        seconds,
        [](AppDelegate& self) {
            self.lookScheduled_ = false;
            self.look();
        },
        false);
}

void AppDelegate::look() {
    if (terminated_) return;
    if (const double left = quietUntil_ - now(); left > 0) {
        lookAfter(left);
        return;
    }
    if (!idleNow()) {
        // Work still in flight (a notice on its way): the watch ends at its next idle look. A
        // window or a request open: the watch's usual looks, once it has closed.
        endAsked_ = !windowOrRequestOpen();
        return;
    }
    // A hand-over on its way, or a call that came as the name went back: look again once served.
    if (!tryToEnd()) lookAfter(agentQuitDelay);
}

void AppDelegate::watchIdle() {
    if (terminated_) return;
    if (idleNow()) {
        ++idleChecks_;
    } else {
        idleChecks_ = 0;
        if (windowOrRequestOpen()) endAsked_ = false;
    }
    const int needed = endAsked_ ? 1 : idleChecksToQuit;
    // A hand-over still on its way keeps the process: look again.
    if (idleChecks_ >= needed && now() >= quietUntil_ && tryToEnd()) return;
    later(
        idleCheckInterval, [](AppDelegate& self) { self.watchIdle(); }, false);
}

// ---- a stop from outside --------------------------------------------------------------------

void AppDelegate::stop(int signal) { stopAndEnd(128 + signal, false); }

void AppDelegate::cancelEnd() {
    if (terminated_ || stopping_ || exitStatus_ != 0) return;
    ending_ = false;
}

void AppDelegate::stopAndEnd(int status, bool chosen) {
    if (terminated_) return;
    exitStatus_ = std::max(exitStatus_, status);
    if (stopping_) {
        endNow();
        return;
    }
    stopping_ = true;
    ending_ = true;
    if (hooks_.stopWork) hooks_.stopWork(chosen);
    awaitStop(static_cast<int>(stopWait / stopPoll));
}

void AppDelegate::awaitStop(int pollsLeft) {
    if (terminated_) return;
    if (pollsLeft <= 0 || !hooks_.workStopped || hooks_.workStopped()) {
        endNow();
        return;
    }
    later(
        stopPoll, [pollsLeft](AppDelegate& self) { self.awaitStop(pollsLeft - 1); }, true);
}

void AppDelegate::endNow() {
    if (terminated_) return;
    terminated_ = true;
    // Calls by name from now on start a new process; hand-overs answered after this are told to
    // try again; one already taken is lost with us.
    if (hooks_.releaseBusName) hooks_.releaseBusName();
    if (hooks_.closeArrivals) hooks_.closeArrivals();
    if (hooks_.terminate) hooks_.terminate(std::max(exitStatus_, workStatus_));
}

LaunchIntent::Behaviour AppDelegate::noteAgentWork() {
    ++agentRoutesSeen_;
    LaunchIntent::Behaviour b;
    if (LaunchIntent::agentSessionIsInteractive(launchGraceElapsed_, launchResolvedAsGUI_, launchedForWork_,
                                                mainWindowVisible())) {
        b.launchedForWork = false;
        return b;
    }
    launchedForWork_ = true;
    b.launchedForWork = true;
    return b;
}

bool AppDelegate::beginAgentIntent() {
    ++agentIntentsRunning_;
    return noteAgentWork().launchedForWork;
}

void AppDelegate::endAgentIntent(bool quitWhenDone) {
    agentIntentsRunning_ = std::max<std::int64_t>(0, agentIntentsRunning_ - 1);
    if (quitWhenDone) lookAfter(intentQuitDelay);
}

void AppDelegate::quitIfIdleAfterAgentJob() { lookAfter(agentQuitDelay); }

void AppDelegate::quitIfIdleAfterExportJob(int status) {
    workStatus_ = std::max(workStatus_, status);
    lookAfter(0);
}

void AppDelegate::callAnswered() { lookAfter(intentQuitDelay); }

void AppDelegate::noticePosted() {
    if (!hooks_.noticesAwaitingAnswer) return;
    noticeWaitRunning_ = true;
    // The last notice's wait decides; its end is one more look, under the one rule.
    later(
        noticeAnswerWait,
        [wait = ++noticeWaits_](AppDelegate& self) {
            if (wait != self.noticeWaits_) return;
            self.noticeWaitRunning_ = false;
            self.look();
        },
        false);
}

void AppDelegate::reopen() {
    if (terminated_ || ending_ || mainWindowVisible()) return;
    if (auto reason = hooks_.windowless ? hooks_.windowless() : std::nullopt) {
        refuseWindow(*reason);
        return;
    }
    if (hooks_.showMainWindow) hooks_.showMainWindow();
}

void AppDelegate::openURLs(const std::vector<std::string>& urls, const std::vector<std::filesystem::path>& files) {
    for (const auto& url : urls) {
        auto components = agent::AgentURL::components(url);
        if (components && components->scheme && *components->scheme == ownScheme) handle(url);
    }
    if (files.empty()) return;
    // Files nobody can see are not opened: nothing is counted and onboarding stays as it was.
    if (auto reason = hooks_.windowless ? hooks_.windowless() : std::nullopt) {
        refuseWindow(*reason);
        return;
    }
    ++fileOpensSeen_;
    launchedForWork_ = true;
    keepForRequest();
    onboarding_.markFirstLaunchDone();
    if (hooks_.showMainWindow) hooks_.showMainWindow();
    if (hooks_.openFiles) hooks_.openFiles(files);
}

void AppDelegate::keepForRequest() {
    // A quit that waits for work would end under the window the request brings up (its prompt,
    // its error, its photo), and the request with it: the request calls the quit off, as "Keep
    // Running" does. A refusal or a stop is never called off.
    if (ending_ && !stopping_) cancelEnd();
}

void AppDelegate::handle(const std::string& url) {
    auto disposition = agent::AgentRouter::disposition(url, ownScheme);
    switch (disposition.kind) {
    case agent::AgentRouter::Disposition::Kind::route: {
        auto& handler = agentHandler();
        auto behaviour = noteAgentWork();
        handler.handle(disposition.route, behaviour.launchedForWork);
        return;
    }
    case agent::AgentRouter::Disposition::Kind::invalid:
        agent::AgentRouter::log("ignored an agent URL with a missing or invalid job id");
        return;
    case agent::AgentRouter::Disposition::Kind::notAgent: break;
    }
    auto run = hooks_.filesMenuURL ? hooks_.filesMenuURL(url) : std::function<void()>();
    if (!run) return;
    ++filesMenuRoutesSeen_;
    launchedForWork_ = true;
    keepForRequest();
    if (hooks_.firstLaunchWindowOpen && hooks_.firstLaunchWindowOpen()) {
        onboarding_.markFirstLaunchDone();
        if (hooks_.closeFirstLaunchWindow) hooks_.closeFirstLaunchWindow();
    }
    run();
}

void AppDelegate::notificationResponse(const std::string& categoryID, const std::string& actionID,
                                       const std::map<std::string, std::string>& userInfo) {
    if (categoryID == platform::NotificationIds::updateCategory) {
        if (hooks_.updateNotification) hooks_.updateNotification(actionID, userInfo);
        return;
    }
    // Any other notice names a stored run receipt; a click and "View Receipt" do the same.
    const auto id = userInfo.find(std::string(platform::NotificationIds::filesRunReceiptKey));
    if (id == userInfo.end() || !platform::parseUuid(id->second) || !hooks_.filesRunReceipt) return;
    const auto receipt = hooks_.filesRunReceipt(id->second);
    if (!receipt) return;
    launchedForWork_ = true;
    if (hooks_.activate) hooks_.activate();
    if (hooks_.showExportQueueWindow) hooks_.showExportQueueWindow();
    if (hooks_.presentFilesRunReceipt) hooks_.presentFilesRunReceipt(*receipt);
}

} // namespace pelorin::app
