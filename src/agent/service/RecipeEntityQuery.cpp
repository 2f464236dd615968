/*
 * Both queries fetch the library through the replaceable entries function, let AgentIntentMapping
 * reduce it to summaries, and convert those into entities.
 */
#include "agent/service/RecipeEntityQuery.h"

namespace pelorin::agent {

namespace {

// Converts one for one, so order and duplicates are settled by the summaries.
std::vector<RecipeEntity> entitiesOf(const std::vector<AgentIntentMapping::RecipeSummary>& summaries) {
    std::vector<RecipeEntity> out;
    out.reserve(summaries.size());
    for (const auto& s : summaries) out.push_back(RecipeEntity::from(s));
    return out;
}

} // namespace

std::vector<RecipeEntity> RecipeEntityQuery::entities(const std::vector<std::string>& ids) const {
    return entitiesOf(AgentIntentMapping::recipeSummaries(ids, entries()));
}

std::vector<RecipeEntity> RecipeEntityQuery::suggestedEntities() const {
    return entitiesOf(AgentIntentMapping::recipeSummaries(entries()));
}

} // namespace pelorin::agent
