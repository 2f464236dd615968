#include "PipelineHarness.h"

#include "export/ExportRun.h"

using namespace pelorin;
using namespace pelorin::pipelinetest;

namespace {

// A job of one file published at `output`, as the document window builds it.
exporting::Job oneFileJob(const fs::path& source, const fs::path& output, bool oneRunOnly) {
    return exporting::Job::from({.id = "job", .options = exactX2(), .oneRunOnly = oneRunOnly},
                                {{.path = source, .destination = output.parent_path(), .assignedOutput = output}});
}

} // namespace

// The one-run entry point runs the item on the calling thread, publishes at the chosen file with
// its receipt, and leaves nothing in the ledger: there is no queue entry to settle it against.
TEST(ExportRun, AOneRunJobPublishesAtItsDestinationAndRecordsNothing) {
    Harness h;
    const auto source = h.dir / "a.png";
    const auto output = h.dir / "chosen.png";
    testkit::writePng(source, {.width = 20, .height = 10});
    exporting::ExportProgressController progress("Export");

    const auto report = exporting::runHeld(oneFileJob(source, output, true), progress, h.deps);

    EXPECT_FALSE(report.stopped);
    EXPECT_FALSE(report.halt);
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_FALSE(report.results[0].error);
    EXPECT_EQ(report.results[0].output, output);
    expectValidReceipt(output);
    EXPECT_TRUE(filesIn(h.ledgerFolder()).empty());
    EXPECT_FALSE(fs::exists(h.queueFile()));
}

// A queued job run outside the queue would publish without its queue row or ledger record, which
// are what settle a crash: the entry point refuses it before anything is written.
TEST(ExportRun, AJobThatIsNotOneRunIsRefusedBeforeAnythingIsWritten) {
    Harness h;
    const auto source = h.dir / "a.png";
    const auto output = h.dir / "chosen.png";
    testkit::writePng(source, {.width = 20, .height = 10});
    exporting::ExportProgressController progress("Export");

    EXPECT_THROW(exporting::runHeld(oneFileJob(source, output, false), progress, h.deps), std::logic_error);
    EXPECT_EQ(filesIn(h.dir.path()), std::vector<fs::path>{source});
}

// Each long step names itself in the count line, and Stop says what it will do: before the
// rendering has asked for Stop for the last time it stops the file; from then on the step in hand
// finishes the file, Stop says so, and the report says the job was not stopped.
TEST(ExportRun, StopSaysWhetherItStopsTheFileAndTheReportSaysWhatHappened) {
    struct Case {
        const char* name;
        bool stopInQuality; // else in the text check, after the encode
        const char* notice;
        bool published;
    };
    const Case cases[] = {{"before the rendering", true, "Stopping after the current step…", false},
                          {"after the encode", false, "Finishing the file in hand…", true}};
    for (const auto& c : cases) {
        Harness h;
        const auto source = h.dir / "a.png";
        const auto output = h.dir / "chosen.png";
        testkit::writePng(source, {.width = 20, .height = 10});
        exporting::ExportProgressController progress("Export");
        std::vector<std::string> seen;
        h.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
            seen.push_back(progress.state().countLabel);
            if (c.stopInQuality) progress.stop();
            return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
        };
        h.deps.text = [&](const engine::PixelImage&, std::uint32_t, const fs::path&,
                          const subject::TextCheck::TextGeometry&) {
            seen.push_back(progress.state().countLabel);
            if (!c.stopInQuality) progress.stop();
            return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
        };

        const auto report = exporting::runHeld(oneFileJob(source, output, true), progress, h.deps);

        EXPECT_EQ(seen.front(), "Checking the subject for blur or clipping…") << c.name;
        if (!c.stopInQuality) EXPECT_EQ(seen.back(), "Checking the text of the export…") << c.name;
        EXPECT_EQ(progress.state().countLabel, c.notice) << c.name;
        EXPECT_EQ(report.stopped, !c.published) << c.name;
        EXPECT_EQ(fs::exists(output), c.published) << c.name;
        EXPECT_EQ(report.results.size(), c.published ? 1u : 0u) << c.name;
    }
}
