/*
 * Joins the Files and Recipes windows to the document window, and gives the menu bar its entry
 * points into them. Callbacks that merely look at the document window use sharedIfMade(), so
 * asking does not create one; those that act on it go through wiredDocumentWindow(), which has its
 * hooks set.
 */
#include "app/ui/FilesMainWindowWiring.h"

#include "app/OnboardingState.h"
#include "app/ui/DocumentWindowWiring.h"
#include "app/ui/FilesWindowsWiring.h"
#include "app/ui/RecipesWindowWiring.h"
#include "filesmenu/ui/EnlargeSetupSheet.h"

namespace pelorin::app {

namespace {

using window::ui::DocumentWindow;

// The active photo as the Recipes window plans with it: decoded, with its engine.
std::optional<recipes::ui::RecipeWindowEnvironment::ActivePhoto> activePhoto() {
    // Yields nothing until a window exists and its active tab has both a decoded source and an
    // engine, as the size comes from the engine and the bit depth from the source.
    auto* window = DocumentWindow::sharedIfMade();
    if (!window) return std::nullopt;
    auto document = window->session().activeDocument();
    if (!document || !document->source || !document->engine) return std::nullopt;
    return recipes::ui::RecipeWindowEnvironment::ActivePhoto{document->path, document->engine->width(),
                                                             document->engine->height(),
                                                             document->source->bitsPerComponent};
}

} // namespace

void wireFilesWindowsIntoMainWindow(AppDelegate::Hooks& hooks) {
    FilesWindowsWiring wiring;
    wiring.mainWindow = []() -> QWidget* { return DocumentWindow::sharedIfMade(); };
    // Copied at this moment, so hooks.showMainWindow must be filled before this call; a later
    // assignment would not reach the Files windows.
    wiring.showMainWindow = hooks.showMainWindow;
    wiring.openDocument = [] { wiredDocumentWindow().openDocument(); };
    wiring.folderBatchOptions = [] {
        auto* window = DocumentWindow::sharedIfMade();
        // Read at each call, so a batch gets the options of that moment; without a window the
        // saved ones serve.
        return window ? window->session().options() : exporting::ExportOptions::saved();
    };
    wiring.showRecipes = [](const std::optional<std::string>& id, bool openEditSheet,
                            filesmenu::ui::SetupReveal reveal) { showRecipesWindow(id, openEditSheet, reveal); };
    wireFilesWindows(wiring, hooks, OnboardingState());

    recipes::ui::RecipeWindowEnvironment recipes;
    recipes.activePhoto = activePhoto;
    installRecipesWindow(std::move(recipes));
}

void showRecipes(const std::optional<std::string>& recipeID) { showRecipesWindow(recipeID, false); }

void openFolderOnMainWindow() { wiredDocumentWindow().openFolder(); }

void showQuickExportSettings(std::function<void()> onSave) {
    filesmenu::ui::EnlargeSetupSheet::present(std::nullopt, true, nullptr, std::move(onSave));
}

} // namespace pelorin::app
