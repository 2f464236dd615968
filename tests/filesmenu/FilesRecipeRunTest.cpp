// Saved recipes run from the file manager: the library lookup, a destination per output, the
// planner's inputs, the gate per recipe and one job per planned unit with work.
#include "RouterHarness.h"

#include "export/PipelineHarness.h"
#include "filesmenu/FilesRunSummaryFormatter.h"
#include "recipes/RecipeDraft.h"
#include "testkit/TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using namespace pelorin;
using namespace pelorin::filesmenu;
using pelorin::filesmenu::testing::RouterHarness;
namespace fs = std::filesystem;

namespace {

using Error = FilesRunError;
using Output = recipes::RecipeOutputDraft;

// A 2× PNG output beside the sources, Exact.
Output twice() {
    Output o;
    o.method = engine::ResampleMethod::exact;
    o.sizeMode = engine::SizeMode::x2;
    o.format = engine::ExportFormat::png;
    return o;
}
// An output every 64-pixel photo is refused by (the target is smaller than the source).
Output tooSmall() {
    Output o = twice();
    o.sizeMode = engine::SizeMode::longEdge;
    o.sizeValue = 10;
    return o;
}
const char* const blockedSentence = "Pelorin can’t create files in “out” (Not a directory), so nothing could be "
                                    "saved there. Choose another destination folder.";
const char* const ownBlockedSentence = "Pelorin can’t create files in “own” (Not a directory), so nothing could be "
                                       "saved there. Choose another destination folder.";

Output withDestination(Output o, const fs::path& folder) {
    o.destinationPath = folder.string();
    return o;
}

recipes::RecipeDraft saveRecipe(const std::string& id, std::vector<Output> outputs, const std::string& name = "Web") {
    return recipes::RecipeStore::save({id, name, std::move(outputs), ""});
}

void photo(const fs::path& p) { testkit::writePng(p, {.width = 64, .height = 64}); }

FilesRunContext recipeContext(const std::string& id) { return {FilesMenuIdentity::recipe(id), std::nullopt}; }

// The receipt's line for a 64-pixel photo the tooSmall() output refuses.
std::string refusedAsTooSmall(const std::string& name) {
    return name + ": Target longest side 10 px is smaller than this 64 × 64 source. Choose at least 64 px, or "
                  "downscale it in your other tool — Pelorin only enlarges.";
}

} // namespace

TEST(FilesRecipeRun, PlannerInputsFollowOutputsThenFolders) {
    const Output plain = twice();
    const Output toOut = withDestination(twice(), "/Out");
    const std::vector<fs::path> sources = {"/B/x.png", "/A/y.png", "/A/z.png", "/B/w.png"};
    using Input = recipes::RecipeBatchPlanner::Input;
    struct Case {
        const char* name;
        std::vector<Output> outputs;
        std::map<std::int64_t, fs::path> forced;
        std::vector<Input> expected;
    };
    const std::vector<Case> cases = {
        {"two outputs beside their sources: per output, folders in path order",
         {plain, plain},
         {},
         {{0, plain, "/A", {"/A/y.png", "/A/z.png"}},
          {0, plain, "/B", {"/B/x.png", "/B/w.png"}},
          {1, plain, "/A", {"/A/y.png", "/A/z.png"}},
          {1, plain, "/B", {"/B/x.png", "/B/w.png"}}}},
        {"an output with its own destination takes every source",
         {toOut, plain},
         {},
         {{0, toOut, "/Out", sources},
          {1, plain, "/A", {"/A/y.png", "/A/z.png"}},
          {1, plain, "/B", {"/B/x.png", "/B/w.png"}}}},
        {"a forced destination wins over the output's own",
         {toOut, plain},
         {{0, "/Forced0"}, {1, "/Forced1"}},
         {{0, toOut, "/Forced0", sources}, {1, plain, "/Forced1", sources}}},
        {"no outputs, no inputs", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FilesRunRouter::buildInputs(c.outputs, sources, c.forced), c.expected);
    }
    EXPECT_TRUE(FilesRunRouter::buildInputs({plain}, {}).empty());
    // Byte order, and NFC and NFD spellings of one name stay two folders.
    const std::vector<fs::path> names = {"/Caf\xC3\xA9/a.png", "/Cafe\xCC\x81/b.png", "/Z/c.png", "/a/d.png"};
    std::vector<std::string> folders;
    for (const auto& input : FilesRunRouter::buildInputs({plain}, names)) folders.push_back(input.destination);
    EXPECT_EQ(folders, (std::vector<std::string>{"/Cafe\xCC\x81", "/Caf\xC3\xA9", "/Z", "/a"}));
}

TEST(FilesRecipeRun, RecipeOutputsBecomeFileManagerExportSettings) {
    struct Case {
        std::optional<double> strength;
        double expected;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, 1.0}, {0.01, 0.1}, {0.7, 0.7}, {5, 1.0}, {NAN, 1.0}}) {
        SCOPED_TRACE(c.strength ? *c.strength : -1);
        Output o = twice();
        o.method = engine::ResampleMethod::estimate;
        o.estimateStrength = c.strength;
        o.sizeMode = engine::SizeMode::boundingBox;
        o.boxWidth = 1920.7;
        o.boxHeight = 1080;
        o.format = engine::ExportFormat::webp;
        o.canvas = recipes::Recipe::Canvas{.mode = "exact", .width = 100, .height = 100};
        const auto options = FilesRunRouter::recipeOutputOptions(o);
        EXPECT_EQ(options.estimateStrength, c.expected);
        EXPECT_EQ(options.sizeMode, engine::SizeMode::boundingBox);
        EXPECT_EQ(options.boxWidth, 1920.7);
        EXPECT_EQ(options.format, engine::ExportFormat::webp);
        EXPECT_FALSE(options.formatFollowsSource);
        EXPECT_FALSE(options.canvas); // even an exact canvas stays out of a file-manager batch
        EXPECT_FALSE(options.canvasConfirmation);
        EXPECT_EQ(FilesRunRouter::sizeLabel(options), "Fit within 1920 × 1080 px");
    }
}

TEST(FilesRecipeRun, RunsStopOnTheRecipeAndDestinationFailures) {
    struct Case {
        const char* name;
        std::vector<Output> outputs; // saved as recipe R1; a relative destination lies in the test's folder
        const char* requested;       // id in the request; "REFUSED" names the refused file
        std::vector<std::string> selection;
        const char* storedDestination;
        std::vector<Error> errors;
    };
    const std::vector<Case> cases = {
        {"identifier not in the library", {twice()}, "R9", {"P/a.png"}, nullptr, {Error::recipeMissing()}},
        {"recipe file refused",
         {twice()},
         "REFUSED",
         {"P/a.png"},
         nullptr,
         {Error::recipeInvalid("The recipe couldn’t be read because “version” is missing.")}},
        {"no sources", {twice()}, "R1", {"Empty"}, "Out", {Error::noImagesFound(false)}},
        {"a folder and an output without any destination",
         {twice()},
         "R1",
         {"P"},
         nullptr,
         {Error::folderNeedsDestination()}},
        {"the first output has its own, the second none",
         {withDestination(twice(), "Own"), twice()},
         "R1",
         {"P", "c.png"},
         nullptr,
         {Error::folderNeedsDestination()}},
        {"an output's destination inside the selected folder",
         {withDestination(twice(), "P/out")},
         "R1",
         {"P"},
         "Out",
         {Error::folderDestinationInsideInput()}},
        // "Blocked" is a file: nothing can be made under it.
        {"a folder run into a stored folder that takes no file",
         {twice()},
         "R1",
         {"P"},
         "Blocked/out",
         {Error::folderDestinationUnwritable("Blocked/out", blockedSentence)}},
        {"photos run into an output's own folder that takes no file",
         {twice(), withDestination(twice(), "Blocked/own")},
         "R1",
         {"c.png"},
         nullptr,
         {Error::folderDestinationUnwritable("Blocked/own", ownBlockedSentence)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterHarness h;
        photo(h.root / "P/a.png");
        photo(h.root / "c.png");
        fs::create_directories(h.root / "Empty");
        testkit::writeText(h.root / "Blocked", "a file, not a folder");
        std::vector<Output> outputs = c.outputs;
        for (auto& o : outputs)
            if (o.destinationPath && fs::path(*o.destinationPath).is_relative())
                o.destinationPath = (h.root / *o.destinationPath).string();
        saveRecipe("R1", outputs);
        const fs::path refused = recipes::RecipeStore::directory() / "bad.pelorinrecipe";
        testkit::writeText(refused, "{\"schema\": \"something else\"}");
        const std::string id = std::string(c.requested) == "REFUSED" ? refused.string() : c.requested;
        h.store.acknowledge(FilesMenuIdentity::recipe(id));
        if (c.storedDestination)
            h.store.setFolderDestination(h.root / c.storedDestination, FilesMenuIdentity::recipe(id));
        std::vector<fs::path> selection;
        for (const auto& s : c.selection) selection.push_back(h.root / s);

        h.recipe(id, selection);

        std::vector<std::pair<Error, FilesRunContext>> errors;
        for (auto e : c.errors) {
            if (e.kind == Error::Case::folderDestinationUnwritable) e.path = (h.root / e.path).string();
            errors.emplace_back(e, recipeContext(id));
        }
        EXPECT_EQ(h.presenter->errors, errors);
        EXPECT_TRUE(h.submitted.empty());
        EXPECT_TRUE(h.presenter->finished.empty());
    }
}

// The user edits a saved recipe's file so that the library refuses it: a run by the id the Files
// menu still holds says the recipe can't run and why, and leaves the file as it is.
TEST(FilesRecipeRun, ARecipeEditedIntoARefusalSaysWhyItCannotRun) {
    RouterHarness h;
    photo(h.root / "a.png");
    saveRecipe("R1", {twice()});
    const fs::path file = recipes::RecipeStore::directory() / "R1.pelorinrecipe";
    auto document = nlohmann::json::parse(testkit::readText(file));
    document["outputs"][0]["quality"] = {{"value", 90},
                                         {"floor", 60},
                                         {"subsampling", "4:2:0"},
                                         {"max_bytes", nullptr}};
    const std::string edited = document.dump(2);
    testkit::writeText(file, edited);
    h.store.acknowledge(FilesMenuIdentity::recipe("R1"));

    h.recipe("R1", {h.root / "a.png"});

    EXPECT_EQ(h.presenter->errors, (std::vector<std::pair<Error, FilesRunContext>>{
                                       {Error::recipeInvalid("This recipe is invalid: quality is not valid for png"),
                                        recipeContext("R1")}}));
    EXPECT_TRUE(h.submitted.empty());
    EXPECT_EQ(testkit::readText(file), edited);
}

TEST(FilesRecipeRun, FolderSelectionsUseTheOutputsOwnThenTheStoredDestination) {
    RouterHarness h;
    photo(h.root / "P/a.png");
    photo(h.root / "P/b.png");
    saveRecipe("R1", {withDestination(twice(), (h.root / "Own").string()), twice()});
    h.store.acknowledge(FilesMenuIdentity::recipe("R1"));
    h.store.setFolderDestination(h.root / "Stored", FilesMenuIdentity::recipe("R1"));

    h.recipe("R1", {h.root / "P"});

    ASSERT_EQ(h.submitted.size(), 2u);
    EXPECT_EQ(h.submitted[0].folderBatch->outputFolder, h.root / "Own");
    EXPECT_EQ(h.submitted[1].folderBatch->outputFolder, h.root / "Stored");
    EXPECT_EQ(h.jobSources(), (std::vector<std::vector<std::string>>{{"P/a.png", "P/b.png"}, {"P/a.png", "P/b.png"}}));
    // The run makes no folder itself: each job makes its own when it is queued (and takes it away
    // again when it writes nothing there).
    EXPECT_FALSE(fs::exists(h.root / "Own"));
    EXPECT_FALSE(fs::exists(h.root / "Stored"));
}

// Through the real export queue: a run stopped before its first file leaves no empty folder where
// its job made one (the stored destination and the new folder above it), and a Retry makes it
// again and exports into it.
TEST(FilesRecipeRun, ARunStoppedBeforeItsFirstFileLeavesNoFolderItMade) {
    pipelinetest::Harness exports;
    bool stopping = true;
    exports.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
        if (stopping) platform::onMain([&] { exports.controller->activeJob()->progress->stop(); });
        return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
    };
    exports.make();
    RouterHarness h;
    h.windowVisible = true;
    h.forward = [&](FilesRunRouter::Submission s) { exports.controller->submit(std::move(s)); };
    photo(h.root / "P/a.png");
    photo(h.root / "P/b.png");
    saveRecipe("R1", {twice()});
    h.store.acknowledge(FilesMenuIdentity::recipe("R1"));
    const fs::path out = h.root / "New" / "Enlarged";
    h.store.setFolderDestination(out, FilesMenuIdentity::recipe("R1"));

    h.recipe("R1", {h.root / "P"});
    ASSERT_EQ(h.submitted.size(), 1u);
    exports.wait();
    ASSERT_EQ(exports.reviews.size(), 1u);
    EXPECT_EQ(exports.reviews[0].first, "Stopped — 0 of 2 exported");
    EXPECT_FALSE(fs::exists(h.root / "New"));
    EXPECT_TRUE(fs::is_directory(h.root / "P"));

    stopping = false;
    ASSERT_EQ(exports.store->jobs().size(), 1u);
    std::vector<std::string> items;
    for (const auto& item : exports.store->jobs()[0].items) items.push_back(item.id);
    for (const auto& id : items) exports.controller->retry(id);
    exports.wait();
    EXPECT_TRUE(fs::exists(out / "a_128x128.png"));
    EXPECT_TRUE(fs::exists(out / "b_128x128.png"));
}

// Through the real export queue, a recipe with two outputs into one folder still to be made
// ("RStop/a/b"), over a selected folder: one Stop on the first output's progress, which says it is
// "Output 1 of 2", stops the run. The second output never starts and writes nothing, the summary
// counts every unprocessed item as skipped, and no folder of the run is left.
TEST(FilesRecipeRun, OneStopStopsEveryOutputOfTheRunAndLeavesNoFolder) {
    pipelinetest::Harness exports;
    std::vector<std::string> stoppedAt; // the count line of each progress Stop was pressed on
    exports.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
        platform::onMain([&] {
            auto progress = exports.controller->activeJob()->progress;
            stoppedAt.push_back(progress->state().countLabel);
            progress->stop();
        });
        return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
    };
    exports.make();
    RouterHarness h;
    h.forward = [&](FilesRunRouter::Submission s) { exports.controller->submit(std::move(s)); };
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) photo(h.root / "P" / name);
    Output large = twice();
    large.namingTemplate = "{source}_large";
    saveRecipe("R1", {twice(), large}, "Two sizes");
    h.store.acknowledge(FilesMenuIdentity::recipe("R1"));
    fs::create_directories(h.root / "kept");
    h.store.setFolderDestination(h.root / "kept" / "RStop" / "a" / "b", FilesMenuIdentity::recipe("R1"));

    h.recipe("R1", {h.root / "P"});
    exports.wait();

    ASSERT_EQ(h.submitted.size(), 2u);
    // Only the first output's progress was ever up.
    ASSERT_FALSE(stoppedAt.empty());
    for (const auto& line : stoppedAt) EXPECT_EQ(line.rfind("Output 1 of 2 · ", 0), 0u) << line;
    ASSERT_EQ(h.presenter->finished.size(), 1u);
    const FilesRunSummary& summary = h.presenter->finished[0];
    EXPECT_EQ(std::make_tuple(summary.exported, summary.skipped, summary.failed),
              std::make_tuple(std::int64_t{0}, std::int64_t{8}, std::int64_t{0}));
    EXPECT_EQ(FilesRunSummaryFormatter::body(summary), "No files exported. 8 skipped. See receipt.");
    EXPECT_FALSE(fs::exists(h.root / "kept" / "RStop"));
    EXPECT_TRUE(fs::is_directory(h.root / "kept"));
    // Every item of both outputs is kept, stopped, for Retry.
    std::size_t stopped = 0;
    for (const auto& job : exports.store->jobs())
        for (const auto& item : job.items) stopped += item.state == queue::ExportQueueItemState::stopped;
    EXPECT_EQ(stopped, 8u);
}

TEST(FilesRecipeRun, EachPlannedUnitWithWorkIsOneJobOfOneRun) {
    RouterHarness h;
    photo(h.root / "A/x.png");
    photo(h.root / "B/y.png");
    photo(h.root / "A/z_128x128.png"); // takes the plain name of x's third output
    Output named = twice();
    named.namingTemplate = "z_{w}x{h}";
    Output canvas = twice();
    // A canvas around the 128-pixel enlargement: the plan names and sizes the output by the canvas.
    canvas.canvas = recipes::Recipe::Canvas{.mode = "exact", .width = 200, .height = 160};
    saveRecipe("R1", {canvas, tooSmall(), named}, "Three outputs");
    h.store.acknowledge(FilesMenuIdentity::recipe("R1"));
    h.windowVisible = true;

    h.recipe("R1", {h.root / "B/y.png", h.root / "A/x.png"});

    // Output 0 over A then B, output 1 (all refused) none, output 2 over A then B.
    ASSERT_EQ(h.submitted.size(), 4u);
    EXPECT_EQ(h.jobSources(),
              (std::vector<std::vector<std::string>>{{"A/x.png"}, {"B/y.png"}, {"A/x.png"}, {"B/y.png"}}));
    const auto& first = h.submitted[0];
    EXPECT_TRUE(first.unattended);
    EXPECT_FALSE(first.quitWhenDone);
    EXPECT_FALSE(first.options.canvas);
    EXPECT_EQ(first.options.estimateStrength, 1.0);
    EXPECT_EQ(first.folderBatch->outputFolder, h.canonicalRoot() / "A");
    EXPECT_EQ(first.folderBatch->templateText, "{source}_{w}x{h}");
    EXPECT_EQ(first.folderBatch->sku, "");
    EXPECT_EQ(first.folderBatch->exportDate, std::nullopt);
    EXPECT_EQ(first.assignedOutputs, (std::vector<fs::path>{h.canonicalRoot() / "A/x_200x160.png"}));
    EXPECT_EQ(first.plannedSizes, (std::vector<std::pair<long long, long long>>{{200, 160}}));
    EXPECT_EQ(h.submitted[2].assignedOutputs, (std::vector<fs::path>{h.canonicalRoot() / "A/z_128x128 2.png"}));

    // One summary, after the last job: the refused sources fail and the numbered name is counted
    // once, and the plan's reasons are in the receipt.
    for (std::size_t i = 0; i < 3; ++i) h.submitted[i].onFinished({.exported = 1});
    EXPECT_TRUE(h.presenter->finished.empty());
    h.submitted[3].onFinished({.exported = 0, .failed = 1, .skippedInRun = 0, .reasons = {"y.png: Broken."}});
    EXPECT_EQ(h.presenter->finished, (std::vector<FilesRunSummary>{
                                         {"Three outputs",
                                          3,
                                          0,
                                          3,
                                          1,
                                          false,
                                          {"Output 2 · " + refusedAsTooSmall("x.png"),
                                           "Output 2 · " + refusedAsTooSmall("y.png"), "Output 3 · y.png: Broken."}}}));
}

// A link in a selected folder is skipped by a recipe run as by Enlarge; the plan's own exclusions
// fail: the link's reason comes first in the summary, the plan's next, then the export's.
TEST(FilesRecipeRun, ALinkInASelectedFolderIsSkippedWithItsReason) {
    RouterHarness h;
    photo(h.root / "A/x.png");
    photo(h.root / "elsewhere.png");
    fs::create_symlink(h.root / "elsewhere.png", h.root / "A/link.png");
    saveRecipe("R1", {twice(), tooSmall()}, "Two");
    h.store.setFolderDestination(h.root / "Out", FilesMenuIdentity::recipe("R1"));

    h.recipe("R1", {h.root / "A"});

    ASSERT_EQ(h.presenter->firstRuns.size(), 1u);
    EXPECT_EQ(h.presenter->firstRuns[0].context.skippedCount, 2); // the link, for each output
    EXPECT_EQ(h.presenter->firstRuns[0].context.failedCount, 1);  // x.png's second output
    EXPECT_EQ(h.presenter->firstRuns[0].context.readyCount, 1);
    h.presenter->firstRuns[0].completion(FilesFirstRunDecision::useDefaults);
    ASSERT_EQ(h.submitted.size(), 1u);
    h.submitted[0].onFinished({.exported = 0, .failed = 1, .reasons = {"x.png: Broken."}});
    EXPECT_EQ(h.presenter->finished,
              (std::vector<FilesRunSummary>{
                  {"Two",
                   0,
                   2,
                   2,
                   0,
                   false,
                   {"Both outputs · link.png: “link.png” is a link; a folder’s own files are enlarged, not links in "
                    "it.",
                    "Output 2 · " + refusedAsTooSmall("x.png"), "Output 1 · x.png: Broken."}}}));
}

TEST(FilesRecipeRun, QuitWhenDoneIsAskedForEveryUnit) {
    RouterHarness h;
    photo(h.root / "A/x.png");
    saveRecipe("R1", {twice(), twice()});
    h.store.acknowledge(FilesMenuIdentity::recipe("R1"));
    int asked = 0;
    auto deps = h.router->dependencies();
    deps.isAppWindowVisible = [&] { return ++asked == 2; };
    auto router = FilesRunRouter::make(deps);
    router->route({FilesRunRouter::ParsedURL::Kind::recipe("R1"), {(h.root / "A/x.png").string()}});
    ASSERT_EQ(h.submitted.size(), 2u);
    EXPECT_TRUE(h.submitted[0].quitWhenDone);
    EXPECT_FALSE(h.submitted[1].quitWhenDone);
}

TEST(FilesRecipeRun, APlanWithoutWorkIsAnnouncedAtOnceAfterTheDecision) {
    RouterHarness h;
    photo(h.root / "A/x.png");
    photo(h.root / "A/y.png");
    saveRecipe("R1", {tooSmall()}, "Thumbnails");

    h.recipe("R1", {h.root / "A/x.png", h.root / "A/y.png"});

    ASSERT_EQ(h.presenter->firstRuns.size(), 1u);
    const auto& prompt = h.presenter->firstRuns[0].context;
    EXPECT_EQ(prompt.itemTitle, "Thumbnails");
    EXPECT_FALSE(prompt.isQuickExport);
    EXPECT_EQ(prompt.readyCount, 0);
    EXPECT_EQ(prompt.skippedCount, 0);
    EXPECT_EQ(prompt.failedCount, 2);     // both fail in the run, as its summary counts them
    ASSERT_EQ(prompt.outputs.size(), 1u); // units without rows are described too
    EXPECT_EQ(prompt.outputs[0].size, "Longest side 10px");
    EXPECT_EQ(prompt.outputs[0].format, "PNG");
    EXPECT_EQ(prompt.outputs[0].destination, (h.canonicalRoot() / "A").string());
    EXPECT_TRUE(h.presenter->finished.empty());

    h.presenter->firstRuns[0].completion(FilesFirstRunDecision::useDefaults);
    EXPECT_TRUE(h.submitted.empty());
    EXPECT_EQ(h.presenter->finished,
              (std::vector<FilesRunSummary>{
                  {"Thumbnails", 0, 0, 2, 0, false, {refusedAsTooSmall("x.png"), refusedAsTooSmall("y.png")}}}));
    EXPECT_TRUE(h.store.isAcknowledged(FilesMenuIdentity::recipe("R1")));
}

TEST(FilesRecipeRun, EachRecipeIsAcknowledgedByItself) {
    RouterHarness h;
    photo(h.root / "A/x.png");
    saveRecipe("R1", {twice()});
    saveRecipe("R2", {twice()});
    h.recipe("R1", {h.root / "A/x.png"});
    h.presenter->firstRuns.at(0).completion(FilesFirstRunDecision::useDefaults);
    h.recipe("R1", {h.root / "A/x.png"});
    h.recipe("R2", {h.root / "A/x.png"});
    EXPECT_EQ(h.presenter->firstRuns.size(), 2u);
    EXPECT_EQ(h.submitted.size(), 2u);
    EXPECT_FALSE(h.store.isAcknowledged(FilesMenuIdentity::enlarge()));
}

TEST(FilesRecipeRun, ThePlanIsKeptWhileTheDecisionWaits) {
    RouterHarness h;
    photo(h.root / "A/x.png");
    saveRecipe("R1", {twice()});
    h.recipe("R1", {h.root / "A/x.png"});
    // The plain name is taken meanwhile: the plan made at the request still holds.
    photo(h.root / "A/x_128x128.png");
    recipes::RecipeStore::remove("R1");
    h.presenter->firstRuns.at(0).completion(FilesFirstRunDecision::useDefaults);
    ASSERT_EQ(h.submitted.size(), 1u);
    EXPECT_EQ(h.submitted[0].assignedOutputs, (std::vector<fs::path>{h.canonicalRoot() / "A/x_128x128.png"}));
}

TEST(FilesRecipeRun, ThreeUnitsOneEmptyAreTwoJobsAndOneSummary) {
    RouterHarness h;
    photo(h.root / "A/x.png");
    saveRecipe("R1", {twice(), tooSmall(), withDestination(twice(), (h.root / "Out").string())}, "Three");
    h.store.acknowledge(FilesMenuIdentity::recipe("R1"));
    h.recipe("R1", {h.root / "A/x.png"});

    ASSERT_EQ(h.submitted.size(), 2u);
    EXPECT_EQ(h.submitted[1].folderBatch->outputFolder, h.root / "Out");
    h.submitted[0].onFinished({.exported = 1});
    EXPECT_TRUE(h.presenter->finished.empty());
    h.submitted[1].onFinished({.exported = 0, .skippedInRun = 1});
    EXPECT_EQ(h.presenter->finished, (std::vector<FilesRunSummary>{
                                         {"Three", 1, 1, 1, 0, false, {"Output 2 · " + refusedAsTooSmall("x.png")}}}));
}

// Enlarge and a recipe from the file manager together give two prompts. The first one answered
// runs and ends; the second is still awaited, and the program is told so (it must not end under
// it); answered, it starts its own run, with its own sources. A prompt let go without an answer
// (its window gone) is no longer awaited.
TEST(FilesRecipeRun, ASecondPromptLeftOpenStillStartsItsRunWhenAnswered) {
    RouterHarness h;
    photo(h.root / "A/x.png");
    photo(h.root / "B/y.png");
    saveRecipe("R1", {twice()});
    const int before = FilesRunRouter::unansweredRequests();
    h.enlarge(2, {h.root / "A/x.png"});
    h.recipe("R1", {h.root / "B/y.png"});
    ASSERT_EQ(h.presenter->firstRuns.size(), 2u);
    EXPECT_EQ(FilesRunRouter::unansweredRequests(), before + 2);

    h.presenter->firstRuns[0].completion(FilesFirstRunDecision::useDefaults);
    ASSERT_EQ(h.submitted.size(), 1u);
    EXPECT_TRUE(h.submitted[0].quitWhenDone);
    h.submitted[0].onFinished({.exported = 1});
    EXPECT_EQ(h.presenter->finished, (std::vector<FilesRunSummary>{{"Enlarge 2×", 1, 0, 0, 0, false}}));
    EXPECT_EQ(FilesRunRouter::unansweredRequests(), before + 1);

    h.presenter->firstRuns[1].completion(FilesFirstRunDecision::useDefaults);
    EXPECT_EQ(FilesRunRouter::unansweredRequests(), before);
    EXPECT_EQ(h.jobSources(), (std::vector<std::vector<std::string>>{{"A/x.png"}, {"B/y.png"}}));
    h.submitted[1].onFinished({.exported = 1});
    EXPECT_EQ(h.presenter->finished.back(), (FilesRunSummary{"Web", 1, 0, 0, 0, false}));

    // Answered twice (a late click): counted once.
    h.presenter->firstRuns[1].completion(FilesFirstRunDecision::cancel);
    EXPECT_EQ(FilesRunRouter::unansweredRequests(), before);
    saveRecipe("R2", {twice()});
    h.recipe("R2", {h.root / "B/y.png"});
    EXPECT_EQ(FilesRunRouter::unansweredRequests(), before + 1);
    h.presenter->firstRuns.clear();
    EXPECT_EQ(FilesRunRouter::unansweredRequests(), before);
}
