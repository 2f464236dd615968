/*
 * Gives out a function that asks the recipe store anew on each call and turns its entries into
 * menu rows, keeping the store's order.
 */
#include "app/RecipeMenuWiring.h"

#include "recipes/RecipeStore.h"

namespace pelorin::app {

filesmenu::FilesRecipeEntries recipeMenuEntries() {
    return [](const std::set<std::string>& methods) {
        std::vector<filesmenu::FilesRecipeEntry> out;
        // An entry without a draft is still listed, with an output count of 0.
        for (const recipes::RecipeStore::LibraryEntry& entry : recipes::RecipeStore::entries(methods))
            out.push_back({.id = entry.id(),
                           .name = entry.name,
                           .usable = entry.isUsable(),
                           .outputCount = entry.draft ? entry.draft->outputs.size() : 0});
        return out;
    };
}

} // namespace pelorin::app
