#include "app/ui/RecipesWindowWiring.h"

#include "finder/FinderRunRouter.h"

#include <QApplication>

namespace pelorin::app {

recipes::ui::RecipeWindowEnvironment recipesWindowEnvironment(recipes::ui::RecipeWindowEnvironment base) {
    if (!base.beep) base.beep = [] { QApplication::beep(); };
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
}

void showRecipesWindow(const std::optional<std::string>& id, bool openEditSheet) {
    recipes::ui::RecipeWindowController::shared().show(id, openEditSheet);
}

} // namespace pelorin::app
