// The progress window over the export's progress state: its texts, bar and Stop, the refused
// close, the sheet whose parent went, a real job stopped by the button, and the bar as it is drawn
// at the first step of a run, in each style the program can have.
#include "export/ui/ExportProgressWindow.h"

#include "export/PipelineHarness.h"
#include "testkit/FakePortal.h"
#include "ui/BusyBar.h"
#include "ui/ProgressPictures.h"
#include "ui/WindowTestKit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTextDocument>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace pelorin::exporting::ui {
namespace {

namespace test = pelorin::ui::test;
using test::drawnFill;
using test::picturesOf;
using test::StyleInUse;

TEST(ExportProgressWindow, ShowsFileCountAndBar) {
    test::useQtMainQueue();
    auto controller = std::make_shared<ExportProgressController>("Enlarging (2×)");
    controller->show();
    QPointer<ExportProgressWindow> window = ExportProgressWindow::show(controller);
    test::settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Enlarging (2×)"));
    EXPECT_EQ(window->fileLabel()->text(), QStringLiteral("Enlarging (2×)"));

    controller->start("a.png", 0, 1);
    test::settle();
    EXPECT_EQ(window->fileLabel()->text(), QStringLiteral("a.png"));
    EXPECT_EQ(window->countLabel()->text(), QStringLiteral("Resampling in linear light…"));
    // Determinate from the start: nothing done yet (an Enhance export before its first model
    // tile) is an empty bar, never one of unknown length.
    EXPECT_EQ(window->bar()->maximum(), 1000);
    EXPECT_EQ(window->bar()->value(), 0);
    controller->report(0.0);
    test::settle();
    EXPECT_EQ(window->bar()->maximum(), 1000);
    EXPECT_EQ(window->bar()->value(), 0);
    controller->report(1.0 / 336);
    test::settle();
    EXPECT_EQ(window->bar()->maximum(), 1000);
    EXPECT_EQ(window->bar()->value(), 3);

    controller->start("d.png", 3, 10);
    controller->report(0.5);
    test::settle();
    EXPECT_EQ(window->countLabel()->text(), QStringLiteral("4 of 10"));
    EXPECT_EQ(window->bar()->value(), 350);
    EXPECT_EQ(window->bar()->maximum(), 1000);

    // A long name is cut in the middle, and shown whole in the tool tip; markup stays text.
    const std::string longName = "<b>x</b>" + std::string(200, 'n') + "-end.png";
    controller->start(longName, 4, 10);
    test::settle();
    EXPECT_TRUE(window->fileLabel()->text().startsWith(QStringLiteral("<b>x</b>")));
    EXPECT_TRUE(window->fileLabel()->text().endsWith(QStringLiteral("-end.png")));
    EXPECT_TRUE(window->fileLabel()->text().contains(QChar(0x2026)));
    EXPECT_EQ(window->fileLabel()->textFormat(), Qt::PlainText);
    // The tool tip shows the whole name as Qt will draw it (a tool tip guesses rich text).
    const QString tip = window->fileLabel()->toolTip();
    QTextDocument drawn;
    if (Qt::mightBeRichText(tip)) drawn.setHtml(tip);
    else drawn.setPlainText(tip);
    EXPECT_EQ(drawn.toPlainText().toStdString(), longName);

    // The window manager's close is refused while the run goes on.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());

    controller->end();
    EXPECT_TRUE(test::waitFor([&] { return window.isNull(); }));
}

// A part of a long run with many outputs, at its longest step: the count line, which says which
// output it is, fits the window whole.
TEST(ExportProgressWindow, TheCountLineOfAPartFitsTheWindow) {
    test::useQtMainQueue();
    auto controller = std::make_shared<ExportProgressController>("Enlarging (2×)", "Output 12 of 12", true);
    controller->show();
    QPointer<ExportProgressWindow> window = ExportProgressWindow::show(controller);
    controller->start("a.png", 99, 100);
    controller->step("Adding estimated detail with the on-device model…", ExportProgressController::StepFraction::file,
                     false);
    test::settle();
    const QLabel* count = window->countLabel();
    EXPECT_EQ(count->text(),
              QStringLiteral("Output 12 of 12 · 100 of 100 · Adding estimated detail with the on-device model…"));
    // Inside the window's margin of 20, not only inside a label the layout may have made wider.
    EXPECT_LE(count->mapTo(window.data(), QPoint(0, 0)).x() + count->fontMetrics().horizontalAdvance(count->text()),
              window->width() - 20);
    controller->end();
    EXPECT_TRUE(test::waitFor([&] { return window.isNull(); }));
}

TEST(ExportProgressWindow, EscapeIsStopAndNeverCloses) {
    test::useQtMainQueue();
    auto controller = std::make_shared<ExportProgressController>("Enlarging (2×)");
    controller->show();
    QPointer<ExportProgressWindow> window = ExportProgressWindow::show(controller);
    controller->start("a.png", 0, 3);
    test::settle();
    QTest::keyClick(window, Qt::Key_Escape);
    test::settle();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->countLabel()->text(), QStringLiteral("Stopping after the current step…"));
    EXPECT_FALSE(window->stopButton()->isEnabled());
    bool seen = false;
    std::thread([&] { seen = controller->stopped(); }).join();
    EXPECT_TRUE(seen);
    // A later file changes the count again; the flag and the disabled button stay.
    controller->start("b.png", 1, 3);
    test::settle();
    EXPECT_EQ(window->countLabel()->text(), QStringLiteral("2 of 3"));
    EXPECT_FALSE(window->stopButton()->isEnabled());
    EXPECT_TRUE(controller->stopped());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    controller->end();
    EXPECT_TRUE(test::waitFor([&] { return window.isNull(); }));
}

// Issue: under GNOME's theme, where Return presses the button with the focus, Return on the
// subject check's sheet (a second press meant for the save panel) pressed Stop and the export
// ended before it began. Return never stops; Escape does.
TEST(ExportProgressWindow, ReturnNeverStops) {
    test::useQtMainQueue();
    auto controller = std::make_shared<ExportProgressController>("Checking a.png");
    controller->show();
    QPointer<ExportProgressWindow> window = ExportProgressWindow::show(controller);
    controller->showWaiting("a.png", "Checking the subject for blur or clipping…");
    test::settle();
    window->stopButton()->setFocus();
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(window->stopButton(), key);
        QTest::keyClick(window, key);
    }
    test::settle();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->stopButton()->isEnabled());
    EXPECT_FALSE(controller->stopped());
    controller->end();
    EXPECT_TRUE(test::waitFor([&] { return window.isNull(); }));
}

TEST(ExportProgressWindow, RequestStopChangesNothingOnScreen) {
    test::useQtMainQueue();
    auto controller = std::make_shared<ExportProgressController>("Enlarging (2×)");
    controller->show();
    QPointer<ExportProgressWindow> window = ExportProgressWindow::show(controller);
    controller->start("a.png", 0, 3);
    controller->requestStop();
    test::settle();
    EXPECT_TRUE(controller->stopped());
    EXPECT_TRUE(window->stopButton()->isEnabled());
    EXPECT_EQ(window->countLabel()->text(), QStringLiteral("1 of 3"));
    controller->end();
    EXPECT_TRUE(test::waitFor([&] { return window.isNull(); }));
}

TEST(ExportProgressWindow, SheetWhoseParentWentHearsNothing) {
    test::useQtMainQueue();
    auto controller = std::make_shared<ExportProgressController>("Enlarging (4×)");
    auto* parent = new QWidget();
    parent->resize(500, 300);
    parent->show();
    controller->show();
    QPointer<ExportProgressWindow> sheet = ExportProgressWindow::beginSheet(controller, parent);
    test::settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->windowModality() == Qt::WindowModal);
    delete parent;
    EXPECT_TRUE(sheet.isNull());
    // Updates that arrive now, and the end, do nothing (and reach nothing freed).
    controller->start("a.png", 0, 2);
    controller->report(0.7);
    controller->end();
    test::settle();
    EXPECT_TRUE(controller->state().ended);
}

TEST(ExportProgressWindow, HeadlessRunsMakeNoWidget) {
    test::useQtMainQueue();
    const int before = QApplication::topLevelWidgets().size();
    auto controller = std::make_shared<ExportProgressController>("Enlarging (2×)");
    controller->start("a.png", 0, 2);
    controller->report(0.5);
    controller->stop();
    controller->end();
    test::settle();
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
}

// A real queued job: the presenter's progress member makes the window, the Stop button stops
// the job after the item in hand, and the window goes with the run.
TEST(ExportProgressWindow, StopButtonStopsARealJob) {
    test::useQtMainQueue();
    pipelinetest::Harness h;
    QPointer<ExportProgressWindow> window;
    std::atomic<bool> clicked{false};
    // The first item's check waits for the click, so the stop lands while it is in hand.
    h.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
        while (!clicked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
    };
    h.presenter.progress = [&](const std::shared_ptr<ExportProgressController>& controller) {
        window = ExportProgressWindow::show(controller);
        // Press Stop as soon as the first file is under way.
        controller->setOnChange([&, weak = std::weak_ptr(controller)](const ExportProgressController::State& state) {
            if (window) window->apply(state);
            if (!clicked && window && state.countLabel == "1 of 3") {
                clicked = true;
                QTest::mouseClick(window->stopButton(), Qt::LeftButton);
            }
        });
    };
    h.deps.showProgress = true;
    auto& c = h.make();
    std::vector<std::filesystem::path> sources{h.dir / "a.png", h.dir / "b.png", h.dir / "c.png"};
    for (const auto& s : sources) testkit::writePng(s, {.width = 24, .height = 16});
    std::optional<exporting::JobOutcome> outcome;
    c.submit({.paths = sources, .options = pipelinetest::exactX2(), .onFinished = [&](const auto& o) { outcome = o; }});
    ASSERT_TRUE(test::waitFor([&] { return c.idle() && outcome.has_value(); }, 120000));
    EXPECT_TRUE(clicked);
    // The first file was in hand (its render sees the stop); nothing after it starts.
    EXPECT_EQ(outcome->exported, 0);
    ASSERT_EQ(h.reviews.size(), 1u);
    EXPECT_EQ(h.reviews.back().first, "Stopped — 0 of 3 exported");
    EXPECT_FALSE(std::filesystem::exists(h.dir / "b_48x32.png"));
    EXPECT_FALSE(std::filesystem::exists(h.dir / "c_48x32.png"));
    EXPECT_TRUE(test::waitFor([&] { return window.isNull(); }));
}

// Issue: for the first seconds of an export ("Adding estimated detail with the on-device model…",
// "Resampling in linear light…", or a batch's "Checking the subject for blur or clipping…") the
// bar was one of unknown length, which Fusion draws full and striped: done before anything was.
// Drawn by each of Qt's styles under the program's own, with animations on and off, the bar at a
// run's first step is empty; a step three quarters in reads as three quarters.
TEST(ExportProgressWindow, TheFirstStepOfARunIsDrawnEmptyInEveryStyle) {
    test::useQtMainQueue();
    using F = ExportProgressController::StepFraction;
    struct Case {
        const char* what;
        std::function<void(ExportProgressController&)> run;
        double fill;
    };
    const Case cases[] = {
        {"an Enhance export before its first model tile",
         [](ExportProgressController& c) {
             c.step("Adding estimated detail with the on-device model…", F::file, false);
             c.report(0);
         },
         0},
        {"an Exact export before its first band",
         [](ExportProgressController& c) {
             c.start("a.jpg", 0, 1);
             c.step("Resampling in linear light…", F::file, false);
             c.report(0);
         },
         0},
        {"the first step of a batch",
         [](ExportProgressController& c) {
             c.start("a.jpg", 0, 3);
             c.step("Checking the subject for blur or clipping…", F::none, false);
         },
         0},
        {"a one-file export as its encoding begins",
         [](ExportProgressController& c) {
             c.step("Resampling in linear light…", F::file, false);
             c.report(1);
             c.step("Encoding…", F::none, true);
         },
         0.75},
    };
    const QStringList styles = QStyleFactory::keys();
    ASSERT_TRUE(styles.contains(QStringLiteral("Fusion"), Qt::CaseInsensitive)) << styles.join(' ').toStdString();
    for (const QString& style : styles) {
        for (const bool animations : {true, false}) {
            StyleInUse using_(style, animations);
            for (const Case& c : cases) {
                SCOPED_TRACE(style.toStdString() + (animations ? ", animated: " : ", still: ") + c.what);
                auto controller = std::make_shared<ExportProgressController>("Exporting a.jpg");
                controller->show();
                QPointer<ExportProgressWindow> window = ExportProgressWindow::show(controller);
                c.run(*controller);
                test::settle();
                ASSERT_TRUE(window);
                for (const QImage& picture : picturesOf(window->bar(), animations)) {
                    const double fill = drawnFill(window->bar(), picture);
                    ASSERT_GE(fill, 0) << "the bar's picture has no fill to read";
                    EXPECT_NEAR(fill, c.fill, 0.05);
                }
                controller->end();
                EXPECT_TRUE(test::waitFor([&] { return window.isNull(); }));
            }
        }
    }
}

// Issue: the subject check before the save panel showed an empty bar that never moved, for as
// long as the check took (15 s on a loaded machine): no sign of work going on. While it waits the
// window shows a bar of unknown length instead, whose segment slides; with reduce motion from the
// desktop's settings portal it stands still and empty. The run's first step brings the fraction's
// bar back.
TEST(ExportProgressWindow, TheSubjectCheckShowsWorkGoingOnOrStandsStillWithReduceMotion) {
    test::useQtMainQueue();
    StyleInUse using_(QStringLiteral("Fusion"), true);
    for (const bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion ? "reduce motion" : "animations on");
        // No portal on the test's bus: animations on, as on a desktop without one.
        std::unique_ptr<testkit::FakePortal> portal;
        if (reduceMotion) {
            portal = std::make_unique<testkit::FakePortal>(std::map<testkit::FakePortal::Key, GVariant*>{
                {testkit::FakePortal::animations, g_variant_new_boolean(FALSE)}});
            if (!portal->ok()) GTEST_SKIP() << "needs a session bus (tests/testkit/test-session gives one)";
        }
        auto controller = std::make_shared<ExportProgressController>("Checking a.jpg");
        controller->show();
        QPointer<ExportProgressWindow> window = ExportProgressWindow::show(controller);
        controller->showWaiting("a.jpg", "Checking the subject for blur or clipping…");
        test::settle();
        ASSERT_TRUE(window);
        pelorin::ui::BusyBar* busy = window->busyBar();
        ASSERT_TRUE(busy->isVisible()) << "a bar of unknown length while the check works";
        EXPECT_FALSE(window->bar()->isVisible());
        EXPECT_EQ(busy->width(), window->bar()->width());
        if (!reduceMotion) {
            // The segment slides: it stands at two places in turn.
            const double first = busy->segmentAt();
            ASSERT_GE(first, 0) << "the segment does not slide";
            EXPECT_TRUE(test::waitFor([&] { return busy->segmentAt() >= 0 && busy->segmentAt() != first; }));
            for (const QImage& picture : picturesOf(busy, true))
                EXPECT_LE(drawnFill(busy, picture), 0.35) << "drawn fuller than its sliding segment";
        } else {
            // The desktop's setting is read again within seconds (SettingsCache), and the slide stops.
            EXPECT_TRUE(test::waitFor([&] { return busy->segmentAt() < 0; }, 60000));
            for (const QImage& picture : picturesOf(busy, true)) EXPECT_LE(drawnFill(busy, picture), 0.05);
        }
        // The run's own work: the fraction's bar again.
        controller->step("Resampling in linear light…", ExportProgressController::StepFraction::file, false);
        controller->report(0.5);
        test::settle();
        EXPECT_TRUE(window->bar()->isVisible());
        EXPECT_FALSE(busy->isVisible());
        EXPECT_LT(busy->segmentAt(), 0) << "a hidden bar slides no more";
        controller->end();
        EXPECT_TRUE(test::waitFor([&] { return window.isNull(); }));
    }
}

} // namespace
} // namespace pelorin::exporting::ui
