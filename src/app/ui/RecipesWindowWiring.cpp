/*
 * Connects the Recipes window to the Files menu, the folder batch, the exporter and the file
 * opener by filling an environment of callbacks. Members the caller has set are left alone, so a
 * caller can replace single services and take the defaults for the rest. Installing hands the
 * finished environment to the window and then registers two ways in, the router's route and the
 * Files windows' hook, which both end in the same show function.
 */
#include "app/ui/RecipesWindowWiring.h"

#include "batch/ui/FolderBatchController.h"
#include "desktop/FileOpener.h"
#include "export/ExportController.h"
#include "filesmenu/FilesMenu.h"
#include "filesmenu/FilesMenuIdentity.h"
#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/FilesRunRouter.h"
#include "filesmenu/ui/FilesSetupControls.h"
#include "filesmenu/ui/FilesWindowHooks.h"

namespace pelorin::app {

// The closures hold a reference to the store and not a copy of its contents, so each call sees the
// membership as it is at that moment. Only `limit` is a plain value, taken once here.
recipes::ui::RecipeWindowEnvironment::MenuMembership menuMembership(filesmenu::FilesMenuStore& store) {
    recipes::ui::RecipeWindowEnvironment::MenuMembership menu;
    menu.orderedRecipeIDs = [&store] { return store.orderedRecipeIDs(); };
    menu.add = [&store](const std::string& id) { return store.add(id); };
    menu.remove = [&store](const std::string& id) { store.remove(id); };
    menu.move = [&store](const std::string& id, long long offset) { store.move(id, offset); };
    menu.hasAcknowledgements = [&store] { return store.hasAcknowledgements(); };
    menu.resetAcknowledgements = [&store] { store.resetAcknowledgements(); };
    menu.limit = filesmenu::FilesMenuStore::limit;
    return menu;
}

recipes::ui::RecipeWindowEnvironment recipesWindowEnvironment(recipes::ui::RecipeWindowEnvironment base) {
    using batch::ui::FolderBatchController;
    // The membership is replaced as a whole, judged by `orderedRecipeIDs` alone: a base that sets
    // it must bring the other members too, and one that sets only others loses them.
    if (!base.menu.orderedRecipeIDs) base.menu = menuMembership(filesmenu::FilesMenuStore::shared());
    if (!base.filesInstalled) base.filesInstalled = [] { return filesmenu::FilesMenu::filesInstalled(); };
    if (!base.folderControls)
        base.folderControls = [](const std::string& id, const std::optional<std::string>& ownDestination) {
            auto built = filesmenu::ui::FilesSetupControls::build(filesmenu::FilesMenuIdentity::recipe(id),
                                                                  ownDestination);
            return recipes::ui::FolderControls{.view = built.view,
                                               .controls = std::move(built.controls),
                                               .destinationGroup = built.destinationGroup,
                                               .chooseDestination = built.chooseDestination,
                                               .includeSubfolders = built.includeSubfolders};
        };
    // Each call makes one new Held, shared by the two closures it returns: `build` passes it to
    // the controls it makes and `keep` later acts on that same object. It lives as long as either
    // closure does, and a second call starts with a separate one.
    if (!base.heldFolderControls)
        base.heldFolderControls = [] {
            using filesmenu::ui::FilesSetupControls;
            auto held = std::make_shared<FilesSetupControls::Held>();
            return recipes::ui::HeldFolderControls{
                .build =
                    [held](const std::string& id, const std::optional<std::string>& ownDestination) {
                        auto built = FilesSetupControls::build(filesmenu::FilesMenuIdentity::recipe(id), ownDestination,
                                                               held);
                        // Only the view and the controls are handed on; the members that the plain
                        // folder controls above also fill stay at their defaults.
                        return recipes::ui::FolderControls{built.view, std::move(built.controls)};
                    },
                .keep = [held](const std::string& id) { held->keep(filesmenu::FilesMenuIdentity::recipe(id)); }};
        };
    if (!base.presentRecursionChoice) base.presentRecursionChoice = &FolderBatchController::presentRecursionChoice;
    if (!base.presentDestinationChoice)
        base.presentDestinationChoice = [](const std::filesystem::path& input, QWidget* window,
                                           const std::optional<std::string>& message,
                                           std::function<void(const std::optional<std::filesystem::path>&)> done) {
            // No message stays unset, while an empty one arrives as a set but empty QString, so
            // the two remain distinct.
            std::optional<QString> text;
            if (message) text = QString::fromStdString(*message);
            FolderBatchController::presentDestinationChoice(
                input, window, text,
                [done = std::move(done)](std::optional<std::filesystem::path> chosen) { done(chosen); });
        };
    if (!base.reveal)
        base.reveal = [](const std::filesystem::path& file) { desktop::FileOpener::shared().revealInBackground(file); };
    if (!base.submit)
        base.submit = [](exporting::Submission job) { exporting::ExportController::shared().submit(std::move(job)); };
    return base;
}

void installRecipesWindow(recipes::ui::RecipeWindowEnvironment base) {
    recipes::ui::RecipesWindow::installEnvironment(recipesWindowEnvironment(std::move(base)));
    // The route carries only an id, so the lambda supplies `false` for the edit sheet and lets
    // `reveal` fall to its default, top.
    filesmenu::FilesRunRouter::installRecipesWindow(
        [](const std::optional<std::string>& id) { showRecipesWindow(id, false); });
    // The run presenter's and the setup routes' way to the window.
    filesmenu::ui::FilesWindowHooks::shared().showRecipes = &showRecipesWindow;
}

void showRecipesWindow(const std::optional<std::string>& id, bool openEditSheet, filesmenu::ui::SetupReveal reveal) {
    using Reveal = recipes::ui::RecipeDetailSheet::Reveal;
    using filesmenu::ui::SetupReveal;
    // Translates the Files windows' enum into the detail sheet's own. For example,
    // includeSubfolders fails the first test, passes the second and gives
    // Reveal::includeSubfolders; a value that matches neither gives top.
    const Reveal at = reveal == SetupReveal::folderDestination   ? Reveal::folderDestination
                      : reveal == SetupReveal::includeSubfolders ? Reveal::includeSubfolders
                                                                 : Reveal::top;
    recipes::ui::RecipesWindow::shared().show(id, openEditSheet, at);
}

} // namespace pelorin::app
