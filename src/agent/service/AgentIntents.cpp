/*
 * Turns the fields of the two image intents into one agent request each and hands it to the
 * runner, and builds the declarations of all three intents. Both perform() methods stage the
 * images first, check the destination next and start the job last, so a failure in an earlier step
 * means that no job runs. The parameter records both image intents use stand once at the top,
 * which keeps their wording the same in both declarations.
 */
#include "agent/service/AgentIntents.h"

namespace pelorin::agent {

namespace {

constexpr IntentParameterDeclaration imagesParameter{
    "images", "Images", "",
    "paths or file URIs of images, used in place; a file URI is percent-decoded to bytes, so it names a file "
    "whose name is not UTF-8 too"};
constexpr IntentParameterDeclaration contentsParameter{
    "imageContents", "Images", "", "(name, descriptor) pairs of images without a file, staged after images"};
constexpr IntentParameterDeclaration saveToParameter{"saveTo", "Save To", "",
                                                     "a folder: a path or file URI (percent-decoded to bytes)"};

} // namespace

std::vector<std::string> EnlargeImagesIntent::perform(const AgentIntentRunner::Environment& environment) const {
    auto sources = AgentIntentRunner::urls(images, environment);
    // The size is checked after staging, so a bad size fails when content copies may already
    // exist; the environment's staged hook, where set, has heard of them.
    auto chosenSize = AgentIntentMapping::size(size, longEdgePixels);
    std::optional<AgentMethod> agentMethodChoice;
    // Stays empty when the caller chose no method, so the request carries that absence rather than
    // a default.
    if (method) agentMethodChoice = agentMethod(*method);
    auto destination = AgentIntentRunner::folder(saveTo);
    auto request = AgentIntentMapping::enlargeRequest({.job = environment.newJob(),
                                                       .now = environment.now(),
                                                       .sources = sources,
                                                       .size = chosenSize,
                                                       .method = agentMethodChoice,
                                                       .format = agentFormat(format),
                                                       .saveTo = destination,
                                                       .isDirectory = environment.isDirectory});
    return AgentIntentRunner::perform(request, environment);
}

// The defaults shown for size and format are read from the option tables, so they follow the raw
// values the intent's own fields start with.
IntentDeclaration EnlargeImagesIntent::declaration() {
    return {"EnlargeImages",
            title,
            description,
            {imagesParameter,
             {"size", "Size", rawValue(EnlargeSizeOption::x4), "offered: x2, x4, x8, longEdge"},
             {"longEdgePixels", "Long Edge (px)", "", "an integer, no bounds"},
             {"method", "Method", "", "offered: exact, clarity, enhance"},
             {"format", "Format", rawValue(EnlargeFormatOption::same), "offered: all seven formats"},
             saveToParameter,
             contentsParameter}};
}

std::vector<std::string> RunRecipeIntent::perform(const AgentIntentRunner::Environment& environment) const {
    auto sources = AgentIntentRunner::urls(images, environment);
    auto destination = AgentIntentRunner::folder(saveTo);
    // Only the recipe's id goes into the request, with no size, method or format beside it.
    auto request = AgentIntentMapping::recipeRequest({.job = environment.newJob(),
                                                      .now = environment.now(),
                                                      .recipeID = recipe,
                                                      .sources = sources,
                                                      .saveTo = destination,
                                                      .isDirectory = environment.isDirectory});
    return AgentIntentRunner::perform(request, environment);
}

IntentDeclaration RunRecipeIntent::declaration() {
    return {"RunRecipe",
            title,
            description,
            {{"recipe", "Recipe", "", "a Pelorin Recipe id; required"},
             imagesParameter,
             saveToParameter,
             contentsParameter}};
}

IntentDeclaration GetRecipesIntent::declaration() { return {"GetRecipes", title, description, {}}; }

} // namespace pelorin::agent
