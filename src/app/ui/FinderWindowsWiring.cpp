#include "app/ui/FinderWindowsWiring.h"

#include "finder/FinderMenu.h"
#include "finder/FinderRunPresenter.h"
#include "finder/ui/FinderRunPresentationWindows.h"
#include "finder/ui/FinderRunReceiptSheet.h"
#include "finder/ui/FinderWindowHooks.h"
#include "finder/ui/FirstLaunchWindow.h"
#include "finder/ui/FolderBatchController.h"
#include "queue/ui/ExportQueueWindow.h"

#include <QWidget>

namespace pelorin::app {

using finder::ui::FinderWindowHooks;
using finder::ui::FirstLaunchWindowController;

void wireFinderWindows(const FinderWindowsWiring& wiring, AppDelegate::Hooks& hooks, OnboardingState onboarding) {
    auto mainWindow = wiring.mainWindow;
    FinderWindowHooks::shared().visibleMainWindow = [mainWindow]() -> QWidget* {
        QWidget* window = mainWindow ? mainWindow() : nullptr;
        return window && window->isVisible() ? window : nullptr;
    };
    if (wiring.showRecipes) FinderWindowHooks::shared().showRecipes = wiring.showRecipes;
    if (wiring.folderBatchOptions) finder::ui::FolderBatchController::environment().options = wiring.folderBatchOptions;

    auto& welcome = FirstLaunchWindowController::environment();
    welcome.markFirstLaunchDone = [onboarding]() mutable { onboarding.markFirstLaunchDone(); };
    welcome.markFinderMenuOffered = [onboarding]() mutable { onboarding.markFinderMenuOffered(); };
    welcome.showMainWindow = wiring.showMainWindow;
    welcome.openDocument = wiring.openDocument;

    hooks.installFinderRunPresenter = [] {
        finder::FinderRunPresenter::setShared(finder::ui::RealFinderRunPresenter::shared());
    };
    hooks.refreshFinderExtension = [] { finder::FinderMenu::registerExtension(); };
    hooks.showFirstLaunchWindow = [] { FirstLaunchWindowController::show(); };
    hooks.firstLaunchWindowOpen = [] { return FirstLaunchWindowController::current() != nullptr; };
    // The delegate has marked first launch done already.
    hooks.closeFirstLaunchWindow = [] { FirstLaunchWindowController::dismissForWork([] {}); };
    hooks.showExportQueueWindow = [] { queue::ui::ExportQueueWindow::shared().showWindow(); };
    hooks.presentFinderRunReceipt = [](const finder::FinderRunReceipt& receipt) {
        QWidget* window = queue::ui::ExportQueueWindow::shared().window();
        if (window) finder::ui::FinderRunReceiptSheet::present(window, receipt);
    };
}

void openFolder(QWidget* mainWindow) { finder::ui::FolderBatchController::presentOpenFolder(mainWindow); }

bool folderBatchHandler(const std::vector<std::filesystem::path>& paths, QWidget* mainWindow) {
    return finder::ui::FolderBatchController::handle(paths, mainWindow);
}

} // namespace pelorin::app
