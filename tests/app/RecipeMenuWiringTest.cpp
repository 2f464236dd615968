// The recipe library as the Files menu store sees it: usable and refused files, newest first,
// usability judged against the methods on offer.
#include "app/RecipeMenuWiring.h"

#include "recipes/RecipeStore.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <sys/time.h>

namespace pelorin::app {
namespace {

namespace fs = std::filesystem;
using recipes::RecipeStore;

void setModified(const fs::path& path, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(RecipeMenuWiring, ListsTheLibraryForTheFilesMenu) {
    testkit::TempHome home;
    RecipeStore::directoryOverride.reset();
    const fs::path folder = home.dataHome() / "Pelorin" / "Recipes";
    RecipeStore::save({.id = "A", .name = "Shop", .outputs = {recipes::RecipeOutputDraft()}, .created = ""});
    setModified(folder / "A.pelorinrecipe", 2000);
    testkit::writeText(folder / "b.pelorinrecipe", "{}");
    setModified(folder / "b.pelorinrecipe", 1000);

    const auto entries = recipeMenuEntries()({"exact", "clarity", "estimate"});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, "A");
    EXPECT_EQ(entries[0].name, "Shop");
    EXPECT_TRUE(entries[0].usable);
    EXPECT_EQ(entries[0].outputCount, 1u);
    EXPECT_EQ(entries[1].id, (folder / "b.pelorinrecipe").string());
    EXPECT_FALSE(entries[1].usable);
    // An Enhance (AI) recipe is not usable where only Exact is offered.
    EXPECT_FALSE(recipeMenuEntries()({"exact"})[0].usable);
}

} // namespace
} // namespace pelorin::app
