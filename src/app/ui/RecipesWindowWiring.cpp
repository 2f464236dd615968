#include "app/ui/RecipesWindowWiring.h"

#include "finder/FinderIdentity.h"
#include "finder/FinderRunRouter.h"
#include "finder/ui/FinderSetupControls.h"
#include "finder/ui/FinderWindowHooks.h"
#include "finder/ui/FolderBatchController.h"


namespace pelorin::app {

recipes::ui::RecipeWindowEnvironment recipesWindowEnvironment(recipes::ui::RecipeWindowEnvironment base) {
    using finder::ui::FolderBatchController;
    if (!base.folderControls)
        base.folderControls = [](const std::string& id, const std::optional<std::string>& ownDestination) {
            auto built = finder::ui::FinderSetupControls::build(finder::FinderIdentity::recipe(id), ownDestination);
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
    finder::FinderRunRouter::installRecipesWindow(
        [](const std::optional<std::string>& id) { showRecipesWindow(id, false); });
    // The run presenter's and the setup routes' way to the window.
    finder::ui::FinderWindowHooks::shared().showRecipes = &showRecipesWindow;
}

void showRecipesWindow(const std::optional<std::string>& id, bool openEditSheet) {
    recipes::ui::RecipeWindowController::shared().show(id, openEditSheet);
}

} // namespace pelorin::app
