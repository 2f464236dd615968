// Finds and suggests saved recipes for the intents. The library is read afresh on every call
// (nothing cached), so a recipe saved a moment ago is in the next answer; refused files never
// are. Any thread; never throws.
#pragma once
#include "agent/service/AgentIntentOptions.h"

#include "recipes/RecipeStore.h"

#include <functional>
#include <string>
#include <vector>

namespace pelorin::agent {

struct RecipeEntityQuery {
    // The library listing, newest first; by default the recipe library itself.
    std::function<std::vector<recipes::RecipeStore::LibraryEntry>()> entries = [] {
        return recipes::RecipeStore::entries(recipes::RecipeStore::availableMethods());
    };

    // In the order of the ids; an id without a usable recipe gives nothing, one given twice twice.
    std::vector<RecipeEntity> entities(const std::vector<std::string>& ids) const;
    // Every usable recipe, in the library's order.
    std::vector<RecipeEntity> suggestedEntities() const;
};

} // namespace pelorin::agent
