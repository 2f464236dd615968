// The folder every road must sort alike (testkit::writeMixedFolder), selected in Files for Enlarge
// and for a recipe: what is no photo is skipped with its sentence from the prompt to the receipt,
// the sidecar passed over without a word; the photo and the one cut short go to the export, which
// fails the latter. Files selected one by one are never skipped: what is no photo fails.
#include "RouterHarness.h"

#include "filesmenu/FilesRunReceipt.h"
#include "filesmenu/FilesRunSummaryFormatter.h"
#include "filesmenu/FirstRunSummaryFormatter.h"
#include "testkit/MixedFolder.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

using namespace pelorin;
using namespace pelorin::filesmenu;
using pelorin::filesmenu::testing::RouterHarness;
namespace fs = std::filesystem;

TEST(FilesRunMixedFolder, EnlargeAndARecipeSkipWhatIsNoPhotoWithItsSentence) {
    using Bucket = testkit::MixedFolderEntry::Bucket;
    for (const bool recipe : {false, true}) {
        SCOPED_TRACE(recipe ? "recipe" : "enlarge");
        RouterHarness h;
        const auto table = testkit::writeMixedFolder(h.root / "in");
        const auto identity = recipe ? FilesMenuIdentity::recipe("R1") : FilesMenuIdentity::enlarge();
        h.store.setFolderDestination(h.root / "out", identity);
        if (recipe) {
            RouterHarness::saveTwiceRecipe();
            h.recipe("R1", {h.root / "in"});
        } else {
            h.enlarge(2, {h.root / "in"});
        }

        ASSERT_EQ(h.presenter->firstRuns.size(), 1u);
        const auto& prompt = h.presenter->firstRuns[0].context;
        EXPECT_EQ(prompt.readyCount, 2);
        EXPECT_EQ(prompt.skippedCount, 5);
        h.presenter->firstRuns[0].completion(FilesFirstRunDecision::useDefaults);

        // The export is a stand-in: it exports the photo and fails the cut one, as the real one does
        // (the end-to-end case runs the real one).
        std::vector<std::string> expectedSources, skippedReasons, failedReasons;
        for (const auto& entry : table) {
            if (entry.bucket == Bucket::done || entry.bucket == Bucket::failed)
                expectedSources.push_back("in/" + entry.name);
            if (entry.bucket == Bucket::skipped) skippedReasons.push_back(entry.name + ": " + entry.sentence);
            if (entry.bucket == Bucket::failed) failedReasons.push_back(entry.name + ": " + entry.sentence);
        }
        EXPECT_EQ(h.jobSources(), std::vector<std::vector<std::string>>{expectedSources});
        h.finishAll({.exported = 1, .failed = 1, .reasons = failedReasons});

        std::vector<std::string> reasons = skippedReasons;
        reasons.insert(reasons.end(), failedReasons.begin(), failedReasons.end());
        ASSERT_EQ(h.presenter->finished.size(), 1u);
        const FilesRunSummary& summary = h.presenter->finished[0];
        EXPECT_EQ(summary.reasons, reasons);
        EXPECT_EQ(FilesRunSummaryFormatter::body(summary), "1 exported · 5 skipped · 1 failed. See receipt.");
    }
}

// A photo of a selected folder whose header cannot be read fails before the run, in the words the
// bus and Open Folder… use for it (the classification's), and is never handed to the export; a
// folder holding nothing else still makes a run, which fails.
TEST(FilesRunMixedFolder, APhotoWhoseHeaderCannotBeReadFailsBeforeTheRun) {
    const std::string why = "h.jpg: This image could not be read. It may be damaged, or Pelorin may not have access to "
                            "it — choose the folder again.";
    for (const bool recipe : {false, true}) {
        for (const bool alone : {false, true}) {
            SCOPED_TRACE(std::string(recipe ? "recipe" : "enlarge") + (alone ? ", alone" : ", with a photo"));
            RouterHarness h;
            if (!alone) testkit::writePng(h.root / "in/a.png", {.width = 16, .height = 16});
            testkit::writeText(h.root / "in/h.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11));
            const auto identity = recipe ? FilesMenuIdentity::recipe("R1") : FilesMenuIdentity::enlarge();
            h.store.setFolderDestination(h.root / "out", identity);
            h.store.acknowledge(identity);
            if (recipe) {
                RouterHarness::saveTwiceRecipe();
                h.recipe("R1", {h.root / "in"});
            } else {
                h.enlarge(2, {h.root / "in"});
            }
            EXPECT_TRUE(h.presenter->errors.empty());
            if (alone) {
                EXPECT_TRUE(h.submitted.empty());
            } else {
                EXPECT_EQ(h.jobSources(), std::vector<std::vector<std::string>>{{"in/a.png"}});
                h.finishAll({.exported = 1});
            }
            ASSERT_EQ(h.presenter->finished.size(), 1u);
            const FilesRunSummary& summary = h.presenter->finished[0];
            EXPECT_EQ(summary.exported, alone ? 0 : 1);
            EXPECT_EQ(summary.skipped, 0);
            EXPECT_EQ(summary.failed, 1);
            EXPECT_EQ(summary.reasons, std::vector<std::string>{why});
        }
    }
}

// A recipe's plan holds a photo whose header cannot be read to its rule once per output, as
// recipe_run over the bus does: one failure, with its sentence, for each output it cannot make.
TEST(FilesRunMixedFolder, APhotoWhoseHeaderCannotBeReadFailsForEachRecipeOutput) {
    const std::string why = "h.jpg: This image could not be read. It may be damaged, or Pelorin may not have access to "
                            "it — choose the folder again.";
    RouterHarness h;
    testkit::writeText(h.root / "in/h.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11));
    recipes::RecipeOutputDraft twice;
    twice.method = engine::ResampleMethod::exact;
    twice.sizeMode = engine::SizeMode::x2;
    twice.format = engine::ExportFormat::png;
    recipes::RecipeOutputDraft large = twice;
    large.sizeMode = engine::SizeMode::x4;
    large.namingTemplate = "{source}_large";
    recipes::RecipeStore::save({"R1", "Two sizes", {twice, large}, ""});
    h.store.acknowledge(FilesMenuIdentity::recipe("R1"));
    h.recipe("R1", {h.root / "in/h.jpg"});

    EXPECT_TRUE(h.presenter->errors.empty());
    EXPECT_TRUE(h.submitted.empty());
    ASSERT_EQ(h.presenter->finished.size(), 1u);
    const FilesRunSummary& summary = h.presenter->finished[0];
    EXPECT_EQ(std::make_tuple(summary.exported, summary.skipped, summary.failed),
              std::make_tuple(std::int64_t{0}, std::int64_t{0}, std::int64_t{2}));
    EXPECT_EQ(summary.reasons, (std::vector<std::string>{"Output 1 · " + why, "Output 2 · " + why}));
    EXPECT_EQ(FilesRunSummaryFormatter::body(summary), "No files exported. 2 failed. See receipt.");
}

// Files selected one by one are judged by the rule of a folder's entries
// (testkit::writeMixedSelection), but what was asked for is never skipped: what is no photo at all,
// a photo that is gone and one the output cannot be made of each fail with their sentence, from
// the first-run prompt to the notice and the run receipt; only the photo goes to the export. A
// recipe run sorts the selection alike: what its plan leaves out for the size rule fails too, as
// on the bus.
TEST(FilesRunMixedFolder, FilesSelectedOneByOneAreSortedAsAFoldersEntriesAre) {
    using Bucket = testkit::MixedFolderEntry::Bucket;
    for (const bool recipe : {false, true}) {
        SCOPED_TRACE(recipe ? "recipe" : "enlarge");
        RouterHarness h;
        const auto table = testkit::writeMixedSelection(h.root / "in");
        std::vector<fs::path> selection;
        for (const auto& entry : table) selection.push_back(h.root / "in" / entry.name);
        h.twice(recipe, selection);

        EXPECT_TRUE(h.presenter->errors.empty());
        ASSERT_EQ(h.presenter->firstRuns.size(), 1u);
        const FilesFirstRunContext prompt = h.presenter->firstRuns[0].context;
        EXPECT_EQ(prompt.readyCount, 1);
        EXPECT_EQ(prompt.skippedCount, static_cast<std::int64_t>(testkit::countIn(table, Bucket::skipped)));
        EXPECT_EQ(FirstRunSummaryFormatter::exportsLine(prompt), "1 file ready · 7 can’t be exported");
        h.presenter->firstRuns[0].completion(FilesFirstRunDecision::useDefaults);
        EXPECT_EQ(h.jobSources(), std::vector<std::vector<std::string>>{{"in/good.jpg"}});
        h.finishAll({.exported = 1});

        // The receipt lists what was skipped, then what failed, each in the order handed over.
        std::vector<std::string> reasons;
        for (const Bucket bucket : {Bucket::skipped, Bucket::failed})
            for (const auto& entry : table)
                if (entry.bucket == bucket) reasons.push_back(entry.name + ": " + entry.sentence);
        ASSERT_EQ(h.presenter->finished.size(), 1u);
        const FilesRunSummary& summary = h.presenter->finished[0];
        EXPECT_EQ(std::make_tuple(summary.exported, summary.skipped, summary.failed),
                  std::make_tuple(std::int64_t{1}, static_cast<std::int64_t>(testkit::countIn(table, Bucket::skipped)),
                                  static_cast<std::int64_t>(testkit::countIn(table, Bucket::failed))));
        // The prompt counted in the same buckets: what was ready is what was exported.
        EXPECT_EQ(std::make_tuple(prompt.readyCount, prompt.skippedCount, prompt.failedCount),
                  std::make_tuple(summary.exported, summary.skipped, summary.failed));
        EXPECT_EQ(summary.reasons, reasons);
        const FilesRunReceipt receipt = FilesRunReceipt::from(summary);
        EXPECT_EQ(receipt.reasons, reasons);
        EXPECT_EQ(FilesRunSummaryFormatter::body(summary), "1 exported · 7 failed. See receipt.");
    }
}

// Each file of the selection that fails (a text file, a sidecar, an empty file, a pipe, a link to
// nothing, a photo gone, one too large), selected alone, makes a run that fails it with its
// sentence, for Enlarge and for a recipe: it is never dropped as if no image had been selected.
TEST(FilesRunMixedFolder, AFileSelectedAloneThatIsNoPhotoFailsInItsRun) {
    using Bucket = testkit::MixedFolderEntry::Bucket;
    for (const bool recipe : {false, true}) {
        RouterHarness h;
        const auto table = testkit::writeMixedSelection(h.root / "in");
        if (recipe) {
            RouterHarness::saveTwiceRecipe();
            h.store.acknowledge(FilesMenuIdentity::recipe("R1"));
        } else {
            h.store.acknowledge(FilesMenuIdentity::enlarge());
        }
        for (const auto& entry : table) {
            if (entry.bucket != Bucket::failed) continue;
            SCOPED_TRACE(std::string(recipe ? "recipe: " : "enlarge: ") + entry.name);
            h.presenter->errors.clear();
            h.presenter->finished.clear();
            const std::vector<fs::path> selection{h.root / "in" / entry.name};
            if (recipe) h.recipe("R1", selection);
            else h.enlarge(2, selection);
            EXPECT_TRUE(h.presenter->errors.empty());
            EXPECT_TRUE(h.submitted.empty());
            ASSERT_EQ(h.presenter->finished.size(), 1u);
            const FilesRunSummary& summary = h.presenter->finished[0];
            EXPECT_EQ(std::make_tuple(summary.exported, summary.skipped, summary.failed),
                      std::make_tuple(std::int64_t{0}, std::int64_t{0}, std::int64_t{1}));
            EXPECT_EQ(summary.reasons, std::vector<std::string>{entry.name + ": " + entry.sentence});
        }
    }
}

// A recipe of two outputs over the selection (testkit::writeMixedSelection) with its photo named
// twice and a hard link to it (a name of its own): every file counts once per output, on the
// prompt's Exports row (which adds up to its Files row times the outputs), in the notice and in
// the run receipt, whose lines say which outputs each stands for.
TEST(FilesRunMixedFolder, ARecipeOfTwoOutputsCountsEveryFileOncePerOutput) {
    using Bucket = testkit::MixedFolderEntry::Bucket;
    RouterHarness h;
    const auto table = testkit::writeMixedSelection(h.root / "in");
    fs::create_hard_link(h.root / "in/good.jpg", h.root / "in/hard.jpg");
    std::vector<fs::path> selection{h.root / "in/good.jpg", h.root / "in/good.jpg", h.root / "in/hard.jpg"};
    for (const auto& entry : table)
        if (entry.bucket != Bucket::done) selection.push_back(h.root / "in" / entry.name);
    recipes::RecipeOutputDraft twice;
    twice.method = engine::ResampleMethod::exact;
    twice.sizeMode = engine::SizeMode::x2;
    twice.format = engine::ExportFormat::png;
    recipes::RecipeOutputDraft large = twice;
    large.sizeMode = engine::SizeMode::x4;
    large.namingTemplate = "{source}_large";
    recipes::RecipeStore::save({"R1", "Two sizes", {twice, large}, ""});
    h.recipe("R1", selection);

    const std::int64_t files = 2 + static_cast<std::int64_t>(testkit::countIn(table, Bucket::failed));
    ASSERT_EQ(h.presenter->firstRuns.size(), 1u);
    const FilesFirstRunContext prompt = h.presenter->firstRuns[0].context;
    EXPECT_EQ(prompt.uniqueSourceCount, files);
    EXPECT_EQ(prompt.readyCount + prompt.skippedCount + prompt.failedCount, files * 2);
    const auto rows = FirstRunSummaryFormatter::text(prompt).rows;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Output 1"), 1);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Output 2"), 1);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Files: 9 unique source files × 2 outputs"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Exports: 4 files ready · 14 can’t be exported"), rows.end());

    h.presenter->firstRuns[0].completion(FilesFirstRunDecision::useDefaults);
    EXPECT_EQ(h.jobSources(),
              (std::vector<std::vector<std::string>>{{"in/good.jpg", "in/hard.jpg"}, {"in/good.jpg", "in/hard.jpg"}}));
    h.finishAll({.exported = 2});

    ASSERT_EQ(h.presenter->finished.size(), 1u);
    const FilesRunSummary& summary = h.presenter->finished[0];
    EXPECT_EQ(std::make_tuple(summary.exported, summary.skipped, summary.failed),
              std::make_tuple(prompt.readyCount, prompt.skippedCount, prompt.failedCount));
    EXPECT_EQ(FilesRunSummaryFormatter::body(summary), "4 exported · 14 failed. See receipt.");
    // What fails for what it is, once for both outputs; what one output's size refuses, per output.
    std::vector<std::string> reasons;
    for (const auto& entry : table)
        if (entry.bucket == Bucket::failed && entry.name != "huge.png")
            reasons.push_back("Both outputs · " + entry.name + ": " + entry.sentence);
    for (const char* output : {"Output 1 · ", "Output 2 · "})
        reasons.push_back(std::string(output) + "huge.png: " + table.back().sentence);
    const FilesRunReceipt receipt = FilesRunReceipt::from(summary);
    EXPECT_EQ(receipt.reasons, reasons);
    std::int64_t counted = 0;
    for (const auto& line : receipt.reasons) counted += line.rfind("Both outputs · ", 0) == 0 ? 2 : 1;
    EXPECT_EQ(counted, receipt.skipped + receipt.failed);
    EXPECT_EQ(FilesRunSummaryFormatter::body(receipt.summary()), FilesRunSummaryFormatter::body(summary));
}
