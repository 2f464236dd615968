// One recipe over one folder, applied from the Recipes window and run by the built pelorin as an
// agent recipe run: the same output files.
#include "../RecipesUiFixture.h"

#include "e2e/AgentClient.h"
#include "testkit/TestImages.h"

#include <set>

namespace pelorin::recipes::ui::test {
namespace {

using RecipeWindowAgentTest = RecipesUi;

TEST_F(RecipeWindowAgentTest, TheWindowAndAnAgentRunNameTheSameOutputs) {
    e2e::AgentClient client;
    // Two images and one text file. The text file must add no output on either side.
    const fs::path in = home.root() / "in";
    testkit::writePng(in / "harbour.png", {.width = 40, .height = 30});
    testkit::writePng(in / "quay.png", {.width = 30, .height = 40});
    testkit::writeText(in / "notes.txt", "not a photo");
    // The second output differs from the first in format, size and name template, so the file
    // names themselves are compared and not just the folder.
    RecipeOutputDraft second = jpegOutput();
    second.format = engine::ExportFormat::png;
    second.sizeMode = engine::SizeMode::x2;
    second.namingTemplate = "{source}-{method}-{scale}";
    put("WEB", "Web", 1000, {jpegOutput(), second});
    const fs::path out = home.root() / "out";

    open();
    const RecipeDraft recipe = RecipeStore::all().at(0);
    window->previewFolderApply(recipe, in, false, out);
    QDialog* preview = sheet("applyPreviewSheet");
    ASSERT_NE(preview, nullptr);
    preview->findChild<QPushButton*>("export")->click();
    kit::settle();
    std::set<std::string> fromWindow;
    for (const auto& job : submitted)
        for (const auto& path : *job.assignedOutputs) fromWindow.insert(path.string());
    // Two images times two outputs give four paths. The set merges duplicates, so a clash between
    // jobs would show up here, and two empty sets can't pass as a match.
    ASSERT_EQ(fromWindow.size(), 4u);

    auto run = client.request(agent::AgentCommand::recipeRun);
    run.recipe = "Web";
    run.sources = std::vector<agent::AgentSource>{{in.string(), agent::AgentSourceKind::folder}};
    run.out = out.string();
    // A dry run answers with a plan, so the agent's names are read from its items.
    run.dryRun = true;
    client.submit(run);
    const auto planned = client.result(run.job);
    ASSERT_TRUE(planned && planned->plan);
    std::set<std::string> fromAgent;
    // Skipped items are left out, so a plan that lists the text file as a skip still matches the
    // window.
    for (const auto& item : planned->plan->items)
        if (item.action != agent::AgentPlanAction::skip) fromAgent.insert(item.output);
    EXPECT_EQ(fromWindow, fromAgent);
}

} // namespace
} // namespace pelorin::recipes::ui::test
