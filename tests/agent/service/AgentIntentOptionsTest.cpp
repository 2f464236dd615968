// The intents' vocabulary: option raw values and titles, the agent format of each format option,
// the recipe entity query over a real library folder, and the two app shortcuts.
#include "agent/service/AgentIntentOptions.h"
#include "agent/service/AgentIntents.h"
#include "agent/service/RecipeEntityQuery.h"

#include "recipes/RecipeStore.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin;
using namespace pelorin::agent;

namespace {

// Walks one option's table, checks that raw value, option and title lead to one another through
// the lookup functions, and returns the rows for comparison with a literal list. The rows keep
// table order, so moving an entry fails the caller just as renaming one does. The checks are the
// non-fatal kind because the function returns a value.
template <class Option> std::vector<std::pair<std::string, std::string>> table() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : IntentOptionTable<Option>::cases) {
        EXPECT_EQ(optionFromRawValue<Option>(c.rawValue), c.option);
        EXPECT_EQ(rawValue(c.option), c.rawValue);
        EXPECT_EQ(title(c.option), c.title);
        out.emplace_back(c.rawValue, c.title);
    }
    return out;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// The single output is what makes the recipe usable: the library refuses the file without outputs
// that is written by hand further down.
recipes::RecipeDraft recipe(const std::string& id, const std::string& name) {
    recipes::RecipeDraft d;
    d.id = id;
    d.name = name;
    recipes::RecipeOutputDraft out;
    out.method = engine::ResampleMethod::exact;
    out.sizeMode = engine::SizeMode::longEdge;
    out.sizeValue = 1200;
    out.format = engine::ExportFormat::png;
    d.outputs = {out};
    return d;
}

} // namespace

TEST(AgentIntentOptions, rawValuesAndTitlesInDeclarationOrder) {
    EXPECT_EQ(IntentOptionTable<EnlargeSizeOption>::typeName, "Size");
    EXPECT_EQ(table<EnlargeSizeOption>(),
              (Rows{{"x2", "2\u00D7"}, {"x4", "4\u00D7"}, {"x8", "8\u00D7"}, {"longEdge", "Long edge (px)"}}));
    EXPECT_EQ(IntentOptionTable<EnlargeMethodOption>::typeName, "Method");
    EXPECT_EQ(table<EnlargeMethodOption>(),
              (Rows{{"exact", "Exact"}, {"clarity", "Clarity"}, {"enhance", "Enhance (AI-estimated detail)"}}));
    EXPECT_EQ(IntentOptionTable<EnlargeFormatOption>::typeName, "Format");
    EXPECT_EQ(table<EnlargeFormatOption>(), (Rows{{"same", "Same as source"},
                                                  {"png", "PNG"},
                                                  {"jpeg", "JPEG"},
                                                  {"tiff", "TIFF"},
                                                  {"webp", "WebP"},
                                                  {"avif", "AVIF"},
                                                  {"heic", "HEIC"}}));
    // The option title differs from the intent's parameter title.
    EXPECT_EQ(EnlargeImagesIntent::declaration().parameters[2].title, "Long Edge (px)");
}

TEST(AgentIntentOptions, rawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(optionFromRawValue<EnlargeSizeOption>("longEdge"), EnlargeSizeOption::longEdge);
    // No trimming and no folding of case: "x4 " with its trailing space is as unknown as "X4".
    for (const char* text : {"X4", "x4 ", "LongEdge", "long_edge", ""})
        EXPECT_FALSE(optionFromRawValue<EnlargeSizeOption>(text)) << text;
    EXPECT_FALSE(optionFromRawValue<EnlargeMethodOption>("Exact"));
    EXPECT_FALSE(optionFromRawValue<EnlargeMethodOption>("estimate"));
    // The familiar short form is not an alias; only "jpeg" is in the table.
    EXPECT_FALSE(optionFromRawValue<EnlargeFormatOption>("jpg"));
    EXPECT_FALSE(optionFromRawValue<EnlargeFormatOption>("PNG"));
}

TEST(AgentIntentOptions, eachFormatAndMethodMapsToTheAgentsOfTheSameName) {
    // Going over the table means a new format is checked at once: its agent format must have a
    // wire value equal to the option's raw value.
    for (const auto& c : IntentOptionTable<EnlargeFormatOption>::cases)
        EXPECT_EQ(wireValue(agentFormat(c.option)), c.rawValue);
    EXPECT_EQ(agentFormat(EnlargeFormatOption::same), AgentFormat::same);
    EXPECT_EQ(agentFormat(EnlargeFormatOption::heic), AgentFormat::heic);
    for (const auto& c : IntentOptionTable<EnlargeMethodOption>::cases)
        EXPECT_EQ(wireValue(agentMethod(c.option)), c.rawValue);
}

TEST(AgentIntentOptions, appShortcutsWithTheNameFilledIn) {
    auto shortcuts = PelorinAppShortcuts::appShortcuts();
    // The size is asserted fatally because the lines below index the list.
    ASSERT_EQ(shortcuts.size(), 2u);
    EXPECT_EQ(shortcuts[0].intent, "EnlargeImages");
    EXPECT_EQ(shortcuts[0].shortTitle, "Enlarge Images");
    // The app's name is passed in and placed by each phrase itself, at the end here and in the
    // middle for the recipe phrase.
    EXPECT_EQ(shortcuts[0].phrase("Pelorin"), "Enlarge images with Pelorin");
    EXPECT_EQ(shortcuts[1].intent, "RunRecipe");
    EXPECT_EQ(shortcuts[1].shortTitle, "Run Recipe");
    EXPECT_EQ(shortcuts[1].phrase("Pelorin"), "Run a Pelorin recipe");
}

TEST(RecipeEntityQuery, answersUsableRecipesInTheGivenOrderAndSeesNewOnesAtOnce) {
    testkit::TempHome home;
    // An override set elsewhere in the same process would otherwise decide which folder the store
    // uses.
    recipes::RecipeStore::directoryOverride.reset();
    recipes::RecipeStore::save(recipe("a", "Alpha"));
    // Saved and then removed, so the query is asked for an id that was once valid, as a stored
    // shortcut might do.
    recipes::RecipeStore::save(recipe("deleted", "Gone"));
    recipes::RecipeStore::remove("deleted");
    // A file that names an id but is refused by the library.
    testkit::writeText(recipes::RecipeStore::directory() / "refused.pelorinrecipe",
                       R"({"schema": "com.pelorin.recipe", "version": 1, "id": "refused", "name": "No outputs"})");
    // The count takes in the refused file, which the library lists, but not the removed recipe.
    // This proves the query leaves the refused one out itself, rather than never seeing it.
    ASSERT_EQ(recipes::RecipeStore::entries().size(), 2u);

    RecipeEntityQuery query;
    // Ids that are gone or refused are left out without an error, and a repeated id is answered
    // each time.
    EXPECT_EQ(query.entities({"deleted", "a", "refused", "a"}),
              (std::vector<RecipeEntity>{{"a", "Alpha"}, {"a", "Alpha"}}));
    EXPECT_TRUE(query.entities({}).empty());
    EXPECT_EQ(query.suggestedEntities(), (std::vector<RecipeEntity>{{"a", "Alpha"}}));
    EXPECT_EQ(GetRecipesIntent{}.perform(query), query.suggestedEntities());

    // The same query object is used on purpose: it must read the library again on each call, as an
    // answer kept from before would lack "b".
    recipes::RecipeStore::save(recipe("b", "Beta"));
    auto next = query.suggestedEntities();
    ASSERT_EQ(next.size(), 2u);
    // Looks for the new recipe anywhere in the list, so the test does not depend on the library's
    // order.
    EXPECT_TRUE(std::find(next.begin(), next.end(), RecipeEntity{"b", "Beta"}) != next.end());
    EXPECT_EQ(query.entities({"b"}), (std::vector<RecipeEntity>{{"b", "Beta"}}));
}

TEST(RecipeEntityQuery, anEmptyOrRefusedLibraryGivesNothing) {
    testkit::TempHome home;
    RecipeEntityQuery query;
    EXPECT_TRUE(query.suggestedEntities().empty());
    // Unreadable JSON must lead to an empty answer and not to an exception, both when listing and
    // when asking by the file's own name.
    testkit::writeText(recipes::RecipeStore::directory() / "x.pelorinrecipe", "{not json");
    EXPECT_TRUE(query.suggestedEntities().empty());
    EXPECT_TRUE(query.entities({"x"}).empty());
    EXPECT_EQ(RecipeEntity::typeName, "Pelorin Recipe");
}
