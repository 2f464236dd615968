#include "app/ui/FilesMainWindowWiring.h"

#include "app/OnboardingState.h"
#include "app/ui/FilesWindowsWiring.h"
#include "app/ui/RecipesWindowWiring.h"
#include "filesmenu/ui/EnlargeSetupSheet.h"
#include "welcome/ui/WelcomeWindow.h"
#include "window/ui/DocumentWindow.h"

namespace pelorin::app {

namespace {

using window::ui::DocumentWindow;

// The document window with the Files windows' hooks, given them when first fetched here. The
// window answers dropped files itself, so its own default handler is replaced once.
DocumentWindow& mainWindow() {
    auto& window = DocumentWindow::shared();
    if (!window.property("pelorinFilesWindows").toBool()) {
        window.setProperty("pelorinFilesWindows", true);
        window.folderBatchHandler = [](const std::vector<std::filesystem::path>& paths, QWidget* on) {
            return folderBatchHandler(paths, on);
        };
        window.presentOpenFolder = [](QWidget* on) { openFolder(on); };
        window.closeFirstLaunchWindow = [] { welcome::ui::WelcomeWindow::dismissForWork(); };
    }
    return window;
}

// The active photo as the Recipes window plans with it: decoded, with its engine.
std::optional<recipes::ui::RecipeWindowEnvironment::ActivePhoto> activePhoto() {
    auto* window = DocumentWindow::sharedIfMade();
    if (!window) return std::nullopt;
    auto document = window->activeDocument();
    if (!document || !document->source || !document->engine) return std::nullopt;
    return recipes::ui::RecipeWindowEnvironment::ActivePhoto{document->path, document->engine->width(),
                                                             document->engine->height(),
                                                             document->source->bitsPerComponent};
}

} // namespace

void wireFilesWindowsIntoMainWindow(AppDelegate::Hooks& hooks) {
    auto show = hooks.showMainWindow;
    hooks.showMainWindow = [show] {
        mainWindow();
        if (show) show();
    };
    auto open = hooks.openFiles;
    hooks.openFiles = [open](const std::vector<std::filesystem::path>& files) {
        mainWindow();
        if (open) open(files);
    };
    FilesWindowsWiring wiring;
    wiring.mainWindow = []() -> QWidget* { return DocumentWindow::sharedIfMade(); };
    wiring.showMainWindow = hooks.showMainWindow;
    wiring.openDocument = [] { mainWindow().openDocument(); };
    wiring.folderBatchOptions = [] {
        auto* window = DocumentWindow::sharedIfMade();
        return window ? window->options() : exporting::ExportOptions::saved();
    };
    wiring.showRecipes = [](const std::optional<std::string>& id, bool openEditSheet) {
        showRecipesWindow(id, openEditSheet);
    };
    wireFilesWindows(wiring, hooks, OnboardingState());

    recipes::ui::RecipeWindowEnvironment recipes;
    recipes.activePhoto = activePhoto;
    installRecipesWindow(std::move(recipes));
}

void showRecipes(const std::optional<std::string>& recipeID) { showRecipesWindow(recipeID, false); }

void openFolderOnMainWindow() { mainWindow().openFolder(); }

void showQuickExportSettings(std::function<void()> onSave) {
    filesmenu::ui::EnlargeSetupSheet::present(std::nullopt, true, nullptr, std::move(onSave));
}

} // namespace pelorin::app
