// The three desktop-automation intents: "Enlarge Images", "Run Pelorin Recipe" and "Get Pelorin
// Recipes" — their parameters, their declared titles and descriptions, and what each does.
//
// perform() runs on a worker thread (never the main one) in a fixed order of steps (check, stage,
// resolve, run, answer); the first failure ends it. Errors: AgentIntentFailure; staging passes on
// platform::files::FileError.
#pragma once
#include "agent/service/AgentIntentOptions.h"
#include "agent/service/AgentIntentRunner.h"
#include "agent/service/RecipeEntityQuery.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::agent {

// One parameter as declared: its key, title and default (empty when it has none).
struct IntentParameterDeclaration {
    std::string_view key;
    std::string_view title;
    std::string_view defaultValue;
    std::string_view note;
};

struct IntentDeclaration {
    std::string_view method; // the bus method
    std::string_view title;
    std::string_view description;
    std::vector<IntentParameterDeclaration> parameters;
};

struct EnlargeImagesIntent {
    static constexpr std::string_view title = "Enlarge Images";
    static constexpr std::string_view description =
        "Enlarges images with Pelorin and returns the new files. Enhance adds AI-estimated detail.";

    std::vector<IntentFile> images;
    // The size choice's raw value; an unknown one fails in the size step.
    std::string size{rawValue(EnlargeSizeOption::x4)};
    std::optional<std::int64_t> longEdgePixels;
    std::optional<EnlargeMethodOption> method;
    EnlargeFormatOption format = EnlargeFormatOption::same;
    std::optional<IntentFile> saveTo;

    // Staging, size, Save To, request, then the runner (onboarding, job).
    std::vector<std::string> perform(const AgentIntentRunner::Environment& environment) const;
    static IntentDeclaration declaration();
};

struct RunRecipeIntent {
    static constexpr std::string_view title = "Run Pelorin Recipe";
    static constexpr std::string_view description = "Runs a saved Pelorin recipe on images and returns the new files.";

    std::string recipe; // the recipe entity's id
    std::vector<IntentFile> images;
    std::optional<IntentFile> saveTo;

    // Staging, Save To, request, then the runner (onboarding, job).
    std::vector<std::string> perform(const AgentIntentRunner::Environment& environment) const;
    static IntentDeclaration declaration();
};

struct GetRecipesIntent {
    static constexpr std::string_view title = "Get Pelorin Recipes";
    static constexpr std::string_view description = "Returns the recipes saved in Pelorin.";

    // No job, no delegate, no onboarding check: the usable recipes in library order.
    std::vector<RecipeEntity> perform(const RecipeEntityQuery& query) const { return query.suggestedEntities(); }
    static IntentDeclaration declaration();
};

} // namespace pelorin::agent
