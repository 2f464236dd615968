// The preflight sheet: counts and button titles, the body text byte for byte, the canvas notice,
// saving the exclusions list (and saying so when it fails), and how the sheet ends.
#include "filesmenu/ui/FilesWindowFixture.h"

#include "batch/ui/FolderPreflightSheet.h"
#include "platform/Files.h"
#include "ui/ChooserAsks.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pelorin::batch::ui {

using namespace pelorin::filesmenu;
using namespace pelorin::filesmenu::ui;
namespace {

using batch::PreflightException;
using batch::PreflightExceptionClass;
using batch::PreflightReport;
using Cause = PreflightException::Cause;

PreflightReport report(int queued, int excluded) {
    PreflightReport r;
    for (int i = 0; i < queued; ++i) r.queued.push_back("/p/q" + std::to_string(i) + ".png");
    for (int i = 0; i < excluded; ++i) {
        const fs::path p = "/p/x" + std::to_string(i) + ".png";
        // Every excluded path goes into both maps under the same key. Tests that add or clear
        // exclusions by hand keep the two in step in the same way.
        r.exceptions[p] = PreflightExceptionClass::unreadable;
        r.details[p] = {PreflightExceptionClass::unreadable, Cause::unreadable, "The file could not be read."};
    }
    return r;
}

TEST(FolderPreflightSheet, CountsAndTheQueueButton) {
    struct Case {
        int queued;
        int excluded;
        const char* headline;
        const char* button;
    };
    // The headline's noun follows the total while the button's follows the queued count: 3 + 2
    // gives "3 of 5 files" and "Queue 3 Files", but 0 + 1 gives "0 of 1 file". With nothing queued
    // the button drops the number altogether.
    for (const Case& c : {Case{3, 2, "3 of 5 files will be exported", "Queue 3 Files"},
                          Case{1, 0, "1 of 1 file will be exported", "Queue 1 File"},
                          Case{0, 2, "0 of 2 files will be exported", "Nothing to Queue"},
                          Case{0, 1, "0 of 1 file will be exported", "Nothing to Queue"}}) {
        SCOPED_TRACE(c.headline);
        const auto r = report(c.queued, c.excluded);
        EXPECT_EQ(FolderPreflightSheet::headline(r), c.headline);
        EXPECT_EQ(FolderPreflightSheet::queueTitle(r), c.button);
        FilesWindowFixture f;
        f.showMain();
        // present() returns while the sheet is still open, so the checks below look at the live
        // widgets, and each pass ends by clicking Cancel.
        QDialog* sheet = FolderPreflightSheet::present(r, std::nullopt, f.main.get(), [](bool) {});
        EXPECT_EQ(sheet->windowTitle(), "Folder Preflight");
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->findChild<QLabel*>("headline")->text(), c.headline);
        auto* queue = sheet->findChild<QPushButton*>("queue");
        EXPECT_EQ(queue->text(), c.button);
        EXPECT_EQ(queue->isEnabled(), c.queued > 0);
        // isHidden() asks about the button itself. isVisible() would also depend on whether its
        // parents are on screen.
        EXPECT_EQ(sheet->findChild<QPushButton*>("saveExclusions")->isHidden(), c.excluded == 0);
        sheet->findChild<QPushButton*>("cancel")->click();
    }
}

// A destination that takes no files: its sentence comes first, nothing will be exported and
// Queue is off, whatever passed.
TEST(FolderPreflightSheet, ADestinationThatTakesNoFilesQueuesNothing) {
    // Three files passed, so the zero in the headline and the disabled button can only come from
    // folderFailure. The total still counts all files: 3 + 1 = 4.
    auto r = report(3, 1);
    r.folderFailure = "Pelorin can’t create files in “out” (Operation not permitted), so nothing could be saved "
                      "there. Choose another destination folder.";
    EXPECT_EQ(FolderPreflightSheet::headline(r), "0 of 4 files will be exported");
    EXPECT_EQ(FolderPreflightSheet::queueTitle(r), "Nothing to Queue");
    // rfind with position 0 can only match at the very start, which makes this a "starts with"
    // check. The blank line separates the sentence from the group of excluded files after it.
    EXPECT_EQ(FolderPreflightSheet::body(r).rfind(*r.folderFailure + "\n\n", 0), 0u) << FolderPreflightSheet::body(r);
    r.exceptions.clear();
    r.details.clear();
    EXPECT_EQ(FolderPreflightSheet::body(r), *r.folderFailure + "\n"); // not "Every file passed preflight."
    FilesWindowFixture f;
    f.showMain();
    bool queued = false;
    QDialog* sheet = FolderPreflightSheet::present(r, std::nullopt, f.main.get(), [&](bool q) { queued = q; });
    auto* queue = sheet->findChild<QPushButton*>("queue");
    EXPECT_FALSE(queue->isEnabled());
    EXPECT_EQ(queue->text(), "Nothing to Queue");
    QTest::keyClick(sheet, Qt::Key_Return);
    test::settle();
    EXPECT_FALSE(queued);
    if (sheet->isVisible()) sheet->findChild<QPushButton*>("cancel")->click();
}

// Compares the whole text, so headings, counts, bullets, blank lines and the final newline are all
// fixed by this test.
TEST(FolderPreflightSheet, BodyGroupsByCauseInOrderThenCollisions) {
    PreflightReport r;
    r.queued = {"/p/a.png", "/p/b.png"};
    // The class is the same for every entry and only the cause varies, so the expected headings
    // must come from the cause.
    const auto add = [&r](const char* path, Cause cause, const char* message) {
        r.exceptions[path] = PreflightExceptionClass::unreadable;
        r.details[path] = {PreflightExceptionClass::unreadable, cause, message};
    };
    // Entries are added out of order on purpose. The small.png group comes first although it was
    // added last, B.png precedes late.png, and the collisions given as b, a are listed as a, b.
    // Only file names appear, without their folders.
    add("/p/z/late.png", Cause::unreadable, "Unreadable one.");
    add("/p/B.png", Cause::unreadable, "Unreadable two.");
    add("/p/small.png", Cause::targetSmallerThanSource, "Already larger than 4×.");
    r.collisions = {"/p/b.png", "/p/a.png"};
    EXPECT_EQ(FolderPreflightSheet::body(r), "Target smaller than the source (1):\n"
                                             "  • small.png — Already larger than 4×.\n"
                                             "\n"
                                             "Could not be read (2):\n"
                                             "  • B.png — Unreadable two.\n"
                                             "  • late.png — Unreadable one.\n"
                                             "\n"
                                             "Possible name collision — a numbered copy will be used (2):\n"
                                             "  • a.png\n"
                                             "  • b.png\n");
    EXPECT_EQ(FolderPreflightSheet::body(report(2, 0)), "Every file passed preflight.");

    // Collisions alone: only their group, and nothing to save.
    PreflightReport onlyCollisions = report(1, 0);
    // A colliding file stays in the queue, since it will be saved under a numbered name. It is
    // therefore no exclusion, and the save button stays hidden.
    onlyCollisions.collisions = onlyCollisions.queued;
    EXPECT_EQ(FolderPreflightSheet::body(onlyCollisions),
              "Possible name collision — a numbered copy will be used (1):\n  • q0.png\n");
    FilesWindowFixture f;
    f.showMain();
    QDialog* sheet = FolderPreflightSheet::present(onlyCollisions, std::nullopt, f.main.get(), [](bool) {});
    EXPECT_TRUE(sheet->findChild<QPushButton*>("saveExclusions")->isHidden());
    EXPECT_EQ(sheet->findChild<QPlainTextEdit*>("body")->toPlainText().toStdString(),
              FolderPreflightSheet::body(onlyCollisions));
    EXPECT_TRUE(sheet->findChild<QPlainTextEdit*>("body")->isReadOnly());
    sheet->findChild<QPushButton*>("cancel")->click();
}

// The report is the same in all four cases, so only the canvas passed to present() can switch the
// notice. No canvas and "exact" leave it hidden; "crop" and "subject_aware" show it.
TEST(FolderPreflightSheet, TheCanvasNoticeShowsForPerImageCanvases) {
    struct Case {
        const char* name;
        std::optional<subject::Canvas> canvas;
        bool shown;
    };
    for (const Case& c :
         {Case{"none", std::nullopt, false},
          Case{"exact", subject::Canvas{"exact", 100, 100, std::nullopt, std::nullopt}, false},
          Case{"crop", subject::Canvas{"crop", 100, 100, std::nullopt, std::nullopt}, true},
          Case{"subject", subject::Canvas{"subject_aware", 100, 100, std::nullopt, std::nullopt}, true}}) {
        SCOPED_TRACE(c.name);
        FilesWindowFixture f;
        f.showMain();
        QDialog* sheet = FolderPreflightSheet::present(report(1, 0), c.canvas, f.main.get(), [](bool) {});
        EXPECT_EQ(!sheet->findChild<QLabel*>("notice")->isHidden(), c.shown);
        sheet->findChild<QPushButton*>("cancel")->click();
    }
}

TEST(FolderPreflightSheet, EscapeCancelsReturnQueuesOnce) {
    for (bool queue : {false, true}) {
        SCOPED_TRACE(queue);
        FilesWindowFixture f;
        f.showMain();
        // Records every call instead of the last value, so a sheet that reported twice would give
        // two entries and fail the comparison.
        std::vector<bool> heard;
        // QPointer becomes null if the sheet is deleted after closing, so the check at the end of
        // the loop accepts either a deleted sheet or a hidden one.
        QPointer<QDialog> sheet = FolderPreflightSheet::present(report(2, 1), std::nullopt, f.main.get(),
                                                                [&](bool q) { heard.push_back(q); });
        test::waitShown(sheet);
        QTest::keyClick(sheet, queue ? Qt::Key_Return : Qt::Key_Escape);
        test::settle();
        // The braces matter: they make a one-element list holding the value, where parentheses
        // would take it as a size.
        EXPECT_EQ(heard, std::vector<bool>{queue});
        EXPECT_TRUE(!sheet || !sheet->isVisible());
    }
    // Nothing to queue: Return does nothing.
    FilesWindowFixture f;
    f.showMain();
    std::vector<bool> heard;
    QPointer<QDialog> sheet = FolderPreflightSheet::present(report(0, 1), std::nullopt, f.main.get(),
                                                            [&](bool q) { heard.push_back(q); });
    test::waitShown(sheet);
    QTest::keyClick(sheet, Qt::Key_Return);
    test::settle();
    EXPECT_TRUE(heard.empty());
    sheet->findChild<QPushButton*>("cancel")->click();
    // A single false shows that the earlier Return neither reported anything nor closed the sheet.
    EXPECT_EQ(heard, std::vector<bool>{false});
}

// Schedules the answer to the save panel and returns at once. Call it before clicking the save
// button, because the panel is opened and answered while click() is still running. The target is
// captured by copy since the lambda runs later.
void answerSavePanel(const fs::path& target) {
    test::whenIdle([target] {
        auto* panel = waitForDialog<QFileDialog>("saveExclusionsPanel");
        // ASSERT_TRUE leaves only this lambda when it fails, not the test that scheduled it.
        ASSERT_TRUE(panel);
        EXPECT_EQ(test::asks(panel, false),
                  (test::ChooserAsks{.title = "Save Exclusions",
                                     .explanation = "Save the excluded files, their cause and what to do about them.",
                                     .name = "exclusions.tsv",
                                     .acceptLabel = "Save"}));
        EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        // The full path replaces the proposed name, so it selects the folder as well.
        name->setText(QString::fromStdString(target.string()));
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(panel)->accept();
    });
}

TEST(FolderPreflightSheet, SaveExclusionsWritesTheExportAndSaysWhenItCannot) {
    FilesWindowFixture f;
    f.showMain();
    testkit::TempDir dir;
    PreflightReport r = report(1, 2);
    r.details.begin()->second.message = "tab\there";
    std::vector<bool> heard;
    QDialog* sheet = FolderPreflightSheet::present(r, std::nullopt, f.main.get(), [&](bool q) { heard.push_back(q); });
    answerSavePanel(dir / "exclusions.tsv");
    sheet->findChild<QPushButton*>("saveExclusions")->click();
    // The file is complete as soon as click() returns, and it must equal the report's own export,
    // including the message with a tab in it.
    EXPECT_EQ(testkit::readText(dir / "exclusions.tsv"), r.exclusionsExport());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(heard.empty());

    // A failed write: a warning with the reason, the sheet stays.
    test::AlertAnswerer answerer;
    // Armed only after the first save has succeeded and reset straight after the second, so just
    // that one write is affected.
    platform::files::FaultInjection::failNth(1);
    answerSavePanel(dir / "again.tsv");
    sheet->findChild<QPushButton*>("saveExclusions")->click();
    platform::files::FaultInjection::reset();
    // An ASSERT, because the next lines index seen[0].
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text, "Pelorin couldn’t save the exclusions list");
    EXPECT_EQ(answerer.seen[0].informative, "“again.tsv”: Input/output error");
    EXPECT_TRUE(answerer.seen[0].warning);
    EXPECT_FALSE(fs::exists(dir / "again.tsv"));
    EXPECT_TRUE(sheet->isVisible());
    // Neither the successful nor the failed save ended the sheet, so Queue still works and its
    // true is the only report.
    sheet->findChild<QPushButton*>("queue")->click();
    EXPECT_EQ(heard, std::vector<bool>{true});
}

} // namespace
} // namespace pelorin::batch::ui

namespace pelorin::batch::ui {

using namespace pelorin::filesmenu;
using namespace pelorin::filesmenu::ui;
namespace {

TEST(FolderPreflightSheet, ASheetGoingWithItsMainWindowCancelsOnce) {
    FilesWindowFixture f;
    f.showMain();
    std::vector<bool> heard;
    FolderPreflightSheet::present(report(2, 0), std::nullopt, f.main.get(), [&](bool q) { heard.push_back(q); });
    // Destroying the main window takes the open sheet with it, with no button or key involved. The
    // callback must still hear one false, and settling first gives a late second call the chance
    // to show up.
    f.main.reset();
    test::settle();
    EXPECT_EQ(heard, std::vector<bool>{false});
}

} // namespace
} // namespace pelorin::batch::ui
