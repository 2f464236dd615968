// Update checks while Pelorin runs: one automatic check 6 s after launch and then whenever a
// day has passed (looked at hourly), a manual check from the menu, and the alerts that report
// the result. An automatic result never interrupts: when Pelorin is not in front, an export, a
// modal window or a sheet is in the way, or the launch came only for work, it becomes a silent
// notice, or an alert that waits for the next activation when nobody takes notices.
//
// Main thread only: the scheduler's and the transport's callbacks hop to the main queue first.
// The alerts, the links and the state of the windows are the windowed side's, injected.
#pragma once
#include "app/updates/ClosedUpdateChecks.h"
#include "app/updates/UpdateChecker.h"

#include "platform/Clock.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::platform {
class Settings;
}

namespace pelorin::app {

namespace UpdatePrompt {
enum class Button { download, releaseNotes, skipThisVersion, later };
std::vector<Button> buttons(bool automatic);
std::string title(Button button);
std::string upToDateTitle(const std::string& version);
inline constexpr const char* failureText = "Couldn’t check for updates. Check your connection and try again.";
// When a link could not be handed to any browser: the message, and the informative text before
// the address itself.
inline constexpr const char* noBrowserTitle = "No web browser could be opened";
inline constexpr const char* noBrowserText = "To see it, open this address in a browser:";
bool canPresentAutomatically(bool exporting, bool modalActive, bool launchedForWork, bool sheetShowing);
} // namespace UpdatePrompt

class UpdateController : public std::enable_shared_from_this<UpdateController> {
public:
    static constexpr double interval = UpdateChecker::interval;
    static constexpr double firstCheckDelay = 6;

    struct Alert {
        std::string message;
        std::string informative;
        std::vector<std::string> buttons;
        std::optional<std::string> checkbox; // shown unchecked
        bool operator==(const Alert&) const = default;
    };
    struct AlertAnswer {
        int button = -1; // index into buttons; -1 closed without one
        bool checked = false;
    };

    struct Environment {
        std::string current;
        std::shared_ptr<platform::Settings> defaults;
        std::shared_ptr<platform::Clock> clock;
        std::shared_ptr<platform::Scheduler> scheduler;
        std::function<void(const std::string& current, std::function<void(UpdateChecker::Outcome)>)> check;
        // Modal; the windowed side's message box.
        std::function<AlertAnswer(const Alert&)> alert;
        // Shows (true) or takes away (false) that a manual check is under way; absent: nothing shown.
        std::function<void(bool)> showChecking;
        // Hands the link to the desktop's browser; `done` (on the main queue) says whether one took it.
        std::function<void(const std::string& url, std::function<void(bool opened)> done)> openURL;
        std::function<bool()> appActive;
        std::function<bool()> exporting;
        std::function<bool()> modalActive;
        std::function<bool()> sheetShowing;
        // The notice: posted (with `unavailable` on the main queue when nobody takes it),
        // withdrawn by version, a stale one withdrawn at start.
        std::function<void(const UpdateManifest&, std::function<void()> unavailable)> postNotice;
        std::function<void(const std::string& version)> withdrawNotice;
        std::function<void()> withdrawStale;
        std::function<ClosedCheckStatus()> closedStatus;
        // Turns the closed-app check on away from the main thread; the result on the main queue.
        std::function<void(std::function<void(ClosedUpdateChecks::TurnOn)>)> turnOnClosed;
    };

    // What the windowed side (or a process without windows) supplies.
    struct Windows {
        std::function<AlertAnswer(const Alert&)> alert;
        std::function<void(bool)> showChecking;
        std::function<void(const std::string& url, std::function<void(bool opened)> done)> openURL;
        std::function<bool()> appActive;
        std::function<bool()> modalActive;
        std::function<bool()> sheetShowing;
    };
    // The live checker, notifier, closed-app check, export controller, clock and settings.
    static Environment live(Windows windows);
    static std::shared_ptr<UpdateController> make(Environment environment);
    // The process's controller, once installed.
    static std::shared_ptr<UpdateController> shared();
    static void install(std::shared_ptr<UpdateController> controller);

    void start(std::function<bool()> headlessWork);
    void checkNow();
    void checkAutomaticallyIfDue();
    void handleNotification(const std::string& actionID, const std::map<std::string, std::string>& userInfo);
    void turnOnClosedChecks();
    // The application became active.
    void becameActive();

    bool checking() const { return checking_; }
    const std::optional<UpdateManifest>& pendingAlert() const { return pendingAlert_; }

private:
    explicit UpdateController(Environment environment) : env_(std::move(environment)) {}
    void present(const UpdateManifest& manifest, bool automatic);
    void deliver(const UpdateManifest& manifest);
    void showPendingAlertIfPossible();
    bool canPresentAlertNow() const;
    void ok(const std::string& message, const std::string& informative = {});
    // Opens `url`; when no browser takes it, an alert says so and shows the address. Then `then`.
    void open(const std::string& url, std::function<void()> then = {});

    Environment env_;
    bool checking_ = false;
    bool started_ = false;
    std::function<bool()> headlessWork_ = [] { return true; };
    std::optional<UpdateManifest> pendingAlert_;
    std::vector<std::shared_ptr<platform::Cancellable>> timers_;
};

} // namespace pelorin::app
