/*
 * Runs manual and automatic update checks and turns each result into a modal alert, a silent
 * notice or an alert held back for later. A manual check reports whatever came back, while an
 * automatic one passes only an available version on to deliver, which picks the form. Both share
 * checking_, so a new check is dropped while another is in flight. Callbacks hold weak pointers
 * and do nothing once the controller is gone. start has to run before automatic checks can do
 * anything, because until then the headless-work question is answered with yes.
 */
#include "app/updates/UpdateController.h"

#include "app/updates/ScheduledUpdateCheck.h"
#include "app/updates/UpdateNotice.h"

#include "desktop/NotificationClient.h"
#include "export/ExportController.h"
#include "platform/Dispatch.h"
#include "platform/Product.h"
#include "platform/Settings.h"
#include "platform/Version.h"

#include <mutex>
#include <thread>

namespace pelorin::app {

// The order is part of the contract: present adds the titles in this order and uses the answer's
// index to look up the button. Index 2 is Skip This Version in an automatic prompt but Later in a
// manual one.
std::vector<UpdatePrompt::Button> UpdatePrompt::buttons(bool automatic) {
    if (automatic) return {Button::download, Button::releaseNotes, Button::skipThisVersion, Button::later};
    return {Button::download, Button::releaseNotes, Button::later};
}

std::string UpdatePrompt::title(Button button) {
    switch (button) {
    case Button::download: return "Download";
    case Button::releaseNotes: return "Release Notes";
    case Button::skipThisVersion: return "Skip This Version";
    case Button::later: break;
    }
    return "Later";
}

std::string UpdatePrompt::upToDateTitle(const std::string& version) {
    return "You’re up to date (version " + version + ")";
}

// One obstacle is enough to refuse: with a sheet showing and the other three false, the result is
// false.
bool UpdatePrompt::canPresentAutomatically(bool exporting, bool modalActive, bool launchedForWork, bool sheetShowing) {
    return !exporting && !modalActive && !launchedForWork && !sheetShowing;
}

// Takes the window callbacks from the caller and fills in the rest from the process's own
// services. The lambdas capture copies instead of referring to env, which is a local that leaves
// the function by value.
UpdateController::Environment UpdateController::live(Windows windows) {
    Environment env;
    env.current = platform::appVersion();
    env.defaults = platform::Settings::standard();
    env.clock = platform::Clock::system();
    env.scheduler = platform::Scheduler::system();
    env.check = [](const std::string& current, std::function<void(UpdateChecker::Outcome)> completion) {
        UpdateChecker::check(current, std::move(completion));
    };
    env.alert = std::move(windows.alert);
    env.showChecking = std::move(windows.showChecking);
    env.openURL = std::move(windows.openURL);
    env.appActive = std::move(windows.appActive);
    env.modalActive = std::move(windows.modalActive);
    env.sheetShowing = std::move(windows.sheetShowing);
    env.exporting = [] { return exporting::ExportController::shared().busy(); };
    // Shared by the three notice lambdas, so the notifier lives as long as any of them does.
    auto notifier = std::make_shared<UpdateNotifier>(desktop::NotificationClient::shared());
    auto defaults = env.defaults;
    const std::string current = env.current;
    env.postNotice = [notifier, defaults, current](const UpdateManifest& m, std::function<void()> unavailable) {
        notifier->post(m, current, defaults, std::move(unavailable));
    };
    env.withdrawNotice = [notifier](const std::string& version) { notifier->withdraw(version); };
    env.withdrawStale = [notifier, defaults, current] { notifier->withdrawStale(current, *defaults); };
    env.closedStatus = [] { return ClosedUpdateChecks::status(ClosedUpdateChecks::live()); };
    env.turnOnClosed = [](std::function<void(ClosedUpdateChecks::TurnOn)> done) {
        // systemctl and the bus may take a while: away from the windows.
        std::thread([done = std::move(done)] {
            auto result = ClosedUpdateChecks::turnOn(ClosedUpdateChecks::live());
            platform::asyncMain([done, result] { done(result); });
        }).detach();
    };
    return env;
}

namespace {
std::mutex sharedMutex;
// Callers hold sharedMutex while they use the returned reference; the slot itself has no locking.
std::shared_ptr<UpdateController>& sharedSlot() {
    static std::shared_ptr<UpdateController> slot;
    return slot;
}
} // namespace

// The constructor is private, so std::make_shared could not reach it. Ownership by a shared_ptr is
// required, since the callbacks depend on weak_from_this.
std::shared_ptr<UpdateController> UpdateController::make(Environment environment) {
    return std::shared_ptr<UpdateController>(new UpdateController(std::move(environment)));
}

// Returns a copy made under the lock, so the caller's controller stays alive even if install
// replaces it a moment later. Null until one is installed.
std::shared_ptr<UpdateController> UpdateController::shared() {
    std::lock_guard lock(sharedMutex);
    return sharedSlot();
}

void UpdateController::install(std::shared_ptr<UpdateController> controller) {
    std::lock_guard lock(sharedMutex);
    sharedSlot() = std::move(controller);
}

// Only the first call counts; a later one does not even replace headlessWork. The function must be
// callable, since it is invoked without a test for empty.
void UpdateController::start(std::function<bool()> headlessWork) {
    if (started_) return;
    started_ = true;
    headlessWork_ = std::move(headlessWork);
    if (env_.withdrawStale) env_.withdrawStale();
    std::weak_ptr<UpdateController> weak = weak_from_this();
    // Wraps a member function as a timer callback. The weak pointer is locked only after the hop
    // to the main queue, so a pending timer neither keeps the controller alive nor runs a step on
    // a destroyed one.
    auto onMain = [weak](void (UpdateController::*step)()) {
        return [weak, step] {
            platform::asyncMain([weak, step] {
                if (auto self = weak.lock()) (self.get()->*step)();
            });
        };
    };
    timers_.push_back(
        env_.scheduler->after(platform::Seconds(firstCheckDelay), onMain(&UpdateController::checkAutomaticallyIfDue)));
    // With the interval of 86400 s the tick is 3600 s. A tick only asks whether a check is due;
    // the stored date of the last check decides.
    timers_.push_back(env_.scheduler->every(platform::Seconds(UpdateNotice::timerTick(interval)),
                                            onMain(&UpdateController::checkAutomaticallyIfDue)));
}

// Ignores the automatic-check setting and the stored date, and does not record a check, so the
// automatic schedule is unaffected.
void UpdateController::checkNow() {
    if (checking_) return;
    checking_ = true;
    // The answer can take up to the transport's time-out: the user sees at once that it is asked.
    if (env_.showChecking) env_.showChecking(true);
    std::weak_ptr<UpdateController> weak = weak_from_this();
    env_.check(env_.current, [weak](UpdateChecker::Outcome outcome) {
        platform::asyncMain([weak, outcome] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared before the modal alert below. Otherwise further checks would be refused for
            // as long as the alert stays open.
            self->checking_ = false;
            if (self->env_.showChecking) self->env_.showChecking(false);
            switch (outcome.kind) {
            // The manifest can be dereferenced because Outcome::available fills it in together
            // with this kind.
            case UpdateChecker::Outcome::Kind::available: self->present(*outcome.manifest, false); break;
            case UpdateChecker::Outcome::Kind::upToDate: self->ok(UpdatePrompt::upToDateTitle(outcome.current)); break;
            case UpdateChecker::Outcome::Kind::failed: self->ok(UpdatePrompt::failureText); break;
            }
        });
    });
}

// Tests run in order: a check in flight, work without windows, the user's setting, then the
// elapsed time. The date is recorded only after they all pass, so a refused attempt does not
// postpone the next one.
void UpdateController::checkAutomaticallyIfDue() {
    if (checking_) return;
    if (headlessWork_() || !UpdateChecker::automaticChecksEnabled(*env_.defaults)) return;
    // The launched-for-work argument is a plain false because headlessWork_ has already been asked
    // above.
    if (!UpdateChecker::shouldCheckAutomatically(false, *env_.defaults, env_.clock->now(), interval)) return;
    checking_ = true;
    // Recorded before the request: a failed check waits a full day too.
    UpdateChecker::recordCheck(*env_.defaults, env_.clock->now());
    std::weak_ptr<UpdateController> weak = weak_from_this();
    env_.check(env_.current, [weak](UpdateChecker::Outcome outcome) {
        platform::asyncMain([weak, outcome] {
            auto self = weak.lock();
            if (!self) return;
            self->checking_ = false;
            // Up to date and failed stay silent here, since nobody asked for this check.
            if (outcome.kind == UpdateChecker::Outcome::Kind::available) self->deliver(*outcome.manifest);
        });
    });
}

// Chooses the form of an automatic result: nothing when the rules in the settings refuse it, an
// alert when Pelorin is in front and unobstructed, otherwise a notice.
void UpdateController::deliver(const UpdateManifest& manifest) {
    if (!UpdateChecker::shouldAlertAutomatically(manifest, env_.current, *env_.defaults)) return;
    if (env_.appActive() && canPresentAlertNow()) {
        present(manifest, true);
        return;
    }
    // Tested after the alert path, so a version already announced by a notice can still come up as
    // an alert, but gets no second notice.
    if (UpdateNotice::alreadyNotified(manifest.version, *env_.defaults)) return;
    std::weak_ptr<UpdateController> weak = weak_from_this();
    // If the notice cannot be delivered, the manifest waits in pendingAlert_ for the next
    // activation. A newer one overwrites it, so at most one alert is waiting.
    env_.postNotice(manifest, [weak, manifest] {
        if (auto self = weak.lock()) self->pendingAlert_ = manifest;
    });
}

// Goes through the main queue, so a modal alert starts from there and not inside the caller's
// handling of the activation.
void UpdateController::becameActive() {
    std::weak_ptr<UpdateController> weak = weak_from_this();
    platform::asyncMain([weak] {
        if (auto self = weak.lock()) self->showPendingAlertIfPossible();
    });
}

void UpdateController::showPendingAlertIfPossible() {
    if (!pendingAlert_) return;
    // Returns with pendingAlert_ still set, so the next activation tries again.
    if (!env_.appActive() || !canPresentAlertNow()) return;
    // Copied and cleared before the alert opens: the reset would destroy a referenced manifest,
    // and an activation while the modal alert is up must not find it again.
    const UpdateManifest manifest = *pendingAlert_;
    pendingAlert_.reset();
    // Asked again because time has passed since the check; the version may have been skipped
    // meanwhile.
    if (UpdateChecker::shouldAlertAutomatically(manifest, env_.current, *env_.defaults)) present(manifest, true);
}

bool UpdateController::canPresentAlertNow() const {
    return UpdatePrompt::canPresentAutomatically(env_.exporting(), env_.modalActive(), headlessWork_(),
                                                 env_.sheetShowing());
}

void UpdateController::ok(const std::string& message, const std::string& informative) {
    env_.alert({message, informative, {"OK"}, std::nullopt});
}

// The continuation runs whether or not a browser took the link, after the failure alert if there
// is one. It is dropped only when the controller no longer exists.
void UpdateController::open(const std::string& url, std::function<void()> then) {
    std::weak_ptr<UpdateController> weak = weak_from_this();
    env_.openURL(url, [weak, url, then = std::move(then)](bool opened) {
        auto self = weak.lock();
        if (!self) return;
        if (!opened) self->ok(UpdatePrompt::noBrowserTitle, std::string(UpdatePrompt::noBrowserText) + "\n" + url);
        if (then) then();
    });
}

// Shows the prompt and blocks until it is answered, then acts on the chosen button. The automatic
// flag adds the skip button and, at most once, the offer to check while Pelorin is closed.
void UpdateController::present(const UpdateManifest& manifest, bool automatic) {
    // The alert takes over from a notice about the same version, which would otherwise stay on the
    // desktop beside it.
    if (env_.withdrawNotice) env_.withdrawNotice(manifest.version);
    const auto buttons = UpdatePrompt::buttons(automatic);
    Alert alert{UpdateNotice::title(manifest), "You have version " + env_.current + ".", {}, std::nullopt};
    for (auto b : buttons) alert.buttons.push_back(UpdatePrompt::title(b));
    bool offered = false;
    // The flag is tested first, so a manual prompt never asks for the closed-app status. An unset
    // offered key counts as not yet offered.
    if (automatic &&
        ScheduledUpdateCheck::shouldOffer(automatic, env_.closedStatus(),
                                          env_.defaults->boolValue(ScheduledUpdateCheck::offeredKey).value_or(false))) {
        // Offered once per installation, whatever the answer.
        env_.defaults->set(ScheduledUpdateCheck::offeredKey, true);
        alert.checkbox = ScheduledUpdateCheck::offerTitle;
        offered = true;
    }
    const AlertAnswer answer = env_.alert(alert);
    // The checkbox counts with whichever button was pressed, and also when the alert was closed
    // without one.
    if (offered && answer.checked) turnOnClosedChecks();
    // Closing the alert gives -1, which ends here; the test also keeps the index below within the
    // vector.
    if (answer.button < 0 || answer.button >= static_cast<int>(buttons.size())) return;
    switch (buttons[static_cast<std::size_t>(answer.button)]) {
    case UpdatePrompt::Button::download: open(manifest.download); break;
    case UpdatePrompt::Button::releaseNotes: {
        std::weak_ptr<UpdateController> weak = weak_from_this();
        // Reading the notes does not settle the question, so the same prompt returns afterwards.
        // The manifest is captured by value because the callback can outlive the caller's
        // reference.
        open(manifest.notes, [weak, manifest, automatic] {
            if (auto self = weak.lock()) self->present(manifest, automatic);
        });
        break;
    }
    case UpdatePrompt::Button::skipThisVersion: UpdateChecker::skip(manifest.version, *env_.defaults); break;
    case UpdatePrompt::Button::later: break;
    }
}

// Acts on a click in a notice without needing an earlier check in this process: the manifest is
// rebuilt from the notice's own data. An unknown action, or data that fails the version or link
// rules, is ignored.
void UpdateController::handleNotification(const std::string& actionID,
                                          const std::map<std::string, std::string>& userInfo) {
    const auto response = UpdateNotice::response(actionID);
    if (!response) return;
    const auto manifest = UpdateNotice::manifest(userInfo);
    if (!manifest) return;
    switch (*response) {
    case UpdateNotice::Response::releaseNotes: open(manifest->notes); break;
    case UpdateNotice::Response::download: open(manifest->download); break;
    case UpdateNotice::Response::skipThisVersion: UpdateChecker::skip(manifest->version, *env_.defaults); break;
    }
}

void UpdateController::turnOnClosedChecks() {
    std::weak_ptr<UpdateController> weak = weak_from_this();
    env_.turnOnClosed([weak](ClosedUpdateChecks::TurnOn result) {
        auto self = weak.lock();
        if (!self) return;
        switch (result.kind) {
        case ClosedUpdateChecks::TurnOn::Kind::notificationsOff:
            self->ok(ScheduledUpdateCheck::notificationsOffTitle, ScheduledUpdateCheck::notificationsOffText());
            break;
        case ClosedUpdateChecks::TurnOn::Kind::failed:
            self->ok(result.error); // the error as the alert's message, as an alert made from it reads
            break;
        case ClosedUpdateChecks::TurnOn::Kind::done: break; // the menu item's state shows it
        }
    });
}

} // namespace pelorin::app
