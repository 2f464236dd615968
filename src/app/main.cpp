// Process entry: the headless command-line modes first, then the application. Without windows
// in this process (no display, or a launch that came only for agent work) the application runs
// on a main loop of its own; a launch that needs a window says so and exits non-zero.
#include "app/AppDelegate.h"
#include "app/ConsoleFilesRunPresenter.h"
#include "app/ExportBackendWiring.h"
#include "app/IntentRunnerWiring.h"
#include "app/LinkOpener.h"
#include "app/NotificationWiring.h"
#include "app/OnboardingState.h"
#include "app/RecipeMenuWiring.h"
#include "app/SingleInstance.h"
#include "app/StopSignals.h"
#include "app/updates/ScheduledUpdateCheck.h"
#include "app/updates/UpdateController.h"

#include "agent/AgentInbox.h"
#include "agent/AgentURL.h"
#include "agent/dbus/AgentIntentsBus.h"
#include "agent/service/AgentJobService.h"
#include "agent/service/AgentURLHandler.h"
#include "desktop/NotificationCategories.h"
#include "desktop/NotificationClient.h"
#include "engine/OutputWriter.h"
#include "engine/ai/EstimateRender.h"
#include "engine/diagnostics/EstimateParity.h"
#include "engine/diagnostics/EstimateTiming.h"
#include "export/ExportController.h"
#include "export/LedgerRecovery.h"
#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/FilesRunNotifier.h"
#include "filesmenu/FilesRunPresenter.h"
#include "filesmenu/FilesRunReceiptStore.h"
#include "filesmenu/FilesRunRouter.h"
#include "platform/Clock.h"
#include "platform/CrashPoint.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationIds.h"
#include "platform/ProcessInfo.h"
#include "platform/Uuid.h"
#include "platform/Version.h"
#include "queue/EngineReceiptPublication.h"
#include "recipes/RecipeStore.h"

#if PELORIN_WITH_UI
#include "app/ui/FilesMainWindowWiring.h"
#include "app/ui/MainWindowWiring.h"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace pelorin;
namespace fs = std::filesystem;

using Mode = std::optional<int> (*)(const std::vector<std::string>&);

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// URLs of any scheme stay URLs; file URLs and plain paths become absolute files.
app::LaunchArguments launchArguments(const std::vector<std::string>& args, std::size_t first = 1) {
    app::LaunchArguments out;
    for (std::size_t i = first; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a.empty() || a.front() == '-') continue;
        if (a.rfind("file://", 0) == 0) {
            auto rest = a.substr(7);
            auto slash = rest.find('/');
            if (slash != std::string::npos) out.files.push_back(fs::path(percentDecoded(rest.substr(slash))));
            continue;
        }
        auto components = agent::AgentURL::components(a);
        if (components && components->scheme && a.find(':') < a.find('/')) {
            out.urls.push_back(a);
            continue;
        }
        std::error_code ec;
        out.files.push_back(fs::absolute(a, ec));
    }
    return out;
}

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

std::atomic<int> exitStatus{0};
// Stops whichever main loop runs: the platform's own, or the Qt one with a display.
std::function<void()> stopLoop = platform::stopMainLoop;
// Without a display a Files request that could not start (a prompt nobody can answer, an error
// that stops the run) makes the program end non-zero.
std::atomic<bool> filesRequestRefused{false};

// Ends the process: the socket goes before the loop stops, so no later launch is answered by a
// process that is gone, and a notice posted just before this quit still goes out (pending Notify
// calls get a few seconds to answer or fail).
void terminateApplication(int status, app::SingleInstance* listening) {
    desktop::NotificationClient::shared()->waitForPending(app::notifyQuitBound);
    exitStatus = status == 0 && filesRequestRefused ? 1 : status;
    if (listening) listening->close();
    stopLoop();
}

// The session bus starts the program with this flag for a call to com.pelorin.app: a launch
// that is not the default one, made one for work by the intent it came for.
constexpr const char* busActivationFlag = "--dbus-activated";
// How long such a launch waits for a running Pelorin that is ending to be gone.
constexpr auto busLaunchLook = std::chrono::milliseconds(50);
constexpr int busLaunchLooks = 200;
// How long the program, its windows gone, waits for background work still running as it ends.
// Nothing waits for that work's result any more: a huge photo still being read, hashed or decoded
// for a tab is not worth a quit that lingers for seconds.
constexpr auto backgroundWorkBound = std::chrono::milliseconds(500);

// Ends the process now, without exit's clean-up: work still running on another thread would meet
// what that clean-up tears down (OpenSSL's state, the program's statics) and crash the ending.
[[noreturn]] void endWithoutTearDown(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

#if PELORIN_WITH_UI
constexpr bool withWindows = true;
#else
constexpr bool withWindows = false;
#endif

// What this process says when a launch needs a window it cannot show; `running` names the
// instance a later launch handed its files to.
std::string windowlessReason(bool running) {
    if (hasDisplay() && !withWindows)
        return "this build has no windows yet; it runs agent jobs and Files-menu runs only.";
    return running ? "this launch needs a window, and the running Pelorin has no display (DISPLAY or WAYLAND_DISPLAY)."
                   : "this launch needs a window, and there is no display (DISPLAY or WAYLAND_DISPLAY).";
}

// What handling one hand-over on the main thread came to: the lines its sender prints and the
// status it ends with (0: started; 1: a Files request that could not start; 2: it needed a window).
struct HandOverVerdict {
    std::string lines;
    int status = 0;
};
// The hand-over the main thread is handling right now, if any: refusals and the console
// presenter's lines go to its sender instead of this process's own output and status.
HandOverVerdict* currentHandOver = nullptr;

// How long the instance's server thread waits for the main thread's verdict; the sender waits
// forty seconds for the answer. A main thread busy for seconds on a loaded machine still gives
// its verdict (a refusal is not reported as taken); only one that never gets to it is passed.
constexpr auto verdictWait = std::chrono::seconds(30);

// Hand-overs on their way to the main thread, and the delegate they go to once it exists.
struct Arrivals {
    app::HandOverGate gate;
    std::weak_ptr<app::AppDelegate> delegate;
    // This process shows windows: files open in its window, a plain launch raises it.
    std::atomic<bool> windowed{false};

    // Main thread: hand-overs that came before the launch finished launching wait for it.
    app::StartUpArrivals startUp{platform::asyncMain};
};

// Runs on the instance's server thread: URLs go to the main queue. Without windows the answer
// waits (a few seconds at most) for what handling them came to, so that a refusal is printed by
// the launch that was handed the URL and its exit status says so; with windows it comes as soon
// as the main thread takes them, before anything they lead to asks the user. Files and plain
// launches are refused at once by a process that has no window to show them in.
app::SingleInstance::Deliver deliverTo(const std::shared_ptr<Arrivals>& arrivals) {
    return [arrivals](const app::LaunchArguments& a) {
        const bool windowed = arrivals->windowed;
        app::LaunchArguments work = windowed ? a : app::LaunchArguments{a.urls, {}};
        const bool refusedHere = !windowed && (!a.files.empty() || a.empty());
        HandOverVerdict verdict;
        if (windowed || !work.empty()) {
            if (!arrivals->gate.admit()) return app::HandOverReply::closing();
            platform::log::info("app", "took a launch's hand-over: " + std::to_string(work.urls.size()) + " URL" +
                                           (work.urls.size() == 1 ? "" : "s") + ", " +
                                           std::to_string(work.files.size()) + " file" +
                                           (work.files.size() == 1 ? "" : "s"));
            auto promise = std::make_shared<std::promise<HandOverVerdict>>();
            auto future = promise->get_future();
            platform::asyncMain([arrivals, work, promise, windowed] {
                // With windows, what the hand-over leads to is shown in them, and a question there
                // waits for the user as long as it takes: the sender is answered first.
                if (windowed) promise->set_value({});
                arrivals->startUp.arrive([arrivals, work, promise, windowed] {
                    arrivals->gate.arrived();
                    HandOverVerdict handled;
                    if (auto d = arrivals->delegate.lock()) {
                        currentHandOver = &handled;
                        if (work.empty()) d->reopen();
                        else d->openURLs(work.urls, work.files);
                        currentHandOver = nullptr;
                    }
                    if (!windowed) promise->set_value(handled);
                });
            });
            platform::crashPoint("hand-over.queued");
            // A main thread that never gets to it (the program ending) counts as taken.
            if (future.wait_for(verdictWait) == std::future_status::ready) {
                try {
                    verdict = future.get();
                } catch (const std::future_error&) {}
            }
        } else if (arrivals->gate.closed()) {
            return app::HandOverReply::closing();
        }
        if (refusedHere) {
            verdict.lines += "pelorin: " + windowlessReason(true) + "\n";
            verdict.status = std::max(verdict.status, 2);
        }
        return verdict.status != 0 ? app::HandOverReply::refused(verdict.lines, verdict.status)
                                   : app::HandOverReply::taken();
    };
}

// Without a usable run-time folder there is no single instance and no safe start: say so, and
// answer each agent run URL in its outbox so the client is not left waiting.
int refuseWithoutRuntimeFolder(const app::LaunchArguments& arguments, const std::string& sentence) {
    std::fprintf(stderr, "pelorin: %s\n", sentence.c_str());
    try {
        auto service = agent::AgentJobService::make(agent::AgentJobService::Configuration::live({}));
        for (const auto& url : arguments.urls) {
            auto route = agent::AgentURL::parse(url, std::string(app::AppDelegate::ownScheme));
            if (!route || route->kind != agent::AgentURL::Route::Kind::run || service->hasOutbox(route->jobID))
                continue;
            auto loaded = agent::AgentInbox::load(route->jobID, service->configuration().inboxDirectory());
            std::optional<agent::AgentRequest> request;
            if (auto* r = std::get_if<agent::AgentRequest>(&loaded)) request = *r;
            service->reject(route->jobID, request, agent::AgentErrorCode::internalError,
                            "Pelorin could not start: " + sentence);
        }
    } catch (const std::exception& e) {
        platform::log::error("agent", std::string("agent: cannot answer without a run-time folder: ") + e.what());
    }
    return 1;
}

int runApplication(int& argc, char** argv, const app::LaunchArguments& arguments, bool launchedByBus,
                   std::unique_ptr<app::SingleInstance> instance, const std::shared_ptr<Arrivals>& arrivals) {
    const bool launchIsDefault = !launchedByBus;
    const bool display = hasDisplay();
#if PELORIN_WITH_UI
    std::unique_ptr<app::WindowedApplication> windowed;
    if (display) {
        windowed = std::make_unique<app::WindowedApplication>(argc, argv);
        stopLoop = [w = windowed.get()] { w->exit(0); };
    }
#else
    (void)argc;
    (void)argv;
#endif
    // Enhance (AI) renders go through the one shared model runner, and every written image is
    // published together with its receipt.
    engine::installEstimateRenderer();
    engine::ReceiptPublication::setShared(queue::engineReceiptPublication());

    auto configuration = agent::AgentJobService::Configuration::live(app::makeExportBackend());
    // A job's run receipt carries the job's id, and follows its document when a later launch
    // finishes an item of it (a drive that came back).
    configuration.settledUpdated = [](const agent::AgentResult& result) {
        if (auto id = platform::parseUuid(result.job))
            filesmenu::FilesRunReceiptStore::shared().replace(
                filesmenu::FilesRunReceipt::from(app::runSummary(agent::AgentCompletionNotice::summary(result)), *id));
    };
    auto service = agent::AgentJobService::make(std::move(configuration));
    agent::AgentJobService::install(service);

    app::AppDelegate::Hooks hooks;
    std::weak_ptr<app::AppDelegate> weakDelegate;
    hooks.windowless = [] { return std::optional<std::string>(windowlessReason(false)); };
    // Nothing is ever shown without a display; the windows answer for themselves with one.
    hooks.windowsShown = [] { return false; };
    hooks.closeArrivals = [arrivals] { return arrivals->gate.close(); };
    hooks.recoverPublications = [] {
        const exporting::ExportOperationLedger ledger;
        auto report = exporting::recoverPublications(ledger);
        exporting::sweepLaunchTemporaries(ledger);
        if (!report.ok()) {
            std::string text = "Pelorin couldn’t finish saving earlier exports.";
            for (const auto& p : report.problems) text += "\n" + p;
            throw std::runtime_error(text);
        }
    };
    hooks.presentError = [](const std::string& message) {
        platform::log::error("app", message);
        std::fprintf(stderr, "pelorin: %s\n", message.c_str());
    };
    // Bus calls from their arrival until their answer is noted, and notices still on their way,
    // keep the program.
    auto intentsHolder = std::make_shared<std::unique_ptr<agent::AgentIntentsBus>>();
    auto answersToNote = std::make_shared<std::atomic<int>>(0);
    hooks.releaseBusName = [intentsHolder] { return !*intentsHolder || (*intentsHolder)->releaseName(); };
    hooks.reclaimBusName = [intentsHolder] {
        if (*intentsHolder) (*intentsHolder)->takeNameBack();
    };
    hooks.otherWorkInFlight = [intentsHolder, answersToNote] {
        if (*answersToNote > 0 || (*intentsHolder && (*intentsHolder)->callsInFlight() > 0)) return true;
        return desktop::NotificationClient::shared()->pending() > 0;
    };
    // A run's notice whose "View Receipt" only this process can answer (a notification server
    // other than GNOME Shell's) keeps it, windowless, for a while: it shows the receipt when asked.
    // Without windows there is nothing to show.
    if (display && withWindows)
        hooks.noticesAwaitingAnswer = [] { return desktop::NotificationClient::shared()->awaitingAnswers() > 0; };
    // A Files request waiting for its prompt's answer holds the program as its window does.
    hooks.requestsUnanswered = [] { return filesmenu::FilesRunRouter::unansweredRequests() > 0; };
    // A stop: the export in hand stops, each agent job writes its final document, and the copies
    // staged for unanswered bus calls go. Stop and Quit cancels as Stop does; a stop from outside
    // interrupts, leaving the unfinished files to be resumed. The export hears first, so that an
    // agent job's cancel cannot stop its photo in hand as Stop does before the interruption.
    hooks.stopWork = [service, intentsHolder](bool chosen) {
        if (*intentsHolder) (*intentsHolder)->discardStagingOfUnfinishedCalls();
        exporting::ExportController::shared().stopForQuit(chosen);
        for (const auto& job : service->liveJobIDs()) {
            if (chosen) service->cancel(job);
            else service->interrupt(job);
        }
    };
    hooks.workInFlight = [service, intentsHolder] {
        const auto& controller = exporting::ExportController::shared();
        return app::WorkInFlight{.exportRunning = controller.busy(),
                                 .exportsWaiting = static_cast<int>(controller.queuedJobs().size()),
                                 .agentJobs = static_cast<int>(service->liveCount()),
                                 .busCalls = *intentsHolder ? (*intentsHolder)->callsInFlight() : 0,
                                 .noticesPending = desktop::NotificationClient::shared()->pending() > 0};
    };
    // An export at a step that writes nothing (loading the subject check's network, which cannot
    // be cut short) is not waited for: its row, still running, is pending again at the next start.
    hooks.workStopped = [service] {
        const auto& controller = exporting::ExportController::shared();
        return (!controller.busy() || controller.stoppedAtALeavableStep()) && service->liveCount() == 0;
    };
    hooks.publishFilesMenu = [] {
        // Every save or deletion in the recipe library republishes the menu file.
        filesmenu::FilesMenuStore::installRecipeLibrary(app::recipeMenuEntries());
        recipes::RecipeStore::didChange = [] {
            platform::asyncMain([] {
                try {
                    filesmenu::FilesMenuStore::shared().publish();
                } catch (const std::exception& e) {
                    platform::log::error("app", std::string("menu file: ") + e.what());
                }
            });
        };
        try {
            filesmenu::FilesMenuStore::shared().publish();
        } catch (const std::exception& e) {
            platform::log::error("app", std::string("menu file: ") + e.what());
        }
    };
    // Files-menu requests run on the router; the delegate counts each one before it runs.
    hooks.filesMenuURL = [](const std::string& url) -> std::function<void()> {
        try {
            auto request = filesmenu::FilesRunRouter::parse(url);
            return [request] { filesmenu::FilesRunRouter::shared().route(request); };
        } catch (const filesmenu::FilesRunRouter::ParseError& error) {
            filesmenu::FilesRunRouter::Dependencies::logLine(std::string("Files request not read: ") + error.what());
            return {};
        }
    };
    hooks.filesRunReceipt = [](const std::string& id) { return filesmenu::FilesRunReceiptStore::shared().receipt(id); };
    hooks.createExportController = [service] {
        exporting::ExportController::shared();
        // The queue has recovered: a job settled before may have had an item finished since.
        service->updateSettledJobs();
    };
    hooks.resumeInterruptedWork = [] { exporting::ExportController::shared().resumeInterruptedWork(); };
    hooks.collectAgentGarbage = [service] {
        // The live ids are read here on the main thread; the thread touches files only, so it
        // never waits for a main loop that may already have ended.
        std::thread([service, ids = service->liveJobIDs()] { service->collectGarbage(ids); }).detach();
    };
    hooks.exportIdle = [] { return app::exportIdle(); };
    // Update checks while running: without windows a result can only become a notice.
    hooks.startUpdateController = [](std::function<bool()> headlessWork) {
        auto controller = app::UpdateController::make(app::UpdateController::live(
            {.alert = [](const app::UpdateController::Alert&) { return app::UpdateController::AlertAnswer{}; },
             .openURL = [](const std::string& url, std::function<void(bool)> done) { done(app::openLink(url)); },
             .appActive = [] { return false; },
             .modalActive = [] { return false; },
             .sheetShowing = [] { return false; }}));
        app::UpdateController::install(controller);
        controller->start(std::move(headlessWork));
    };
    hooks.updateNotification = [](const std::string& action, const std::map<std::string, std::string>& userInfo) {
        if (auto controller = app::UpdateController::shared()) controller->handleNotification(action, userInfo);
    };
    hooks.agentJobsRunning = [service] { return service->liveCount() > 0; };
    // The socket goes before the loop stops, so no later launch is answered by a process that is gone.
    app::SingleInstance* listening = instance.get();
    hooks.terminate = [listening](int status) { terminateApplication(status, listening); };
    hooks.makeAgentHandler = [service, &weakDelegate] {
        auto deps = agent::AgentURLHandler::Dependencies::live(
            service, [] { return app::OnboardingState().firstLaunchDone(); },
            [](const agent::AgentResult& result) {
                filesmenu::FilesRunNotifier::notify(app::runSummary(agent::AgentCompletionNotice::summary(result)),
                                                    platform::parseUuid(result.job));
            },
            [&weakDelegate] {
                if (auto d = weakDelegate.lock()) d->quitIfIdleAfterAgentJob();
            });
        return agent::AgentURLHandler::make(std::move(deps));
    };

#if PELORIN_WITH_UI
    if (windowed) {
        windowed->install(hooks, [&weakDelegate] { return weakDelegate.lock(); });
        app::wireFilesWindowsIntoMainWindow(hooks);
    }
#endif
    auto delegate = std::make_shared<app::AppDelegate>(std::move(hooks), app::OnboardingState(),
                                                       platform::Scheduler::system(), platform::Clock::system());
    weakDelegate = delegate;

    // Notices of Files runs and agent jobs go to the desktop; a click comes back to the delegate.
    auto notifications = desktop::NotificationClient::shared();
    filesmenu::FilesRunNotifier::center() = app::notificationCenter(notifications, [weakDelegate] {
        if (auto d = weakDelegate.lock()) d->noticePosted();
    });
    notifications->setResponseHandler([weakDelegate](const desktop::NotificationClient::Response& r) {
        if (auto d = weakDelegate.lock()) d->notificationResponse(r.categoryID, r.actionID, r.userInfo);
    });
    // A job that quits when done asks the delegate to end the program; a program started only
    // for Files-menu runs ends with their status, as the client does.
    exporting::ExportPresenter exportPresenter;
    exportPresenter.terminate = [weakDelegate] {
        if (auto d = weakDelegate.lock()) d->quitIfIdleAfterExportJob(filesmenu::FilesRunRouter::finishedRunsStatus());
    };
    if (!display) {
        // A request handed over by another launch is refused to that launch; one of this
        // launch's own makes this process end with 1.
        auto refuse = [weakDelegate] {
            if (currentHandOver) {
                currentHandOver->status = std::max(currentHandOver->status, 1);
                return;
            }
            filesRequestRefused = true;
            platform::asyncMain([weakDelegate] {
                if (auto d = weakDelegate.lock()) d->endWhenIdle(1);
            });
        };
        auto write = [](const std::string& lines) {
            if (currentHandOver) currentHandOver->lines += lines;
            else std::fputs(lines.c_str(), stderr);
        };
        filesmenu::FilesRunPresenter::setShared(std::make_shared<app::ConsoleFilesRunPresenter>(write, refuse));
        filesmenu::FilesRunRouter::installRecipesWindow([refuse, write](const std::optional<std::string>&) {
            write("pelorin: the Recipes window needs a display (DISPLAY or WAYLAND_DISPLAY).\n");
            refuse();
        });
        // Nobody can answer the export queue's question either: say what happened.
        exporting::ExportController::storageFailurePolicy = [ask = exporting::ExportController::storageFailurePolicy,
                                                             refuse, write](const std::exception& error, int count) {
            if (ask && ask(error, count)) return true;
            write("pelorin: Pelorin couldn’t save the export queue\n  " +
                  exporting::ExportController::storageFailureDisclosure(error, count) + "\n");
            refuse();
            return false;
        };
    }
#if PELORIN_WITH_UI
    if (windowed) exportPresenter = windowed->presenter(exportPresenter);
#endif
    exporting::ExportPresenter::setShared(exportPresenter);

    arrivals->delegate = delegate;

    // Listening already: hand-overs may come before the launch's own start-up steps.
    platform::crashPoint("launch.start");
    platform::asyncMain([delegate, service, arguments, launchIsDefault, launchedByBus, arrivals] {
        delegate->willFinishLaunching();
        delegate->didFinishLaunching(launchIsDefault, launchedByBus);
        arrivals->startUp.open();
        // URLs given on the command line arrive with the launch, before it is resolved, and after
        // interrupted publications were settled.
        if (!delegate->terminated()) delegate->openURLs(arguments.urls, arguments.files);
        // Whatever this start is for (an agent URL, the client, the window, the session bus), a
        // job a killed process left running is settled now, once the export queue has recovered;
        // after the launch's own URLs, so that a cancel among them ends its job cancelled.
        if (!delegate->terminated() && !delegate->ending()) service->settleAbandonedJobs();
    });
    // This instance answers the intents on the session bus, and org.freedesktop.Application for
    // the desktop; calls queue behind the launch above.
    agent::AgentIntentsBus::Configuration bus{
        .runner = app::intentRunnerEnvironment(delegate, app::OnboardingState(),
                                               [service](const agent::AgentRequest& r) { return service->run(r); })};
    // Each call works on the shared pool and is answered at the end of its work; the answer is
    // then noted on the main thread (the wait before the program ends counts from it), and only
    // then does the call stop holding the program.
    bus.background = [weakDelegate, answersToNote](std::function<void()> work) {
        ++*answersToNote;
        platform::ThreadPool::shared().async([weakDelegate, answersToNote, work = std::move(work)] {
            work();
            platform::asyncMain([weakDelegate, answersToNote] {
                if (auto d = weakDelegate.lock()) d->callAnswered();
                --*answersToNote;
            });
        });
    };
    bus.application.activate = [weakDelegate] {
        if (auto d = weakDelegate.lock()) d->activate();
    };
    // Answered once the main thread has the call: what the URIs lead to comes after it, so a
    // question they bring up never holds the caller (the desktop's "open" gives up after 25 s).
    bus.application.open = [weakDelegate](const std::vector<std::string>& uris) {
        platform::asyncMain([weakDelegate, opened = launchArguments(uris, 0)] {
            if (auto d = weakDelegate.lock()) d->openURLs(opened.urls, opened.files);
        });
    };
    // A notice's action after the program that posted it quit: the shell starts this one for it.
    bus.application.activateAction = [weakDelegate](const std::string& action, const std::vector<std::string>& p) {
        auto d = weakDelegate.lock();
        namespace ids = platform::NotificationIds;
        if (!d || action != ids::filesRunViewReceiptApplicationAction || p.empty()) return;
        d->notificationResponse(std::string(ids::filesRunCategory), std::string(ids::filesRunViewReceiptAction),
                                {{std::string(ids::filesRunReceiptKey), p.front()}});
    };
    *intentsHolder = agent::AgentIntentsBus::start(std::move(bus));
    auto& intents = *intentsHolder;
    // SIGTERM, SIGINT and SIGHUP stop the program cleanly, from the main loop.
    auto signals = app::StopSignals::install([weakDelegate](int signal) {
        if (auto d = weakDelegate.lock()) d->stop(signal);
    });
#if PELORIN_WITH_UI
    if (windowed) windowed->exec();
    else platform::runMainLoop();
#else
    platform::runMainLoop();
#endif
    signals.reset();
    // Stopped while a photo's step still runs past the wait (a model's pass cannot be cut short),
    // or at a step not waited for: the socket goes, then the process ends without tearing down
    // what that thread still uses.
    if (auto d = weakDelegate.lock(); d && d->stopping() && exporting::ExportController::shared().busy()) {
        platform::log::error("app", "stopped with an export step still running");
        // Its jobs end cancelled now, so that nobody waits for them.
        for (const auto& job : service->liveJobIDs()) service->abandon(job);
        desktop::NotificationClient::shared()->waitForPending(app::notifyQuitBound);
        instance.reset();
        std::fflush(nullptr);
        std::_Exit(exitStatus);
    }
    intents.reset();
    instance.reset();
#if PELORIN_WITH_UI
    windowed.reset(); // the windows go, and their preview renders are told to stop
#endif
    // A preview render (or the canvas sheet's check) still running would reach the AI runner's (or
    // the segmentation network's) globals as they are destroyed.
    if (!platform::waitForRetiredQueues(std::chrono::seconds(10))) {
        platform::log::error("app", "a preview render or a canvas step was still running at exit");
        endWithoutTearDown(exitStatus);
    }
    return exitStatus;
}

// A thread or memory refused (a task limit reached, a machine out of memory) anywhere in the
// program ends it with a sentence and status 1 rather than an abort. Other faults keep the usual
// ending and its core dump. Nothing is torn down: the threads that did start may still run.
std::terminate_handler usualTermination = nullptr;
[[noreturn]] void endRefused(const std::string& what) {
    const std::string text = "the system refused Pelorin " + what +
                             ", so it stopped. Close some programs (or ask for a higher limit) and try again.";
    std::fprintf(stderr, "pelorin: %s\n", text.c_str());
    platform::log::error("app", text);
    endWithoutTearDown(1);
}
[[noreturn]] void terminateSayingWhy() {
    if (auto thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::resource_unavailable_try_again)
                endRefused("a thread it needed (" + e.code().message() + ")");
            if (e.code() == std::errc::not_enough_memory) endRefused("the memory it needed");
        } catch (const std::bad_alloc&) {
            endRefused("the memory it needed");
        } catch (...) {}
    }
    if (usualTermination) usualTermination();
    std::abort();
}

} // namespace

int main(int argc, char** argv) {
    usualTermination = std::set_terminate(terminateSayingWhy);
    std::vector<std::string> args(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Pelorin %s (build %s)\n", platform::appVersion(), platform::appBuild());
            return 0;
        }
    }
    // The AI timing and parity modes and the scheduled update check claim their switches before
    // anything else starts.
    for (Mode mode : {&engine::EstimateTiming::runIfRequested, &engine::EstimateParity::runIfRequested,
                      &app::ScheduledUpdateCheck::runIfRequested}) {
        if (auto status = mode(args)) {
            std::fflush(nullptr);
            std::exit(*status);
        }
    }
    auto arguments = launchArguments(args);
    platform::markMainThread();
    std::filesystem::path socket;
    try {
        socket = app::SingleInstance::defaultSocketPath();
    } catch (const std::exception& e) {
        return refuseWithoutRuntimeFolder(arguments, e.what());
    }
    const bool busLaunch = std::find(args.begin() + 1, args.end(), busActivationFlag) != args.end();
    // Started by the bus while an instance runs that does not hold the bus name. One that is
    // ending gave the name back first: its socket goes in a moment, and this launch takes the
    // call. One that takes the name back (a call reached it as it let go) gets the call from the
    // bus. One that started without a session bus keeps both: the call is not ours to take, and
    // a plain hand-over would open a window nobody asked for.
    if (busLaunch && app::SingleInstance::isRunning(socket)) {
        bool running = true;
        for (int look = 0; running && look < busLaunchLooks; ++look) {
            if (agent::AgentIntentsBus::nameHasOwner()) break;
            std::this_thread::sleep_for(busLaunchLook);
            running = app::SingleInstance::isRunning(socket);
        }
        if (running) {
            platform::log::error("app",
                                 "started by the session bus while another Pelorin runs; leaving the call to it");
            return 0;
        }
    }
    // A running instance takes the URLs; this launch never starts a second one beside it.
    auto arrivals = std::make_shared<Arrivals>();
    arrivals->windowed = hasDisplay() && withWindows;
    auto claim = app::SingleInstance::claim(socket, arguments, deliverTo(arrivals));
    if (claim.reply) {
        switch (claim.reply->kind) {
        case app::HandOverReply::Kind::taken: return 0;
        case app::HandOverReply::Kind::refused:
            std::fputs(claim.reply->message.c_str(), stderr);
            return claim.reply->status;
        default:
            std::fprintf(stderr, "pelorin: the running Pelorin did not answer; try again in a moment.\n");
            return 1;
        }
    }
    if (claim.alone) platform::log::error("app", "running without the single-instance socket");
    const int status = runApplication(argc, argv, arguments, busLaunch, std::move(claim.instance), arrivals);
    // The pool's work (a tab's photo still loading, an analysis for a window that is gone) either
    // ends now or is left running while the process ends around it.
    if (!platform::ThreadPool::shared().finish(backgroundWorkBound)) {
        platform::log::info("app", "ended with background work still running");
        endWithoutTearDown(status);
    }
    return status;
}
