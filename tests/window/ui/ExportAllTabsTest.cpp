// Export All Tabs in the real window (offscreen), with the folder question and the submitter
// stood in for: the beeps, the folder suggested beside the active photo, one job per tab in tab
// order with that tab's own settings and the "{source}_{w}x{h}" naming, and nothing on cancel.
#include "WindowTestSupport.h"

#include "ui/Beep.h"

#include <gtest/gtest.h>

namespace pelorin::window::ui::test {
namespace {

namespace fs = std::filesystem;

TEST(ExportAllTabsTest, OneJobPerTabIntoTheChosenFolder) {
    testkit::TempHome home;
    Harness h;
    auto w = h.make();
    int beeps = 0;
    pelorin::ui::beepFunction() = [&] { ++beeps; };
    std::vector<fs::path> suggested;
    std::optional<fs::path> answer = fs::path("/exports/Enlarged");
    std::vector<ExportAllJob> jobs;
    w->setHooks({.chooseExportAllFolder =
                     [&](const fs::path& folder, QWidget* window, std::function<void(std::optional<fs::path>)> done) {
                         EXPECT_EQ(window, w.get());
                         suggested.push_back(folder);
                         done(answer);
                     },
                 .submitExportAll = [&](const ExportAllJob& job) { jobs.push_back(job); }});

    w->session().open({"/photos/a/beach.jpg"});
    w->exportAllTabs();
    EXPECT_EQ(beeps, 1) << "one tab";
    EXPECT_TRUE(suggested.empty());

    w->session().open({"/photos/b/dunes.png"});
    auto docs = w->session().tabs().documents();
    docs[0]->options.formatFollowsSource = true;
    docs[0]->options.format = engine::ExportFormat::png;
    docs[0]->options.method = engine::ResampleMethod::clarity;
    docs[1]->options.formatFollowsSource = false;
    docs[1]->options.format = engine::ExportFormat::tiff;
    docs[1]->options.sizeMode = engine::SizeMode::x8;
    w->session().activate(docs[0]->id);
    w->exportAllTabs();
    EXPECT_EQ(suggested, std::vector<fs::path>{"/photos/a"});
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].path, "/photos/a/beach.jpg");
    EXPECT_EQ(jobs[0].options.format, engine::ExportFormat::jpeg) << "resolved from the file";
    EXPECT_TRUE(jobs[0].options.formatFollowsSource);
    EXPECT_EQ(jobs[0].options.method, engine::ResampleMethod::clarity);
    EXPECT_EQ(jobs[1].path, "/photos/b/dunes.png");
    EXPECT_EQ(jobs[1].options.format, engine::ExportFormat::tiff);
    EXPECT_EQ(jobs[1].options.sizeMode, engine::SizeMode::x8);
    for (const auto& job : jobs) {
        EXPECT_EQ(job.naming.outputFolder, "/exports/Enlarged");
        EXPECT_EQ(job.naming.templateText, "{source}_{w}x{h}");
        EXPECT_EQ(job.naming.sku, "");
        EXPECT_FALSE(job.naming.exportDate);
        const auto submission = ExportAllTabs::submission(job);
        EXPECT_EQ(submission.paths, std::vector<fs::path>{job.path});
        EXPECT_FALSE(submission.unattended);
        EXPECT_FALSE(submission.quitWhenDone);
        ASSERT_TRUE(submission.folderBatch);
        EXPECT_EQ(submission.folderBatch->outputFolder, "/exports/Enlarged");
    }

    // Cancelled: nothing is queued; without a folder question the command only beeps.
    answer.reset();
    w->exportAllTabs();
    EXPECT_EQ(jobs.size(), 2u);
    w->setHooks({.submitExportAll = w->hooks().submitExportAll});
    w->exportAllTabs();
    EXPECT_EQ(beeps, 2);
    pelorin::ui::beepFunction() = nullptr;
}

} // namespace
} // namespace pelorin::window::ui::test
