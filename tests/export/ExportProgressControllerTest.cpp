#include "PipelineHarness.h"

#include "export/ExportProgressController.h"
#include "platform/Settings.h"

using namespace pelorin;
using namespace pelorin::pipelinetest;
using exporting::ExportProgressController;

TEST(ExportProgressController, CountsFractionsAndTheStopFlag) {
    ExportProgressController p("Enlarging (4×)");
    EXPECT_EQ(p.state().fileLabel, "Enlarging (4×)");
    p.start("a.png", 0, 1);
    EXPECT_EQ(p.state().countLabel, "Resampling in linear light…");
    p.start("d.png", 3, 10);
    EXPECT_EQ(p.state().countLabel, "4 of 10");
    p.report(0.5);
    EXPECT_DOUBLE_EQ(p.state().fraction, 0.35);

    p.requestStop();
    EXPECT_TRUE(p.stopped());
    EXPECT_TRUE(p.state().stopEnabled);
    EXPECT_EQ(p.state().countLabel, "4 of 10");

    ExportProgressController q("x");
    q.stop();
    EXPECT_TRUE(q.stopped());
    EXPECT_FALSE(q.state().stopEnabled);
    EXPECT_EQ(q.state().countLabel, "Stopping after the current step…");
    q.start("e.png", 4, 10);
    EXPECT_TRUE(q.stopped());
    EXPECT_EQ(q.state().countLabel, "5 of 10");
}

// The step in hand names itself, alone in a one-file run and after the count in a longer one; the
// file's part of the bar is shared by its steps (the rendering three quarters, each finishing step
// half of what is left), a step begins where the one before ended, and a step without a fraction
// before the rendering leaves the bar where it stands. Stop says whether it stops the file or the
// step finishes it; in a one-file run nothing is left to stop once the file is being finished.
TEST(ExportProgressController, StepsNameThemselvesAndStopSaysWhatItWillDo) {
    using F = ExportProgressController::StepFraction;
    ExportProgressController one("Exporting a.png"); // a held item: no start
    one.step("Adding estimated detail with the on-device model…", F::file, false);
    EXPECT_EQ(one.state().countLabel, "Adding estimated detail with the on-device model…");
    EXPECT_DOUBLE_EQ(one.state().fraction, 0);
    one.report(0.5);
    EXPECT_DOUBLE_EQ(one.state().fraction, 0.375);
    EXPECT_TRUE(one.state().stopEnabled);
    one.step("Encoding…", F::step, true);
    EXPECT_EQ(one.state().countLabel, "Encoding…");
    EXPECT_DOUBLE_EQ(one.state().fraction, 0.75);
    EXPECT_FALSE(one.state().stopEnabled);
    EXPECT_EQ(one.state().stopNote, "This file is being finished; there is nothing left to stop.");
    one.report(0.5);
    EXPECT_DOUBLE_EQ(one.state().fraction, 0.8125);
    one.step("Saving the file and its receipt…", F::none, true);
    EXPECT_DOUBLE_EQ(one.state().fraction, 0.875);
    one.stop(); // Escape or the quit window
    EXPECT_EQ(one.state().countLabel, "Finishing the file in hand…");
    one.step("Later…", F::none, true);
    EXPECT_EQ(one.state().countLabel, "Finishing the file in hand…"); // the notice stays

    ExportProgressController many("Enlarging (4×)");
    many.start("d.png", 3, 10);
    many.step("Resampling in linear light…", F::file, false);
    EXPECT_EQ(many.state().countLabel, "4 of 10 · Resampling in linear light…");
    many.report(1);
    EXPECT_DOUBLE_EQ(many.state().fraction, 0.375);
    many.step("Encoding…", F::step, true);
    many.report(0.5);
    EXPECT_DOUBLE_EQ(many.state().fraction, 0.38125);
    EXPECT_EQ(many.state().countLabel, "4 of 10 · Encoding…");
    EXPECT_TRUE(many.state().stopEnabled) << "the files after it can still be stopped";
    EXPECT_EQ(many.state().stopNote, "Stops the export once this file is finished.");
    many.start("e.png", 4, 10); // the next file can be stopped again
    EXPECT_DOUBLE_EQ(many.state().fraction, 0.4);
    EXPECT_EQ(many.state().stopNote, "Stops the export after the current step.");
    many.step("Reading the photo…", F::none, false);
    EXPECT_DOUBLE_EQ(many.state().fraction, 0.4);
    many.stop();
    EXPECT_EQ(many.state().countLabel, "Stopping after the current step…");
}

// A part of a run with several outputs heads its count line with the output it writes, before
// its first file, during it and after Stop. While its last file is finished Stop stays on when
// the run has batches after this one (Stop stops them), and off only in the run's last.
TEST(ExportProgressController, APartOfARunSaysWhichOutputItIsAndStopsTheRestOfTheRun) {
    using F = ExportProgressController::StepFraction;
    ExportProgressController first("Enlarging (2×)", "Output 1 of 2", true);
    EXPECT_EQ(first.state().fileLabel, "Enlarging (2×)");
    EXPECT_EQ(first.state().countLabel, "Output 1 of 2");
    first.start("a.png", 0, 1);
    EXPECT_EQ(first.state().countLabel, "Output 1 of 2 · Resampling in linear light…");
    first.step("Encoding…", F::step, true);
    EXPECT_EQ(first.state().countLabel, "Output 1 of 2 · Encoding…");
    EXPECT_TRUE(first.state().stopEnabled) << "the run's second output can still be stopped";
    EXPECT_EQ(first.state().stopNote, "Stops the export once this file is finished.");
    first.stop();
    EXPECT_EQ(first.state().countLabel, "Output 1 of 2 · Finishing the file in hand…");

    ExportProgressController last("Enlarging (2×)", "Output 2 of 2", false);
    last.start("a.png", 0, 1);
    last.step("Encoding…", F::step, true);
    EXPECT_FALSE(last.state().stopEnabled);
    EXPECT_EQ(last.state().stopNote, "This file is being finished; there is nothing left to stop.");

    ExportProgressController many("Enlarging (2×)", "Output 2 of 3", true);
    many.start("d.png", 3, 10);
    EXPECT_EQ(many.state().countLabel, "Output 2 of 3 · 4 of 10");
    many.stop();
    EXPECT_EQ(many.state().countLabel, "Output 2 of 3 · Stopping after the current step…");
}

// An export's bar never goes back and is full only when the run ends, whatever its steps report
// and whenever Stop comes: the encoding, the text check and the saving keep a part of it. A run
// without a fraction at all (nothing rendered before the encoding, an encoder that reports
// nothing) still ends full, and one stopped does not.
TEST(ExportProgressController, TheBarFillsOnlyWhenTheRunEnds) {
    using F = ExportProgressController::StepFraction;
    struct Call {
        const char* step; // a step begins (finishing the file or not), or nothing: a report
        F kind;
        bool finishes;
        double fraction;
    };
    const Call decode{"Reading the photo…", F::none, false, 0};
    const Call render{"Resampling in linear light…", F::file, false, 0};
    const Call encode{"Encoding…", F::step, true, 0};
    const Call encodeSilently{"Encoding…", F::none, true, 0};
    const Call text{"Checking the text of the export…", F::none, true, 0};
    const Call publish{"Saving the file and its receipt…", F::none, true, 0};
    auto at = [](double f, F kind = F::file) { return Call{nullptr, kind, false, f}; };
    const struct {
        const char* what;
        int total; // 0: a held item, no start
        std::vector<Call> calls;
    } cases[] = {
        {"the window's export",
         0,
         {render, at(0), at(0.4), at(0.85), at(1), encode, at(0.07), at(0.5), at(1), text, publish}},
        {"a queued file", 1, {decode, render, at(0.5), at(1), encodeSilently, text, publish}},
        {"a cut-out", 0, {{"Compositing the cut-out…", F::none, false, 0}, encode, at(0.5), at(1), publish}},
        {"the last of three", 3, {decode, render, at(1), encode, at(1), text, publish}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExportProgressController p("Exporting a.png");
        if (c.total) p.start("a.png", c.total - 1, c.total);
        double last = p.state().fraction;
        for (const Call& call : c.calls) {
            if (call.step) p.step(call.step, call.kind, call.finishes);
            else p.report(call.fraction);
            const auto now = p.state();
            EXPECT_GE(now.fraction, last) << (call.step ? call.step : "a report");
            EXPECT_LT(now.fraction, 1) << (call.step ? call.step : "a report") << " before the run ended";
            last = now.fraction;
        }
        p.end();
        EXPECT_DOUBLE_EQ(p.state().fraction, 1);
    }

    // Stopped in the rendering: the bar stays where it stood.
    ExportProgressController stopped("Exporting a.png");
    stopped.step("Resampling in linear light…", F::file, false);
    stopped.report(0.5);
    stopped.stop();
    stopped.end();
    EXPECT_DOUBLE_EQ(stopped.state().fraction, 0.375);
}

TEST(ExportDependencies, HeadlessDefaultsAndThePresenter) {
    testkit::TempHome home;
    exporting::Dependencies d;
    EXPECT_TRUE(d.showProgress);
    EXPECT_FALSE(d.pauseOnFlags());
    platform::Settings::standard()->set("pauseBatchOnAIFlags", true);
    EXPECT_TRUE(d.pauseOnFlags());
    // No windows: the cautious last button, nothing shown, no main window.
    EXPECT_EQ(d.presenter().ask({"m", "i", {"Resume", "Keep for Later"}, false}), exporting::alertFirstButton + 1);
    EXPECT_FALSE(d.presenter().mainWindowShown());

    // Windows installed after the collaborators were made are the ones asked.
    std::vector<std::string> shown;
    exporting::ExportPresenter presenter;
    presenter.review = [&](const std::string& title, const std::vector<std::string>&) { shown.push_back(title); };
    presenter.modal = [&](const exporting::ExportAlert& a) {
        shown.push_back(a.message);
        return exporting::alertFirstButton;
    };
    exporting::ExportPresenter::setShared(presenter);
    d.presenter().showReview("Shown", {});
    d.presenter().showAdvisory(std::vector<subject::QualityFlags::QualityFlag>{{"blur",
                                                                                "subject detail is broadly soft"}},
                               subject::TextCheck::TextCheckOutcome::unavailable("No data."), engine::SourceImage{},
                               "/x.png");
    exporting::ExportPresenter::setShared({});
    EXPECT_EQ(shown, (std::vector<std::string>{"Shown", "Possible blur or clipping", "Text check unavailable"}));
}

TEST(ExportController, PausesOnAdvisoriesOnlyWhenAskedAndAttended) {
    Harness h;
    int paused = 0;
    h.deps.pauseOnFlags = [] { return true; };
    h.deps.quality = [](const engine::PixelImage&, std::uint32_t) {
        return exporting::Dependencies::QualityFlags(
            std::vector<subject::QualityFlags::QualityFlag>{{"blur", "subject detail is broadly soft"}});
    };
    h.presenter.advisory = [&](auto&&...) {
        ++paused;
        return exporting::ExportPresenter::PauseAnswer::continueBatch;
    };
    auto& c = h.make();
    const auto a = h.dir / "a.png";
    testkit::writePng(a, {.width = 12, .height = 12});
    std::optional<exporting::JobReport> report;
    exporting::AgentSubmission agent;
    agent.onReport = [&](const auto& r) { report = r; };
    c.submit({.paths = {a},
              .options = exactX2(),
              .assignedOutputs = std::vector<fs::path>{h.dir / "agent.png"},
              .agent = agent});
    h.wait();
    EXPECT_EQ(paused, 0);
    EXPECT_TRUE(h.reviews.empty()); // headless: no summary is shown
    ASSERT_TRUE(report);
    EXPECT_EQ(report->results.at(0).advisories,
              std::vector<std::string>{"AI-assisted subject analysis: subject detail is broadly soft"});
    c.submit({.paths = {a}, .options = exactX2(), .unattended = true, .quitWhenDone = true});
    h.wait();
    EXPECT_EQ(paused, 0);
    EXPECT_TRUE(h.reviews.empty());
    c.submit({.paths = {a}, .options = exactX2()});
    h.wait();
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(h.reviews.back().second.at(2), "a.png: AI-assisted subject analysis: subject detail is broadly soft");
}
