// The application's delegate: start-up in order, launch resolution, the counters that decide
// whether a run is one for work, and dispatch of URLs and files from outside.
//
// Windows, the Files-menu router, the update controller and the export controller are reached
// through Hooks, so the delegate runs without a display (and in tests). Main thread only; the
// delayed steps go through the injected scheduler and then the main queue.
#pragma once
#include "app/LaunchIntent.h"
#include "app/OnboardingState.h"

#include "agent/AgentURL.h"
#include "finder/FinderRunReceipt.h"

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
        std::function<std::function<void()>(const std::string&)> finderURL;
        std::function<void()> refreshFinderExtension;
        // With a display: the window-side presenter of Files runs replaces the console one.
        std::function<void()> installFinderRunPresenter;
        std::function<void()> publishFinderMenu;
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
        std::function<std::shared_ptr<agent::AgentURLHandler>()> makeAgentHandler;
        // Notification responses: the update notices' category goes to the update controller;
        // a Files-run notice shows its stored receipt over the Export Queue window.
        std::function<void(const std::string& actionID, const std::map<std::string, std::string>& userInfo)>
            updateNotification;
        std::function<std::optional<finder::FinderRunReceipt>(const std::string& id)> finderRunReceipt;
        std::function<void()> showExportQueueWindow;
        std::function<void(const finder::FinderRunReceipt&)> presentFinderRunReceipt;
    };

    static constexpr const char* ownScheme = "pelorin";
    static constexpr double agentQuitDelay = 1.0;
    static constexpr double intentQuitDelay = 5.0;

    AppDelegate(Hooks hooks, OnboardingState onboarding, std::shared_ptr<platform::Scheduler> scheduler);

    void willFinishLaunching();
    void didFinishLaunching(bool launchIsDefault);

    // A plain launch while running (the Dock click's reopen): the main window when none shows.
    void reopen();
    // URLs of any scheme and files, in the order delivered.
    void openURLs(const std::vector<std::string>& urls, const std::vector<std::filesystem::path>& files);

    LaunchIntent::Behaviour noteAgentWork();
    bool beginAgentIntent();
    void endAgentIntent(bool quitWhenDone);
    // After an agent job started by URL: 1.0 s later, quits when nothing is left to do.
    void quitIfIdleAfterAgentJob();
    // The user clicked a notification or chose one of its actions.
    void notificationResponse(const std::string& categoryID, const std::string& actionID,
                              const std::map<std::string, std::string>& userInfo);
    // A launch that cannot be served (no window to show, failed recovery): ends with `status`
    // (the highest asked for) as soon as no job, export or hand-over is in flight.
    void endWhenIdle(int status);

    bool launchedForWork() const { return launchedForWork_; }
    std::int64_t agentRoutesSeen() const { return agentRoutesSeen_; }
    std::int64_t finderRoutesSeen() const { return finderRoutesSeen_; }
    std::int64_t fileOpensSeen() const { return fileOpensSeen_; }
    bool launchGraceElapsed() const { return launchGraceElapsed_; }
    bool launchResolvedAsGUI() const { return launchResolvedAsGUI_; }
    std::int64_t agentIntentsRunning() const { return agentIntentsRunning_; }
    bool terminated() const { return terminated_; }
    bool ending() const { return ending_; }

private:
    void handle(const std::string& url);
    void resolveLaunch(bool alreadyWaited, bool launchIsDefault);
    void later(double seconds, std::function<void(AppDelegate&)> work, bool keepAlive);
    bool mainWindowVisible() const;
    bool exportIdle() const;
    // Ends the process now unless work is in flight; true when it ended.
    bool tryToEnd();
    void showDefaultWindow();
    void refuseWindow(const std::string& reason);
    agent::AgentURLHandler& agentHandler();

    Hooks hooks_;
    OnboardingState onboarding_;
    std::shared_ptr<platform::Scheduler> scheduler_;

    bool launchedForWork_ = false;
    std::int64_t agentRoutesSeen_ = 0;
    std::int64_t finderRoutesSeen_ = 0;
    std::int64_t fileOpensSeen_ = 0;
    bool launchGraceElapsed_ = false;
    bool launchResolvedAsGUI_ = false;
    std::shared_ptr<agent::AgentURLHandler> agentHandler_;
    std::int64_t agentIntentsRunning_ = 0;
    bool terminated_ = false;
    bool ending_ = false;
    bool endRetryScheduled_ = false;
    int exitStatus_ = 0;
};

} // namespace pelorin::app
