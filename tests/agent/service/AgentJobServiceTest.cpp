// The job service over a recorded export backend and a substitute world: lifecycle, link file,
// cancellation, reconciliation after a restart, information answers and clean-up.
#include "agent/service/AgentJobService.h"
#include "agent/AgentFileStore.h"
#include "agent/AgentJobLock.h"
#include "recipes/RecipeDraft.h"

#include "platform/Dispatch.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

using namespace pelorin;
using namespace pelorin::agent;
namespace fs = std::filesystem;

namespace {

const TimePoint t0 = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9};

struct World {
    testkit::TempDir dir;
    fs::path agent;
    TimePoint now = t0;
    std::vector<exporting::Submission> submissions;
    std::vector<std::vector<std::string>> queuedItems; // per submission, as onQueued named them
    std::vector<std::set<std::string>> cancels;
    std::vector<std::pair<std::set<std::string>, std::string>> releases;
    std::vector<queue::PersistedExportJob> queue;
    std::vector<std::string> notices;
    std::vector<std::function<void()>> timers;
    std::set<std::string> files; // paths that "exist" besides real ones
    std::vector<AgentRecipeEntry> recipes;
    bool queueOnSubmit = true;
    int nextQueueJob = 1;
    // Resolutions run inline unless a case holds them back to see the job while it resolves.
    bool holdResolutions = false;
    std::set<std::string> unmakeableFolders;
    std::vector<std::pair<std::function<void()>, std::function<void()>>> heldResolutions;

    exporting::OutputReservations reservations; // this world's own, not the process's
    std::vector<AgentResult> settledUpdates;
    std::shared_ptr<AgentJobService> service;

    // `agentFolder`: another process's, to be one more process over the same files.
    explicit World(std::optional<fs::path> agentFolder = std::nullopt) {
        agent = agentFolder.value_or(dir.path() / "Agent");
        AgentJobService::Configuration c;
        c.reservations = &reservations;
        c.app = AgentAppInfo{"1.0.0", "100", "com.pelorin.app"};
        c.agentDirectory = agent;
        c.now = [this] { return now; };
        c.backend.submit = [this](exporting::Submission s) {
            std::vector<std::string> items;
            if (queueOnSubmit && s.agent && s.agent->onQueued) {
                char job[40];
                std::snprintf(job, sizeof job, "AAAAAAAA-0000-0000-0000-%012d", nextQueueJob++);
                for (std::size_t i = 0; i < s.paths.size(); ++i) {
                    char item[64];
                    std::snprintf(item, sizeof item, "BBBBBBBB-0000-0000-%04d-%012zu", nextQueueJob, i);
                    items.push_back(item);
                }
                s.agent->onQueued(job, items);
            }
            queuedItems.push_back(std::move(items));
            submissions.push_back(std::move(s));
        };
        c.backend.cancel = [this](const std::set<std::string>& ids) { cancels.push_back(ids); };
        c.backend.queueJobs = [this] { return queue; };
        c.backend.release = [this](const std::set<std::string>& ids, const std::string& reason) {
            releases.emplace_back(ids, reason);
        };
        c.makeResolverEnvironment = [this](const AgentAppInfo& app, TimePoint n) {
            AgentRequestResolver::Environment env = AgentRequestResolver::Environment::live(app, n);
            env.probe = [](const fs::path&) {
                engine::SourceProbe p;
                p.readable = p.supportedFormat = true;
                p.width = 100;
                p.height = 80;
                return p;
            };
            env.itemKind = [this](const std::string& path) -> std::optional<AgentSourceKind> {
                if (path == "/in" || path == "/out") return AgentSourceKind::folder;
                if (files.count(path)) return AgentSourceKind::file;
                return std::nullopt;
            };
            // The paths that "exist" are photos; real ones are judged as ever.
            env.classifySelected = [this](const fs::path& path, const auto& probe) {
                if (files.count(path.string())) return batch::FolderBatchWalker::SourceVerdict{};
                return batch::FolderBatchWalker::classifySelected(path, probe);
            };
            env.exportDate = "20260301";
            env.recipeEntries = [this] { return recipes; };
            return env;
        };
        c.startTimer = [this](double, std::function<void()> fire) {
            timers.push_back(fire);
            return [] {};
        };
        c.postFinished = [this](const std::string& job) { notices.push_back(job); };
        c.settledUpdated = [this](const AgentResult& result) { settledUpdates.push_back(result); };
        c.receiptPath = [](const fs::path& output) -> std::optional<std::string> {
            return output.string() + ".pelorinreceipt";
        };
        c.fileExists = [this](const std::string& path) { return files.count(path) > 0; };
        c.makeOutputFolder = [this](const fs::path& folder) { return !unmakeableFolders.count(folder.string()); };
        c.resolveAway = [this](std::function<void()> resolve, std::function<void()> resume) {
            if (holdResolutions) {
                heldResolutions.emplace_back(std::move(resolve), std::move(resume));
                return;
            }
            resolve();
            resume();
        };
        service = AgentJobService::make(c);
        platform::markMainThread();
    }

    AgentRequest enlarge(const std::string& job, std::vector<std::string> sources) {
        AgentRequest r(job, AgentCommand::enlarge, now);
        r.sources = std::vector<AgentSource>{};
        for (auto& s : sources) {
            files.insert(s);
            r.sources->push_back({s, AgentSourceKind::file});
        }
        r.out = "/out";
        r.method = AgentMethod::exact;
        return r;
    }

    std::optional<AgentResult> outbox(const std::string& job) {
        auto path = agent / "outbox" / (job + ".json");
        if (!fs::exists(path)) return std::nullopt;
        return AgentProtocol::makeDecoder().decode<AgentResult>(testkit::readText(path));
    }
};

const std::string jobA = "11111111-2222-3333-4444-555555555555";
const std::string jobB = "66666666-7777-8888-9999-AAAAAAAAAAAA";

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(AgentJobService, runsAJobFromRunningToCompletedWithLinkAndNotice) {
    World w;
    std::vector<AgentResult> done;
    w.service->submit(w.enlarge(jobA, {"/in/a.png", "/in/b.png"}), true,
                      [&](const AgentResult& r) { done.push_back(r); });

    ASSERT_EQ(w.submissions.size(), 1u);
    const auto& s = w.submissions[0];
    EXPECT_TRUE(s.quitWhenDone);
    EXPECT_TRUE(s.unattended); // as the Files menu's jobs, and without an outcome function
    EXPECT_FALSE(s.onFinished);
    EXPECT_EQ(s.assignedOutputs, (std::vector<fs::path>{"/out/a_200x160.png", "/out/b_200x160.png"}));
    ASSERT_TRUE(s.folderBatch);
    EXPECT_EQ(s.folderBatch->templateText, "{source}_{w}x{h}");
    ASSERT_TRUE(s.agent);
    EXPECT_TRUE(s.agent->replaceExisting.empty());

    auto running = w.outbox(jobA);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->state, AgentResultState::running);
    EXPECT_FALSE(running->finishedAt);
    EXPECT_EQ(modeOf(w.agent / "outbox" / (jobA + ".json")), 0600u);
    EXPECT_EQ(modeOf(w.agent / "state"), 0700u);

    // The link file: compact, slashes escaped, queue ids upper-case.
    auto linkText = testkit::readText(w.agent / "state" / (jobA + ".json"));
    EXPECT_NE(linkText.find("\"plannedOutput\":\"\\/out\\/a_200x160.png\""), std::string::npos) << linkText;
    auto link = AgentJobLink::fromJson(Json::parse(linkText), {});
    EXPECT_EQ(link.queueJobs, (std::vector<std::string>{"AAAAAAAA-0000-0000-0000-000000000001"}));
    ASSERT_EQ(link.items.size(), 2u);
    EXPECT_TRUE(link.items[1].queueItem);

    // The heartbeat brings queue progress forward.
    w.queue = {{.id = "AAAAAAAA-0000-0000-0000-000000000001", .items = {}}};
    queue::PersistedExportItem running0;
    running0.id = *link.items[0].queueItem;
    running0.state = queue::ExportQueueItemState::running;
    w.queue[0].items.push_back(running0);
    ASSERT_EQ(w.timers.size(), 1u);
    w.timers[0]();
    EXPECT_EQ(w.outbox(jobA)->items[0].state, AgentItemState::running);

    w.now += std::chrono::seconds(5);
    const auto unreadable = engine::EngineError::unreadable("/in/b.png");
    exporting::JobReport report;
    report.results = {{.item = w.queuedItems[0][0], .source = "/in/a.png", .output = fs::path("/out/a_200x160.png")},
                      {.item = w.queuedItems[0][1],
                       .source = "/in/b.png",
                       .error = std::make_exception_ptr(unreadable)}};
    s.agent->onReport(report);

    ASSERT_EQ(done.size(), 1u);
    auto final = *w.outbox(jobA);
    EXPECT_EQ(final, done[0]);
    EXPECT_EQ(final.state, AgentResultState::partial);
    EXPECT_EQ(final.finishedAt, w.now);
    EXPECT_EQ(final.items[0].receipt, "/out/a_200x160.png.pelorinreceipt");
    EXPECT_EQ(final.items[0].width, 200);
    EXPECT_EQ(final.items[0].method, AgentMethod::exact);
    EXPECT_EQ(final.items[1].error, (AgentErrorInfo{AgentErrorCode::unreadableSource, unreadable.what()}));
    EXPECT_FALSE(final.items[1].output);
    EXPECT_EQ(w.notices, std::vector<std::string>{jobA});
    EXPECT_FALSE(w.service->isLive(jobA));

    // A late report changes nothing.
    s.agent->onReport(exporting::JobReport{.stopped = true});
    EXPECT_EQ(*w.outbox(jobA), final);
}

TEST(AgentJobService, itemsTheReportLeavesOutNeverEndCompleted) {
    World w;
    std::vector<AgentResult> done;
    w.service->submit(w.enlarge(jobA, {"/in/a.png", "/in/b.png"}), false,
                      [&](const AgentResult& r) { done.push_back(r); });
    // The first result has neither output nor error; the second source has no result at all.
    w.submissions[0].agent->onReport({.results = {{.item = w.queuedItems[0][0], .source = "/in/a.png"}}});
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].state, AgentResultState::failed);
    for (const auto& item : done[0].items) {
        EXPECT_EQ(item.state, AgentItemState::failed);
        EXPECT_EQ(item.error->message, "This item was not exported.");
    }
}

TEST(AgentJobService, refusedBatchFailsTheJobAtOnceWithoutALink) {
    World w;
    w.queueOnSubmit = false;
    AgentExportBackend backend = w.service->configuration().backend;
    std::vector<AgentResult> done;
    // Refuse inside submit, as the controller does for a crop step.
    auto c = w.service->configuration();
    c.backend.submit = [](exporting::Submission s) {
        s.agent->onRejected(std::make_exception_ptr(exporting::AgentCannotPromptError::cropStep()));
    };
    auto service = AgentJobService::make(c);
    service->submit(w.enlarge(jobA, {"/in/a.png"}), false, [&](const AgentResult& r) { done.push_back(r); });
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].state, AgentResultState::failed);
    EXPECT_EQ(done[0].items[0].error, (AgentErrorInfo{AgentErrorCode::invalidArgument,
                                                      "These options include a crop step that must be confirmed on "
                                                      "each image, so they cannot run unattended."}));
    EXPECT_FALSE(fs::exists(w.agent / "state" / (jobA + ".json")));
}

TEST(AgentJobService, duplicateAndDryRunAndCancelBeforeQueueing) {
    World w;
    w.queueOnSubmit = false;
    w.service->submit(w.enlarge(jobA, {"/in/a.png"}), false, {});
    auto before = testkit::readText(w.agent / "outbox" / (jobA + ".json"));

    std::vector<AgentResult> second;
    auto dup = w.enlarge(jobA, {"/in/a.png"});
    dup.dryRun = true;
    w.service->submit(dup, false, [&](const AgentResult& r) { second.push_back(r); });
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].state, AgentResultState::rejected);
    EXPECT_EQ(second[0].error->message, "A job with this id is already running.");
    EXPECT_EQ(second[0].plan, AgentPlan{});
    EXPECT_EQ(testkit::readText(w.agent / "outbox" / (jobA + ".json")), before);

    // Nothing was queued yet: cancelling finishes the job at once.
    EXPECT_TRUE(w.service->cancel(jobA));
    auto final = *w.outbox(jobA);
    EXPECT_EQ(final.state, AgentResultState::cancelled);
    EXPECT_EQ(final.error, (AgentErrorInfo{AgentErrorCode::cancelled, "The job was cancelled."}));
    EXPECT_EQ(final.counts.cancelled, 1);

    auto dry = w.enlarge(jobB, {"/in/a.png"});
    dry.dryRun = true;
    w.service->submit(dry, false, {});
    auto result = *w.outbox(jobB);
    EXPECT_EQ(result.state, AgentResultState::completed);
    ASSERT_TRUE(result.plan);
    EXPECT_EQ(result.plan->willExport, 1);
    EXPECT_FALSE(fs::exists(w.agent / "state" / (jobB + ".json")));
    EXPECT_EQ(w.notices, (std::vector<std::string>{jobA, jobB}));
}

TEST(AgentJobService, cancelOfQueuedJobGoesThroughTheBackendAndMarksTheLink) {
    World w;
    w.service->submit(w.enlarge(jobA, {"/in/a.png"}), false, {});
    EXPECT_TRUE(w.service->cancel(jobA));
    ASSERT_EQ(w.cancels.size(), 1u);
    EXPECT_EQ(*w.cancels[0].begin(), "AAAAAAAA-0000-0000-0000-000000000001");
    auto link = AgentJobLink::fromJson(Json::parse(testkit::readText(w.agent / "state" / (jobA + ".json"))), {});
    EXPECT_TRUE(link.cancelRequested);
    w.submissions[0].agent->onReport({.stopped = true});
    EXPECT_EQ(w.outbox(jobA)->state, AgentResultState::cancelled);
    EXPECT_FALSE(w.service->cancel("not-a-job"));
}

// The program stopped from outside (a logout) while a job runs: the job is not cancelled. It ends
// at once as a quit leaves it: a row whose queue item finished is completed, the others failed with
// app_quit, which sends the user to the Export Queue (their queue items stay pending there); nothing
// goes to the backend's cancel and the link asks for none; the export's later report changes
// nothing. A job still resolving exports nothing and ends the same way once its plan is known.
TEST(AgentJobService, aStopFromOutsideEndsTheJobAsAQuitLeavesItWithoutCancellingIt) {
    World w;
    std::vector<AgentResult> done;
    w.service->submit(w.enlarge(jobA, {"/in/a.png", "/in/b.png", "/in/c.png"}), false,
                      [&](const AgentResult& r) { done.push_back(r); });
    ASSERT_EQ(w.queuedItems.size(), 1u);
    queue::PersistedExportJob queued;
    queued.id = "AAAAAAAA-0000-0000-0000-000000000001";
    for (const auto& id : w.queuedItems[0]) queued.items.push_back({.id = id});
    queued.items[0].state = queue::ExportQueueItemState::completed;
    queued.items[0].outputPath = "/out/a.png";
    queued.items[1].state = queue::ExportQueueItemState::running;
    w.queue = {queued};

    w.service->interrupt(jobA);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(w.service->isLive(jobA));
    EXPECT_TRUE(w.cancels.empty());
    auto link = AgentJobLink::fromJson(Json::parse(testkit::readText(w.agent / "state" / (jobA + ".json"))), {});
    EXPECT_FALSE(link.cancelRequested);
    const auto result = w.outbox(jobA);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, done[0]);
    EXPECT_EQ(result->state, AgentResultState::partial);
    ASSERT_EQ(result->items.size(), 3u);
    EXPECT_EQ(result->items[0].state, AgentItemState::completed);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(result->items[i].state, AgentItemState::failed) << i;
        ASSERT_TRUE(result->items[i].error) << i;
        EXPECT_EQ(result->items[i].error->code, AgentErrorCode::appQuit) << i;
        EXPECT_EQ(result->items[i].error->message, AgentJobService::appQuitMessage) << i;
    }
    w.submissions[0].agent->onReport({.stopped = true});
    EXPECT_EQ(w.outbox(jobA), result);
    EXPECT_EQ(done.size(), 1u);

    w.holdResolutions = true;
    std::optional<AgentResult> resolving;
    w.service->submit(w.enlarge(jobB, {"/in/a.png"}), false, [&](const AgentResult& r) { resolving = r; });
    w.service->interrupt(jobB);
    EXPECT_FALSE(resolving);
    ASSERT_EQ(w.heldResolutions.size(), 1u);
    w.heldResolutions[0].first();
    w.heldResolutions[0].second();
    EXPECT_EQ(w.submissions.size(), 1u); // nothing more reached the export queue
    ASSERT_TRUE(resolving);
    EXPECT_EQ(resolving->state, AgentResultState::failed);
    ASSERT_EQ(resolving->items.size(), 1u);
    EXPECT_EQ(resolving->items[0].error->code, AgentErrorCode::appQuit);
    EXPECT_EQ(resolving->items[0].error->message, AgentJobService::quitBeforeStartMessage);
}

TEST(AgentJobService, statusAfterRestartSettlesALeftRunningJobOnce) {
    World w;
    w.service->submit(w.enlarge(jobA, {"/in/a.png", "/in/b.png", "/in/c.png"}), false, {});
    auto link = AgentJobLink::fromJson(Json::parse(testkit::readText(w.agent / "state" / (jobA + ".json"))), {});

    // A new process: the same folders, a queue where the first item completed (its id written
    // in lower case), the second failed, and the third is gone but its planned output exists.
    World restarted;
    fs::create_directories(restarted.agent);
    fs::copy(w.agent, restarted.agent, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto lower = *link.items[0].queueItem;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    queue::PersistedExportJob job;
    job.id = link.queueJobs[0];
    queue::PersistedExportItem done, failed;
    done.id = lower;
    done.state = queue::ExportQueueItemState::completed;
    done.outputPath = "/out/a_200x160.png";
    failed.id = *link.items[1].queueItem;
    failed.state = queue::ExportQueueItemState::failed;
    job.items = {done, failed};
    restarted.queue = {job};
    restarted.files.insert("/out/c_200x160.png");

    auto status = restarted.service->status(jobA);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, AgentResultState::partial);
    EXPECT_EQ(status->items[0].state, AgentItemState::completed);
    EXPECT_EQ(status->items[0].output, "/out/a_200x160.png");
    EXPECT_EQ(status->items[1].error, (AgentErrorInfo{AgentErrorCode::exportFailed, "The export failed."}));
    EXPECT_EQ(status->items[2].state, AgentItemState::completed);
    // Settled rows carry what the plan gave their outputs, as rows that finished here do.
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(status->items[i].width, 200) << i;
        EXPECT_EQ(status->items[i].height, 160) << i;
        EXPECT_EQ(status->items[i].format, AgentFormat::png) << i;
        EXPECT_EQ(status->items[i].method, AgentMethod::exact) << i;
        EXPECT_EQ(status->items[i].aiDetail, false) << i;
        EXPECT_EQ(status->items[i].receipt, *status->items[i].output + ".pelorinreceipt") << i;
    }
    EXPECT_EQ(*restarted.outbox(jobA), *status);
    EXPECT_EQ(restarted.notices.size(), 1u);

    EXPECT_EQ(*restarted.service->status(jobA), *status);
    EXPECT_EQ(restarted.notices.size(), 1u);
}

namespace {

// A recipe of two outputs: each becomes its own export batch over the same sources, so rows of
// both outputs share their source paths.
AgentRecipeEntry twoOutputRecipe() {
    recipes::RecipeOutputDraft large;
    large.method = engine::ResampleMethod::exact;
    large.sizeMode = engine::SizeMode::longEdge;
    large.sizeValue = 300;
    large.format = engine::ExportFormat::png;
    large.namingTemplate = "{source}-large";
    recipes::RecipeOutputDraft small = large;
    small.sizeValue = 200;
    small.namingTemplate = "{source}-small";
    AgentRecipeEntry entry;
    entry.path = "/recipes/two.pelorinrecipe";
    entry.name = "Two";
    entry.draft = recipes::RecipeDraft{"two", "Two", {large, small}, "2026-01-01T00:00:00Z"};
    return entry;
}

AgentRequest recipeRun(World& w, const std::string& job) {
    AgentRequest r(job, AgentCommand::recipeRun, w.now);
    r.recipe = "Two";
    w.files.insert("/in/a.png");
    r.sources = std::vector<AgentSource>{{"/in/a.png", AgentSourceKind::file}};
    r.out = "/out";
    return r;
}

} // namespace

TEST(AgentJobService, rowsSharingASourceAreSettledByTheirOwnQueueItems) {
    World w;
    w.recipes = {twoOutputRecipe()};
    std::vector<AgentResult> done;
    w.service->submit(recipeRun(w, jobA), false, [&](const AgentResult& r) { done.push_back(r); });
    ASSERT_EQ(w.submissions.size(), 2u);
    auto link = AgentJobLink::fromJson(Json::parse(testkit::readText(w.agent / "state" / (jobA + ".json"))), {});
    ASSERT_EQ(link.items.size(), 2u);
    EXPECT_EQ(link.items[0].source, link.items[1].source);
    EXPECT_EQ(link.items[1].queueItem, w.queuedItems[1][0]);

    // While it runs: the second output's report reaches only its own row.
    const auto unreadable = engine::EngineError::unreadable("/in/a.png");
    w.submissions[1].agent->onReport(
        {.results = {
             {.item = w.queuedItems[1][0], .source = "/in/a.png", .error = std::make_exception_ptr(unreadable)}}});
    auto running = *w.service->status(jobA);
    EXPECT_EQ(running.items[0].state, AgentItemState::pending);
    EXPECT_EQ(running.items[1].state, AgentItemState::failed);
    w.submissions[0].agent->onReport(
        {.results = {{.item = w.queuedItems[0][0], .source = "/in/a.png", .output = fs::path("/out/a-large.png")}}});
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].items[0].output, "/out/a-large.png");
    EXPECT_EQ(done[0].items[1].error, (AgentErrorInfo{AgentErrorCode::unreadableSource, unreadable.what()}));

    // After a restart: the first output's item completed, the second's still pending. The second
    // row is not taken for done from the first row's item or output.
    World killed;
    killed.recipes = {twoOutputRecipe()};
    killed.service->submit(recipeRun(killed, jobB), false, {});
    World restarted;
    fs::copy(killed.agent, restarted.agent, fs::copy_options::recursive);
    link = AgentJobLink::fromJson(Json::parse(testkit::readText(restarted.agent / "state" / (jobB + ".json"))), {});
    queue::PersistedExportItem first, second;
    first.id = *link.items[0].queueItem;
    first.state = queue::ExportQueueItemState::completed;
    first.outputPath = "/out/a-large.png";
    second.id = *link.items[1].queueItem;
    second.state = queue::ExportQueueItemState::pending;
    restarted.queue = {{.id = link.queueJobs[0], .items = {first}}, {.id = link.queueJobs[1], .items = {second}}};
    restarted.files = {"/out/a-large.png"};
    auto settled = *restarted.service->status(jobB);
    EXPECT_EQ(settled.state, AgentResultState::partial);
    EXPECT_EQ(settled.items[0].output, "/out/a-large.png");
    EXPECT_EQ(settled.items[1].state, AgentItemState::failed);
    EXPECT_EQ(settled.items[1].error->code, AgentErrorCode::appQuit);
    EXPECT_FALSE(settled.items[1].output);
}

TEST(AgentJobService, reconcilePairsRowsWithLinkEntriesByIndex) {
    AgentResult r;
    r.job = jobA;
    r.items = {{.source = "/in/a.png", .state = AgentItemState::running},
               {.source = "/in/a.png", .state = AgentItemState::pending},
               {.source = "/in/b.png", .state = AgentItemState::pending}};
    const std::string q1 = "CCCCCCCC-0000-0000-0000-000000000001", q2 = "CCCCCCCC-0000-0000-0000-000000000002";
    AgentJobLink link{.job = jobA,
                      .cancelRequested = false,
                      .queueJobs = {},
                      .items = {{.source = "/in/a.png", .queueItem = q1, .plannedOutput = "/out/a-1.png"},
                                {.source = "/in/a.png", .queueItem = q2, .plannedOutput = "/out/a-2.png"},
                                // An entry that names another source than its row decides nothing.
                                {.source = "/in/other.png", .queueItem = q1, .plannedOutput = "/out/a-1.png"}}};
    queue::PersistedExportItem done;
    done.id = q1;
    done.state = queue::ExportQueueItemState::completed;
    done.outputPath = "/out/a-1.png";
    const std::vector<queue::PersistedExportJob> jobs{{.id = "J", .items = {done}}};
    const auto exists = [](const std::string& path) { return path == "/out/a-1.png"; };

    auto settled = AgentJobService::reconcile(r, link, jobs, t0, exists, {}, false);
    EXPECT_EQ(settled.items[0].state, AgentItemState::completed);
    EXPECT_EQ(settled.items[0].output, "/out/a-1.png");
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(settled.items[i].state, AgentItemState::failed) << i;
        EXPECT_EQ(settled.items[i].error->code, AgentErrorCode::appQuit) << i;
        EXPECT_FALSE(settled.items[i].output) << i;
    }
    EXPECT_EQ(AgentJobService::reconcile(r, link, jobs, t0, exists, {}, true).items[1].state,
              AgentItemState::cancelled);
}

TEST(AgentJobService, reconcileFallsBackToAppQuitOrCancelled) {
    AgentResult r;
    r.job = jobA;
    r.items = {{.source = "/in/a.png", .state = AgentItemState::pending},
               {.source = "/in/b.png", .state = AgentItemState::skipped}};
    auto quit = AgentJobService::reconcile(r, std::nullopt, {}, t0, {}, {}, false);
    EXPECT_EQ(quit.state, AgentResultState::failed);
    EXPECT_EQ(quit.items[0].error->code, AgentErrorCode::appQuit);
    EXPECT_EQ(quit.items[0].error->message, AgentJobService::appQuitMessage);
    EXPECT_EQ(quit.items[1].state, AgentItemState::skipped);

    auto cancelled = AgentJobService::reconcile(r, std::nullopt, {}, t0, {}, {}, true);
    EXPECT_EQ(cancelled.state, AgentResultState::cancelled);
    EXPECT_FALSE(cancelled.items[0].error);

    // An overwrite whose queue item is gone is not taken as done, even with a file there.
    AgentJobLink link{.job = jobA,
                      .cancelRequested = false,
                      .queueJobs = {},
                      .items = {{.source = "/in/a.png",
                                 .queueItem = "CCCCCCCC-0000-0000-0000-000000000000",
                                 .plannedOutput = "/out/a.png",
                                 .overwrite = true}}};
    auto over = AgentJobService::reconcile(
        r, link, {}, t0, [](const std::string&) { return true; }, {}, false);
    EXPECT_EQ(over.items[0].error->code, AgentErrorCode::appQuit);
}

// A job settled while its drive was away: when the item is finished later (the publication
// completed at the next launch), the settled document is brought up to date, once, without a new
// notice; an item nothing finished stays as it was.
TEST(AgentJobService, aSettledJobIsBroughtUpToDateWhenItsInterruptedItemFinishes) {
    World w;
    w.service->submit(w.enlarge(jobA, {"/in/a.png", "/in/b.png", "/in/c.png"}), false, {});
    auto link = AgentJobLink::fromJson(Json::parse(testkit::readText(w.agent / "state" / (jobA + ".json"))), {});
    auto pending = [&](std::size_t i) {
        queue::PersistedExportItem item;
        item.id = *link.items[i].queueItem;
        item.state = queue::ExportQueueItemState::pending;
        return item;
    };

    // The next launch: every item still waits, and the status settles the job.
    World unplugged;
    fs::copy(w.agent, unplugged.agent, fs::copy_options::recursive);
    unplugged.queue = {{.id = link.queueJobs[0], .items = {pending(0), pending(1), pending(2)}}};
    const auto settled = *unplugged.service->status(jobA);
    ASSERT_EQ(settled.state, AgentResultState::failed);
    EXPECT_EQ(settled.items[0].error->code, AgentErrorCode::appQuit);
    EXPECT_EQ(unplugged.service->updateSettledJobs(), 0);

    // The launch after: the queue finished the first item, the second's file came back with its
    // receipt though the queue forgot it, the third is still to do.
    World plugged;
    fs::copy(unplugged.agent, plugged.agent, fs::copy_options::recursive);
    auto done = pending(0);
    done.state = queue::ExportQueueItemState::completed;
    done.outputPath = "/out/a_200x160.png";
    plugged.queue = {{.id = link.queueJobs[0], .items = {done, pending(2)}}};
    plugged.files = {"/out/b_200x160.png"};
    plugged.now = t0 + std::chrono::hours(1);
    EXPECT_EQ(plugged.service->updateSettledJobs(), 1);
    const auto updated = *plugged.outbox(jobA);
    EXPECT_EQ(plugged.settledUpdates, std::vector<AgentResult>{updated}); // the run receipt follows
    EXPECT_EQ(updated.state, AgentResultState::partial);
    EXPECT_EQ(updated.finishedAt, settled.finishedAt);
    EXPECT_EQ(updated.updatedAt, plugged.now);
    EXPECT_EQ(updated.counts, (AgentCounts{.completed = 2, .skipped = 0, .failed = 1}));
    EXPECT_EQ(updated.items[0].output, "/out/a_200x160.png");
    EXPECT_EQ(updated.items[0].width, 200);
    EXPECT_EQ(updated.items[1].output, "/out/b_200x160.png");
    EXPECT_FALSE(updated.items[1].error);
    EXPECT_EQ(updated.items[2].error->code, AgentErrorCode::appQuit);
    EXPECT_TRUE(plugged.notices.empty());
    EXPECT_EQ(plugged.service->updateSettledJobs(), 0); // nothing more changed
    EXPECT_EQ(plugged.settledUpdates.size(), 1u);
    EXPECT_EQ(*plugged.service->status(jobA), updated);
}

// Two jobs planned side by side take distinct names under "number"; under "skip" and "overwrite",
// which keep the name, the later one is told another job is writing it. Names come free when a
// job ends.
TEST(AgentJobService, jobsPlannedSideBySideNeverPlanOneFile) {
    World w;
    w.holdResolutions = true;
    w.service->submit(w.enlarge(jobA, {"/in/a.png"}), false, {});
    w.service->submit(w.enlarge(jobB, {"/in/a.png"}), false, {});
    ASSERT_EQ(w.heldResolutions.size(), 2u);
    for (auto& [resolve, resume] : w.heldResolutions) resolve(); // both planned before either is queued
    for (auto& [resolve, resume] : w.heldResolutions) resume();
    w.heldResolutions.clear();
    ASSERT_EQ(w.submissions.size(), 2u);
    EXPECT_EQ(w.submissions[0].assignedOutputs, (std::vector<fs::path>{"/out/a_200x160.png"}));
    EXPECT_EQ(w.submissions[1].assignedOutputs, (std::vector<fs::path>{"/out/a_200x160 2.png"}));

    // A third job meets both names in the export queue and the claims.
    const std::string jobC = "CCCCCCCC-7777-8888-9999-AAAAAAAAAAAA";
    w.queue = {{.id = "AAAAAAAA-0000-0000-0000-000000000001",
                .items = {{.id = w.queuedItems[0][0],
                           .state = queue::ExportQueueItemState::pending,
                           .assignedOutputPath = "/out/a_200x160.png"}}}};
    for (auto policy : {AgentIfExists::skip, AgentIfExists::overwrite}) {
        auto keep = w.enlarge(jobC, {"/in/a.png"});
        keep.ifExists = policy;
        std::vector<AgentResult> results;
        w.service->submit(keep, false, [&](const AgentResult& r) { results.push_back(r); });
        for (auto& [resolve, resume] : w.heldResolutions) {
            resolve();
            resume();
        }
        w.heldResolutions.clear();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].state, AgentResultState::failed);
        EXPECT_EQ(results[0].items[0].error,
                  (AgentErrorInfo{AgentErrorCode::outputExists,
                                  "Another job is writing “a_200x160.png”. Send this request again when that job has "
                                  "finished, or choose another name."}));
    }
    auto number = w.enlarge(jobC, {"/in/a.png"});
    w.service->submit(number, false, {});
    for (auto& [resolve, resume] : w.heldResolutions) {
        resolve();
        resume();
    }
    w.heldResolutions.clear();
    EXPECT_EQ(w.submissions.back().assignedOutputs, (std::vector<fs::path>{"/out/a_200x160 3.png"}));

    // The first job ends: its name is free again for a job that does not meet it in the queue.
    w.submissions[0].agent->onReport(
        {.results = {{.item = w.queuedItems[0][0],
                      .source = "/in/a.png",
                      .error = std::make_exception_ptr(engine::EngineError::cancelled())}}});
    EXPECT_FALSE(w.reservations.heldByOther("", "/out/a_200x160.png"));
    EXPECT_TRUE(w.reservations.heldByOther("", "/out/a_200x160 2.png"));
}

TEST(AgentJobService, finalStateRule) {
    auto with = [](std::vector<AgentItemState> states) {
        AgentResult r;
        for (auto s : states) r.items.push_back({.source = "/x", .state = s});
        r.error = AgentErrorInfo{AgentErrorCode::internalError, "old"};
        return AgentJobService::finalised(r, t0);
    };
    using S = AgentItemState;
    struct Case {
        std::vector<S> items;
        AgentResultState state;
        bool error;
    };
    for (const auto& c : std::vector<Case>{{{}, AgentResultState::completed, false},
                                           {{S::skipped}, AgentResultState::completed, false},
                                           {{S::completed, S::failed}, AgentResultState::partial, false},
                                           {{S::failed}, AgentResultState::failed, false},
                                           {{S::failed, S::cancelled}, AgentResultState::cancelled, true},
                                           {{S::completed, S::pending}, AgentResultState::partial, false}}) {
        auto r = with(c.items);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.error.has_value(), c.error);
        EXPECT_EQ(r.finishedAt, t0);
    }
    EXPECT_FALSE(with({}).counts.cancelled);
}

TEST(AgentJobService, informationAnswersAndRejections) {
    World w;
    AgentRequest status(jobA, AgentCommand::status, t0);
    status.targetJob = jobB;
    w.service->answerInfo(status);
    auto answer = *w.outbox(jobA);
    EXPECT_EQ(answer.state, AgentResultState::rejected);
    EXPECT_EQ(answer.error->message, "No job with that id is known.");

    AgentRequest list(jobB, AgentCommand::recipeList, t0);
    w.service->answerInfo(list);
    EXPECT_EQ(w.outbox(jobB)->recipes, std::vector<AgentRecipeInfo>{});

    const std::string jobC = "99999999-0000-0000-0000-000000000000";
    w.service->reject(jobC, std::nullopt, AgentErrorCode::invalidArgument, "bad");
    auto rejected = *w.outbox(jobC);
    EXPECT_EQ(rejected.request.command, AgentCommand::status);
    EXPECT_FALSE(rejected.plan);
    EXPECT_EQ(w.notices.size(), 3u);
}

TEST(AgentJobService, collectGarbageRemovesOnlyOldRegularFilesOfFinishedJobs) {
    World w;
    w.queueOnSubmit = false;
    w.service->prepareDirectories();
    auto age = [&](const fs::path& p, std::chrono::seconds old) {
        testkit::writeText(p, "{}");
        auto when = std::chrono::system_clock::to_time_t(w.now - old);
        timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    age(w.agent / "inbox" / "old.json", std::chrono::hours(24) + std::chrono::seconds(1));
    age(w.agent / "outbox" / "edge.json", std::chrono::hours(24));
    fs::create_symlink("/nonexistent", w.agent / "state" / "link.json");
    w.service->submit(w.enlarge(jobA, {"/in/a.png"}), false, {});
    age(w.agent / "inbox" / (jobA + ".json"), std::chrono::hours(48));
    EXPECT_EQ(w.service->collectGarbage(), 1);
    EXPECT_FALSE(fs::exists(w.agent / "inbox" / "old.json"));
    EXPECT_TRUE(fs::exists(w.agent / "outbox" / "edge.json"));
    EXPECT_TRUE(fs::is_symlink(w.agent / "state" / "link.json"));
    EXPECT_TRUE(fs::exists(w.agent / "inbox" / (jobA + ".json")));
}

TEST(AgentJobService, jobIdsThatDifferOnlyInCaseAreOneJob) {
    World w;
    const std::string upperJob = "ABCDEF01-2222-3333-4444-5555555555AB";
    const std::string lowerJob = "abcdef01-2222-3333-4444-5555555555ab";
    w.service->submit(w.enlarge(upperJob, {"/in/a.png"}), false, nullptr);
    ASSERT_TRUE(w.service->isLive(lowerJob));

    // A second request in the other spelling is the same job: refused, the first one untouched.
    std::optional<AgentResult> second;
    w.service->submit(w.enlarge(lowerJob, {"/in/a.png"}), false, [&](const AgentResult& r) { second = r; });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->error->message, "A job with this id is already running.");
    EXPECT_EQ(w.submissions.size(), 1u);

    // Outbox, status and cancel find it whichever spelling is asked.
    EXPECT_TRUE(w.service->hasOutbox(lowerJob));
    ASSERT_TRUE(w.service->status(lowerJob));
    EXPECT_EQ(w.service->status(lowerJob)->state, AgentResultState::running);
    EXPECT_TRUE(w.service->cancel(lowerJob));
    ASSERT_EQ(w.cancels.size(), 1u);

    // After the job ended, a status in the other spelling reads its document.
    w.submissions[0].agent->onReport(exporting::JobReport{.stopped = true});
    EXPECT_FALSE(w.service->isLive(upperJob));
    ASSERT_TRUE(w.outbox(upperJob));
    EXPECT_FALSE(fs::exists(w.agent / "outbox" / (lowerJob + ".json")));
    auto settled = w.service->status(lowerJob);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->state, AgentResultState::cancelled);
    EXPECT_TRUE(w.service->hasOutbox(lowerJob));
    EXPECT_FALSE(w.service->hasOutbox("abcdef01-2222-3333-4444-5555555555ac"));
}

// A request is resolved away from the main thread; while it is, the job is live: a repeat is
// refused, status answers running, and a cancel ends it cancelled once its plan is known.
TEST(AgentJobService, aJobBeingResolvedIsLiveAndCanBeCancelled) {
    World w;
    w.holdResolutions = true;
    std::vector<AgentResult> done;
    w.service->submit(w.enlarge(jobA, {"/in/a.png", "/in/b.png"}), false,
                      [&](const AgentResult& r) { done.push_back(r); });
    ASSERT_EQ(w.heldResolutions.size(), 1u);
    EXPECT_TRUE(w.service->isLive(jobA));
    EXPECT_FALSE(w.outbox(jobA)); // nothing is written before the plan is known

    std::optional<AgentResult> repeat;
    w.service->submit(w.enlarge(jobA, {"/in/a.png"}), false, [&](const AgentResult& r) { repeat = r; });
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->error->message, "A job with this id is already running.");

    auto status = w.service->status(jobA);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, AgentResultState::running);
    EXPECT_EQ(status->request.command, AgentCommand::enlarge);
    EXPECT_TRUE(status->items.empty());

    EXPECT_TRUE(w.service->cancel(jobA));
    EXPECT_TRUE(done.empty());
    w.heldResolutions[0].first();
    w.heldResolutions[0].second();
    EXPECT_TRUE(w.submissions.empty()); // nothing reached the export queue
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].state, AgentResultState::cancelled);
    EXPECT_EQ(done[0].counts.cancelled, 2);
    EXPECT_EQ(w.outbox(jobA), done[0]);
    EXPECT_FALSE(w.service->isLive(jobA));

    // A refusal that was resolved away still ends with its one document.
    w.heldResolutions.clear();
    auto bad = w.enlarge(jobB, {"/in/a.png"});
    bad.size = AgentSize{.mode = AgentSizeMode::longEdge, .value = 0.5};
    w.service->submit(bad, false, nullptr);
    EXPECT_TRUE(w.service->isLive(jobB));
    w.heldResolutions[0].first();
    w.heldResolutions[0].second();
    ASSERT_TRUE(w.outbox(jobB));
    EXPECT_EQ(w.outbox(jobB)->state, AgentResultState::rejected);
    EXPECT_FALSE(w.service->isLive(jobB));
}

// An output folder that cannot be made fails its rows with the writer's unwritable-destination
// error instead of handing the queue a batch it would refuse.
TEST(AgentJobService, anOutputFolderThatCannotBeMadeFailsItsRowsAsUnwritable) {
    World w;
    w.unmakeableFolders = {"/out"};
    std::optional<AgentResult> done;
    w.service->submit(w.enlarge(jobA, {"/in/a.png"}), false, [&](const AgentResult& r) { done = r; });
    ASSERT_TRUE(done);
    EXPECT_TRUE(w.submissions.empty());
    EXPECT_EQ(done->state, AgentResultState::failed);
    ASSERT_EQ(done->items.size(), 1u);
    EXPECT_EQ(done->items[0].error,
              (AgentErrorInfo{AgentErrorCode::exportFailed,
                              "The file couldn’t be written to “a_200x160.png”. "
                              "Check that the folder allows writing and that the disk has space, then export again."}));
    EXPECT_EQ(w.outbox(jobA), done);
}

// A job is alive while its lock is held: another process over the same files leaves its running
// document alone (status, cancel, the sweep at start) and never starts a second job of that id;
// the lock goes with the job's final document.
TEST(AgentJobService, aJobAliveInAnotherProcessIsLeftToIt) {
    World running;
    running.service->submit(running.enlarge(jobA, {"/in/a.png", "/in/b.png"}), false, {});
    ASSERT_EQ(running.outbox(jobA)->state, AgentResultState::running);
    const fs::path lockFile = AgentJobLock::file(running.agent / "state", jobA);
    EXPECT_TRUE(AgentJobLock::held(running.agent / "state", jobA));

    World other(running.agent);
    const auto before = testkit::readText(running.agent / "outbox" / (jobA + ".json"));
    ASSERT_TRUE(other.service->status(jobA));
    EXPECT_EQ(other.service->status(jobA)->state, AgentResultState::running);
    EXPECT_EQ(other.service->settleAbandonedJobs(), 0);
    EXPECT_TRUE(other.service->cancel(jobA));
    std::optional<AgentResult> second;
    other.service->submit(other.enlarge(jobA, {"/in/a.png"}), false, [&](const AgentResult& r) { second = r; });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->error,
              (AgentErrorInfo{AgentErrorCode::invalidArgument, "A job with this id is already running."}));
    EXPECT_EQ(testkit::readText(running.agent / "outbox" / (jobA + ".json")), before);
    EXPECT_TRUE(other.notices.empty());
    EXPECT_TRUE(other.cancels.empty());
    EXPECT_TRUE(other.releases.empty());
    EXPECT_TRUE(other.submissions.empty());

    running.submissions[0].agent->onReport(
        {.results = {{.item = running.queuedItems[0][0], .source = "/in/a.png", .output = fs::path("/out/a.png")},
                     {.item = running.queuedItems[0][1], .source = "/in/b.png", .output = fs::path("/out/b.png")}}});
    EXPECT_EQ(running.outbox(jobA)->state, AgentResultState::completed);
    EXPECT_FALSE(fs::exists(lockFile));
    EXPECT_FALSE(AgentJobLock::held(running.agent / "state", jobA));
}

// The process that ran two jobs was killed (its lock files stay, held by nobody). The next start
// settles each document once, as status would, and frees the export-queue items they held; a
// cancel of one of them first ends that one cancelled, and a job whose process lives is untouched.
TEST(AgentJobService, jobsLeftRunningByAKilledProcessAreSettledOnceAtTheNextStart) {
    World killed;
    killed.service->submit(killed.enlarge(jobA, {"/in/a.png", "/in/b.png"}), false, {});
    killed.service->submit(killed.enlarge(jobB, {"/in/c.png"}), false, {});
    const std::string jobC = "CCCCCCCC-2222-3333-4444-555555555555";
    killed.service->submit(killed.enlarge(jobC, {"/in/d.png"}), false, {});
    const auto linkA = AgentJobLink::fromJson(Json::parse(testkit::readText(killed.agent / "state" / (jobA + ".json"))),
                                              {});

    World next;
    fs::copy(killed.agent, next.agent, fs::copy_options::recursive);
    for (const auto& job : {jobA, jobB, jobC}) ASSERT_TRUE(fs::exists(AgentJobLock::file(next.agent / "state", job)));
    // Job C's process is alive: it holds its lock.
    auto alive = AgentJobLock::tryAcquire(next.agent / "state", jobC);
    ASSERT_TRUE(alive.lock);
    // After the queue's recovery: A's first item was published, its second still waits.
    queue::PersistedExportJob queued;
    queued.id = linkA.queueJobs[0];
    queue::PersistedExportItem published, waiting;
    published.id = *linkA.items[0].queueItem;
    published.state = queue::ExportQueueItemState::completed;
    published.outputPath = "/out/a_200x160.png";
    waiting.id = *linkA.items[1].queueItem;
    waiting.state = queue::ExportQueueItemState::pending;
    queued.items = {published, waiting};
    next.queue = {queued};

    EXPECT_TRUE(next.service->cancel(jobB));
    EXPECT_EQ(next.outbox(jobB)->state, AgentResultState::cancelled);
    ASSERT_EQ(next.cancels.size(), 1u);

    EXPECT_EQ(next.service->settleAbandonedJobs(), 1);
    const auto a = *next.outbox(jobA);
    EXPECT_EQ(a.state, AgentResultState::partial);
    ASSERT_TRUE(a.finishedAt);
    EXPECT_EQ(a.counts.completed, 1);
    EXPECT_EQ(a.items[0].output, "/out/a_200x160.png");
    EXPECT_EQ(a.items[1].error, (AgentErrorInfo{AgentErrorCode::appQuit, AgentJobService::appQuitMessage}));
    ASSERT_EQ(next.releases.size(), 1u);
    EXPECT_EQ(next.releases[0].first, std::set<std::string>{linkA.queueJobs[0]});
    EXPECT_EQ(next.releases[0].second, "Pelorin quit before this item finished.");
    EXPECT_EQ(next.outbox(jobC)->state, AgentResultState::running);
    EXPECT_EQ(next.notices, (std::vector<std::string>{jobB, jobA}));
    for (const auto& job : {jobA, jobB}) EXPECT_FALSE(fs::exists(AgentJobLock::file(next.agent / "state", job)));

    // Once only: a second sweep, a status and a repeat of the cancel change nothing.
    EXPECT_EQ(next.service->settleAbandonedJobs(), 0);
    EXPECT_EQ(*next.service->status(jobA), a);
    EXPECT_TRUE(next.service->cancel(jobA));
    EXPECT_EQ(*next.outbox(jobA), a);
    EXPECT_EQ(next.notices.size(), 2u);
    EXPECT_EQ(next.releases.size(), 1u);

    // When its process is gone too, C is settled like the others.
    alive.lock.reset();
    EXPECT_EQ(next.service->settleAbandonedJobs(), 1);
    EXPECT_EQ(next.outbox(jobC)->state, AgentResultState::failed);
}

// The process was killed while its job's request was being resolved: the job had its lock file,
// but no document yet. The next start answers that request once, with a final document saying
// why; a request that no process has started yet (its URL may be on its way) is left alone.
TEST(AgentJobService, aRequestWhoseJobWasKilledBeforeItsFirstDocumentIsAnsweredAtTheNextStart) {
    World killed;
    killed.holdResolutions = true;
    const auto request = killed.enlarge(jobA, {"/in/a.png"});
    killed.service->submit(request, false, {});
    ASSERT_TRUE(killed.service->isLive(jobA));
    ASSERT_FALSE(killed.outbox(jobA));
    const auto writeInbox = [&](const AgentRequest& r) {
        const fs::path file = killed.agent / "inbox" / (r.job + ".json");
        testkit::writeText(file, AgentProtocol::makeEncoder().encode(r));
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    };
    writeInbox(request);
    writeInbox(killed.enlarge(jobB, {"/in/b.png"})); // written, its URL not yet opened

    World next;
    fs::copy(killed.agent, next.agent, fs::copy_options::recursive);
    const fs::path lockFile = AgentJobLock::file(next.agent / "state", jobA);
    ASSERT_TRUE(fs::exists(lockFile));
    next.now = t0 + std::chrono::seconds(5);
    EXPECT_EQ(next.service->settleAbandonedJobs(), 1);

    const auto answered = next.outbox(jobA);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->job, jobA);
    EXPECT_EQ(answered->state, AgentResultState::failed);
    EXPECT_EQ(answered->finishedAt, next.now);
    EXPECT_EQ(answered->error, (AgentErrorInfo{AgentErrorCode::appQuit, AgentJobService::quitBeforeStartMessage}));
    EXPECT_EQ(answered->request.command, AgentCommand::enlarge);
    EXPECT_TRUE(answered->items.empty());
    EXPECT_EQ(exitCode(*answered), AgentExitCode::failed);
    EXPECT_FALSE(fs::exists(lockFile));
    EXPECT_EQ(next.notices, std::vector<std::string>{jobA});
    EXPECT_FALSE(next.outbox(jobB));
    EXPECT_TRUE(next.submissions.empty());

    // Once: the next sweep finds it answered; the job not yet started is still left alone.
    EXPECT_EQ(next.service->settleAbandonedJobs(), 0);
    EXPECT_EQ(next.notices.size(), 1u);
    EXPECT_FALSE(next.outbox(jobB));
}

// Clean-up after a day keeps the lock of a job that still runs (in whatever process) and removes
// one nobody holds.
TEST(AgentJobService, theCleanUpKeepsTheLockOfAJobThatStillRuns) {
    World w;
    w.service->prepareDirectories();
    auto makeOld = [&](const fs::path& p) {
        auto when = std::chrono::system_clock::to_time_t(w.now - std::chrono::hours(48));
        timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    auto held = AgentJobLock::tryAcquire(w.agent / "state", jobA);
    ASSERT_TRUE(held.lock);
    makeOld(held.lock->path());
    const fs::path stale = AgentJobLock::file(w.agent / "state", jobB);
    testkit::writeText(stale, "1 2 3\n");
    makeOld(stale);
    EXPECT_EQ(w.service->collectGarbage(), 1);
    EXPECT_TRUE(fs::exists(held.lock->path()));
    EXPECT_FALSE(fs::exists(stale));
}
