// The Recipes window in the application: what it reaches of the other windows, and the Files
// routes and run presenter hooks that open it.
#pragma once
#include "filesmenu/ui/FilesWindowHooks.h"
#include "recipes/ui/RecipesWindow.h"

#include <optional>
#include <string>

namespace pelorin::filesmenu {
class FilesMenuStore;
}

namespace pelorin::app {

// The Recipes window's view of the Files menu's membership: `store`'s, which outlives the window.
recipes::ui::RecipeWindowEnvironment::MenuMembership menuMembership(filesmenu::FilesMenuStore& store);

// The window's environment: `base`'s members where it sets them (the main window's active photo
// comes from there), else the Files folder questions and setup controls, exports through the
// export controller and the desktop's alert sound. Main thread only.
recipes::ui::RecipeWindowEnvironment recipesWindowEnvironment(recipes::ui::RecipeWindowEnvironment base = {});

// Installs the environment and makes the window the Files router's "recipes" route
// (pelorin://recipes?id=…: the shared window shown on that recipe, no sheet opened) and the Files
// windows' showRecipes hook (the run presenter, the setup routes).
void installRecipesWindow(recipes::ui::RecipeWindowEnvironment base = {});

// The run presenter's hooks: the window on a recipe, with or without its edit sheet (opened at the
// folder-run control `reveal` names), or the window as it is (no id).
void showRecipesWindow(const std::optional<std::string>& id, bool openEditSheet,
                       filesmenu::ui::SetupReveal reveal = filesmenu::ui::SetupReveal::top);

} // namespace pelorin::app
