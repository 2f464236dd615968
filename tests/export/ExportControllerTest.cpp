#include "PipelineHarness.h"

#include "export/ExportOptionsSnapshot.h"
#include "platform/Files.h"
#include "queue/EngineReceiptPublication.h"
#include "queue/ReceiptPairPublication.h"
#include "subject/SegmentationModel.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace pelorin;
using namespace pelorin::pipelinetest;
using State = queue::ExportQueueItemState;

namespace {
bool anyStagedFile(const fs::path& folder) {
    for (const auto& f : filesIn(folder))
        if (f.filename().string().rfind(".pelorin-", 0) == 0) return true;
    return false;
}
} // namespace

TEST(ExportController, ExportsEachItemBesideItsSourceWithAReceipt) {
    Harness h;
    auto& c = h.make();
    const auto a = h.dir / "a.png";
    const auto b = h.dir / "b.png";
    testkit::writePng(a, {.width = 40, .height = 30});
    testkit::writePng(b, {.width = 30, .height = 20});
    std::optional<exporting::JobOutcome> outcome;
    c.submit({.paths = {a, b}, .options = exactX2(), .onFinished = [&](const auto& o) { outcome = o; }});
    EXPECT_TRUE(c.busy());
    h.wait();

    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (exporting::JobOutcome{2, 0, 0, false}));
    for (const auto& out : {h.dir / "a_80x60.png", h.dir / "b_60x40.png"}) {
        ASSERT_TRUE(fs::exists(out)) << out;
        expectValidReceipt(out);
    }
    EXPECT_FALSE(anyStagedFile(h.dir.path()));
    EXPECT_TRUE(filesIn(h.ledgerFolder()).empty());
    // A job whose items are all completed leaves the queue file at its last commit.
    EXPECT_TRUE(h.store->jobs().empty());
    ASSERT_EQ(h.reviews.size(), 1u);
    EXPECT_EQ(h.reviews[0].first, "2 of 2 exported");
    EXPECT_EQ(h.reviews[0].second[0], "Saved next to the originals.");
}

// A hidden photo named itself is exported under the name its stem makes, beside it and in a
// folder batch.
TEST(ExportController, AHiddenPhotoIsExportedUnderItsStemsName) {
    Harness h;
    auto& c = h.make();
    const auto hidden = h.dir / ".b.png";
    testkit::writePng(hidden, {.width = 40, .height = 30});
    std::vector<exporting::JobOutcome> outcomes;
    const auto record = [&](const auto& o) { outcomes.push_back(o); };
    c.submit({.paths = {hidden}, .options = exactX2(), .onFinished = record});
    c.submit({.paths = {hidden},
              .options = exactX2(),
              .folderBatch = exporting::FolderBatchNaming{h.dir / "out", "{source}_{w}x{h}", "", std::nullopt},
              .onFinished = record});
    h.wait();
    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto& o : outcomes) EXPECT_EQ(o, (exporting::JobOutcome{1, 0, 0, false}));
    for (const auto& out : {h.dir / ".b_80x60.png", h.dir / "out" / ".b_80x60.png"}) {
        ASSERT_TRUE(fs::exists(out)) << out;
        expectValidReceipt(out);
    }
}

// What a batch held goes back to the system when the queue goes idle: once, after its last job
// (not between two jobs while one waits), with every summary already given.
TEST(ExportController, GoingIdleHandsMemoryBack) {
    Harness h;
    std::vector<std::size_t> reviewsAtIdle;
    h.deps.idle = [&] {
        EXPECT_TRUE(h.controller->idle());
        reviewsAtIdle.push_back(h.reviews.size());
    };
    auto& c = h.make();
    const auto a = h.dir / "a.png";
    const auto b = h.dir / "b.png";
    testkit::writePng(a, {.width = 40, .height = 30});
    testkit::writePng(b, {.width = 30, .height = 20});
    c.submit({.paths = {a}, .options = exactX2()});
    c.submit({.paths = {b}, .options = exactX2()});
    h.wait();
    EXPECT_EQ(reviewsAtIdle, std::vector<std::size_t>{2});
    // The shared controller's own collaborators do it by default.
    EXPECT_TRUE(exporting::Dependencies().idle);
}

TEST(ExportController, SubmissionRules) {
    Harness h;
    auto& c = h.make();
    const auto a = h.dir / "a.png";
    testkit::writePng(a, {.width = 20, .height = 20});

    // Nothing to export: nothing recorded, nothing called.
    bool called = false;
    c.submit({.paths = {}, .options = exactX2(), .onFinished = [&](auto&&) { called = true; }});
    EXPECT_FALSE(called);
    EXPECT_FALSE(fs::exists(h.queueFile()));

    // An agent cannot confirm a per-image canvas step: refused without an alert.
    auto cropped = exactX2();
    cropped.canvas = subject::Canvas{};
    cropped.canvas->mode = "subject_aware";
    exporting::AgentSubmission agent;
    std::string refusal;
    agent.onRejected = [&](std::exception_ptr e) { refusal = exporting::describe(e); };
    c.submit({.paths = {a}, .options = cropped, .agent = agent});
    EXPECT_EQ(refusal,
              "These options include a crop step that must be confirmed on each image, so they cannot run unattended.");
    EXPECT_TRUE(h.alerts.empty());
    EXPECT_TRUE(c.idle());

    // A person is asked; "Export Without It" drops the canvas step, "Cancel" drops the batch.
    cropped.canvas->mode = "crop";
    h.answers = {exporting::alertFirstButton + 1};
    c.submit({.paths = {a}, .options = cropped});
    EXPECT_TRUE(c.idle());
    ASSERT_EQ(h.alerts.size(), 1u);
    EXPECT_EQ(h.alerts[0].message, "“Crop” can’t run on a batch");
    EXPECT_EQ(h.alerts[0].buttons, (std::vector<std::string>{"Export Without It", "Cancel"}));
    c.submit({.paths = {a}, .options = cropped});
    h.wait();
    EXPECT_EQ(h.alerts.size(), 2u);
    EXPECT_TRUE(fs::exists(h.dir / "a_40x40.png"));

    // Assigned outputs and planned sizes of the wrong length are ignored; onQueued names the file's ids.
    std::string queuedJob;
    std::vector<std::string> queuedItems;
    exporting::AgentSubmission listener;
    listener.onQueued = [&](const std::string& j, const std::vector<std::string>& i) {
        queuedJob = j;
        queuedItems = i;
    };
    const auto b = h.dir / "b.png";
    testkit::writePng(b, {.width = 20, .height = 20});
    c.submit({.paths = {a, b},
              .options = exactX2(),
              .assignedOutputs = std::vector<fs::path>{h.dir / "x.png"},
              .plannedSizes = std::vector<std::pair<long long, long long>>{{0, 100}},
              .agent = listener});
    ASSERT_EQ(h.store->jobs().size(), 1u);
    const auto& queued = h.store->jobs()[0];
    EXPECT_EQ(queuedJob, queued.id);
    ASSERT_EQ(queuedItems.size(), 2u);
    EXPECT_EQ(queuedItems[0], queued.items[0].id);
    EXPECT_EQ(queuedItems[1], queued.items[1].id);
    EXPECT_FALSE(queued.items[0].assignedOutputPath);
    EXPECT_FALSE(queued.items[0].plannedWidth);
    h.wait();
    EXPECT_TRUE(fs::exists(h.dir / "a_40x40 2.png"));
    EXPECT_TRUE(fs::exists(h.dir / "b_40x40.png"));
    EXPECT_FALSE(fs::exists(h.dir / "x.png"));
}

TEST(ExportController, AssignedOutputsAndFolderBatchNames) {
    Harness h;
    auto& c = h.make();
    const auto a = h.dir / "one" / "photo.png";
    const auto b = h.dir / "two" / "photo.png";
    testkit::writePng(a, {.width = 20, .height = 10});
    testkit::writePng(b, {.width = 20, .height = 10});
    const auto out = h.dir / "Out"; // made by the submission

    // Same template name twice: the second is numbered although the first is not written yet.
    exporting::FolderBatchNaming naming{out, "{source}", "", std::nullopt};
    c.submit({.paths = {a, b}, .options = exactX2(), .folderBatch = naming});
    h.wait();
    EXPECT_TRUE(fs::exists(out / "photo.png"));
    EXPECT_TRUE(fs::exists(out / "photo 2.png"));
    ASSERT_EQ(h.reviews.size(), 1u);
    EXPECT_EQ(h.reviews.back().second.front(), "Saved into “Out”.");

    // A planned size that no longer matches falls back to the default name beside the source.
    const auto assigned = h.dir / "assigned" / "fixed.png";
    c.submit({.paths = {a, b},
              .options = exactX2(),
              .assignedOutputs = std::vector<fs::path>{assigned, h.dir / "other.png"},
              .plannedSizes = std::vector<std::pair<long long, long long>>{{40, 20}, {41, 20}}});
    h.wait();
    EXPECT_TRUE(fs::exists(assigned));
    expectValidReceipt(assigned);
    EXPECT_FALSE(fs::exists(h.dir / "other.png"));
    EXPECT_TRUE(fs::exists(h.dir / "two" / "photo_40x20.png"));

    // An existing file at an assigned output is never replaced, unless an agent named that path:
    // the output takes the next free name, or, for an agent that keeps its names, the item fails.
    const std::string before = platform::files::sha256File(assigned);
    std::optional<exporting::JobReport> report;
    exporting::AgentSubmission agent;
    agent.onReport = [&](const exporting::JobReport& r) { report = r; };
    c.submit({.paths = {a}, .options = exactX2(), .assignedOutputs = std::vector<fs::path>{assigned}, .agent = agent});
    h.wait();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->results.size(), 1u);
    EXPECT_EQ(report->results[0].output, h.dir / "assigned" / "fixed 2.png");
    expectValidReceipt(h.dir / "assigned" / "fixed 2.png");
    agent.numberWhenTaken = false;
    c.submit({.paths = {a}, .options = exactX2(), .assignedOutputs = std::vector<fs::path>{assigned}, .agent = agent});
    h.wait();
    ASSERT_EQ(report->results.size(), 1u);
    EXPECT_EQ(exporting::describe(report->results[0].error),
              "Another file took the name “fixed.png” while this export was being written, so the export was not "
              "saved. That file was left as it is.");
    EXPECT_EQ(platform::files::sha256File(assigned), before);
    EXPECT_FALSE(anyStagedFile(assigned.parent_path()));
    agent.numberWhenTaken = true;

    testkit::writePng(a, {.width = 20, .height = 10, .tone = 0x20}); // other pixels
    agent.replaceExisting = {assigned.string()};
    c.submit({.paths = {a}, .options = exactX2(), .assignedOutputs = std::vector<fs::path>{assigned}, .agent = agent});
    h.wait();
    ASSERT_TRUE(report->results[0].output);
    EXPECT_NE(platform::files::sha256File(assigned), before);
    expectValidReceipt(assigned);
}

// Another program with a data folder of its own (another user, another home) writes the same
// photo with the same settings into the same folder, and publishes it just before this item does:
// the same bytes under the name this item chose. This item finds the name taken while publishing;
// that file and its receipt stay as they are, and the item takes the next free name, or, where
// its names are kept, fails saying the name was taken.
TEST(ExportController, ANameAnotherWriterTakesJustBeforePublishingIsNeverDeleted) {
    struct Case {
        const char* name;
        bool folderBatch;
        bool assigned;
        std::optional<bool> agentNumbers; // no agent submission when absent
        const char* taken;                // the name chosen, which the other writer takes
        const char* expected;             // the name published, or nothing: the item fails
    };
    const Case cases[] = {
        {"folder batch", true, false, std::nullopt, "Out/photo.png", "Out/photo 2.png"},
        {"beside the source", false, false, std::nullopt, "photo_40x20.png", "photo_40x20 2.png"},
        {"agent, number", true, true, true, "Out/photo.png", "Out/photo 2.png"},
        {"agent, skip or overwrite", true, true, false, "Out/photo.png", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const auto source = h.dir / "photo.png";
        testkit::writePng(source, {.width = 20, .height = 10});
        const fs::path taken = h.dir / c.taken;
        // The other writer, between this item's prepare and its publish: a copy of this item's staged
        // image and receipt (the same bytes), published under the same name through its own journal.
        std::string othersImage, othersReceipt;
        const auto otherWriterPublishes = [&](const fs::path& staged, const fs::path& output) {
            const fs::path theirs = output.parent_path() / ".pelorin-other-writer.tmp";
            fs::copy_file(staged, theirs);
            auto receipt = nlohmann::json::parse(platform::files::readFile(staged.string() + ".pelorinreceipt"));
            receipt["created"] = "2026-01-01T00:00:00Z";
            queue::Receipt::write(receipt, theirs);
            queue::ReceiptPairPublication::prepare(theirs, output, h.dir / "other-home-journals", true).publish(false);
            othersImage = platform::files::readFile(output);
            othersReceipt = platform::files::readFile(output.string() + ".pelorinreceipt");
        };
        const auto real = queue::engineReceiptPublication();
        h.deps.publication = real;
        h.deps.publication->prepare = [&, real](const fs::path& staged, const fs::path& output, bool beside) {
            auto prepared = real.prepare(staged, output, beside);
            if (othersImage.empty()) otherWriterPublishes(staged, output);
            return prepared;
        };
        auto& controller = h.make();
        std::optional<exporting::JobReport> report;
        exporting::Submission submission{.paths = {source}, .options = exactX2()};
        if (c.folderBatch) submission.folderBatch = exporting::FolderBatchNaming{h.dir / "Out", "{source}", "", {}};
        if (c.assigned) {
            submission.assignedOutputs = std::vector<fs::path>{taken};
            submission.plannedSizes = std::vector<std::pair<long long, long long>>{{40, 20}};
        }
        if (c.agentNumbers) {
            submission.agent = exporting::AgentSubmission{};
            submission.agent->numberWhenTaken = *c.agentNumbers;
            submission.agent->onReport = [&](const exporting::JobReport& r) { report = r; };
        }
        controller.submit(std::move(submission));
        h.wait();

        ASSERT_FALSE(othersImage.empty());
        EXPECT_EQ(platform::files::readFile(taken), othersImage);
        EXPECT_EQ(platform::files::readFile(taken.string() + ".pelorinreceipt"), othersReceipt);
        EXPECT_FALSE(anyStagedFile(taken.parent_path()));
        EXPECT_TRUE(filesIn(h.dir / "other-home-journals").empty());
        if (c.expected) {
            const fs::path published = h.dir / c.expected;
            ASSERT_TRUE(fs::exists(published));
            EXPECT_EQ(platform::files::readFile(published), othersImage); // Exact gives the same bytes
            expectValidReceipt(published);
            if (report) {
                ASSERT_EQ(report->results.size(), 1u);
                EXPECT_EQ(report->results[0].output, published);
            } else {
                ASSERT_EQ(h.reviews.size(), 1u);
                EXPECT_EQ(h.reviews[0].first, "Exported " + published.filename().string());
            }
        } else {
            ASSERT_TRUE(report);
            ASSERT_EQ(report->results.size(), 1u);
            EXPECT_FALSE(report->results[0].output);
            EXPECT_EQ(exporting::describe(report->results[0].error),
                      "Another file took the name “photo.png” while this export was being written, so the export "
                      "was not saved. That file was left as it is.");
        }
        // The ledger holds nothing of the item, whatever became of it.
        EXPECT_TRUE(filesIn(h.ledgerFolder()).empty());
    }
}

TEST(ExportController, StopDuringAnItemStopsItAndRetryRunsItAgain) {
    // An agent job learns of the stop from its report, a person from the summary.
    for (const bool fromAgent : {true, false}) {
        SCOPED_TRACE(fromAgent ? "agent" : "window");
        Harness h;
        int seen = 0;
        h.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
            // The second item: Stop is pressed while it is being worked on.
            if (++seen == 2) platform::onMain([&] { h.controller->activeJob()->progress->stop(); });
            return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
        };
        auto& c = h.make();
        std::vector<fs::path> sources{h.dir / "a.png", h.dir / "b.png", h.dir / "c.png"};
        for (const auto& s : sources) testkit::writePng(s, {.width = 24, .height = 16});
        std::optional<exporting::JobOutcome> outcome;
        std::optional<exporting::JobReport> report;
        exporting::AgentSubmission agent;
        agent.onReport = [&](const exporting::JobReport& r) { report = r; };
        c.submit({.paths = sources,
                  .options = exactX2(),
                  .agent = fromAgent ? std::optional(agent) : std::nullopt,
                  .onFinished = [&](const auto& o) { outcome = o; }});
        ASSERT_EQ(h.store->jobs().size(), 1u);
        std::vector<std::string> itemIDs;
        for (const auto& item : h.store->jobs()[0].items) itemIDs.push_back(item.id);
        h.wait();

        EXPECT_EQ(*outcome, (exporting::JobOutcome{1, 0, 2, false}));
        if (fromAgent) {
            ASSERT_TRUE(report);
            EXPECT_TRUE(report->stopped);
            EXPECT_TRUE(h.reviews.empty()); // an agent job is headless
        } else {
            ASSERT_EQ(h.reviews.size(), 1u);
            EXPECT_EQ(h.reviews.back().first, "Stopped — 1 of 3 exported");
        }
        EXPECT_EQ(h.item(itemIDs[0])->state, State::completed);
        EXPECT_EQ(h.item(itemIDs[1])->state, State::stopped);
        EXPECT_EQ(h.item(itemIDs[1])->errorText, "Stopped.");
        EXPECT_EQ(h.item(itemIDs[2])->state, State::stopped);
        EXPECT_FALSE(h.item(itemIDs[2])->errorText);
        EXPECT_FALSE(anyStagedFile(h.dir.path()));
        EXPECT_TRUE(filesIn(h.ledgerFolder()).empty());
        EXPECT_FALSE(fs::exists(h.dir / "b_48x32.png"));

        c.retry(itemIDs[1]);
        h.wait();
        EXPECT_EQ(h.item(itemIDs[1])->state, State::completed);
        EXPECT_TRUE(fs::exists(h.dir / "b_48x32.png"));
        expectValidReceipt(h.dir / "b_48x32.png");
        EXPECT_EQ(h.item(itemIDs[2])->state, State::stopped);
    }
}

// A subject check that would run for minutes (a loaded machine's) gives way to Stop: the item in
// hand ends stopped as at any other step, and the run ends without waiting for the check, whether
// it is the item's own check or the next item's, begun while this item's text was checked (which
// finishes its file).
TEST(ExportController, TheSubjectCheckGivesWayToStop) {
    struct Case {
        const char* name;
        bool ahead;
        exporting::JobOutcome outcome;
    };
    for (const Case& k : {Case{"its own check", false, {0, 0, 2, false}},
                          Case{"the next item's, begun ahead", true, {1, 0, 1, false}}}) {
        SCOPED_TRACE(k.name);
        Harness h;
        std::atomic<int> checks{0}, gaveWay{0};
        auto stop = [&] { platform::onMain([&] { h.controller->activeJob()->progress->stop(); }); };
        h.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
            if (++checks == 1 && k.ahead) return exporting::Dependencies::QualityFlags(std::nullopt);
            if (!k.ahead) stop();
            // Until it is told to give way, as the network is between its layers.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(3);
            while (!subject::SegmentationModel::stopAsked() && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (subject::SegmentationModel::stopAsked()) ++gaveWay;
            return exporting::Dependencies::QualityFlags(std::nullopt);
        };
        h.deps.text = [&](const engine::PixelImage&, std::uint32_t, const fs::path&,
                          const subject::TextCheck::TextGeometry&) {
            // Stop once the next item's check is under way beside this text check.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(3);
            while (checks < 2 && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stop();
            return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
        };
        auto& c = h.make();
        std::vector<fs::path> sources{h.dir / "a.png", h.dir / "b.png"};
        for (const auto& s : sources) testkit::writePng(s, {.width = 24, .height = 16});
        std::optional<exporting::JobOutcome> outcome;
        c.submit({.paths = sources, .options = exactX2(), .onFinished = [&](const auto& o) { outcome = o; }});
        std::vector<std::string> itemIDs;
        for (const auto& item : h.store->jobs()[0].items) itemIDs.push_back(item.id);
        h.wait();

        EXPECT_EQ(gaveWay, 1);
        EXPECT_EQ(checks, 2 - !k.ahead);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, k.outcome);
        EXPECT_EQ(h.item(itemIDs[0])->state, k.ahead ? State::completed : State::stopped);
        EXPECT_EQ(h.item(itemIDs[1])->state, State::stopped);
        EXPECT_EQ(fs::exists(h.dir / "a_48x32.png"), k.ahead);
        EXPECT_FALSE(fs::exists(h.dir / "b_48x32.png"));
        EXPECT_FALSE(anyStagedFile(h.dir.path()));
        EXPECT_TRUE(filesIn(h.ledgerFolder()).empty());
    }
}

// A folder batch stopped while its first photo is worked on: its items stay in the queue, stopped,
// with Retry, as the summary says; the folder it made for its output, left empty, goes again, and
// a Retry makes it anew and exports into it.
TEST(ExportController, ABatchStoppedBeforeItsFirstFileKeepsItsItemsAndNoEmptyFolder) {
    Harness h;
    bool stopping = true; // Stop is pressed while the first photo is worked on
    h.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
        if (stopping) platform::onMain([&] { h.controller->activeJob()->progress->stop(); });
        return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
    };
    auto& c = h.make();
    std::vector<fs::path> sources{h.dir / "in" / "a.png", h.dir / "in" / "b.png"};
    for (const auto& s : sources) testkit::writePng(s, {.width = 24, .height = 16});
    fs::create_directories(h.dir / "kept");
    const auto out = h.dir / "kept" / "New" / "Enlarged"; // both made by the submission
    c.submit({.paths = sources,
              .options = exactX2(),
              .folderBatch = exporting::FolderBatchNaming{out, "{source}", "", std::nullopt}});
    ASSERT_EQ(h.store->jobs().size(), 1u);
    std::vector<std::string> itemIDs;
    for (const auto& item : h.store->jobs()[0].items) itemIDs.push_back(item.id);
    h.wait();

    ASSERT_EQ(h.reviews.size(), 1u);
    EXPECT_EQ(h.reviews.back().first, "Stopped — 0 of 2 exported");
    EXPECT_NE(h.reviews.back().second.back().find("Open Export Queue"), std::string::npos);
    ASSERT_EQ(h.store->jobs().size(), 1u);
    for (const auto& id : itemIDs) EXPECT_EQ(h.item(id)->state, State::stopped);
    EXPECT_FALSE(fs::exists(h.dir / "kept" / "New"));
    EXPECT_TRUE(fs::is_directory(h.dir / "kept"));

    // Retries stopped again before their first file take away the folder they made again.
    for (const auto& id : itemIDs) c.retry(id);
    h.wait();
    ASSERT_EQ(h.reviews.size(), 3u); // one job per Retry: the second waits for the first
    EXPECT_EQ(h.reviews[1].first, "Stopped — 0 of 1 exported");
    EXPECT_EQ(h.reviews[2].first, "Stopped — 0 of 1 exported");
    for (const auto& id : itemIDs) EXPECT_EQ(h.item(id)->state, State::stopped);
    EXPECT_FALSE(fs::exists(h.dir / "kept" / "New"));

    stopping = false;
    for (const auto& id : itemIDs) c.retry(id);
    h.wait();
    EXPECT_TRUE(h.store->jobs().empty()); // every item done: the job leaves the queue
    EXPECT_TRUE(fs::exists(out / "a.png"));
    EXPECT_TRUE(fs::exists(out / "b.png"));
}

// The folders a submitter made for the batch before submitting it (the agent does, to fail its
// rows when the folder cannot be made) go as those the job makes itself: a batch stopped before
// its first file leaves none of them, and a Retry makes the folder again.
TEST(ExportController, FoldersTheSubmitterMadeGoWhenTheBatchLeavesThemEmpty) {
    Harness h;
    bool stopping = true;
    h.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
        if (stopping) platform::onMain([&] { h.controller->activeJob()->progress->stop(); });
        return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
    };
    auto& c = h.make();
    const auto source = h.dir / "in" / "a.png";
    testkit::writePng(source, {.width = 24, .height = 16});
    const auto out = h.dir / "New" / "Enlarged";
    const auto made = platform::files::missingFolders(out);
    ASSERT_EQ(made, (std::vector<fs::path>{out, h.dir / "New"}));
    ASSERT_TRUE(platform::files::createOutputFolder(out));
    c.submit({.paths = {source},
              .options = exactX2(),
              .folderBatch = exporting::FolderBatchNaming{out, "{source}", "", std::nullopt},
              .madeFolders = made});
    const std::string item = h.store->jobs().at(0).items.at(0).id;
    h.wait();
    EXPECT_EQ(h.reviews.back().first, "Stopped — 0 of 1 exported");
    EXPECT_FALSE(fs::exists(h.dir / "New"));

    stopping = false;
    c.retry(item);
    h.wait();
    EXPECT_TRUE(fs::exists(out / "a.png"));
}

// The batches of one run (a recipe's two outputs into one new folder, "RStop/a/b"): Stop on the
// first part's progress stops the run, whether it comes before the part's first file or while its
// last file is being finished. The second part never starts: its items are stopped and kept for
// Retry, its submitter hears them as never processed, and a job of another run after it still
// runs. The folder the run made (with the parents made with it) goes once no part is left to
// write in it, also after Retries of both parts stopped again, and a Retry not stopped exports.
TEST(ExportController, StopOnAPartOfARunStopsTheWholeRun) {
    enum class When { beforeTheFirstFile, whileTheLastFileIsFinished };
    for (const When when : {When::beforeTheFirstFile, When::whileTheLastFileIsFinished}) {
        SCOPED_TRACE(when == When::beforeTheFirstFile ? "before the first file" : "while the last file is finished");
        Harness h;
        bool stopping = true;
        std::vector<std::string> countLines; // as each stopped progress read when Stop came
        const auto stop = [&] {
            if (!stopping) return;
            platform::onMain([&] {
                auto progress = h.controller->activeJob()->progress;
                countLines.push_back(progress->state().countLabel);
                progress->stop();
            });
        };
        h.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
            if (when == When::beforeTheFirstFile) stop();
            return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
        };
        h.deps.text = [&](const engine::PixelImage&, std::uint32_t, const fs::path&,
                          const subject::TextCheck::TextGeometry&) {
            if (when == When::whileTheLastFileIsFinished) stop();
            return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
        };
        auto& c = h.make();
        const auto a = h.dir / "in" / "a.png", other = h.dir / "elsewhere" / "c.png";
        testkit::writePng(a, {.width = 24, .height = 16});
        testkit::writePng(other, {.width = 24, .height = 16});
        fs::create_directories(h.dir / "kept");
        const auto out = h.dir / "kept" / "RStop" / "a" / "b";
        std::vector<std::optional<exporting::JobOutcome>> outcomes(3);
        const auto part = [&](int k, const char* name) {
            return exporting::Submission{
                .paths = {a},
                .options = exactX2(),
                .unattended = true,
                .folderBatch = exporting::FolderBatchNaming{out, "{source}", "", std::nullopt},
                .assignedOutputs = std::vector<fs::path>{out / name},
                .plannedSizes = std::vector<std::pair<long long, long long>>{{48, 32}},
                .onFinished =
                    [&, k](const auto& o) {
                        outcomes[k] = o;
                        stopping = false; // the job of the other run is not stopped
                    },
                .part = exporting::RunPart{.run = "R", .part = k + 1, .parts = 2, .output = k + 1, .outputs = 2}};
        };
        // The parts are queued together, as a run submits them; the job of another run after them.
        ASSERT_TRUE(c.beginWindowExport());
        c.submit(part(0, "a-1.png"));
        c.submit(part(1, "a-2.png"));
        c.submit({.paths = {other}, .options = exactX2(), .onFinished = [&](const auto& o) { outcomes[2] = o; }});
        c.endWindowExport();
        h.wait();

        ASSERT_EQ(countLines.size(), 1u);
        EXPECT_EQ(countLines[0].rfind("Output 1 of 2", 0), 0u) << countLines[0];
        const bool finished = when == When::whileTheLastFileIsFinished;
        EXPECT_EQ(*outcomes[0], (exporting::JobOutcome{finished ? 1 : 0, 0, finished ? 0 : 1, false}));
        EXPECT_EQ(*outcomes[1], (exporting::JobOutcome{0, 0, 1, false}));
        EXPECT_EQ(outcomes[2]->exported, 1);
        EXPECT_FALSE(fs::exists(out / "a-2.png"));
        EXPECT_TRUE(fs::exists(h.dir / "elsewhere" / "c_48x32.png"));
        EXPECT_EQ(fs::exists(h.dir / "kept" / "RStop"), finished);
        EXPECT_TRUE(fs::is_directory(h.dir / "kept"));
        std::vector<std::string> stopped;
        for (const auto& job : h.store->jobs())
            for (const auto& item : job.items) {
                EXPECT_EQ(item.state, State::stopped);
                stopped.push_back(item.id);
            }
        ASSERT_EQ(stopped.size(), finished ? 1u : 2u);
        if (finished) continue;

        // Retries of both parts, each stopped again before its first file.
        stopping = true;
        for (const auto& id : stopped) c.retry(id);
        h.wait();
        EXPECT_EQ(countLines.size(), 3u);
        for (const auto& id : stopped) EXPECT_EQ(h.item(id)->state, State::stopped);
        EXPECT_FALSE(fs::exists(h.dir / "kept" / "RStop"));

        stopping = false;
        for (const auto& id : stopped) c.retry(id);
        h.wait();
        EXPECT_TRUE(fs::exists(out / "a-1.png"));
        EXPECT_TRUE(fs::exists(out / "a-2.png"));
    }
}

// A batch paused on an item's advisories is stopped from the pause: Stop there stops it as the
// progress window's Stop does. The items after it are not exported and the summary reads stopped.
TEST(ExportController, StopAtAPausedItemStopsTheBatch) {
    for (const std::size_t stopAt : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE("stop at item " + std::to_string(stopAt));
        Harness h;
        h.deps.pauseOnFlags = [] { return true; };
        h.deps.quality = [](const engine::PixelImage&, std::uint32_t) {
            return exporting::Dependencies::QualityFlags(
                std::vector<subject::QualityFlags::QualityFlag>{{"blur", "subject detail is broadly soft"}});
        };
        std::size_t pauses = 0;
        h.presenter.advisory = [&](auto&&...) {
            return pauses++ == stopAt ? ExportPresenter::PauseAnswer::stop
                                      : ExportPresenter::PauseAnswer::continueBatch;
        };
        auto& c = h.make();
        std::vector<fs::path> sources{h.dir / "a.png", h.dir / "b.png", h.dir / "c.png"};
        for (const auto& s : sources) testkit::writePng(s, {.width = 24, .height = 16});
        std::optional<exporting::JobOutcome> outcome;
        c.submit({.paths = sources, .options = exactX2(), .onFinished = [&](const auto& o) { outcome = o; }});
        ASSERT_EQ(h.store->jobs().size(), 1u);
        std::vector<std::string> itemIDs;
        for (const auto& item : h.store->jobs()[0].items) itemIDs.push_back(item.id);
        h.wait();

        const int exported = static_cast<int>(stopAt) + 1;
        EXPECT_EQ(pauses, stopAt + 1); // no pause after Stop
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, (exporting::JobOutcome{exported, 0, 3 - exported, false}));
        ASSERT_EQ(h.reviews.size(), 1u);
        EXPECT_EQ(h.reviews.back().first, "Stopped — " + std::to_string(exported) + " of 3 exported");
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const bool done = i <= stopAt;
            EXPECT_EQ(h.item(itemIDs[i])->state, done ? State::completed : State::stopped) << i;
            EXPECT_EQ(fs::exists(h.dir / (sources[i].stem().string() + "_48x32.png")), done) << i;
        }
        EXPECT_FALSE(anyStagedFile(h.dir.path()));
        EXPECT_TRUE(filesIn(h.ledgerFolder()).empty());
    }
}

// A folder batch whose second photo is deleted before its turn; Fix… ▸ Choose Source… re-points it
// while the batch goes on, and the batch is stopped or runs to its end. Either way the re-pointed
// item runs once the batch is over, to an output named from its new source, and the batch's
// summary says it runs again instead of listing the failure the queue no longer shows.
TEST(ExportController, AnItemRepointedDuringItsBatchRunsWhenTheBatchEnds) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "to its end");
        Harness h;
        std::vector<fs::path> sources;
        for (const char* name : {"p1.png", "p2.png", "p3.png", "p4.png"}) {
            sources.push_back(h.dir / "in" / name);
            testkit::writePng(sources.back(), {.width = 24, .height = 16});
        }
        const fs::path again = h.dir / "elsewhere" / "p2-again.png";
        testkit::writePng(again, {.width = 24, .height = 16, .tone = 0x40});
        std::vector<std::string> itemIDs;
        std::optional<std::string> failure;
        std::atomic<int> seen = 0;
        h.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
            const int n = ++seen;
            // The first photo's check: the second is deleted before its turn comes.
            if (n == 1) fs::remove(sources[1]);
            // The third's: the second has failed; the user re-points it (and presses Stop).
            if (n == 2)
                platform::onMain([&] {
                    failure = h.item(itemIDs[1])->errorText;
                    h.controller->reselect(itemIDs[1], again, std::nullopt);
                    EXPECT_EQ(h.item(itemIDs[1])->state, State::pending);
                    if (stop) h.controller->activeJob()->progress->stop();
                });
            return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
        };
        auto& c = h.make();
        const fs::path out = h.dir / "Out";
        c.submit({.paths = sources,
                  .options = exactX2(),
                  .folderBatch = exporting::FolderBatchNaming{out, "{source}", "", std::nullopt}});
        for (const auto& item : h.store->jobs().at(0).items) itemIDs.push_back(item.id);
        h.wait();

        // A photo of a folder batch was never opened: its failure says it went after it was queued.
        EXPECT_EQ(failure, "“p2.png” is no longer there: it was moved, renamed or deleted after it was queued.");
        expectValidReceipt(out / "p2-again.png");
        if (stop) {
            ASSERT_TRUE(h.item(itemIDs[1]));
            EXPECT_EQ(h.item(itemIDs[1])->state, State::completed);
            EXPECT_EQ(h.item(itemIDs[1])->outputPath, (out / "p2-again.png").string());
            EXPECT_EQ(h.item(itemIDs[2])->state, State::stopped);
        } else {
            EXPECT_TRUE(h.store->jobs().empty()); // every item completed: the job left the queue
        }

        ASSERT_EQ(h.reviews.size(), 2u);
        const auto& [title, lines] = h.reviews[0];
        EXPECT_EQ(title, stop ? "Stopped — 1 of 4 exported" : "3 of 4 exported");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "• p2.png: queued again from the Export Queue; it runs next."),
                  1);
        for (const auto& line : lines) EXPECT_EQ(line.find("no longer there"), std::string::npos) << line;
        EXPECT_EQ(h.reviews[1].first, "Exported p2-again.png");
        EXPECT_TRUE(c.idle());
    }
}

TEST(ExportController, SixteenBitToEightBitAsksAndHonoursTheAnswer) {
    Harness h;
    auto& c = h.make();
    const auto deep = h.dir / "deep.png";
    testkit::writePng(deep, {.width = 16, .height = 16, .depth = 16});
    const auto jpeg = exactX2(engine::ExportFormat::jpeg);

    // Cancel: stopped with the disclosure text, declined, no output.
    h.answers = {exporting::alertFirstButton + 1};
    std::optional<exporting::JobOutcome> outcome;
    c.submit({.paths = {deep}, .options = jpeg, .onFinished = [&](const auto& o) { outcome = o; }});
    h.wait();
    ASSERT_EQ(h.alerts.size(), 1u);
    EXPECT_EQ(h.alerts[0].message, "16-bit source reduced to 8-bit for JPEG.");
    EXPECT_EQ(h.alerts[0].informative, "JPEG stores 8-bit channels. deep.png remains unchanged on disk.");
    EXPECT_EQ(*outcome, (exporting::JobOutcome{0, 0, 1, false}));
    EXPECT_FALSE(fs::exists(h.dir / "deep_32x32.jpg"));
    // Every item stopped: the job leaves the queue file.
    EXPECT_TRUE(h.store->jobs().empty());

    // Continue: exported.
    c.submit({.paths = {deep}, .options = jpeg});
    h.wait();
    EXPECT_EQ(h.alerts.size(), 2u);
    EXPECT_TRUE(fs::exists(h.dir / "deep_32x32.jpg"));

    // A 16-bit source to PNG asks nothing; an agent job is declined without asking.
    c.submit({.paths = {deep}, .options = exactX2()});
    h.wait();
    EXPECT_EQ(h.alerts.size(), 2u);
    std::optional<exporting::JobReport> report;
    std::vector<std::string> items;
    exporting::AgentSubmission agent;
    agent.onQueued = [&](const std::string&, const std::vector<std::string>& i) { items = i; };
    agent.onReport = [&](const auto& r) { report = r; };
    c.submit({.paths = {deep}, .options = exactX2(engine::ExportFormat::webp), .agent = agent});
    h.wait();
    EXPECT_EQ(h.alerts.size(), 2u);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->results.empty());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(report->declined, (std::vector<exporting::Declined>{{items[0], deep}}));
}

TEST(ExportController, WebPOfSixteenThousandPixelsIsRefused) {
    Harness h;
    auto& c = h.make();
    const auto a = h.dir / "a.png";
    testkit::writePng(a, {.width = 64, .height = 32});
    auto options = exactX2(engine::ExportFormat::webp);
    options.sizeMode = engine::SizeMode::longEdge;
    options.sizeValue = 16384;
    std::optional<exporting::JobReport> report;
    exporting::AgentSubmission agent;
    std::vector<std::string> items;
    agent.onQueued = [&](const std::string&, const std::vector<std::string>& i) { items = i; };
    agent.onReport = [&](const auto& r) { report = r; };
    c.submit({.paths = {a}, .options = options, .agent = agent});
    h.wait();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->results.size(), 1u);
    const std::string text = exporting::describe(report->results[0].error);
    EXPECT_EQ(text, engine::EngineError::webPDimensionExceeded(16384, 8192).what());
    EXPECT_EQ(h.item(items[0])->state, State::failed);
    EXPECT_EQ(h.item(items[0])->errorText, text);
}

TEST(ExportController, UnsavableQueueRunsOnceOnlyWhenChosen) {
    Harness h;
    // The queue file's folder is a plain file: nothing can be saved.
    testkit::writeText(h.home.dataHome() / "Blocked", "x");
    h.store = std::make_shared<queue::ExportQueueStore>(h.home.dataHome() / "Blocked" / "export-queue.json");
    h.ledger = std::make_shared<exporting::ExportOperationLedger>(h.ledgerFolder());
    h.controller = std::make_unique<ExportController>(h.store, h.ledger, h.deps);
    auto& c = *h.controller;
    const auto a = h.dir / "a.png";
    testkit::writePng(a, {.width = 10, .height = 10});

    auto saved = ExportController::storageFailurePolicy;
    std::vector<int> counts;
    bool answer = false;
    ExportController::storageFailurePolicy = [&](const std::exception& e, int n) {
        counts.push_back(n);
        EXPECT_NE(ExportController::storageFailureDisclosure(e, 1).find(" This export can still run right now"),
                  std::string::npos);
        return answer;
    };
    c.submit({.paths = {a}, .options = exactX2()});
    EXPECT_TRUE(c.idle());
    answer = true;
    c.submit({.paths = {a}, .options = exactX2()});
    h.wait();
    ExportController::storageFailurePolicy = saved;
    EXPECT_EQ(counts, (std::vector<int>{1, 1}));
    EXPECT_TRUE(fs::exists(h.dir / "a_20x20.png"));
    EXPECT_NE(
        std::find(h.reviews.back().second.begin(), h.reviews.back().second.end(),
                  "This ran without the export queue, as you chose: nothing was saved, and there is no Retry for it."),
        h.reviews.back().second.end());

    // An agent gets the store's error instead.
    std::string refusal;
    exporting::AgentSubmission agent;
    agent.onRejected = [&](std::exception_ptr e) { refusal = exporting::describe(e); };
    c.submit({.paths = {a}, .options = exactX2(), .agent = agent});
    EXPECT_EQ(refusal.rfind("The export queue could not be saved: ", 0), 0u) << refusal;
    EXPECT_EQ(ExportController::storageFailureDisclosure(std::runtime_error("E."), 2).substr(0, 20),
              "E. These 2 exports c");
}

// A source gone after a Files run chose it (the run's prompt waited, or another program moved it
// meanwhile) cannot be held in the queue file: nobody is asked anything, the other sources are
// queued and export, and the run hears of it as a failure of its own with why. All gone: the run
// hears of them at once and nothing is queued.
TEST(ExportController, AnUnattendedSourceThatIsGoneFailsAloneWithoutAQuestion) {
    Harness h;
    auto& c = h.make();
    const auto a = h.dir / "a.png";
    testkit::writePng(a, {.width = 10, .height = 10});
    const auto saved = ExportController::storageFailurePolicy;
    int storageAsks = 0;
    ExportController::storageFailurePolicy = [&](const std::exception&, int) { return ++storageAsks, false; };
    const std::string why = "gone.png: “gone.png” is no longer there: it was moved, renamed or deleted after it was "
                            "chosen.";

    std::optional<exporting::JobOutcome> outcome;
    c.submit(
        {.paths = {h.dir / "gone.png", a}, .options = exactX2(), .unattended = true, .onFinished = [&](const auto& o) {
             outcome = o;
         }});
    h.wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (exporting::JobOutcome{1, 1, 0, false, {why}}));
    EXPECT_TRUE(fs::exists(h.dir / "a_20x20.png"));

    outcome.reset();
    c.submit(
        {.paths = {h.dir / "gone.png"}, .options = exactX2(), .unattended = true, .onFinished = [&](const auto& o) {
             outcome = o;
         }});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (exporting::JobOutcome{0, 1, 0, false, {why}}));
    EXPECT_TRUE(c.idle());
    EXPECT_TRUE(h.store->jobs().empty());
    EXPECT_TRUE(h.alerts.empty());
    EXPECT_EQ(storageAsks, 0);
    ExportController::storageFailurePolicy = saved;
}

// A source deleted after it was opened (a tab's file, then Export All Tabs): said first, as that
// file's problem, never as a queue that cannot be saved; the other sources are queued and export.
TEST(ExportController, ASourceThatIsGoneIsSaidFirstAndTheRestExport) {
    Harness h;
    auto& c = h.make();
    const auto a = h.dir / "a.png";
    const auto gone = h.dir / "gone.png";
    testkit::writePng(a, {.width = 10, .height = 10});
    const auto saved = ExportController::storageFailurePolicy;
    int storageAsks = 0;
    ExportController::storageFailurePolicy = [&](const std::exception&, int) { return ++storageAsks, false; };
    const exporting::FolderBatchNaming naming{.outputFolder = h.dir / "Out", .templateText = "{source}_{w}x{h}"};

    c.submit({.paths = {gone}, .options = exactX2(), .folderBatch = naming});
    EXPECT_TRUE(c.idle());
    ASSERT_EQ(h.alerts.size(), 1u);
    EXPECT_EQ(h.alerts[0].message, "“gone.png” is no longer there");
    EXPECT_EQ(h.alerts[0].informative, "It was moved, renamed or deleted after it was opened, so it wasn’t exported. "
                                       "Open it again from where it is now, then export it.");
    EXPECT_EQ(h.alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(h.store->jobs().empty());

    c.submit({.paths = {gone, a, h.dir / "also-gone.png"}, .options = exactX2(), .folderBatch = naming});
    ASSERT_EQ(h.alerts.size(), 2u);
    EXPECT_EQ(h.alerts[1].message, "2 files are no longer there");
    EXPECT_EQ(h.alerts[1].informative.rfind("“gone.png”, “also-gone.png” were moved", 0), 0u)
        << h.alerts[1].informative;
    h.wait();
    EXPECT_TRUE(fs::exists(h.dir / "Out" / "a_20x20.png"));
    EXPECT_EQ(storageAsks, 0);
    ExportController::storageFailurePolicy = saved;

    // A real storage failure still says so, with its system error ending in a full stop.
    const std::string text =
        ExportController::storageFailureDisclosure(platform::files::FileError("bookmark", "/p/x.png", ENOENT), 1);
    EXPECT_EQ(text.rfind("bookmark failed for /p/x.png: No such file or directory. This export can still run", 0), 0u)
        << text;
}

// A part of a run (a recipe's output) whose photo went after the run's preview counted it: nobody is
// alerted, once per part; each part's summary counts the photo and names it, as it does a photo
// that goes during the run. A part with no photo left says so at once and queues nothing.
TEST(ExportController, APhotoGoneBeforeARunsPartsAreQueuedIsCountedAndNamedInEach) {
    Harness h;
    auto& c = h.make();
    const auto a = h.dir / "a.png", gone = h.dir / "gone.png";
    testkit::writePng(a, {.width = 10, .height = 10});
    const auto part = [&](int k, std::vector<fs::path> paths) {
        return exporting::Submission{
            .paths = std::move(paths),
            .options = exactX2(),
            .folderBatch = exporting::FolderBatchNaming{h.dir / ("Out" + std::to_string(k)), "{source}_{w}x{h}", "",
                                                        std::nullopt},
            .part = exporting::RunPart{.run = "R", .part = k, .parts = 2, .output = k, .outputs = 2}};
    };
    const std::string why = "• gone.png: “gone.png” is no longer there: it was moved, renamed or deleted after it "
                            "was chosen.";
    const auto names = [&](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(why, 0) == 0; });
    };

    c.submit(part(1, {gone, a}));
    c.submit(part(2, {gone, a}));
    h.wait();
    EXPECT_TRUE(h.alerts.empty());
    ASSERT_EQ(h.reviews.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(h.reviews[k].first, "Output " + std::to_string(k + 1) + " of 2 · 1 of 2 exported");
        EXPECT_TRUE(names(h.reviews[k].second)) << ::testing::PrintToString(h.reviews[k].second);
        EXPECT_TRUE(fs::exists(h.dir / ("Out" + std::to_string(k + 1)) / "a_20x20.png"));
    }

    c.submit(part(1, {gone}));
    EXPECT_TRUE(c.idle());
    EXPECT_TRUE(h.alerts.empty());
    ASSERT_EQ(h.reviews.size(), 3u);
    EXPECT_EQ(h.reviews[2].first, "Output 1 of 2 · 0 of 1 exported");
    EXPECT_TRUE(names(h.reviews[2].second)) << ::testing::PrintToString(h.reviews[2].second);
}

TEST(ExportController, CancellingWaitingAgentJobsAndTheQuitRule) {
    Harness h;
    auto& c = h.make();
    const auto a = h.dir / "a.png";
    testkit::writePng(a, {.width = 10, .height = 10});
    // A window export holds the busy flag, so submitted jobs wait.
    ASSERT_TRUE(c.beginWindowExport());
    EXPECT_FALSE(c.beginWindowExport());

    std::string job;
    std::optional<exporting::JobReport> report;
    std::optional<exporting::JobOutcome> outcome;
    exporting::AgentSubmission agent;
    agent.onQueued = [&](const std::string& j, const auto&) { job = j; };
    agent.onReport = [&](const auto& r) { report = r; };
    c.submit({.paths = {a, a},
              .options = exactX2(),
              .unattended = true,
              .quitWhenDone = true,
              .agent = agent,
              .onFinished = [&](const auto& o) { outcome = o; }});
    EXPECT_EQ(c.queuedJobs().size(), 1u);
    c.cancelAgentJobs({job});
    EXPECT_TRUE(c.queuedJobs().empty());
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->stopped);
    EXPECT_EQ(*outcome, (exporting::JobOutcome{0, 0, 2, false}));
    EXPECT_TRUE(h.store->jobs().empty()); // every item stopped: pruned
    // The job asked the application to end; the window export still holds the busy flag, which
    // the application's rule sees.
    EXPECT_EQ(h.endAsked, std::vector<bool>{false});

    // Cancelling a job only in the queue file stops its items and prunes it.
    const auto persisted = h.store->enqueue({a}, exporting::snapshot(exactX2()), false, false);
    c.cancelAgentJobs({persisted.id});
    EXPECT_TRUE(h.store->jobs().empty());

    c.endWindowExport();
    EXPECT_TRUE(c.idle());
    // A Files-menu job that quits when done asks the application to end once it has ended, also
    // with the main window shown: the application's own rule knows that window (and the others
    // of Files runs, which the controller does not), and keeps the program.
    h.mainWindowVisible = true;
    c.submit({.paths = {a}, .options = exactX2(), .unattended = true, .quitWhenDone = true});
    h.wait();
    EXPECT_EQ(h.endAsked, (std::vector<bool>{false, true}));
    // With another job waiting, that job starts after the ask (which saw it waiting).
    h.mainWindowVisible = false;
    bool secondRan = false;
    ASSERT_TRUE(c.beginWindowExport());
    c.submit({.paths = {a}, .options = exactX2(), .unattended = true, .quitWhenDone = true});
    c.submit({.paths = {a}, .options = exactX2(), .onFinished = [&](const auto&) { secondRan = true; }});
    c.endWindowExport();
    h.wait();
    EXPECT_TRUE(secondRan);
    EXPECT_EQ(h.endAsked, (std::vector<bool>{false, true, false}));
}

// A stop from outside (Quit's "Stop and Quit", a signal) while the document window's own export
// holds the busy flag: that export stops as its Stop does. An export that has ended is not stopped
// by a later stop.
TEST(ExportController, AStopForQuitStopsTheWindowsOwnExport) {
    Harness h;
    auto& c = h.make();
    auto ended = std::make_shared<exporting::ExportProgressController>("Exporting a_20x20.png");
    ASSERT_TRUE(c.beginWindowExport(ended));
    c.endWindowExport();
    auto progress = std::make_shared<exporting::ExportProgressController>("Exporting a_20x20.png");
    ASSERT_TRUE(c.beginWindowExport(progress));
    c.stopForQuit(true);
    EXPECT_TRUE(progress->stopped());
    EXPECT_EQ(progress->state().countLabel, "Stopping after the current step\u2026");
    EXPECT_FALSE(ended->stopped());
    c.endWindowExport();
    EXPECT_TRUE(c.idle());
}

// A stop the user did not choose (a logout's SIGTERM, Ctrl+C in a terminal) while a photo is worked
// on writes nothing more and declines nothing: the photo in hand and every file after it, in its
// job and in the job waiting behind it, are pending in the queue file without an error, the folder
// made for them stays, and the next launch offers them and exports each once. Stop and Quit leaves
// them stopped, as Stop does, and its empty folder goes.
TEST(ExportController, AStopFromOutsideKeepsThePhotoInHandForTheNextLaunch) {
    for (const bool chosen : {false, true})
        for (const int stopAt : {1, 2}) {
            SCOPED_TRACE(std::string(chosen ? "Stop and Quit" : "a signal") + " at photo " + std::to_string(stopAt));
            Harness h;
            int seen = 0;
            h.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
                if (++seen == stopAt) platform::onMain([&] { h.controller->stopForQuit(chosen); });
                return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
            };
            auto& c = h.make();
            const std::vector<fs::path> batch{h.dir / "in" / "a.png", h.dir / "in" / "b.png", h.dir / "in" / "c.png"};
            const fs::path single = h.dir / "d.png";
            for (const auto& s : batch) testkit::writePng(s, {.width = 24, .height = 16});
            testkit::writePng(single, {.width = 24, .height = 16});
            const auto out = h.dir / "Made" / "Enlarged"; // made by the submission
            c.submit({.paths = batch,
                      .options = exactX2(),
                      .folderBatch = exporting::FolderBatchNaming{out, "{source}", "", std::nullopt}});
            c.submit({.paths = {single}, .options = exactX2()});
            ASSERT_EQ(h.store->jobs().size(), 2u);
            const auto batchJob = h.store->jobs()[0], singleJob = h.store->jobs()[1];
            // The job behind never starts once the program is stopping.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
            while (platform::drainMain() > 0 || c.busy()) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stopped job did not end";
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }

            const State left = chosen ? State::stopped : State::pending;
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const auto item = h.item(batchJob.items[i].id);
                ASSERT_TRUE(item);
                EXPECT_EQ(item->state, int(i) + 1 < stopAt ? State::completed : left) << i;
                if (!chosen) EXPECT_FALSE(item->errorText) << i;
            }
            EXPECT_EQ(h.item(singleJob.items[0].id)->state, State::pending);
            EXPECT_FALSE(anyStagedFile(h.dir.path()));
            EXPECT_TRUE(filesIn(h.ledgerFolder()).empty());
            EXPECT_FALSE(fs::exists(out / "b.png"));
            // Nothing was written in it before the first photo: only an interrupted job still needs it.
            if (stopAt == 1) EXPECT_EQ(fs::exists(out), !chosen);

            // The next launch: what was interrupted is offered, and Resume exports each file once.
            h.deps.quality = [](const engine::PixelImage&, std::uint32_t) {
                return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
            };
            auto& next = h.make();
            EXPECT_EQ(h.store->pendingJobs().size(), chosen ? 1u : 2u);
            h.alerts.clear();
            next.resumeInterruptedWork();
            ASSERT_EQ(h.alerts.size(), 1u);
            EXPECT_EQ(h.alerts[0].message, "Resume interrupted exports?");
            h.wait();
            EXPECT_TRUE(fs::exists(h.dir / "d_48x32.png"));
            if (chosen) continue; // the stopped items wait in the Export Queue for a Retry
            EXPECT_TRUE(h.store->jobs().empty());
            std::vector<std::string> images;
            for (const auto& f : filesIn(out))
                if (f.extension() == ".png") images.push_back(f.filename().string());
            EXPECT_EQ(images, (std::vector<std::string>{"a.png", "b.png", "c.png"}));
        }
}

// A program being stopped does not wait for a step that writes nothing and that a stop cannot cut
// short (loading the subject check's network): stopped there, the export says it may be left, its
// row running for the next launch to settle. Stopped in its text check, with its output staged and
// its ledger record planned, it is waited for.
TEST(ExportController, OnlyAStepThatWritesNothingMayBeLeftByAStoppingProgram) {
    for (const bool atTheCheck : {true, false}) {
        SCOPED_TRACE(atTheCheck ? "the subject check" : "the text check");
        Harness h;
        std::atomic<bool> reached{false}, release{false};
        const auto hold = [&] {
            reached = true;
            const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(3);
            while (!release && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        h.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
            if (atTheCheck) hold(); // as a load that cannot be cut short
            return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
        };
        h.deps.text = [&](const engine::PixelImage&, std::uint32_t, const fs::path&,
                          const subject::TextCheck::TextGeometry&) {
            if (!atTheCheck) hold();
            return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
        };
        auto& c = h.make();
        testkit::writePng(h.dir / "a.png", {.width = 24, .height = 16});
        c.submit({.paths = {h.dir / "a.png"}, .options = exactX2()});
        const auto itemID = h.store->jobs()[0].items[0].id;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!reached) {
            platform::drainMain();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the step was not reached";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(c.stoppedAtALeavableStep()); // not stopped
        c.stopForQuit(false);
        EXPECT_EQ(c.stoppedAtALeavableStep(), atTheCheck);
        if (atTheCheck) EXPECT_EQ(h.item(itemID)->state, State::running); // as the next start finds it
        release = true;
        h.wait();
        EXPECT_FALSE(c.stoppedAtALeavableStep());
    }
}

// The queue jobs of an agent job whose process was killed: settled elsewhere, their unfinished
// items end failed with the sentence (names free again, still retryable); finished items and the
// jobs this controller runs or holds are left alone.
TEST(ExportController, ReleasingTheQueueJobsOfAKilledAgentJob) {
    Harness h;
    const auto a = h.dir / "a.png";
    testkit::writePng(a, {.width = 10, .height = 10});
    queue::PersistedExportJob earlier;
    {
        queue::ExportQueueStore killed(h.queueFile());
        earlier = killed.enqueue({a, a, a}, exporting::snapshot(exactX2()), true, true);
        killed.mark(earlier.id, earlier.items[0].id, queue::ExportQueueItemState::completed, h.dir / "a_20x20.png");
        killed.mark(earlier.id, earlier.items[1].id, queue::ExportQueueItemState::running);
    }
    auto& c = h.make();
    ASSERT_TRUE(c.beginWindowExport()); // what is submitted now waits in this controller
    std::string waiting;
    exporting::AgentSubmission agent;
    agent.onQueued = [&](const std::string& j, const auto&) { waiting = j; };
    c.submit({.paths = {a}, .options = exactX2(), .unattended = true, .agent = agent});
    ASSERT_FALSE(waiting.empty());

    c.releaseAgentJobs({earlier.id, waiting, "00000000-0000-0000-0000-000000000000"},
                       "Pelorin quit before this item finished.");

    using State = queue::ExportQueueItemState;
    for (const auto& job : h.store->jobs()) {
        if (job.id == waiting) {
            EXPECT_EQ(job.items[0].state, State::pending);
            continue;
        }
        ASSERT_EQ(job.id, earlier.id);
        EXPECT_EQ(job.items[0].state, State::completed);
        for (std::size_t i : {1u, 2u}) {
            EXPECT_EQ(job.items[i].state, State::failed) << i;
            EXPECT_EQ(job.items[i].errorText, "Pelorin quit before this item finished.") << i;
        }
        EXPECT_EQ(h.store->retryableItems(job.id).size(), 2u);
    }
    EXPECT_EQ(h.store->pendingJobs().size(), 1u); // only the one waiting here
    c.cancelAgentJobs({waiting});
    c.endWindowExport();
}

TEST(ExportController, ResumeOfferRestoresPendingJobs) {
    Harness h;
    const auto a = h.dir / "a.png";
    const auto gone = h.dir / "gone.png";
    testkit::writePng(a, {.width = 10, .height = 10});
    testkit::writePng(gone, {.width = 10, .height = 10});
    {
        fs::create_directories(h.dir / "Out");
        queue::ExportQueueStore earlier(h.queueFile());
        earlier.enqueue({a, gone}, exporting::snapshot(exactX2()), false, false,
                        queue::FolderBatchNaming{h.dir / "Out", "{source}-{sku}", "", std::nullopt});
        auto bad = exporting::snapshot(exactX2());
        bad.format = "gif";
        earlier.enqueue({a}, bad, false, false);
    }
    fs::remove(gone);
    auto& c = h.make();
    h.answers = {exporting::alertFirstButton + 1}; // Keep for Later
    c.resumeInterruptedWork();
    ASSERT_EQ(h.alerts.size(), 1u);
    EXPECT_EQ(h.alerts[0].message, "Resume interrupted exports?");
    EXPECT_TRUE(c.idle());
    EXPECT_EQ(h.store->pendingJobs().size(), 2u);

    c.resumeInterruptedWork(); // Resume
    h.wait();
    EXPECT_TRUE(fs::exists(h.dir / "Out" / "a-.png"));
    const auto& jobs = h.store->jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].items[1].state, State::failed); // its source is gone
    EXPECT_EQ(jobs[1].items[0].state, State::failed); // its settings cannot be read
    EXPECT_EQ(jobs[1].items[0].errorText, std::string(queue::ExportQueueError::invalidSavedSettings().what()));
    h.alerts.clear();
    c.resumeInterruptedWork();
    EXPECT_TRUE(h.alerts.empty()); // nothing pending any more
}

// Two jobs of an earlier launch resumed: the second waits while the first runs. An item of the
// waiting job that had failed is retried meanwhile: it runs with its job, after the job's own.
TEST(ExportController, AnItemRetriedWhileItsJobWaitsRunsWithIt) {
    Harness h;
    const auto x = h.dir / "x.png", b1 = h.dir / "b1.png", b2 = h.dir / "b2.png";
    for (const auto& p : {x, b1, b2}) testkit::writePng(p, {.width = 10, .height = 10});
    std::string failedID;
    {
        queue::ExportQueueStore earlier(h.queueFile());
        earlier.enqueue({x}, exporting::snapshot(exactX2()), false, false);
        const auto waiting = earlier.enqueue({b1, b2}, exporting::snapshot(exactX2()), false, false);
        failedID = waiting.items[0].id;
        earlier.mark(waiting.id, failedID, State::failed, std::nullopt, std::string("It failed."));
    }
    h.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
        platform::onMain([&] {
            if (h.item(failedID)->state == State::failed) h.controller->retry(failedID);
        });
        return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
    };
    auto& c = h.make();
    c.resumeInterruptedWork(); // Resume: x runs, b2 waits
    ASSERT_EQ(c.queuedJobs().size(), 1u);
    ASSERT_EQ(c.queuedJobs().front().items.size(), 1u);
    h.wait();
    for (const auto& out : {h.dir / "x_20x20.png", h.dir / "b1_20x20.png", h.dir / "b2_20x20.png"})
        EXPECT_TRUE(fs::exists(out)) << out;
    EXPECT_TRUE(h.store->jobs().empty());
    ASSERT_EQ(h.reviews.size(), 2u);
    EXPECT_EQ(h.reviews[1].first, "2 of 2 exported");
}

namespace {
// Makes the queue file unsavable from now on: its folder becomes a plain file.
void breakQueueFolder(const fs::path& queueFile) {
    const auto folder = queueFile.parent_path();
    fs::rename(folder, folder.string() + ".away");
    testkit::writeText(folder, "not a folder");
}
void mendQueueFolder(const fs::path& queueFile) {
    const auto folder = queueFile.parent_path();
    fs::remove(folder);
    fs::rename(folder.string() + ".away", folder);
}
} // namespace

TEST(ExportController, QueueFailuresHaltTheJob) {
    struct Case {
        const char* name;
        bool breakDuringReceipt; // else while the first item's source is checked
        exporting::JobOutcome outcome;
        bool bookkeeping;
    };
    const Case cases[] = {
        {"before the output path is recorded", false, {0, 1, 1, false}, false},
        {"after publication", true, {1, 0, 1, false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Apart from the data folder, which also holds the receipts and publication journals.
        const fs::path queueFile = h.dir / "queue" / "export-queue.json";
        fs::create_directories(queueFile.parent_path());
        bool broken = false;
        auto breakOnce = [&] {
            if (!broken) {
                broken = true;
                breakQueueFolder(queueFile);
            }
        };
        auto quiet = h.deps.quality;
        h.deps.quality = [&, quiet](const engine::PixelImage& i, std::uint32_t o) {
            if (!c.breakDuringReceipt) breakOnce();
            return quiet(i, o);
        };
        auto text = h.deps.text;
        h.deps.text = [&, text](const engine::PixelImage& i, std::uint32_t o, const fs::path& p,
                                const subject::TextCheck::TextGeometry& g) {
            if (c.breakDuringReceipt) breakOnce();
            return text(i, o, p, g);
        };
        // The ledger lives apart from the queue file too, so only the queue fails.
        h.store = std::make_shared<queue::ExportQueueStore>(queueFile);
        h.ledger = std::make_shared<exporting::ExportOperationLedger>(h.dir / "ops");
        h.controller = std::make_unique<ExportController>(h.store, h.ledger, h.deps);
        const auto a = h.dir / "a.png";
        const auto b = h.dir / "b.png";
        testkit::writePng(a, {.width = 12, .height = 12});
        testkit::writePng(b, {.width = 12, .height = 12});
        std::optional<exporting::JobReport> report;
        std::optional<exporting::JobOutcome> outcome;
        exporting::AgentSubmission agent;
        agent.onReport = [&](const auto& r) { report = r; };
        h.controller->submit(
            {.paths = {a, b}, .options = exactX2(), .agent = agent, .onFinished = [&](const auto& o) { outcome = o; }});
        h.wait();
        ASSERT_TRUE(report);
        ASSERT_TRUE(report->halt);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->reasons.size(), static_cast<std::size_t>(c.outcome.failed)); // one per failure
        auto counts = *outcome;
        counts.reasons.clear();
        EXPECT_EQ(counts, c.outcome);
        EXPECT_FALSE(fs::exists(h.dir / "b_24x24.png"));
        bool pending = false;
        try {
            std::rethrow_exception(report->halt);
        } catch (const exporting::ExportBookkeepingPending& e) {
            pending = true;
            EXPECT_EQ(e.fileName(), "a_24x24.png");
        } catch (...) {}
        EXPECT_EQ(pending, c.bookkeeping);

        // The next start: the published output counts as done, the rest runs.
        mendQueueFolder(queueFile);
        h.store = std::make_shared<queue::ExportQueueStore>(queueFile);
        h.controller = std::make_unique<ExportController>(h.store, h.ledger, h.deps);
        h.controller->resumeInterruptedWork();
        h.wait();
        EXPECT_TRUE(fs::exists(h.dir / "a_24x24.png"));
        EXPECT_TRUE(fs::exists(h.dir / "b_24x24.png"));
        EXPECT_FALSE(fs::exists(h.dir / "a_24x24 2.png"));
        EXPECT_TRUE(filesIn(h.dir / "ops").empty());
    }
}

// An item whose output replaces the next item's source (an agent may name it): the next item
// reads the file as replaced, not as it stood before, so its source is never read ahead.
TEST(ExportController, AnOutputThatReplacesTheNextSourceIsReadAfterItIsWritten) {
    Harness h;
    const auto a = h.dir / "a.png";
    const auto b = h.dir / "b.png";
    testkit::writePng(a, {.width = 20, .height = 10});
    testkit::writePng(b, {.width = 30, .height = 20});
    auto& c = h.make();
    std::optional<exporting::JobReport> report;
    exporting::AgentSubmission agent;
    agent.onReport = [&](const exporting::JobReport& r) { report = r; };
    agent.replaceExisting = {b.string()};
    c.submit({.paths = {a, b},
              .options = exactX2(),
              .assignedOutputs = std::vector<fs::path>{b, h.dir / "unused.png"},
              .plannedSizes = std::vector<std::pair<long long, long long>>{{40, 20}, {1, 1}},
              .agent = agent});
    h.wait();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->results.size(), 2u);
    ASSERT_TRUE(report->results[0].output);
    EXPECT_EQ(*report->results[0].output, b);
    ASSERT_TRUE(report->results[1].output);
    EXPECT_EQ(report->results[1].output->filename(), "b_80x40.png"); // 2x of a's 40 x 20, not of 30 x 20
    expectValidReceipt(h.dir / "b_80x40.png");
}

// The next item decodes and checks its source while the item before it is in its text check; it
// takes that work up in its own turn: a source that cannot be read fails there, as it would have
// failed in its own decode, and its subject check never runs.
TEST(ExportController, NextItemIsDecodedAndCheckedWhileTheItemBeforeIsChecked) {
    struct Case {
        const char* name;
        bool secondDamaged;
    };
    for (const Case& c : {Case{"readable", false}, Case{"damaged", true}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        const auto a = h.dir / "a.png";
        testkit::writePng(a, {.width = 40, .height = 30});
        fs::path b = h.dir / "b.png";
        if (c.secondDamaged) {
            const fs::path whole = h.dir / "whole.jpg";
            testkit::writeJpeg(whole, {.width = 160, .height = 120, .tone = 0x60});
            const std::string bytes = platform::files::readFile(whole);
            const auto scan = bytes.find("\xFF\xDA");
            ASSERT_NE(scan, std::string::npos);
            b = h.dir / "cut.jpg";
            testkit::writeText(b, bytes.substr(0, scan + (bytes.size() - scan) / 2) + "\xFF\xD9");
        } else {
            testkit::writePng(b, {.width = 30, .height = 20});
        }

        std::mutex lock;
        std::condition_variable changed;
        int qualityChecks = 0;
        bool secondCheckedDuringFirstText = false;
        h.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
            {
                std::lock_guard guard(lock);
                ++qualityChecks;
            }
            changed.notify_all();
            return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
        };
        auto quiet = h.deps.text;
        h.deps.text = [&, quiet](const engine::PixelImage& i, std::uint32_t o, const fs::path& p,
                                 const subject::TextCheck::TextGeometry& g) {
            std::unique_lock guard(lock);
            if (!c.secondDamaged && qualityChecks == 1) {
                // A bound only so that a fault fails instead of hanging; nothing is timed.
                secondCheckedDuringFirstText = changed.wait_for(guard, std::chrono::minutes(2),
                                                                [&] { return qualityChecks == 2; });
            }
            return quiet(i, o, p, g);
        };
        auto& controller = h.make();
        std::optional<exporting::JobOutcome> outcome;
        controller.submit({.paths = {a, b}, .options = exactX2(), .onFinished = [&](const auto& o) { outcome = o; }});
        const auto items = h.store->jobs().at(0).items;
        h.wait();

        ASSERT_TRUE(outcome);
        expectValidReceipt(h.dir / "a_80x60.png");
        if (c.secondDamaged) {
            EXPECT_EQ(*outcome,
                      (exporting::JobOutcome{1, 1, 0, false, {"cut.jpg: “cut.jpg” couldn’t be read as an image."}}));
            EXPECT_EQ(qualityChecks, 1);
            EXPECT_EQ(h.item(items[1].id)->state, State::failed);
            EXPECT_EQ(h.item(items[1].id)->errorText, "“cut.jpg” couldn’t be read as an image.");
        } else {
            EXPECT_EQ(*outcome, (exporting::JobOutcome{2, 0, 0, false}));
            EXPECT_TRUE(secondCheckedDuringFirstText);
            EXPECT_EQ(qualityChecks, 2);
            expectValidReceipt(h.dir / "b_60x40.png");
            EXPECT_TRUE(h.store->jobs().empty());
        }
        EXPECT_FALSE(anyStagedFile(h.dir.path()));
        EXPECT_TRUE(filesIn(h.ledgerFolder()).empty());
    }
}
