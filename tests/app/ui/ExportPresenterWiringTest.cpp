// The export presenter the application assembles from the windows, in process: the controller's
// questions reach message boxes, a paused batch shows its advisory, a failed queue save asks.
#include "app/ui/ExportPresenterWiring.h"

#include "export/ExportOptionsSnapshot.h"
#include "export/PipelineHarness.h"
#include "export/ui/ExportQueueWindow.h"
#include "platform/Settings.h"
#include "queue/BatchAdvisories.h"
#include "queue/ui/BatchReviewWindow.h"
#include "ui/AppColors.h"
#include "ui/WindowTestKit.h"

#include <QAbstractButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

namespace fs = std::filesystem;
namespace test = pelorin::ui::test;
using exporting::ExportController;
using exporting::ExportPresenter;

// What one case needs: the harness, an answerer for message boxes, and the assembled presenter
// installed as the shared one for as long as the object lives. A case first changes h.deps or the
// queue file, then calls h.make(), then run(). The presenter is put in place by the constructor,
// so it is there before h.make() in each case.
struct PresenterWorld {
    pipelinetest::Harness h;
    test::AlertAnswerer answerer;
    PresenterWorld() {
        test::useQtMainQueue();
        // The harness's own presenter goes in as the argument and the assembled one takes its
        // place, so the harness works with the wired version from here on.
        h.presenter = exportPresenter(h.presenter);
        ExportPresenter::setShared(h.presenter);
    }
    ~PresenterWorld() {
        // An assertion can end a case while a batch still runs; waiting here keeps the harness
        // alive until the controller is done with it. The check covers a case that ends before
        // there is a controller.
        if (h.controller) test::waitFor([&] { return h.controller->idle(); }, 120000);
        // The shared presenter outlives this object, so it is emptied here; otherwise the next
        // case would find this one's.
        ExportPresenter::setShared({});
    }
    void run(exporting::Submission submission) {
        h.controller->submit(std::move(submission));
        // A failed ASSERT leaves only run(), not the case that called it, so the case goes on to
        // its own checks.
        ASSERT_TRUE(test::waitFor([&] { return h.controller->idle(); }, 120000));
        test::settle();
        // The last poll comes after the events have settled, so a late or surplus box is in seen
        // before a case compares its exact count.
        answerer.poll();
    }
};

TEST(ExportPresenterWiring, SixteenBitQuestionAndItsSkippedRow) {
    PresenterWorld w;
    w.h.make();
    const fs::path deep = w.h.dir / "a.png";
    const fs::path plain = w.h.dir / "b.png";
    // Only this file is 16-bit, so two photos lead to one question. Doubling 16 x 16 gives the
    // 32x32 in the output names checked below.
    testkit::writePng(deep, {.width = 16, .height = 16, .depth = 16});
    testkit::writePng(plain, {.width = 16, .height = 16});
    // Answers are button positions counted from 0: with Continue, Cancel, 1 is the second button.
    w.answerer.answers = {1}; // Cancel
    w.run({.paths = {deep, plain}, .options = pipelinetest::exactX2(engine::ExportFormat::jpeg)});
    ASSERT_EQ(w.answerer.seen.size(), 1u);
    EXPECT_EQ(w.answerer.seen[0].text, QStringLiteral("16-bit source reduced to 8-bit for JPEG."));
    EXPECT_EQ(w.answerer.seen[0].informative,
              QStringLiteral("JPEG stores 8-bit channels. a.png remains unchanged on disk."));
    EXPECT_EQ(w.answerer.seen[0].buttons, (QStringList{"Continue", "Cancel"}));
    // The text carries a file name, and Qt's automatic format could take a name with tags in it
    // for markup; plain text shows it as it is.
    EXPECT_EQ(w.answerer.seen[0].format, Qt::PlainText);
    EXPECT_EQ(w.answerer.seen[0].informativeFormat, Qt::PlainText);
    // Cancel skips the file it was asked about and not the batch: a.png has no output, b.png has
    // one.
    EXPECT_FALSE(fs::exists(w.h.dir / "a_32x32.jpg"));
    EXPECT_TRUE(fs::exists(w.h.dir / "b_32x32.jpg"));
    // The skipped item stays in the queue, and its row says why.
    exporting::ui::ExportQueueWindow::Environment environment =
        exporting::ui::ExportQueueWindow::Environment::standard();
    // The standard environment is kept except for its controller, so the window lists this case's
    // queue. The lambda refers to w, which is declared before the window and so outlives it.
    environment.controller = [&]() -> ExportController& { return *w.h.controller; };
    exporting::ui::ExportQueueWindow window(environment);
    ASSERT_EQ(window.rows().size(), 2u);
    EXPECT_EQ(window.rows()[0].state, QStringLiteral("Stopped"));
    EXPECT_EQ(window.rows()[0].detail,
              QStringLiteral("The 16-bit disclosure wasn’t confirmed, so this file was skipped."));
    EXPECT_TRUE(window.rows()[0].retryShown);
    // The batch summary went to the review window; closed, it leaves the next case its own.
    EXPECT_TRUE(queue::ui::BatchReviewWindow::shared().window()->isVisible());
    queue::ui::BatchReviewWindow::shared().window()->hide();
}

// A batch paused on an item's quality flags shows the advisory with Continue and Stop, over the
// progress window whose Stop it holds up. Continue goes on; Stop stops the batch as the progress
// window's Stop does: the next photo is not exported and the summary reads stopped.
TEST(ExportPresenterWiring, PausedBatchShowsItsQualityAdvisoryAndCanBeStopped) {
    // Each pass builds its own PresenterWorld, so the second answer starts with a new harness and
    // no boxes seen.
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "Stop" : "Continue");
        PresenterWorld w;
        platform::Settings::standard()->set(queue::BatchAdvisories::preferenceKey, true);
        w.h.deps.pauseOnFlags = [] { return queue::BatchAdvisories::shouldPause(); };
        // The stub ignores the image and flags each photo alike, so the plain test pictures are
        // enough to bring up the advisory, and both photos get it if the batch goes that far.
        w.h.deps.quality = [](const engine::PixelImage&, std::uint32_t) {
            return exporting::Dependencies::QualityFlags(
                std::vector<subject::QualityFlags::QualityFlag>{{"blur", "subject detail is broadly soft"}});
        };
        // The progress window has to be up for the alsoShown check below, which looks for it
        // behind the advisory.
        w.h.deps.showProgress = true;
        w.h.make();
        const fs::path first = w.h.dir / "blurred.png", second = w.h.dir / "next.png";
        testkit::writePng(first, {.width = 24, .height = 16});
        testkit::writePng(second, {.width = 24, .height = 16});
        // Continue is 0 and Stop is 1. With {0, 0} both photos are flagged and asked about, so two
        // boxes are seen; with {1, 0} the first answer ends the batch, the second is left over and
        // one box is seen.
        w.answerer.answers = {stop ? 1 : 0, 0};
        w.run({.paths = {first, second}, .options = pipelinetest::exactX2()});
        ASSERT_EQ(w.answerer.seen.size(), stop ? 1u : 2u);
        EXPECT_EQ(w.answerer.seen[0].text, QStringLiteral("Possible blur or clipping"));
        EXPECT_EQ(w.answerer.seen[0].buttons, (QStringList{"Continue", "Stop"}));
        EXPECT_EQ(w.answerer.seen[0].defaultButton, QStringLiteral("Continue"));
        EXPECT_TRUE(
            w.answerer.seen[0].alsoShown.contains(QStringLiteral("pelorin::exporting::ui::ExportProgressWindow")));
        // The flagged photo is exported whichever button is pressed, since the question does not
        // take back its output: 24 x 16 doubled is 48x32. That is why the stopped title counts 1
        // of 2.
        EXPECT_TRUE(fs::exists(w.h.dir / "blurred_48x32.png"));
        EXPECT_EQ(fs::exists(w.h.dir / "next_48x32.png"), !stop);
        auto& review = queue::ui::BatchReviewWindow::shared();
        EXPECT_EQ(review.window()->windowTitle(),
                  stop ? QStringLiteral("Stopped — 1 of 2 exported") : QStringLiteral("2 of 2 exported"));
        review.window()->hide();
    }
}

// The paused batch as a user sees it, light and dark: the progress window and, over it, the
// advisory with Continue and Stop; Stop pressed there stops the batch.
class PausedBatchScreenshot : public ::testing::TestWithParam<ui::ColorScheme> {};

TEST_P(PausedBatchScreenshot, TheAdvisoryOffersStop) {
    test::useQtMainQueue();
    ui::AppColors::setAppearanceOverride(GetParam());
    const QString scheme = GetParam() == ui::ColorScheme::dark ? "dark" : "light";
    // The set-up is written out here without PresenterWorld, whose answerer could press a button
    // before the picture is taken. What it sets for the whole process, the presenter and the
    // appearance, is therefore put back by hand at the end.
    pipelinetest::Harness h;
    h.presenter = exportPresenter(h.presenter);
    ExportPresenter::setShared(h.presenter);
    platform::Settings::standard()->set(queue::BatchAdvisories::preferenceKey, true);
    h.deps.pauseOnFlags = [] { return queue::BatchAdvisories::shouldPause(); };
    h.deps.quality = [](const engine::PixelImage&, std::uint32_t) {
        return exporting::Dependencies::QualityFlags(
            std::vector<subject::QualityFlags::QualityFlag>{{"blur", "subject detail is broadly soft"}});
    };
    h.deps.showProgress = true;
    h.make();
    const fs::path first = h.dir / "harbour.png", second = h.dir / "pier.png";
    testkit::writePng(first, {.width = 24, .height = 16});
    testkit::writePng(second, {.width = 24, .height = 16});
    bool pictured = false;
    QTimer driver;
    driver.setInterval(10);
    // The advisory comes up while waitFor below is still waiting, so the body of the test cannot
    // reach it; this timer callback pictures and answers it from inside that wait.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* box = test::visibleTopLevel<QMessageBox>();
        if (!box || pictured) return;
        // Set before the pictures are taken, so that a tick arriving meanwhile returns above
        // instead of picturing and answering the box again.
        pictured = true;
        if (auto* progress = test::visibleTopLevel<QDialog>(QStringLiteral("exportProgress")))
            EXPECT_TRUE(test::keepShown(progress, "paused-batch-progress-" + scheme));
        EXPECT_TRUE(test::keepShown(box, "paused-batch-advisory-" + scheme));
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("Stop")) button->click();
    });
    driver.start();
    h.controller->submit({.paths = {first, second}, .options = pipelinetest::exactX2()});
    ASSERT_TRUE(test::waitFor([&] { return h.controller->idle(); }, 120000));
    // Without this a run in which no advisory came up could pass without any picture.
    EXPECT_TRUE(pictured);
    EXPECT_FALSE(fs::exists(h.dir / "pier_48x32.png"));
    auto& review = queue::ui::BatchReviewWindow::shared();
    EXPECT_EQ(review.window()->windowTitle(), QStringLiteral("Stopped — 1 of 2 exported"));
    review.window()->hide();
    ExportPresenter::setShared({});
    ui::AppColors::setAppearanceOverride(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Schemes, PausedBatchScreenshot,
                         ::testing::Values(ui::ColorScheme::light, ui::ColorScheme::dark),
                         [](const auto& info) { return info.param == ui::ColorScheme::dark ? "dark" : "light"; });

// The text review alert is a dialog of its own (it carries the comparison view): answered here.
// A text check that reads the sign "EXIT" in the source and "EXlT" in the export.
subject::TextCheck::TextCheckOutcome exitReadAsEXlT(const engine::PixelImage&, std::uint32_t, const fs::path&,
                                                    const subject::TextCheck::TextGeometry&) {
    const subject::Rect box{0.2, 0.3, 0.6, 0.4};
    return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{
                                                    {"EXIT", box, box, box, true, "EXIT", "EXlT"}},
                                                std::nullopt};
}

// Answers the text review by looking through the top-level windows every 5 ms. It records what a
// visible alert shows, then clicks acknowledge or, with stop set, the extra button. The callback
// captures this, which holds because the timer is a member and ends with the object.
struct TextReviewAnswerer {
    struct Seen {
        QString message, button, sourceText, exportText;
        bool exportCropped = false;
        QString more; // the button after the acknowledgement
    };
    std::vector<Seen> seen;
    // To be set before the batch runs. If the alert has no extra button, acknowledge is clicked
    // all the same.
    bool stop = false; // answers with that button instead
    QTimer timer;
    // Invalid while no alert is waiting, started when one is first seen and invalidated as it is
    // answered, so each alert gets its own minute.
    QElapsedTimer shownFor;
    TextReviewAnswerer() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* alert = qobject_cast<QDialog*>(widget);
                if (!alert || !alert->isVisible() || alert->objectName() != "textReviewAlert") continue;
                // The crops are decoded on another thread: answered once they show (or after a
                // minute, when the missing crop fails the test).
                if (!shownFor.isValid()) shownFor.start();
                auto* comparison = alert->findChild<QWidget*>("textComparison");
                // Skipping leaves the alert open for the next tick. An alert without a comparison
                // is answered at once.
                if (comparison && !comparison->property("imagesShown").toBool() && shownFor.elapsed() < 60000) continue;
                shownFor.invalidate();
                auto* acknowledge = alert->findChild<QPushButton*>("acknowledge");
                auto* more = alert->findChild<QPushButton*>("moreButton0");
                auto* exportImage = alert->findChild<QLabel*>("export.image.0");
                // Everything is read before the click, because answering may take the dialog and
                // its children away. A missing export image is recorded as false and a missing
                // extra button as an empty string.
                seen.push_back({alert->findChild<QLabel*>("message")->text(), acknowledge->text(),
                                alert->findChild<QPlainTextEdit*>("source.text.0")->toPlainText(),
                                alert->findChild<QPlainTextEdit*>("export.text.0")->toPlainText(),
                                exportImage && !exportImage->pixmap().isNull(), more ? more->text() : QString()});
                (stop && more ? more : acknowledge)->click();
            }
        });
        timer.start();
    }
};

TEST(ExportPresenterWiring, PausedItemReviewsChangedTextSideBySideAndItsReceiptKeepsTheComparison) {
    PresenterWorld w;
    TextReviewAnswerer reviews;
    platform::Settings::standard()->set(queue::BatchAdvisories::preferenceKey, true);
    w.h.deps.pauseOnFlags = [] { return queue::BatchAdvisories::shouldPause(); };
    // An empty list means that quality was checked and nothing found, so the pause can only come
    // from the text check.
    w.h.deps.quality = [](const engine::PixelImage&, std::uint32_t) {
        return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
    };
    w.h.deps.text = exitReadAsEXlT;
    w.h.make();
    const fs::path source = w.h.dir / "sign.png";
    testkit::writePng(source, {.width = 24, .height = 16});
    w.run({.paths = {source}, .options = pipelinetest::exactX2()});
    ASSERT_EQ(reviews.seen.size(), 1u);
    EXPECT_EQ(reviews.seen[0].message, QStringLiteral("Possible text change - review"));
    EXPECT_EQ(reviews.seen[0].button, QString::fromUtf8("Acknowledge — not a preservation check"));
    EXPECT_EQ(reviews.seen[0].sourceText, QStringLiteral("EXIT"));
    EXPECT_EQ(reviews.seen[0].exportText, QStringLiteral("EXlT"));
    EXPECT_TRUE(reviews.seen[0].exportCropped) << "the written output decodes for the review";
    EXPECT_EQ(reviews.seen[0].more, QStringLiteral("Stop"));
    EXPECT_TRUE(w.answerer.seen.empty()) << "the review is not also a plain message box";

    // The receipt's review rebuilds the same comparison from what the receipt recorded.
    const fs::path output = w.h.dir / "sign_48x32.png";
    ASSERT_TRUE(fs::exists(output));
    auto& review = queue::ui::BatchReviewWindow::shared();
    review.showReceipt(output);
    auto* comparison = qobject_cast<QScrollArea*>(review.comparison());
    ASSERT_NE(comparison, nullptr);
    EXPECT_EQ(comparison->objectName(), QStringLiteral("textComparison"));
    // The scroll area holds its rows in an inner widget, so the fields are looked up under
    // widget().
    auto* exportText = comparison->widget()->findChild<QPlainTextEdit*>("export.text.0");
    ASSERT_NE(exportText, nullptr);
    EXPECT_EQ(exportText->toPlainText(), QStringLiteral("EXlT"));
    // The crops follow the view (decoded on another thread).
    ASSERT_TRUE(test::waitFor([&] { return comparison->property("imagesShown").toBool(); }, 60000));
    EXPECT_FALSE(comparison->widget()->findChild<QLabel*>("source.image.0")->pixmap().isNull());
    test::waitShown(review.window());
    test::keep(test::capture(review.window()), "receipt-review-text-comparison");
    review.window()->hide();
}

// Stop in a paused item's text review stops the batch too.
TEST(ExportPresenterWiring, StopInAPausedItemsTextReviewStopsTheBatch) {
    PresenterWorld w;
    TextReviewAnswerer reviews;
    reviews.stop = true;
    platform::Settings::standard()->set(queue::BatchAdvisories::preferenceKey, true);
    w.h.deps.pauseOnFlags = [] { return queue::BatchAdvisories::shouldPause(); };
    w.h.deps.text = exitReadAsEXlT;
    w.h.make();
    const fs::path first = w.h.dir / "sign.png", second = w.h.dir / "next.png";
    testkit::writePng(first, {.width = 24, .height = 16});
    testkit::writePng(second, {.width = 24, .height = 16});
    w.run({.paths = {first, second}, .options = pipelinetest::exactX2()});
    // The text check would report next.png too; a single review shows that the batch ended before
    // reaching it.
    ASSERT_EQ(reviews.seen.size(), 1u);
    EXPECT_TRUE(fs::exists(w.h.dir / "sign_48x32.png"));
    EXPECT_FALSE(fs::exists(w.h.dir / "next_48x32.png"));
    auto& review = queue::ui::BatchReviewWindow::shared();
    EXPECT_EQ(review.window()->windowTitle(), QStringLiteral("Stopped — 1 of 2 exported"));
    review.window()->hide();
}

TEST(ExportPresenterWiring, QueueThatCannotBeSavedAsks) {
    PresenterWorld w;
    w.h.make();
    // The queue file's place is taken by a folder with something in it: no save can land there.
    fs::remove(w.h.queueFile());
    fs::create_directories(w.h.queueFile() / "occupied");
    const fs::path source = w.h.dir / "a.png";
    testkit::writePng(source, {.width = 24, .height = 16});
    // Position 0 would export once without saving; with Cancel nothing may be written, which the
    // last check confirms.
    w.answerer.answers = {1}; // Cancel
    w.run({.paths = {source}, .options = pipelinetest::exactX2()});
    ASSERT_EQ(w.answerer.seen.size(), 1u);
    EXPECT_EQ(w.answerer.seen[0].text, QStringLiteral("Pelorin couldn’t save the export queue"));
    EXPECT_EQ(w.answerer.seen[0].buttons, (QStringList{"Export Once Without Saving", "Cancel"}));
    // Only the closing advice is compared; what stands before it is left open.
    EXPECT_TRUE(w.answerer.seen[0].informative.endsWith(
        QStringLiteral("Check that Pelorin can write to its data folder and that the disk is not full.")));
    EXPECT_FALSE(fs::exists(w.h.dir / "a_48x32.png"));
}

// Retry pressed on a row while the queue file cannot be saved: the controller's notice comes up
// as a warning with the one button "OK", and the row stays failed.
TEST(ExportPresenterWiring, RetryThatCannotBeSavedSaysSoInAnAlert) {
    PresenterWorld w;
    const fs::path source = w.h.dir / "a.png";
    testkit::writePng(source, {.width = 24, .height = 16});
    // The queue is written before h.make() in this case, so its folder is created by hand.
    fs::create_directories(w.h.queueFile().parent_path());
    std::string itemID;
    {
        // The block ends the store's life before h.make(), so two owners never hold the queue file
        // at once.
        queue::ExportQueueStore store(w.h.queueFile());
        const auto job = store.enqueue({source}, exporting::snapshot(pipelinetest::exactX2()), false, false,
                                       std::nullopt, std::nullopt);
        itemID = job.items[0].id;
        // The failed state is what gives the row its Retry button.
        store.mark(job.id, itemID, queue::ExportQueueItemState::failed, std::nullopt, "failed before");
    }
    // The order matters: the queue file is still readable here, so the failed job is known, and
    // only afterwards is its place taken. The other way round there would be no row to retry.
    w.h.make();
    // The queue file's place is taken by a folder with something in it: no save can land there.
    fs::remove(w.h.queueFile());
    fs::create_directories(w.h.queueFile() / "occupied");

    exporting::ui::ExportQueueWindow::Environment environment =
        exporting::ui::ExportQueueWindow::Environment::standard();
    environment.controller = [&]() -> ExportController& { return *w.h.controller; };
    exporting::ui::ExportQueueWindow window(environment);
    window.showWindow();
    test::waitShown(window.window());
    // The button is the widget set on row 0, column 3 of the table; a change in the column order
    // has to be followed here.
    auto* retry = qobject_cast<QPushButton*>(window.table()->indexWidget(window.table()->model()->index(0, 3)));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    // Nothing is submitted, so run() does not fit: the wait is for the alert itself, and the
    // settling and poll after it would bring a second one to light.
    ASSERT_TRUE(test::waitFor([&] { return !w.answerer.seen.empty(); }));
    test::settle();
    w.answerer.poll();
    ASSERT_EQ(w.answerer.seen.size(), 1u);
    const auto& alert = w.answerer.seen[0];
    EXPECT_EQ(alert.text, QStringLiteral("Couldn’t retry export"));
    EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(alert.warning);
    EXPECT_TRUE(alert.informative.contains(QStringLiteral("export-queue.json"))) << alert.informative.toStdString();
    EXPECT_EQ(alert.informativeFormat, Qt::PlainText);
    // Idle, with no output below, shows that the retry was given up and not started unsaved.
    EXPECT_TRUE(w.h.controller->idle());
    ASSERT_EQ(window.rows().size(), 1u);
    EXPECT_EQ(window.rows()[0].state, QStringLiteral("Failed"));
    EXPECT_FALSE(fs::exists(w.h.dir / "a_48x32.png"));
    window.window()->close();
}

} // namespace
} // namespace pelorin::app
