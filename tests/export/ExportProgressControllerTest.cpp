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
    h.presenter.advisory = [&](auto&&...) { ++paused; };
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
