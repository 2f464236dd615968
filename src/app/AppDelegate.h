// The application's delegate: start-up in order, launch resolution, the counters that decide
// whether a run is one for work, and dispatch of URLs and files from outside.
//
// Windows, the Files-menu router, the update controller and the export controller are reached
// through Hooks, so the delegate runs without a display (and in tests). Main thread only; the
// delayed steps go through the injected scheduler and then the main queue.
#pragma once
#include "app/LaunchIntent.h"
#include "app/OnboardingState.h"
#include "app/WorkInFlight.h"

#include "agent/AgentURL.h"
#include "filesmenu/FilesRunReceipt.h"

#include "platform/Clock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::agent {
class AgentURLHandler;
}

namespace pelorin::app {

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    struct Hooks {
        // Windows; an absent hook means this process has no such window.
        std::function<bool()> mainWindowVisible;
        std::function<void()> showMainWindow;
        std::function<void()> showFirstLaunchWindow;
        std::function<bool()> firstLaunchWindowOpen;
        std::function<void()> closeFirstLaunchWindow;
        std::function<void(const std::vector<std::filesystem::path>&)> openFiles;
        std::function<void()> activate;
        // Files-menu requests: parses one URL and gives back its run (the router's route), or
        // nothing when it does not parse; the delegate counts the request before it runs.
        std::function<std::function<void()>(const std::string&)> filesMenuURL;
        std::function<void()> refreshFilesExtension;
        // With a display: the window-side presenter of Files runs replaces the console one.
        std::function<void()> installFilesRunPresenter;
        std::function<void()> publishFilesMenu;
        // Start-up services.
        std::function<void()> recoverPublications; // throws with the sentence to show
        std::function<void(const std::string&)> presentError;
        std::function<void()> createExportController;
        std::function<void()> resumeInterruptedWork;
        // Starts the clean-up of old agent files off the main thread and returns at once.
        std::function<void()> collectAgentGarbage;
        std::function<void(std::function<bool()> headlessWork)> startUpdateController;
        // Export controller idle: nothing running and nothing queued.
        std::function<bool()> exportIdle;
        // Agent jobs still resolving or running in the job service.
        std::function<bool()> agentJobsRunning;
        // Why this process cannot show a window (no display, no windows in this build); nothing
        // when it can. A launch that needs one is refused with this sentence.
        std::function<std::optional<std::string>()> windowless;
        // Stops taking hand-overs unless one is still on its way to the main thread (then false).
        std::function<bool()> closeArrivals;
        // Ends the process with the status; called once, when nothing is left in flight.
        std::function<void(int status)> terminate;
        // Just before ending: gives the bus name back, so that a later call starts a new
        // process, and lets calls already on their way arrive; false when one did (it is
        // served, and the process does not end). reclaimBusName takes the name back when the
        // end is called off after a release.
        std::function<bool()> releaseBusName;
        std::function<void()> reclaimBusName;
        std::function<std::shared_ptr<agent::AgentURLHandler>()> makeAgentHandler;
        // Notification responses: the update notices' category goes to the update controller;
        // a Files-run notice shows its stored receipt over the Export Queue window.
        std::function<void(const std::string& actionID, const std::map<std::string, std::string>& userInfo)>
            updateNotification;
        std::function<std::optional<filesmenu::FilesRunReceipt>(const std::string& id)> filesRunReceipt;
        std::function<void()> showExportQueueWindow;
        std::function<void(const filesmenu::FilesRunReceipt&)> presentFilesRunReceipt;
        // Whether any window of this process is shown, dialogs and sheets included (always false
        // without a display). With this hook the process ends by itself once the launch is
        // resolved, nothing is shown and no work is left: a desktop offers no way to quit a
        // program that shows nothing.
        std::function<bool()> windowsShown;
        // Files requests still waiting for the user's answer (a first-run prompt, shown or not):
        // they hold the process as a window does.
        std::function<bool()> requestsUnanswered;
        // Work the delegate does not count itself: bus calls from their arrival (staging
        // included) until their answer is noted (callAnswered), notices still being posted.
        std::function<bool()> otherWorkInFlight;
        // Notices of this process whose actions ("View Receipt") only it can answer, up and not
        // yet answered: the notification server cannot start Pelorin for them once it has ended.
        // They hold the process, windowless, at most noticeAnswerWait after the last one went out
        // (noticePosted). Absent where this process could not show what they lead to.
        std::function<bool()> noticesAwaitingAnswer;
        // A stop: the export in hand stops at its next step and queued exports stay in the queue
        // file for the next launch. `chosen` (Stop and Quit): agent jobs are cancelled and the
        // photo in hand ends stopped, as Stop leaves it; a stop from outside (a signal) interrupts
        // them instead: their unfinished items stay to be resumed at the next launch.
        std::function<void(bool chosen)> stopWork;
        // The work stopWork cancelled has ended: no export runs and no agent job is left.
        std::function<bool()> workStopped;
        // What a quit waits for, for the window that says so.
        std::function<WorkInFlight()> workInFlight;
    };

    static constexpr const char* ownScheme = "pelorin";
    // How long the process stays after an agent job started by URL, and after an intent or any
    // bus call was answered, measured from that moment; a later answer starts the wait again.
    static constexpr double agentQuitDelay = 1.0;
    static constexpr double intentQuitDelay = 5.0;
    // The idle watch looks this often and ends the process after this many idle looks in a row,
    // so a moment between two steps of a run (a prompt closing, its job starting) never ends it.
    static constexpr double idleCheckInterval = 1.0;
    static constexpr int idleChecksToQuit = 3;
    // How long a stop from outside waits for cancelled work to write its final documents: the
    // photo in hand stops at its next check, which a model's pass on a loaded machine can hold
    // off for tens of seconds (logout waits 90 s before it kills).
    static constexpr double stopWait = 60.0;
    static constexpr double stopPoll = 0.1;
    // How long notices only this process can answer keep it: long enough to come back to a notice
    // a little later, not so long that a program nobody sees stays for good.
    static constexpr double noticeAnswerWait = 600.0;

    // `clock` measures the waits after work; it is the one `scheduler` runs on.
    AppDelegate(Hooks hooks, OnboardingState onboarding, std::shared_ptr<platform::Scheduler> scheduler,
                std::shared_ptr<platform::Clock> clock);

    void willFinishLaunching();
    // `launchedByBus`: the session bus started this process for a call (D-Bus activation). Such
    // a launch shows a window only when the call is Activate (the user opened Pelorin from the
    // desktop); otherwise it is one for work.
    void didFinishLaunching(bool launchIsDefault, bool launchedByBus = false);

    // A plain launch while running (the launcher clicked again): the main window when none shows.
    void reopen();
    // org.freedesktop.Application's Activate: the user opened Pelorin through the desktop. Before
    // the launch is resolved it makes the launch a plain one; after, it shows the default window
    // (or raises the one shown) as a plain second launch does.
    void activate();
    // SIGTERM, SIGINT or SIGHUP: the work in hand is interrupted (kept for the next launch, not
    // declined), each agent job writes its final document, and the process ends with 128 + the
    // signal once that work has ended (at most stopWait later). A second signal ends it at once.
    void stop(int signal);
    // URLs of any scheme and files, in the order delivered.
    void openURLs(const std::vector<std::string>& urls, const std::vector<std::filesystem::path>& files);

    LaunchIntent::Behaviour noteAgentWork();
    bool beginAgentIntent();

    // Ending by itself. Every road below asks one rule, and nothing else: no window of this
    // process shown, no work in flight, no request unanswered, no notice that only this process
    // can answer still up (within its wait), and the wait each road promises
    // after the work it ended has passed (then the process ends with the worst status its work
    // asked for). A road that finds the rule broken leaves the end to the idle watch.
    //
    // An intent ended: 5.0 s later (from the last answer), when it was a launch's work.
    void endAgentIntent(bool quitWhenDone);
    // After an agent job started by URL: 1.0 s later.
    void quitIfIdleAfterAgentJob();
    // A job submitted with quit-when-done ended, after its summary: at once, once the main queue
    // has run what the job's end posted before (its progress window closing). `status` is what
    // the program's Files runs so far end it with (0, 2 or 3).
    void quitIfIdleAfterExportJob(int status);
    // A bus call was answered: the process stays intentQuitDelay more.
    void callAnswered();
    // A notice went out: while the server leaves its answers to this process alone
    // (noticesAwaitingAnswer), the process stays for them, at most noticeAnswerWait from now.
    void noticePosted();
    // The user clicked a notification or chose one of its actions.
    void notificationResponse(const std::string& categoryID, const std::string& actionID,
                              const std::map<std::string, std::string>& userInfo);
    // A launch that cannot be served (no window to show, failed recovery): ends with `status`
    // (the highest asked for) as soon as no job, export or hand-over is in flight.
    void endWhenIdle(int status);
    // The user withdrew a quit that was waiting for work (Quit's "Keep Running", or a request
    // taken meanwhile); a refusal or a stop is never withdrawn.
    void cancelEnd();
    // Stop and Quit: ends with `status` after cancelling the work in flight, as Stop does.
    void stopAndEnd(int status) { stopAndEnd(status, true); }

    bool launchedForWork() const { return launchedForWork_; }
    std::int64_t agentRoutesSeen() const { return agentRoutesSeen_; }
    std::int64_t filesMenuRoutesSeen() const { return filesMenuRoutesSeen_; }
    std::int64_t fileOpensSeen() const { return fileOpensSeen_; }
    bool launchGraceElapsed() const { return launchGraceElapsed_; }
    bool launchResolvedAsGUI() const { return launchResolvedAsGUI_; }
    std::int64_t agentIntentsRunning() const { return agentIntentsRunning_; }
    bool terminated() const { return terminated_; }
    bool ending() const { return ending_; }
    bool stopping() const { return stopping_; }
    WorkInFlight workInFlight() const { return hooks_.workInFlight ? hooks_.workInFlight() : WorkInFlight{}; }

private:
    // `chosen`: Stop and Quit; otherwise a stop from outside, which interrupts the work.
    void stopAndEnd(int status, bool chosen);
    void handle(const std::string& url);
    // A request taken (a Files run, photos to open) while a quit waits for work keeps the program.
    void keepForRequest();
    void resolveLaunch(bool alreadyWaited, bool launchIsDefault);
    void later(double seconds, std::function<void(AppDelegate&)> work, bool keepAlive);
    bool mainWindowVisible() const;
    bool exportIdle() const;
    // Ends the process now unless work is in flight; true when it ended.
    bool tryToEnd();
    void showDefaultWindow();
    void refuseWindow(const std::string& reason);
    void offerResume();
    agent::AgentURLHandler& agentHandler();
    // The rule, in parts: a window or an unanswered request holds the process; so does work.
    bool windowOrRequestOpen() const;
    bool workRunning() const;
    // Notices only this process can answer, still within their wait.
    bool answersAwaited() const;
    bool idleNow() const;
    double now() const;
    // The road's wait: the process stays at least `seconds` from now, then one look ends it when
    // the rule holds.
    void lookAfter(double seconds);
    void look();
    void watchIdle();
    void awaitStop(int pollsLeft);
    void endNow();

    Hooks hooks_;
    OnboardingState onboarding_;
    std::shared_ptr<platform::Scheduler> scheduler_;
    std::shared_ptr<platform::Clock> clock_;

    bool launchedForWork_ = false;
    std::int64_t agentRoutesSeen_ = 0;
    std::int64_t filesMenuRoutesSeen_ = 0;
    std::int64_t fileOpensSeen_ = 0;
    bool launchGraceElapsed_ = false;
    bool launchResolvedAsGUI_ = false;
    std::shared_ptr<agent::AgentURLHandler> agentHandler_;
    std::int64_t agentIntentsRunning_ = 0;
    bool terminated_ = false;
    bool ending_ = false;
    bool endRetryScheduled_ = false;
    int exitStatus_ = 0;
    bool launchedByBus_ = false;
    bool userActivated_ = false;
    bool resumeOffered_ = false;
    bool stopping_ = false;
    // The worst status the work asked to end with (a Files run that failed).
    int workStatus_ = 0;
    // Monotonic seconds before which the process does not end by itself, and whether a look is
    // scheduled for it.
    double quietUntil_ = 0;
    bool lookScheduled_ = false;
    // Notices awaiting an answer hold the process until the wait of the last one posted is over.
    bool noticeWaitRunning_ = false;
    std::uint64_t noticeWaits_ = 0;
    // A road asked for the end and only work held it: the watch ends at its first idle look.
    bool endAsked_ = false;
    int idleChecks_ = 0;
};

} // namespace pelorin::app
