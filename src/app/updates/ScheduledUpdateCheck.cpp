/*
 * Runs one update check in a process without an application loop, and holds the small rules that
 * decide when to check, offer or show the feature as on. The main thread does the waiting: the
 * check, the post and the notification handlers report from other threads into a shared Mailbox,
 * and run sleeps on it with a time limit at each stage. The order in run matters: the check is
 * recorded before it is sent, and the handlers are set before the notice is posted. Its endings,
 * time-outs included, return 0.
 */
#include "app/updates/ScheduledUpdateCheck.h"

#include "app/LinkOpener.h"
#include "app/SingleInstance.h"
#include "app/updates/UpdateNotice.h"

#include "desktop/NotificationCategories.h"
#include "desktop/NotificationClient.h"
#include "platform/NotificationIds.h"
#include "platform/Product.h"
#include "platform/Settings.h"
#include "platform/Version.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace pelorin::app {

namespace {

// What the waiting main thread hears from the client's thread.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable changed;
    // Empty until the post is answered, so that "no answer yet" differs from "refused".
    std::optional<bool> posted;
    std::optional<UpdateChecker::Outcome> outcome;
    std::deque<std::string> actions;
    bool ended = false; // closed, or the bus went away

    // The predicate runs with the mutex held, so it may read the fields directly but must not call
    // tell or lock again. Returns the predicate's last value, false when the time ran out.
    template <class Predicate> bool waitFor(std::chrono::milliseconds bound, Predicate done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, done);
    }
    // Changes the fields and wakes the waiter under one lock, so a change cannot slip in between
    // the waiter's test and its sleep.
    template <class Change> void tell(Change change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
};

} // namespace

const std::string& ScheduledUpdateCheck::notificationsOffText() {
    // Said when no notification service answers: there is no switch in Settings to point to.
    static const std::string text = "Checking while " + std::string(platform::product::name) +
                                    " is closed tells you with a notification, and no notification service is "
                                    "running on this desktop. Switch this on again in a desktop session that shows "
                                    "notifications.";
    return text;
}

ScheduledUpdateCheck::Plan ScheduledUpdateCheck::plan(bool appRunning, bool automaticChecks, bool due,
                                                      bool notificationsAllowed) {
    return !appRunning && automaticChecks && due && notificationsAllowed ? Plan::check : Plan::exit;
}

// Offers only what can be switched on: with no user manager the status is unsupported, not off,
// and no offer is made.
bool ScheduledUpdateCheck::shouldOffer(bool automatic, Status status, bool offered) {
    return automatic && status == Status::off && !offered;
}

ScheduledUpdateCheck::MenuState ScheduledUpdateCheck::menuState(Status status) {
    switch (status) {
    case Status::on: return MenuState::on;
    case Status::needsApproval: return MenuState::mixed;
    case Status::unsupported:
    case Status::off: break;
    }
    return MenuState::off;
}

std::optional<int> ScheduledUpdateCheck::runIfRequested(const std::vector<std::string>& arguments) {
    if (std::find(arguments.begin(), arguments.end(), argument) == arguments.end()) return std::nullopt;
    return run(live());
}

ScheduledUpdateCheck::Environment ScheduledUpdateCheck::live() {
    Environment env;
    env.current = platform::appVersion();
    env.defaults = platform::Settings::standard();
    env.instanceRunning = [] {
        try {
            return SingleInstance::isRunning(SingleInstance::defaultSocketPath());
        } catch (const std::exception&) {
            return false; // no run-time folder: no instance can listen either
        }
    };
    // Its own client: no main queue runs in this mode, so answers are handed over where they arrive.
    env.client = desktop::NotificationClient::make({.busAddress = desktop::NotificationClient::sessionBusAddress(),
                                                    .dispatch = [](std::function<void()> f) { f(); }});
    env.check = [](const std::string& current, std::function<void(UpdateChecker::Outcome)> completion) {
        UpdateChecker::check(current, std::move(completion));
    };
    env.openLink = [](const std::string& url) { openLink(url); };
    env.now = [] { return platform::WallTime(std::chrono::system_clock::now()); };
    return env;
}

int ScheduledUpdateCheck::run(const Environment& env) {
    auto& defaults = *env.defaults;
    const bool running = env.instanceRunning();
    // Done before the plan is made, so notices about versions no longer of interest are dealt with
    // even by a run that checks nothing.
    UpdateNotifier(env.client).withdrawStale(env.current, defaults);
    const bool allowed = env.client->available(env.notificationBound);
    // The first argument is false, so only the user's setting and the time of the last check
    // decide.
    const bool due = UpdateChecker::shouldCheckAutomatically(false, defaults, env.now());
    if (plan(running, UpdateChecker::automaticChecksEnabled(defaults), due, allowed) == Plan::exit) return 0;

    // Recorded before the request: a failed check waits a full day too.
    UpdateChecker::recordCheck(defaults, env.now());
    // Shared with the callbacks because they can outlive this call: after a time-out the
    // transfer's thread may still deliver its outcome here.
    auto mail = std::make_shared<Mailbox>();
    env.check(env.current, [mail](UpdateChecker::Outcome outcome) { mail->tell([&] { mail->outcome = outcome; }); });
    if (!mail->waitFor(env.checkBound, [&] { return mail->outcome.has_value(); })) return 0;
    const UpdateChecker::Outcome outcome = *mail->outcome;
    if (outcome.kind != UpdateChecker::Outcome::Kind::available || !outcome.manifest) return 0;
    const UpdateManifest manifest = *outcome.manifest;
    // Two separate reasons to keep quiet about a newer version: the user skipped it, or an earlier
    // notice already announced it.
    if (!UpdateChecker::shouldAlertAutomatically(manifest, env.current, defaults) ||
        UpdateNotice::alreadyNotified(manifest.version, defaults))
        return 0;

    env.client->setCategories(desktop::NotificationCategories::all());
    // Set before posting, as the answer arrives on the client's thread and may come as soon as the
    // notice is up.
    env.client->setResponseHandler([mail](const desktop::NotificationClient::Response& r) {
        mail->tell([&] { mail->actions.push_back(r.actionID); });
    });
    env.client->setClosedHandler(
        [mail](const desktop::NotificationClient::Response&) { mail->tell([&] { mail->ended = true; }); });
    env.client->setDisconnectHandler([mail] { mail->tell([&] { mail->ended = true; }); });
    // Noted ahead of the post, so a run that is cut short while posting does not lead to a second
    // notice for the same version.
    UpdateNotice::recordNotified(manifest.version, defaults);
    const auto notice = UpdateNotifier::request(manifest, env.current);
    env.client->post({notice.identifier, notice.title, notice.body,
                      std::string(platform::NotificationIds::updateCategory), notice.userInfo, true},
                     [mail](bool posted) { mail->tell([&] { mail->posted = posted; }); });
    // Waits 11 seconds with the default bound. Without a notice on screen there is no answer to
    // stay for.
    if (!mail->waitFor(env.notificationBound + std::chrono::seconds(1), [&] { return mail->posted.has_value(); }) ||
        !*mail->posted)
        return 0;

    // An action reaches only a live sender: stay for the answer.
    const auto until = std::chrono::steady_clock::now() + env.stayBound;
    while (true) {
        // Worked out afresh each turn from a fixed end, so an action that is passed over does not
        // lengthen the stay: one after 1 hour leaves 23 of the default 24.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        if (!mail->waitFor(left, [&] { return mail->ended || !mail->actions.empty(); })) return 0;
        std::string action;
        {
            std::lock_guard lock(mail->mutex);
            // The queue is tested rather than the ended flag, so an action that arrived just
            // before the notice closed is still carried out.
            if (mail->actions.empty()) return 0; // closed or logged out
            action = mail->actions.front();
            mail->actions.pop_front();
        }
        const auto response = UpdateNotice::response(action);
        // An action that maps to no response is dropped and the wait goes on; a known one is
        // carried out once and ends the run.
        if (!response) continue;
        switch (*response) {
        case UpdateNotice::Response::releaseNotes: env.openLink(manifest.notes); break;
        case UpdateNotice::Response::download: env.openLink(manifest.download); break;
        case UpdateNotice::Response::skipThisVersion: UpdateChecker::skip(manifest.version, defaults); break;
        }
        return 0;
    }
}

} // namespace pelorin::app
