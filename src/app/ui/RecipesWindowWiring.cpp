#include "app/ui/RecipesWindowWiring.h"

#include "batch/ui/FolderBatchController.h"
#include "filesmenu/FinderIdentity.h"
#include "filesmenu/FinderMenuStore.h"
#include "filesmenu/FinderRunRouter.h"
#include "filesmenu/ui/FinderSetupControls.h"
#include "filesmenu/ui/FinderWindowHooks.h"

namespace pelorin::app {

recipes::ui::RecipeWindowEnvironment::MenuMembership menuMembership(filesmenu::FinderMenuStore& store) {
    recipes::ui::RecipeWindowEnvironment::MenuMembership menu;
    menu.orderedRecipeIDs = [&store] { return store.orderedRecipeIDs(); };
    menu.add = [&store](const std::string& id) { return store.add(id); };
    menu.remove = [&store](const std::string& id) { store.remove(id); };
    menu.move = [&store](const std::string& id, long long offset) { store.move(id, offset); };
    menu.hasAcknowledgements = [&store] { return store.hasAcknowledgements(); };
    menu.resetAcknowledgements = [&store] { store.resetAcknowledgements(); };
    menu.limit = filesmenu::FinderMenuStore::limit;
    return menu;
}

recipes::ui::RecipeWindowEnvironment recipesWindowEnvironment(recipes::ui::RecipeWindowEnvironment base) {
    using batch::ui::FolderBatchController;
    if (!base.menu.orderedRecipeIDs) base.menu = menuMembership(filesmenu::FinderMenuStore::shared());
    if (!base.folderControls)
        base.folderControls = [](const std::string& id, const std::optional<std::string>& ownDestination) {
            auto built = filesmenu::ui::FinderSetupControls::build(filesmenu::FinderIdentity::recipe(id),
                                                                   ownDestination);
            return recipes::ui::FolderControls{built.view, std::move(built.controls)};
        };
    if (!base.presentRecursionChoice) base.presentRecursionChoice = &FolderBatchController::presentRecursionChoice;
    if (!base.presentDestinationChoice)
        base.presentDestinationChoice = [](const std::filesystem::path& input, QWidget* window,
                                           const std::optional<std::string>& message,
                                           std::function<void(const std::optional<std::filesystem::path>&)> done) {
            std::optional<QString> text;
            if (message) text = QString::fromStdString(*message);
            FolderBatchController::presentDestinationChoice(
                input, window, text,
                [done = std::move(done)](std::optional<std::filesystem::path> chosen) { done(chosen); });
        };
    if (!base.submit)
        base.submit = [](exporting::ExportController::Submission job) {
            exporting::ExportController::shared().submit(std::move(job));
        };
    return base;
}

void installRecipesWindow(recipes::ui::RecipeWindowEnvironment base) {
    recipes::ui::RecipeWindowController::installEnvironment(recipesWindowEnvironment(std::move(base)));
    filesmenu::FinderRunRouter::installRecipesWindow(
        [](const std::optional<std::string>& id) { showRecipesWindow(id, false); });
    // The run presenter's and the setup routes' way to the window.
    filesmenu::ui::FinderWindowHooks::shared().showRecipes = &showRecipesWindow;
}

void showRecipesWindow(const std::optional<std::string>& id, bool openEditSheet) {
    recipes::ui::RecipeWindowController::shared().show(id, openEditSheet);
}

} // namespace pelorin::app
