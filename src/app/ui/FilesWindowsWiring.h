// The Files-menu windows wired into the application: the window-side run presenter, the welcome
// window's hooks, the Export Queue window that run receipts open on, the in-app folder batch on
// the main window, and the Files extension's refresh at launch.
#pragma once
#include "app/AppDelegate.h"
#include "app/OnboardingState.h"
#include "export/ExportOptions.h"
#include "filesmenu/ui/FilesWindowHooks.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace pelorin::app {

// What the Files windows take from the main window and the Recipes window; absent members mean
// this build has no such window yet (sheets then stand free, the saved export options are used).
struct FilesWindowsWiring {
    std::function<QWidget*()> mainWindow; // the main window, shown or not, or null
    std::function<void()> showMainWindow;
    std::function<void()> openDocument;
    // The active photo's options, else the window's idle options.
    std::function<exporting::ExportOptions()> folderBatchOptions;
    std::function<void(const std::optional<std::string>& recipeID, bool openEditSheet,
                       filesmenu::ui::SetupReveal reveal)>
        showRecipes;
};

// Fills the delegate's hooks for the Files windows (installFilesRunPresenter, the welcome window,
// refreshFilesExtension, showExportQueueWindow, presentFilesRunReceipt) and the windows' own
// hooks. Main thread, with a display.
void wireFilesWindows(const FilesWindowsWiring& wiring, AppDelegate::Hooks& hooks, OnboardingState onboarding);

// The main window's share: "Open Folder…", and files dropped or opened on it (true when the folder
// batch took them).
void openFolder(QWidget* mainWindow);
bool folderBatchHandler(const std::vector<std::filesystem::path>& paths, QWidget* mainWindow);

} // namespace pelorin::app
