/*
 * Connects the Files run presenter, welcome window, export queue and folder batch to the
 * application delegate. Values flow two ways: callbacks from `wiring` go into the windows' shared
 * environments, while the delegate's hooks are pointed at the windows' own entry points. Neither
 * side then needs to know the other's types.
 */
#include "app/ui/FilesWindowsWiring.h"

#include "batch/ui/FolderBatchController.h"
#include "export/ui/ExportQueueWindow.h"
#include "filesmenu/FilesMenu.h"
#include "filesmenu/FilesRunPresenter.h"
#include "filesmenu/ui/FilesRunPresentationWindows.h"
#include "filesmenu/ui/FilesRunReceiptSheet.h"
#include "filesmenu/ui/FilesWindowHooks.h"
#include "welcome/ui/WelcomeWindow.h"

#include <QWidget>

namespace pelorin::app {

using filesmenu::ui::FilesWindowHooks;
using welcome::ui::WelcomeWindow;

void wireFilesWindows(const FilesWindowsWiring& wiring, AppDelegate::Hooks& hooks, OnboardingState onboarding) {
    // Copied out so the lambda owns the callback and does not refer to `wiring`, which may be gone
    // when it runs.
    auto mainWindow = wiring.mainWindow;
    FilesWindowHooks::shared().visibleMainWindow = [mainWindow]() -> QWidget* {
        QWidget* window = mainWindow ? mainWindow() : nullptr;
        // A hidden main window counts as none, since a sheet on it would not be seen.
        return window && window->isVisible() ? window : nullptr;
    };
    // An empty callback leaves the present hook in place.
    if (wiring.showRecipes) FilesWindowHooks::shared().showRecipes = wiring.showRecipes;
    if (wiring.folderBatchOptions) batch::ui::FolderBatchController::environment().options = wiring.folderBatchOptions;

    auto& welcome = WelcomeWindow::environment();
    // Both lambdas hold their own copy of `onboarding`; `mutable` lets them call methods that
    // change it.
    welcome.markFirstLaunchDone = [onboarding]() mutable { onboarding.markFirstLaunchDone(); };
    welcome.markFilesMenuOffered = [onboarding]() mutable { onboarding.markFilesMenuOffered(); };
    welcome.showMainWindow = wiring.showMainWindow;
    welcome.openDocument = wiring.openDocument;

    hooks.installFilesRunPresenter = [] {
        filesmenu::FilesRunPresenter::setShared(filesmenu::ui::RealFilesRunPresenter::shared());
    };
    hooks.refreshFilesExtension = [] { filesmenu::FilesMenu::registerExtension(); };
    hooks.showFirstLaunchWindow = [] { WelcomeWindow::present(); };
    hooks.firstLaunchWindowOpen = [] { return WelcomeWindow::current() != nullptr; };
    // The delegate has marked first launch done already.
    hooks.closeFirstLaunchWindow = [] { WelcomeWindow::dismissForWork([] {}); };
    hooks.showExportQueueWindow = [] { exporting::ui::ExportQueueWindow::shared().showWindow(); };
    hooks.presentFilesRunReceipt = [](const filesmenu::FilesRunReceipt& receipt) {
        // Presenting a receipt does not open the queue window: without one, the receipt is not
        // presented, so showExportQueueWindow has to come first.
        QWidget* window = exporting::ui::ExportQueueWindow::shared().window();
        if (window) filesmenu::ui::FilesRunReceiptSheet::present(window, receipt);
    };
}

void openFolder(QWidget* mainWindow) { batch::ui::FolderBatchController::presentOpenFolder(mainWindow); }

bool folderBatchHandler(const std::vector<std::filesystem::path>& paths, QWidget* mainWindow) {
    return batch::ui::FolderBatchController::handle(paths, mainWindow);
}

} // namespace pelorin::app
