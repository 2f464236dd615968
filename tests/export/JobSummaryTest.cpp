/*
 * Checks the text a user reads when an export job ends, and the counts kept of it. The tests hand
 * made-up results to the summary, together with the number of items, whether the job was stopped,
 * what halted it and where it wrote, then compare the title and lines. The later tests cover the
 * advisory wording, built either from live check outcomes or from a receipt's JSON, and the alerts
 * made from the same outcomes. No image is exported: the paths are just names, and the one file
 * written is the receipt in the worked example.
 */
#include "export/ExportController.h"
#include "queue/BatchAdvisories.h"
#include "queue/ReceiptLocation.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin;
using exporting::ExportController;
using Result = exporting::Result;
namespace TC = subject::TextCheck;
namespace QF = subject::QualityFlags;

namespace {
// Expected as the last line when part of a queued job was not exported, whether it failed or was
// never reached.
const std::string closing =
    "Open Export Queue to review each receipt or retry failed items. OCR results are advisory, never proof of "
    "preservation.";
// After a job that left nothing in the queue: no pointer to an empty Export Queue.
const std::string closingAllDone = "OCR results are advisory, never proof of preservation.";

Result exported(const std::string& source, const std::string& output, bool floorHit = false,
                std::vector<std::string> advisories = {}) {
    return Result{.source = source, .output = output, .floorHit = floorHit, .advisories = std::move(advisories)};
}
// The reason travels as an exception pointer. The summary prints its text after the source's file
// name, as in "• b.jpg: Broken.".
Result failed(const std::string& source, const std::string& why, bool floorHit = false) {
    return Result{.source = source, .error = std::make_exception_ptr(std::runtime_error(why)), .floorHit = floorHit};
}
} // namespace

TEST(JobSummary, TitlesAndPlacementLines) {
    testkit::TempHome home;
    const std::string saved1 = queue::ReceiptLocation::savedSentence(1);
    {
        // One result, no stop and no chosen folder: the title names the output file where larger
        // jobs show a count.
        auto s = ExportController::summary({exported("/p/a.jpg", "/p/a_800x600.png")}, false, 1, nullptr, std::nullopt,
                                           false);
        EXPECT_EQ(s.title, "Exported a_800x600.png");
        EXPECT_EQ(s.lines, (std::vector<std::string>{"Saved next to the original.", saved1, closingAllDone}));
    }
    {
        // The same single result out of 3 items keeps its title. The missing two show in the
        // closing line and in the outcome's third count, 3 - 1 = 2.
        auto s = ExportController::summary({exported("/p/a.jpg", "/p/a_800x600.png")}, false, 3, nullptr, std::nullopt,
                                           false);
        EXPECT_EQ(s.title, "Exported a_800x600.png");
        EXPECT_EQ(s.lines.back(), closing); // two items were not exported: they stay in the queue
        EXPECT_EQ(ExportController::outcome({exported("/p/a.jpg", "/p/a.png")}, 3, engine::ResampleMethod::exact),
                  (exporting::JobOutcome{1, 0, 2, false}));
    }
    {
        auto s = ExportController::summary({exported("/p/a.jpg", "/p/a.png"), exported("/p/b.jpg", "/p/b.png")}, false,
                                           2, nullptr, std::nullopt, false);
        EXPECT_EQ(s.title, "2 of 2 exported");
        EXPECT_EQ(s.lines.front(), "Saved next to the originals.");
        EXPECT_EQ(s.lines.back(), closingAllDone);
        // The line quotes the last component of the folder, so "/x/Out" reads “Out”.
        auto folder = ExportController::summary({exported("/p/a.jpg", "/Out/a.png")}, false, 1, nullptr,
                                                std::filesystem::path("/x/Out"), false);
        EXPECT_EQ(folder.lines.front(), "Saved into “Out”.");
    }
    {
        // With nothing exported there is no placement line and no receipt sentence, so the closing
        // line stands alone.
        auto none = ExportController::summary({}, false, 3, nullptr, std::nullopt, false);
        EXPECT_EQ(none.title, "0 of 3 exported");
        EXPECT_EQ(none.lines, std::vector<std::string>{closing});
        auto stopped = ExportController::summary({}, true, 3, nullptr, std::nullopt, false);
        EXPECT_EQ(stopped.title, "Stopped — 0 of 3 exported");
    }
}

// A part of a run says which output it wrote, and a stopped one counts the files of the run's parts
// that never started, by output (a run of one output across folders says "this run").
TEST(JobSummary, APartOfARunSaysWhichOutputAndWhatDidNotStart) {
    testkit::TempHome home;
    using Run = ExportController::RunContext;
    // The run holds this part's label and then, for the parts that never started, pairs of label
    // and file count. The last two fields are what the summary should make of it.
    struct Case {
        Run run;
        bool stopped;
        std::string title;
        std::vector<std::string> notStarted;
    };
    // The cases share an empty result list and a total of 5, so the count stays "0 of 5" and the
    // label and list vary. A count of 1 switches the wording to "file" and "was". An empty label
    // drops the title's prefix and turns into "this run" in the line.
    const std::vector<Case> cases{
        {{"Output 1 of 2", {{"Output 2 of 2", 5}}},
         true,
         "Output 1 of 2 · Stopped — 0 of 5 exported",
         {"5 more files of Output 2 of 2 were not started."}},
        {{"Output 1 of 3", {{"Output 1 of 3", 1}, {"Output 3 of 3", 4}}},
         true,
         "Output 1 of 3 · Stopped — 0 of 5 exported",
         {"1 more file of Output 1 of 3 was not started.", "4 more files of Output 3 of 3 were not started."}},
        {{"", {{"", 3}}}, true, "Stopped — 0 of 5 exported", {"3 more files of this run were not started."}},
        {{"Output 2 of 2", {}}, false, "Output 2 of 2 · 0 of 5 exported", {}},
        {{}, false, "0 of 5 exported", {}},
    };
    for (const auto& c : cases) {
        auto s = ExportController::summary({}, c.stopped, 5, nullptr, std::nullopt, false, {}, c.run);
        EXPECT_EQ(s.title, c.title);
        // Since nothing was exported, the lines about files not started come first and the closing
        // line follows them directly.
        std::vector<std::string> expected = c.notStarted;
        expected.push_back(closing);
        EXPECT_EQ(s.lines, expected) << c.title;
    }
}

TEST(JobSummary, WorkedExampleInOrder) {
    testkit::TempHome home;
    testkit::TempDir dir;
    const auto outA = dir / "a_out.png";
    // The summary takes the disclosure from the receipt on disk, so one is placed where it looks;
    // the image itself is never written. The code in it becomes the line "a.jpg: Contains
    // AI-estimated detail".
    testkit::writeText(queue::ReceiptLocation::receiptPath(outA, true), R"({"disclosure": ["CLAIM-ESTIMATE-EXPORT"]})");
    std::vector<Result> results{exported((dir / "a.jpg").string(), outA.string(), false, {"text advisory"}),
                                failed((dir / "b.jpg").string(), "Broken.")};
    // Two results out of 3 and a stop give "1 of 3", because the failure is not counted as
    // exported. “Enlarged” comes from the folder argument: the output lies directly in the
    // temporary folder. The order is placement, receipts, disclosure, failure, advisory, closing.
    auto s = ExportController::summary(results, true, 3, nullptr, dir / "Enlarged", false);
    EXPECT_EQ(s.title, "Stopped — 1 of 3 exported");
    EXPECT_EQ(s.lines, (std::vector<std::string>{"Saved into “Enlarged”.", queue::ReceiptLocation::savedSentence(1),
                                                 "a.jpg: Contains AI-estimated detail", "• b.jpg: Broken.",
                                                 "a.jpg: text advisory", closing}));
}

// An item's advisories as the end-of-job summary lists them: a line that ends its sentence is
// followed by a space, never by "; ".
TEST(JobSummary, AdvisoriesJoinWithoutAFullStopBeforeASemicolon) {
    testkit::TempHome home;
    // A missing quality result and a text check with a reason give two separate lines, the first
    // ending in a full stop.
    const auto advisories = queue::BatchAdvisories::lines(
        {std::vector<TC::TextRegion>{}, std::string("Text was found but could not be read reliably.")}, std::nullopt);
    auto s = ExportController::summary({exported("/p/a.jpg", "/p/a.png", false, advisories)}, false, 1, nullptr,
                                       std::nullopt, false);
    // Index 2 comes after the placement line and the receipt sentence. With fewer lines, at()
    // throws where [] would read out of range.
    EXPECT_EQ(s.lines.at(2),
              "a.jpg: AI-assisted subject analysis unavailable. AI-assisted text check unavailable: Text "
              "was found but could not be read reliably.");

    // The separator depends on how the line before it ends: ".", "?", "!" or "…" is followed by a
    // space, other endings by "; ". In the fourth case the first line has no end mark and gets ";
    // ", while the second ends in "." and gets a space. Nothing is added after the last line.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, ""},
        {{"one"}, "one"},
        {{"soft", "clipped"}, "soft; clipped"},
        {{"Contains AI-estimated detail", "Background removed using AI masking.", "16-bit source reduced."},
         "Contains AI-estimated detail; Background removed using AI masking. 16-bit source reduced."},
        {{"Is it?", "Yes!", "Wait\u2026", "done"}, "Is it? Yes! Wait\u2026 done"},
    };
    for (const auto& [lines, text] : cases) EXPECT_EQ(queue::BatchAdvisories::joined(lines), text);
}

TEST(JobSummary, FloorHitsHaltsAndOneRunLines) {
    testkit::TempHome home;
    auto hits = [](std::vector<Result> r) {
        return ExportController::summary(r, false, 3, nullptr, std::nullopt, false).lines;
    };
    // Looks for the whole line at any position, so these checks do not fix the order of the lines.
    auto has = [](const std::vector<std::string>& lines, const std::string& l) {
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    // Both results carry the flag, but the failed one wrote no file, so the count is 1 and the
    // wording singular.
    EXPECT_TRUE(has(hits({exported("a", "/o/a.jpg", true), failed("b", "x", true)}),
                    "1 file reached the minimum JPEG quality without meeting its target file size."));
    EXPECT_TRUE(has(hits({exported("a", "/o/a.jpg", true), exported("b", "/o/b.jpg", true)}),
                    "2 files reached the minimum JPEG quality without meeting their target file size."));

    // This exception type brings its own sentence through summaryLine(). A plain runtime_error, as
    // further down, has its text put after a general "Stopped before the remaining files:".
    auto pending = std::make_exception_ptr(exporting::ExportBookkeepingPending("a.png"));
    auto s = ExportController::summary({exported("a", "/o/a.png")}, true, 2, pending, std::nullopt, true);
    EXPECT_EQ(s.title, "Stopped — 1 of 2 exported");
    EXPECT_TRUE(has(s.lines, exporting::ExportBookkeepingPending("a.png").summaryLine()));
    EXPECT_TRUE(
        has(s.lines,
            "This ran without the export queue, as you chose: nothing was saved, and there is no Retry for it."));
    EXPECT_EQ(s.lines.back(), closingAllDone); // nothing of it is in the Export Queue
    // The stopped flag is false here: the halting exception alone is enough to produce the line.
    auto other = ExportController::summary({}, false, 2, std::make_exception_ptr(std::runtime_error("Disk full.")),
                                           std::nullopt, false);
    EXPECT_TRUE(has(other.lines, "Stopped before the remaining files: Disk full."));
}

TEST(JobOutcome, CountsAndEquality) {
    using O = exporting::JobOutcome;
    // The numbers are exported, failed and not reached; in the next check 4 items with 2 results
    // leave 4 - 2 = 2. The flag after them needs both the estimate method and an exported file, so
    // an empty job leaves it false.
    EXPECT_EQ(ExportController::outcome({}, 0, engine::ResampleMethod::estimate), (O{0, 0, 0, false}));
    // Each failure keeps its reason, for the run's receipt.
    EXPECT_EQ(ExportController::outcome({exported("a", "/o/a"), failed("b", "x")}, 4, engine::ResampleMethod::estimate),
              (O{1, 1, 2, true, {"b: x"}}));
    EXPECT_EQ(ExportController::outcome({failed("b", "x")}, 1, engine::ResampleMethod::estimate),
              (O{0, 1, 0, false, {"b: x"}}));
    // The two values differ in the flag alone, so equality has to take it into account.
    EXPECT_NE((O{1, 0, 0, false}), (O{1, 0, 0, true}));
}

TEST(BatchAdvisories, LiveLines) {
    using Flags = std::optional<std::vector<QF::QualityFlag>>;
    const TC::TextRegion region{"A", {}, {}, {}, false, {}, {}};
    struct Case {
        TC::TextCheckOutcome text;
        Flags quality;
        std::vector<std::string> want;
    };
    // For quality, an empty list means the check ran and found nothing, while nullopt means there
    // is no result and gets a line of its own. In the last case both a region and a reason are
    // set: the reason wins and no text change is reported.
    const std::vector<Case> cases = {
        {{std::vector<TC::TextRegion>{}, std::nullopt}, std::vector<QF::QualityFlag>{}, {}},
        {{std::vector<TC::TextRegion>{}, std::nullopt}, std::nullopt, {"AI-assisted subject analysis unavailable."}},
        {{std::vector<TC::TextRegion>{region}, std::nullopt},
         std::vector<QF::QualityFlag>{{"blur", "subject detail is broadly soft"}},
         {"AI-assisted subject analysis: subject detail is broadly soft",
          "AI-assisted text check: possible text change — review."}},
        {{std::vector<TC::TextRegion>{region}, std::string("No data.")},
         std::vector<QF::QualityFlag>{},
         {"AI-assisted text check unavailable: No data."}},
    };
    for (const auto& c : cases) EXPECT_EQ(queue::BatchAdvisories::lines(c.text, c.quality), c.want);
}

TEST(BatchAdvisories, ReceiptLines) {
    struct Case {
        const char* receipt;
        std::vector<std::string> want;
    };
    // An empty receipt reports the missing subject analysis but says nothing of the text check. A
    // quality flag without a "detail" gives no line. A text check reason outranks "flagged": true,
    // and the estimate disclosure comes before the WebP one although the receipt lists them the
    // other way round.
    const Case cases[] = {
        {R"({})", {"Subject analysis unavailable"}},
        {R"({"quality_flags": [{"detail": "soft"}, {"kind": "x"}], "text_check": {"flagged": true}})",
         {"soft", "Possible text change — review"}},
        {R"({"quality_flags": [], "text_check": {"reason": "No model.", "flagged": true},
             "disclosure": ["WEBP-16BIT-REDUCED", "CLAIM-ESTIMATE-EXPORT"]})",
         {"Text check unavailable: No model.", "Contains AI-estimated detail",
          "16-bit source reduced to 8-bit for WebP."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(queue::BatchAdvisories::lines(nlohmann::json::parse(c.receipt)), c.want) << c.receipt;
}

TEST(AdvisoryAlerts, AtMostTwoQualityFirst) {
    EXPECT_TRUE(exporting::advisoryAlerts(std::vector<QF::QualityFlag>{}, {std::vector<TC::TextRegion>{}, std::nullopt})
                    .empty());
    auto alerts = exporting::advisoryAlerts(std::vector<QF::QualityFlag>{{"blur", "subject detail is broadly soft"}},
                                            TC::TextCheckOutcome::unavailable("Export image decoding failed."));
    // Asserted, not just expected, because the lines below index both alerts.
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].message, "Possible blur or clipping");
    EXPECT_EQ(alerts[1].message, "Text check unavailable");
    EXPECT_EQ(alerts[1].informative, "Export image decoding failed.");
}
