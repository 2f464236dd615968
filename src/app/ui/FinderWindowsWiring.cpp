/*
 * Ties the Finder-side run presenter, first-launch window, export queue and folder batch to the
 * application delegate. The callbacks in `wiring` are stored in shared window environments, and
 * the delegate's hooks receive small lambdas that look up the shared windows when they are called
 * rather than when they are wired.
 */
#include "app/ui/FinderWindowsWiring.h"

#include "batch/ui/FolderBatchController.h"
#include "export/ui/ExportQueueWindow.h"
#include "filesmenu/FinderMenu.h"
#include "filesmenu/FinderRunPresenter.h"
#include "filesmenu/ui/FinderRunPresentationWindows.h"
#include "filesmenu/ui/FinderRunReceiptSheet.h"
#include "filesmenu/ui/FinderWindowHooks.h"
#include "welcome/ui/FirstLaunchWindow.h"

#include <QWidget>

namespace pelorin::app {

using filesmenu::ui::FinderWindowHooks;
using welcome::ui::FirstLaunchWindowController;

void wireFinderWindows(const FinderWindowsWiring& wiring, AppDelegate::Hooks& hooks, OnboardingState onboarding) {
    auto mainWindow = wiring.mainWindow;
    // Asks for the main window anew at each call, so one created or hidden after wiring is judged
    // by its present state; a missing callback gives null.
    FinderWindowHooks::shared().visibleMainWindow = [mainWindow]() -> QWidget* {
        QWidget* window = mainWindow ? mainWindow() : nullptr;
        return window && window->isVisible() ? window : nullptr;
    };
    if (wiring.showRecipes) FinderWindowHooks::shared().showRecipes = wiring.showRecipes;
    // The environment keeps its earlier options source when this member is empty.
    if (wiring.folderBatchOptions) batch::ui::FolderBatchController::environment().options = wiring.folderBatchOptions;

    auto& welcome = FirstLaunchWindowController::environment();
    welcome.markFirstLaunchDone = [onboarding]() mutable { onboarding.markFirstLaunchDone(); };
    // The captured OnboardingState is a copy, which keeps the callback valid after this function
    // returns.
    welcome.markFinderMenuOffered = [onboarding]() mutable { onboarding.markFinderMenuOffered(); };
    welcome.showMainWindow = wiring.showMainWindow;
    welcome.openDocument = wiring.openDocument;

    hooks.installFinderRunPresenter = [] {
        filesmenu::FinderRunPresenter::setShared(filesmenu::ui::RealFinderRunPresenter::shared());
    };
    hooks.refreshFinderExtension = [] { filesmenu::FinderMenu::registerExtension(); };
    hooks.showFirstLaunchWindow = [] { FirstLaunchWindowController::show(); };
    // current() is compared with null, so the question itself does not open the window.
    hooks.firstLaunchWindowOpen = [] { return FirstLaunchWindowController::current() != nullptr; };
    // The delegate has marked first launch done already.
    hooks.closeFirstLaunchWindow = [] { FirstLaunchWindowController::dismissForWork([] {}); };
    hooks.showExportQueueWindow = [] { exporting::ui::ExportQueueWindow::shared().showWindow(); };
    hooks.presentFinderRunReceipt = [](const filesmenu::FinderRunReceipt& receipt) {
        // The receipt needs the queue's widget as its parent; while that is null the call does
        // nothing.
        QWidget* window = exporting::ui::ExportQueueWindow::shared().window();
        if (window) filesmenu::ui::FinderRunReceiptSheet::present(window, receipt);
    };
}

void openFolder(QWidget* mainWindow) { batch::ui::FolderBatchController::presentOpenFolder(mainWindow); }

bool folderBatchHandler(const std::vector<std::filesystem::path>& paths, QWidget* mainWindow) {
    // The result tells the caller whether the batch took the paths; on false they are still the
    // caller's to handle.
    return batch::ui::FolderBatchController::handle(paths, mainWindow);
}

} // namespace pelorin::app
