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
// bar follows the step where it has a fraction (in the room the bar has left), turns busy where it
// has none, and a longer run's bar keeps the file's share. Stop says whether it stops the file or
// the step finishes it.
TEST(ExportProgressController, StepsNameThemselvesAndStopSaysWhatItWillDo) {
    using F = ExportProgressController::StepFraction;
    ExportProgressController one("Exporting a.png"); // a held item: no start
    one.step("Adding estimated detail with the on-device model…", F::file, false);
    EXPECT_EQ(one.state().countLabel, "Adding estimated detail with the on-device model…");
    EXPECT_TRUE(one.state().busy);
    one.report(0.5);
    EXPECT_DOUBLE_EQ(one.state().fraction, 0.5);
    EXPECT_FALSE(one.state().busy);
    one.step("Encoding…", F::step, true);
    EXPECT_EQ(one.state().countLabel, "Encoding…");
    EXPECT_DOUBLE_EQ(one.state().fraction, 0.5);
    EXPECT_FALSE(one.state().busy);
    one.report(0.25);
    EXPECT_DOUBLE_EQ(one.state().fraction, 0.625);
    one.step("Saving the file and its receipt…", F::none, true);
    EXPECT_TRUE(one.state().busy);
    one.stop();
    EXPECT_EQ(one.state().countLabel, "Finishing the file in hand…");
    one.step("Later…", F::none, true);
    EXPECT_EQ(one.state().countLabel, "Finishing the file in hand…"); // the notice stays

    ExportProgressController many("Enlarging (4×)");
    many.start("d.png", 3, 10);
    many.step("Resampling in linear light…", F::file, false);
    EXPECT_EQ(many.state().countLabel, "4 of 10 · Resampling in linear light…");
    many.report(1);
    EXPECT_DOUBLE_EQ(many.state().fraction, 0.4);
    many.step("Encoding…", F::step, true);
    many.report(0.5);
    EXPECT_DOUBLE_EQ(many.state().fraction, 0.4); // the run's bar keeps the file's share
    EXPECT_FALSE(many.state().busy);
    EXPECT_EQ(many.state().countLabel, "4 of 10 · Encoding…");
    many.start("e.png", 4, 10); // the next file can be stopped again
    many.step("Reading the photo…", F::none, false);
    many.stop();
    EXPECT_EQ(many.state().countLabel, "Stopping after the current step…");
}

// One export's bar never goes back, whatever its steps report and whenever Stop comes: a window
// export stopped late in the rendering finishes its file from where the bar stood.
TEST(ExportProgressController, AOneFileBarNeverGoesBack) {
    using F = ExportProgressController::StepFraction;
    struct Call {
        const char* step; // a step begins (finishing the file or not), or nothing: a report
        F kind;
        bool finishes;
        double fraction;
    };
    const std::vector<Call> rendering = {{"Reading the photo…", F::none, false, 0},
                                         {"Resampling in linear light…", F::file, false, 0},
                                         {nullptr, F::file, false, 0},
                                         {nullptr, F::file, false, 0.4},
                                         {nullptr, F::file, false, 0.85}};
    const std::vector<Call> finishing = {{nullptr, F::step, true, 0.07},
                                         {nullptr, F::step, true, 0.5},
                                         {nullptr, F::step, true, 1},
                                         {"Checking the text of the export…", F::none, true, 0},
                                         {"Saving the file and its receipt…", F::none, true, 0}};
    double last = 0;
    auto play = [&last](ExportProgressController& p, const std::vector<Call>& calls) {
        for (const Call& c : calls) {
            if (c.step) p.step(c.step, c.kind, c.finishes);
            else p.report(c.fraction);
            EXPECT_GE(p.state().fraction, last) << (c.step ? c.step : "a report of ") << c.fraction;
            last = p.state().fraction;
        }
    };
    ExportProgressController window("Exporting a.png");
    play(window, rendering);
    EXPECT_DOUBLE_EQ(last, 0.85);
    play(window, {{"Encoding…", F::step, true, 0}});
    window.stop(); // late in the rendering, as the window shows it
    EXPECT_EQ(window.state().countLabel, "Finishing the file in hand…");
    play(window, finishing);
    EXPECT_DOUBLE_EQ(last, 1);

    // A cut-out has nothing rendered before its encoding: the encoding has the whole bar.
    ExportProgressController cut("Exporting b.png");
    cut.step("Compositing the cut-out…", F::none, false);
    cut.step("Encoding…", F::step, true);
    cut.report(0.5);
    EXPECT_DOUBLE_EQ(cut.state().fraction, 0.5);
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
