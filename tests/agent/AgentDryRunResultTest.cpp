// The documents a resolution answers with, byte for byte: a dry run's plan and a refused
// request; and the plan's derived views.
#include "AgentResolverTestSupport.h"

#include "agent/service/AgentJobService.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin;
using namespace pelorin::agent;
using namespace pelorin::agent::resolvertest;
namespace fs = std::filesystem;

namespace {

std::string golden(const std::string& name) {
    return testkit::readText(testkit::sourceDir() / "tests/agent/data" / name);
}

AgentResolvedPlan::Item item(std::string source, AgentPlanAction action) {
    return {.source = source,
            .output = "/out/" + fs::path(source).filename().string(),
            .width = 20,
            .height = 10,
            .format = engine::ExportFormat::jpeg,
            .method = engine::ResampleMethod::estimate,
            .aiDetail = true,
            .action = action};
}

} // namespace

TEST(AgentDryRunResult, resolvedDryRunMatchesItsDocument) {
    auto request = enlargeRequest({file("/photos/cat.jpg"), file("/photos/notes.txt"), file("/photos/dog.png")});
    request.out = "/out";
    request.ifExists = AgentIfExists::skip;
    request.dryRun = true;
    const auto env = fixedWorld();
    const auto resolution = AgentRequestResolver::resolve(request, env);
    ASSERT_FALSE(resolution.isRejected()) << resolution.rejected().error->message;
    const auto result = resolution.plan().dryRunResult(env.app, env.now);
    EXPECT_EQ(AgentProtocol::makeEncoder().encode(result), golden("resolved-dry-run.json"));
}

TEST(AgentDryRunResult, refusedRequestEchoesItsOwnFields) {
    auto request = enlargeRequest({file("/photos/cat.jpg")});
    request.format = AgentFormat::png;
    request.quality = 50;
    request.dryRun = true;
    const auto env = fixedWorld();
    auto resolution = AgentRequestResolver::resolve(request, env);
    ASSERT_TRUE(resolution.isRejected());
    EXPECT_EQ(AgentProtocol::makeEncoder().encode(resolution.rejected()), golden("resolved-rejected-dry-run.json"));

    // Without a dry-run flag there is neither "dry_run" nor "plan".
    request.dryRun.reset();
    resolution = AgentRequestResolver::resolve(request, env);
    ASSERT_TRUE(resolution.isRejected());
    const auto json = resolution.rejected().toJson();
    EXPECT_FALSE(json.contains("dry_run"));
    EXPECT_FALSE(json.contains("plan"));
    EXPECT_EQ(resolution.rejected().startedAt, env.now);
}

TEST(AgentDryRunResult, planViewsCountSkipsApartFromExports) {
    AgentResolvedPlan plan;
    plan.jobID = jobID;
    plan.units.resize(2);
    plan.units[0].items = {item("/a/1.png", AgentPlanAction::exportFile), item("/a/2.png", AgentPlanAction::skip),
                           item("/a/3.png", AgentPlanAction::overwrite)};
    plan.units[1].items = {item("/b/4.png", AgentPlanAction::number), item("/b/5.png", AgentPlanAction::exportFile)};
    EXPECT_EQ(plan.items().size(), 5u);
    EXPECT_EQ(plan.items()[3].source, fs::path("/b/4.png"));
    EXPECT_EQ(plan.units[0].exportItems().size(), 2u);
    EXPECT_EQ(plan.units[1].exportItems().size(), 2u);
    const auto agentPlan = plan.agentPlan();
    EXPECT_EQ(agentPlan.willExport, 4);
    EXPECT_EQ(agentPlan.willSkip, 1);
    EXPECT_EQ(agentPlan.exportsNeeded, 4);
    EXPECT_EQ(agentPlan.items[0].format, AgentFormat::jpeg);
    EXPECT_EQ(agentPlan.items[0].method, AgentMethod::enhance);

    // Skipped items count in the plan, not in the result's counts.
    const auto dry = plan.dryRunResult(app, now);
    EXPECT_EQ(dry.counts.skipped, 0);
    EXPECT_TRUE(dry.items.empty());
    EXPECT_EQ(dry.startedAt, dry.updatedAt);
    EXPECT_EQ(dry.finishedAt, dry.startedAt);
}

TEST(AgentDryRunResult, jobRowsFollowThePlanThenItsExclusions) {
    AgentResolvedPlan plan;
    plan.units.resize(2);
    plan.units[0].items = {item("/a/1.png", AgentPlanAction::exportFile), item("/a/2.png", AgentPlanAction::skip)};
    plan.units[1].items = {item("/b/3.png", AgentPlanAction::overwrite)};
    plan.exclusions = {{"/a/x.txt", AgentErrorCode::unsupportedFormat, "Not an image."},
                       {"/b/y.png", AgentErrorCode::exportFailed, "Too small."}};
    const auto rows = AgentJobService::rows(plan);
    ASSERT_EQ(rows.size(), 5u);
    const std::vector<AgentItemState> states{AgentItemState::pending, AgentItemState::skipped, AgentItemState::pending,
                                             AgentItemState::failed, AgentItemState::failed};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].state, states[i]);
        EXPECT_EQ(rows[i].planned.has_value(), i < 3);
        EXPECT_FALSE(rows[i].output.has_value());
        EXPECT_FALSE(rows[i].queueItem.has_value());
    }
    EXPECT_EQ(rows[2].planned, plan.units[1].items[0]);
    EXPECT_EQ(rows[3].source, fs::path("/a/x.txt"));
    EXPECT_EQ(rows[4].error, (AgentErrorInfo{AgentErrorCode::exportFailed, "Too small."}));
    EXPECT_FALSE(rows[0].error.has_value());
    EXPECT_TRUE(AgentJobService::rows(AgentResolvedPlan{}).empty());
}

// A folder the run could not write is found before anything is rendered: each item it would have
// written fails at once with the sentence its export would fail with, and a dry run promises no
// export there; a skip stays a skip.
TEST(AgentDryRunResult, aFolderThatCannotBeWrittenIsNoPlannedExport) {
    auto request = enlargeRequest({file("/photos/cat.jpg"), file("/photos/dog.png")});
    request.out = "/out";
    request.ifExists = AgentIfExists::skip;
    request.dryRun = true;
    auto env = fixedWorld();
    env.folderWritable = [](const fs::path& folder) { return folder != "/out"; };
    const auto resolution = AgentRequestResolver::resolve(request, env);
    ASSERT_FALSE(resolution.isRejected()) << resolution.rejected().error->message;
    const auto result = resolution.plan().dryRunResult(env.app, env.now);
    ASSERT_TRUE(result.plan);
    EXPECT_EQ(result.plan->willExport, 0);
    EXPECT_EQ(result.plan->willSkip, 1); // dog_2000x1500.png is there already
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].source, "/photos/cat.jpg");
    EXPECT_EQ(result.items[0].error,
              (AgentErrorInfo{AgentErrorCode::exportFailed,
                              "The file couldn’t be written to “cat_2000x1500.jpg”. Check that the folder allows "
                              "writing and that the disk has space, then export again."}));

    // The run itself fails the same item before it starts, and submits nothing for it.
    request.dryRun = false;
    const auto run = AgentRequestResolver::resolve(request, env);
    ASSERT_FALSE(run.isRejected());
    ASSERT_EQ(run.plan().exclusions.size(), 1u);
    EXPECT_EQ(run.plan().exclusions[0].source, fs::path("/photos/cat.jpg"));
    EXPECT_EQ(run.plan().exclusions[0].code, AgentErrorCode::exportFailed);
    EXPECT_EQ(run.plan().exclusions[0].message, result.items[0].error->message);
    for (const auto& unit : run.plan().units)
        for (const auto& item : unit.items) EXPECT_EQ(item.action, AgentPlanAction::skip) << item.source;
}

// The live check makes a file where the outputs would go rather than reading permission bits,
// which a read-only mount, an immutable folder or an ACL contradict.
TEST(AgentDryRunResult, theLiveFolderCheckTriesAFileThere) {
    testkit::TempDir dir;
    testkit::writeText(dir.path() / "plain.txt", "a file, not a folder");
    const auto env = AgentRequestResolver::Environment::live({}, {});
    struct Case {
        fs::path folder;
        bool writable;
    };
    for (const Case& c : {Case{dir.path(), true}, Case{dir.path() / "to" / "be" / "made", true}, Case{"/proc", false},
                          Case{dir.path() / "plain.txt" / "out", false}}) {
        EXPECT_EQ(env.folderWritable(c.folder), c.writable) << c.folder;
    }
    // The probe leaves nothing behind and makes no folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
