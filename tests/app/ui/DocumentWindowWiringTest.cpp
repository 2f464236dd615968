// The document window as the application wires it. A dropped folder goes to the folder batch,
// Open Folder… shows its panel on the window, and showing the window closes a welcome window
// still open. Export All Tabs asks with the folder batches' destination panel, refuses the
// active photo's folder and a folder above it (the alert, then the panel again), queues nothing
// on Cancel, and puts one job per tab into the durable queue of a real export controller, each
// output named "{source}_{w}x{h}" in the chosen folder.
#include "app/ui/DocumentWindowWiring.h"

#include "export/PipelineHarness.h"
#include "filesmenu/FilesMenu.h"
#include "filesmenu/ui/FilesWindowFixture.h"
#include "ui/ChooserAsks.h"
#include "welcome/ui/WelcomeWindow.h"
#include "window/ui/WindowTestSupport.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

namespace fs = std::filesystem;
namespace test = pelorin::ui::test;
using filesmenu::ui::choose;
using filesmenu::ui::waitForDialog;

TEST(DocumentWindowWiring, AFolderGoesToTheFolderBatchOpenFolderShowsItsPanelShowingClosesTheWelcome) {
    testkit::TempHome home;
    testkit::TempDir dir;
    // The welcome window's Files-menu check stays pending: no tool runs here.
    auto& menu = filesmenu::FilesMenu::environment();
    const auto savedMenu = menu;
    menu.work = [](std::function<void()>) {};
    menu.background = [](std::function<void()>) {};

    window::ui::test::Harness windows;
    auto w = windows.make();
    w->setHooks(documentWindowHooks());
    w->show();
    test::waitShown(w.get());

    const fs::path folder = dir.path() / "photos";
    fs::create_directories(folder);
    w->session().open({folder});
    auto* question = waitForDialog<QMessageBox>("recursionQuestion");
    ASSERT_TRUE(question);
    EXPECT_EQ(question->parentWidget(), w.get());
    EXPECT_TRUE(windows.loads.empty()) << "the loader never sees the folder";
    EXPECT_TRUE(w->session().tabs().isEmpty());
    question->escapeButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return !w->sheetAttached(); }));

    // Open Folder… and Open…: each says what it asks above the folders, under a short title.
    struct Chooser {
        const char* name;
        std::function<void()> open;
        test::ChooserAsks asked;
    };
    for (const Chooser& c :
         {Chooser{"openFolderPanel",
                  [&] { w->openFolder(); },
                  {"Open Folder", "Choose a folder of photos to enlarge.", "", "", "Choose"}},
          Chooser{"openPanel",
                  [&] { w->openDocument(); },
                  {"Open Photos", "Choose one or more photos. Every photo you choose opens in its own tab.", "", "",
                   "Open"}}}) {
        SCOPED_TRACE(c.name);
        c.open();
        auto* panel = waitForDialog<QFileDialog>(c.name);
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->parentWidget(), w.get());
        EXPECT_EQ(test::asks(panel, false), c.asked);
        panel->reject();
        ASSERT_TRUE(test::waitFor([&] { return !w->sheetAttached(); }));
    }

    welcome::ui::WelcomeWindow::present();
    ASSERT_TRUE(welcome::ui::WelcomeWindow::current());
    w->showWindow();
    EXPECT_FALSE(welcome::ui::WelcomeWindow::current());

    w.reset();
    filesmenu::FilesMenu::resetForTesting();
    menu = savedMenu;
    test::settle();
}

TEST(DocumentWindowWiring, RefusedFoldersAskAgainCancelQueuesNothingAFolderQueuesEveryTab) {
    pipelinetest::Harness h;
    h.make();
    const fs::path photos = h.dir.path() / "photos";
    const fs::path out = h.dir.path() / "out";
    testkit::writePng(photos / "beach.png", {.width = 16, .height = 12});
    testkit::writePng(photos / "other" / "dunes.png", {.width = 10, .height = 8});
    fs::create_directories(out);

    window::ui::test::Harness windows;
    auto w = windows.make();
    auto hooks = documentWindowHooks();
    ASSERT_TRUE(hooks.chooseExportAllFolder);
    // Each submission as the durable queue holds it just after: the job's template and its photo.
    std::vector<std::pair<std::string, std::string>> submitted;
    hooks.submitExportAll = [&](const window::ExportAllJob& job) {
        h.controller->submit(window::ExportAllTabs::submission(job));
        const auto& jobs = h.store->jobs();
        ASSERT_FALSE(jobs.empty());
        ASSERT_EQ(jobs.back().items.size(), 1u);
        submitted.emplace_back(jobs.back().folderTemplate.value_or(""), jobs.back().items[0].sourceName);
    };
    w->setHooks(std::move(hooks));
    w->show();
    test::waitShown(w.get());

    w->session().open({photos / "beach.png", photos / "other" / "dunes.png"});
    test::settle();
    for (const auto& d : w->session().tabs().documents()) {
        d->options = pipelinetest::exactX2();
        d->options.formatFollowsSource = false;
    }
    w->session().activate(w->session().tabs().documents()[0]->id);

    // The active photo's folder, then the folder above it: refused, and the panel comes back.
    w->exportAllTabs();
    for (const fs::path& refused : {photos, h.dir.path()}) {
        SCOPED_TRACE(refused.string());
        auto* panel = waitForDialog<QFileDialog>("destinationPanel");
        ASSERT_TRUE(panel);
        EXPECT_EQ(test::asks(panel), (test::ChooserAsks{.title = "Destination Folder",
                                                        .explanation = "Choose (or create) one folder for the "
                                                                       "exported copies of every open photo. Each "
                                                                       "photo keeps its own settings.",
                                                        .folder = test::shownFolder(photos),
                                                        .name = "Enlarged",
                                                        .acceptLabel = "Choose"}));
        EXPECT_EQ(panel->parentWidget(), w.get());
        choose(panel, refused);
        auto* alert = waitForDialog<QMessageBox>("destinationRejected");
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(), "Choose a different destination folder");
        EXPECT_FALSE(alert->informativeText().isEmpty());
        alert->button(QMessageBox::Ok)->click();
        test::settle();
        EXPECT_TRUE(submitted.empty());
    }
    // Cancel: nothing queued, nothing written.
    auto* panel = waitForDialog<QFileDialog>("destinationPanel");
    ASSERT_TRUE(panel);
    panel->reject();
    test::settle();
    EXPECT_TRUE(submitted.empty());
    EXPECT_TRUE(h.store->jobs().empty());
    EXPECT_TRUE(pipelinetest::filesIn(out).empty());

    // A separate folder: one job per tab, in tab order, in the durable queue.
    w->exportAllTabs();
    panel = waitForDialog<QFileDialog>("destinationPanel");
    ASSERT_TRUE(panel);
    choose(panel, out);
    ASSERT_TRUE(test::waitFor([&] { return submitted.size() == 2; }));
    EXPECT_EQ(submitted[0], std::make_pair(std::string("{source}_{w}x{h}"), std::string("beach.png")));
    EXPECT_EQ(submitted[1], std::make_pair(std::string("{source}_{w}x{h}"), std::string("dunes.png")));
    ASSERT_TRUE(test::waitFor([&] { return h.controller->idle(); }, 60000));
    h.wait();
    for (const char* name : {"beach_32x24.png", "dunes_20x16.png"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(out / name));
        pipelinetest::expectValidReceipt(out / name);
    }
    EXPECT_FALSE(fs::exists(photos / "beach_32x24.png"));
    w.reset();
    test::settle();
}

// Three tabs with confirmed crops: the export controller asks once per photo while the jobs are
// submitted; "Cancel" for the second leaves the first and third queued, without their crop.
TEST(DocumentWindowWiring, ThreeCropsThreeQuestionsCancelOnTheSecondQueuesTheRest) {
    pipelinetest::Harness h;
    h.make();
    using exporting::alertFirstButton;
    h.answers = {alertFirstButton, alertFirstButton + 1, alertFirstButton}; // Without It, Cancel, Without It
    const fs::path photos = h.dir.path() / "photos";
    const fs::path out = h.dir.path() / "out";
    for (const char* name : {"a.png", "b.png", "c.png"}) testkit::writePng(photos / name, {.width = 16, .height = 12});
    fs::create_directories(out);

    window::ui::test::Harness windows;
    auto w = windows.make();
    w->setHooks(
        {.chooseExportAllFolder = [&](const fs::path&, QWidget*,
                                      std::function<void(std::optional<fs::path>)> done) { done(out); },
         .submitExportAll =
             [&](const window::ExportAllJob& job) { h.controller->submit(window::ExportAllTabs::submission(job)); }});
    w->session().open({photos / "a.png", photos / "b.png", photos / "c.png"});
    test::settle();
    for (const auto& d : w->session().tabs().documents()) {
        d->options = pipelinetest::exactX2();
        d->options.canvas = subject::Canvas{.mode = "crop", .width = 20, .height = 20};
        d->canvasConfirmed = true;
    }
    w->exportAllTabs();
    ASSERT_TRUE(test::waitFor([&] { return h.controller->idle(); }, 60000));
    h.wait();
    ASSERT_EQ(h.alerts.size(), 3u);
    for (const auto& alert : h.alerts) {
        EXPECT_EQ(alert.message, "\u201CCrop\u201D can\u2019t run on a batch");
        EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Export Without It", "Cancel"}));
    }
    EXPECT_EQ(pipelinetest::filesIn(out).size(), 2u);
    EXPECT_TRUE(fs::exists(out / "a_32x24.png")) << "exported without the crop";
    EXPECT_FALSE(fs::exists(out / "b_32x24.png"));
    EXPECT_TRUE(fs::exists(out / "c_32x24.png"));
    for (const auto& d : w->session().tabs().documents())
        EXPECT_TRUE(d->canvasConfirmed && !d->exportedSinceCanvas) << "Export All Tabs marks nothing exported";
    w.reset();
    test::settle();
}

} // namespace
} // namespace pelorin::app
