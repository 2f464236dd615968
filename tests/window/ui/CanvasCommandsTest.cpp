// The canvas preview and the export settings in the real window (offscreen): the beeps and the
// size alert, an orientation-6 photo prepared upright once and then taken from its cache, the
// segmentation network checked at first use off the window's thread and never behind the pool's
// work, behind a wait the user can cancel, a crop confirmed in the sheet, the rule that drops it
// when the size or format moves and keeps it otherwise, and the settings sheet's values reaching
// the photo and the defaults. On a real X server: a key typed as the wait comes up reaches it.
#include "WindowTestSupport.h"

#include "export/ExportOptions.h"
#include "platform/Dispatch.h"
#include "preview/ui/CompareView.h"
#include "preview/ui/InspectorView.h"
#include "testkit/PoolTaken.h"
#include "testkit/Process.h"
#include "testkit/TestImages.h"
#include "testkit/XWindows.h"
#include "ui/Beep.h"
#include "ui/SegmentedControl.h"
#include "window/ui/SinglePhotoExportCommand.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <optional>

namespace pelorin::window::ui::test {
namespace {

namespace fs = std::filesystem;
using pelorin::ui::test::AlertAnswerer;
using pelorin::ui::test::waitFor;

QDialog* visibleNamed(const QString& name) { return pelorin::ui::test::visibleTopLevel<QDialog>(name); }

class CanvasCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        w = h.make();
        w->show();
        pelorin::ui::test::waitShown(w.get());
        pelorin::ui::beepFunction() = [this] { ++beeps; };
    }
    void TearDown() override {
        pelorin::ui::beepFunction() = nullptr;
        w.reset();
    }
    void openReal(const fs::path& path) {
        ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
        w->session().open({path});
        auto completion = std::move(h.loads.back().completion);
        ASSERT_TRUE(completion);
        completion(TabSession::decode(path));
        auto d = w->session().activeDocument();
        d->options.formatFollowsSource = false;
        d->options.format = engine::ExportFormat::png;
        d->options.sizeMode = engine::SizeMode::x2;
    }
    // A window anew, whose segmentation network's check runs `first` (on the thread it is checked
    // on) and then answers that the network is there, with beach.png open in it.
    void openWithCheck(std::function<void()> first) {
        auto answer = std::make_shared<std::optional<subject::SegmentationCheck>>();
        auto answerLock = std::make_shared<std::mutex>();
        subject::ForegroundSegmenter segmenter;
        segmenter.unavailableReason = [answer, answerLock, first]() -> std::optional<std::string> {
            if (first) first();
            std::lock_guard lock(*answerLock);
            *answer = subject::SegmentationCheck{};
            return std::nullopt;
        };
        segmenter.checked = [answer, answerLock] {
            std::lock_guard lock(*answerLock);
            return *answer;
        };
        w.reset();
        h.segmenter = segmenter;
        w = h.make();
        w->show();
        pelorin::ui::test::waitShown(w.get());
        const fs::path source = photos.path() / "beach.png";
        testkit::writePng(source, {.width = 40, .height = 30});
        openReal(source);
    }
    // Opens the canvas sheet (after any preparation) and confirms it with the mode at `segment`.
    void confirmCanvas(int segment) {
        w->showCanvasPreview();
        QDialog* sheet = nullptr;
        ASSERT_TRUE(waitFor([&] { return (sheet = visibleNamed("canvasPreviewSheet")) != nullptr; }));
        sheet->findChild<pelorin::ui::SegmentedControl*>("mode")->segment(segment)->click();
        sheet->findChild<QPushButton*>("confirm")->click();
        // The tab's dot follows at once, not at the next refresh of the window.
        unsavedDotAfterConfirm = w->tabStrip()->tabs().at(*w->session().tabs().activeIndex()).isUnsaved;
        ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
    }
    bool unsavedDotAfterConfirm = false;

    testkit::TempHome home;
    testkit::TempDir photos;
    Harness h;
    std::unique_ptr<DocumentWindow> w;
    int beeps = 0;
};

TEST_F(CanvasCommandsTest, NothingToFrameBeepsAndARefusedSizeSaysSo) {
    // With no photo the inspector's Canvas… button is off; the command itself beeps.
    EXPECT_FALSE(w->inspector()->canvasButton()->isEnabled());
    w->showCanvasPreview();
    EXPECT_EQ(beeps, 1);
    const fs::path source = photos.path() / "beach.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    openReal(source);
    EXPECT_TRUE(w->inspector()->canvasButton()->isEnabled());
    w->session().activeDocument()->options.sizeMode = engine::SizeMode::width;
    w->session().activeDocument()->options.sizeValue = 10; // smaller than the source
    AlertAnswerer answerer;
    w->showCanvasPreview();
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
    EXPECT_EQ(answerer.seen[0].text, "Resolve a valid target size first");
    EXPECT_EQ(answerer.seen[0].informative,
              "Canvas is configured against the output size \u2014 fix the Size fields, then open Canvas again.");
    EXPECT_EQ(answerer.seen[0].parent, w.get());
    EXPECT_TRUE(answerer.seen[0].informational) << "a photo handed over would wait on it";
    EXPECT_EQ(visibleNamed("canvasPreviewSheet"), nullptr);
    EXPECT_EQ(beeps, 1);
}

TEST_F(CanvasCommandsTest, AnOrientation6PhotoIsPreparedUprightOnce) {
    const fs::path source = photos.path() / "turned.jpg";
    testkit::writeJpeg(source, {.width = 60, .height = 40, .orientation = 6});
    openReal(source);
    ASSERT_EQ(w->session().activeDocument()->source->orientation, 6u);
    bool preparing = false;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = visibleNamed("canvasPreparing"); box && qobject_cast<QMessageBox*>(box)) {
            preparing = true;
            EXPECT_EQ(qobject_cast<QMessageBox*>(box)->text(), "Preparing the canvas preview\u2026");
        }
    });
    watch.start();
    w->showCanvasPreview();
    EXPECT_TRUE(preparing || visibleNamed("canvasPreparing")) << "the preparation sheet shows at once";
    QDialog* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] { return (sheet = visibleNamed("canvasPreviewSheet")) != nullptr; }));
    const auto& cache = w->session().activeDocument()->uprightSourceCache;
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->image->width(), 40) << "turned upright: width and height exchanged";
    EXPECT_EQ(cache->image->height(), 60);
    sheet->findChild<QPushButton*>("cancel")->click();
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
    EXPECT_FALSE(w->session().activeDocument()->options.canvasConfirmation) << "Cancel changes nothing";

    // The second time straight from the cache, with no preparation.
    preparing = false;
    w->showCanvasPreview();
    EXPECT_FALSE(visibleNamed("canvasPreparing"));
    ASSERT_NE(visibleNamed("canvasPreviewSheet"), nullptr);
    EXPECT_FALSE(preparing);
    visibleNamed("canvasPreviewSheet")->findChild<QPushButton*>("cancel")->click();
}

TEST_F(CanvasCommandsTest, AConfirmedCropStaysUntilTheSizeOrFormatMoves) {
    const fs::path source = photos.path() / "beach.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    openReal(source);
    w->session().activeDocument()->sourceIdentity = source.string() + "#id";
    struct Case {
        const char* change;
        std::function<void(DocumentWindow&)> apply;
        bool kept;
    };
    const Case cases[] = {
        {"method", [](auto& w) { w.inspector()->onMethod(engine::ResampleMethod::clarity); }, true},
        {"strength", [](auto& w) { w.inspector()->onEstimateStrength(0.9); }, true},
        {"colour", [](auto& w) { w.inspector()->onKeepProfile(false); }, true},
        {"JPEG and WebP settings",
         [](auto& w) {
             auto o = w.session().options();
             o.jpeg.quality = 70;
             o.webp.lossless = true;
             w.session().setOptions(o);
             w.refresh();
         },
         true},
        {"the same size again",
         [](auto& w) {
             w.inspector()->setSize(engine::SizeMode::x2, 0, 0, 0);
             w.inspector()->onSizeChanged();
         },
         true},
        {"another size",
         [](auto& w) {
             w.inspector()->setSize(engine::SizeMode::x4, 0, 0, 0);
             w.inspector()->onSizeChanged();
         },
         false},
        {"another format", [](auto& w) { w.inspector()->onFormat(engine::ExportFormat::tiff); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        auto d = w->session().activeDocument();
        d->options.sizeMode = engine::SizeMode::x2;
        d->options.format = engine::ExportFormat::png;
        d->options.formatFollowsSource = false;
        confirmCanvas(2); // Crop
        ASSERT_TRUE(d->options.canvas);
        EXPECT_EQ(d->options.canvas->mode, "crop");
        ASSERT_TRUE(d->options.canvasConfirmation);
        EXPECT_EQ(d->options.canvasConfirmation->context, w->currentCanvasContext());
        EXPECT_TRUE(d->canvasConfirmed);
        EXPECT_TRUE(unsavedDotAfterConfirm);
        EXPECT_FALSE(d->exportedSinceCanvas);
        EXPECT_FALSE(exporting::ExportOptions::saved().canvas) << "never stored in the defaults";
        c.apply(*w);
        w->refresh();
        EXPECT_EQ(d->options.canvas.has_value(), c.kept);
        EXPECT_EQ(d->canvasConfirmed, c.kept);
        EXPECT_EQ(w->tabStrip()->tabs()[0].isUnsaved, c.kept);
        if (!c.kept) EXPECT_EQ(w->inspector()->canvasButton()->text(), "Canvas\u2026");
    }
}

// A portrait photo (a landscape file turned by its orientation) with a crop confirmed away from
// the centre: opened again, the sheet shows the crop where it was confirmed and Confirm keeps it
// to the pixel; a confirmed framing opens on its confirmed centre.
TEST_F(CanvasCommandsTest, OpenedAgainTheSheetKeepsWhatWasConfirmed) {
    const fs::path source = photos.path() / "rocket.jpg";
    testkit::writeJpeg(source, {.width = 640, .height = 427, .orientation = 6});
    openReal(source); // 2×: 854 × 1280 upright
    auto d = w->session().activeDocument();
    d->sourceIdentity = source.string() + "#id";
    QDialog* sheet = nullptr;
    const auto openSheet = [&] {
        sheet = nullptr;
        w->showCanvasPreview();
        return waitFor([&] { return (sheet = visibleNamed("canvasPreviewSheet")) != nullptr; });
    };
    const auto field = [&](const char* name) { return sheet->findChild<QLineEdit*>(QLatin1String(name)); };
    const auto type = [&](const char* name, const QString& text) {
        field(name)->setText(text);
        emit field(name)->editingFinished();
    };
    ASSERT_TRUE(openSheet());
    sheet->findChild<pelorin::ui::SegmentedControl*>("mode")->segment(2)->click();
    type("width", "600");
    type("height", "800");
    type("x", "100");
    type("y", "200");
    sheet->findChild<QPushButton*>("confirm")->click();
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
    const subject::Canvas crop{"crop", 600, 800, std::nullopt, subject::CropRect{100, 200, 600, 800}};
    ASSERT_EQ(d->options.canvas, crop);
    const auto confirmation = d->options.canvasConfirmation;

    ASSERT_TRUE(openSheet());
    EXPECT_EQ(field("x")->text(), "100");
    EXPECT_EQ(field("y")->text(), "200");
    sheet->findChild<QPushButton*>("confirm")->click();
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
    EXPECT_EQ(d->options.canvas, crop);
    EXPECT_EQ(d->options.canvasConfirmation, confirmation);

    d->options.canvas = subject::Canvas{"subject_aware", 600, 600, subject::Fill{"colour", "#FFFFFF"}, std::nullopt};
    d->options.canvasConfirmation = subject::CanvasConfirmation{*w->currentCanvasContext(),
                                                                subject::Point{100.5, 1100}};
    ASSERT_TRUE(openSheet());
    EXPECT_EQ(field("x")->text(), "100");
    EXPECT_EQ(field("y")->text(), "1100");
    sheet->findChild<QPushButton*>("cancel")->click();
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
}

// The first Canvas… of a run checks the segmentation network (it loads and hashes a large file,
// seconds): on a worker, while the window answers and a progress sheet says why the canvas sheet
// waits; once checked, Canvas… opens at once.
TEST_F(CanvasCommandsTest, TheFirstCanvasChecksTheNetworkOffTheWindowThread) {
    Gate gate;
    auto onWindowThread = std::make_shared<std::atomic<bool>>(false); // what froze the window
    openWithCheck([onWindowThread, hold = gate.hold()] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) *onWindowThread = true;
        else hold();
    });

    w->showCanvasPreview();
    ASSERT_TRUE(waitFor([&] { return gate.hasEntered() || *onWindowThread; }));
    EXPECT_FALSE(*onWindowThread) << "the network was checked on the window's thread";
    auto* preparing = qobject_cast<QMessageBox*>(visibleNamed("canvasPreparing"));
    ASSERT_NE(preparing, nullptr) << "no sign of work while the sheet waits";
    EXPECT_EQ(preparing->text(), "Preparing the canvas preview\u2026");
    EXPECT_EQ(preparing->informativeText(), "Checking the on-device segmentation model that suggests a framing.");
    EXPECT_EQ(visibleNamed("canvasPreviewSheet"), nullptr);
    // The window answers meanwhile: its events are handled while the check waits.
    bool answered = false;
    QTimer::singleShot(0, [&] { answered = true; });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    EXPECT_FALSE(visibleNamed("canvasPreviewSheet"));

    gate.release();
    QDialog* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] { return (sheet = visibleNamed("canvasPreviewSheet")) != nullptr; }));
    EXPECT_FALSE(visibleNamed("canvasPreparing"));
    EXPECT_TRUE(sheet->findChild<pelorin::ui::SegmentedControl*>("mode")->segment(3)->isEnabled())
        << "the network's answer reaches the sheet";
    sheet->findChild<QPushButton*>("cancel")->click();
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));

    // Checked: the next Canvas… opens the sheet at once, with no wait.
    w->showCanvasPreview();
    EXPECT_EQ(visibleNamed("canvasPreparing"), nullptr);
    ASSERT_NE(visibleNamed("canvasPreviewSheet"), nullptr);
    EXPECT_FALSE(*onWindowThread);
    visibleNamed("canvasPreviewSheet")->findChild<QPushButton*>("cancel")->click();
}

// As the program has it, the network's check starts early, once the photo is shown and its preview
// is idle, on a thread of its own and paced (holdable between its steps): the first Canvas… then
// opens its sheet at once, with no wait, and nothing checks the network again.
TEST_F(CanvasCommandsTest, TheNetworkIsCheckedEarlyAndTheFirstCanvasFindsItDone) {
    struct Calls {
        std::mutex lock;
        std::optional<subject::SegmentationCheck> answer;
        int paced = 0, plain = 0;
        bool onWindowThread = false;
    };
    auto calls = std::make_shared<Calls>();
    subject::ForegroundSegmenter segmenter;
    segmenter.pacedCheck = [calls](const std::function<void()>& between) -> std::optional<std::string> {
        between();
        std::lock_guard lock(calls->lock);
        ++calls->paced;
        calls->onWindowThread |= QThread::currentThread() == QCoreApplication::instance()->thread();
        calls->answer = subject::SegmentationCheck{};
        return std::nullopt;
    };
    segmenter.unavailableReason = [calls]() -> std::optional<std::string> {
        std::lock_guard lock(calls->lock);
        ++calls->plain;
        calls->answer = subject::SegmentationCheck{};
        return std::nullopt;
    };
    segmenter.checked = [calls] {
        std::lock_guard lock(calls->lock);
        return calls->answer;
    };
    w.reset();
    h.segmenter = segmenter;
    h.checkNetworkEarly = true;
    w = h.make();
    w->show();
    pelorin::ui::test::waitShown(w.get());
    const fs::path source = photos.path() / "beach.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    openReal(source);

    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(calls->lock);
        return calls->paced == 1;
    }));
    w->showCanvasPreview();
    EXPECT_EQ(visibleNamed("canvasPreparing"), nullptr) << "the first Canvas… waited";
    QDialog* sheet = visibleNamed("canvasPreviewSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->findChild<pelorin::ui::SegmentedControl*>("mode")->segment(3)->isEnabled())
        << "the network's answer reaches the sheet";
    sheet->findChild<QPushButton*>("cancel")->click();
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
    std::lock_guard lock(calls->lock);
    EXPECT_FALSE(calls->onWindowThread);
    EXPECT_EQ(calls->paced, 1);
    EXPECT_EQ(calls->plain, 0);
}

// The first Canvas… while every thread of the shared pool is taken (a preview's tiles, photos
// decoding): the network's check does not queue behind that work, so the sheet opens all the same.
TEST_F(CanvasCommandsTest, TheFirstCanvasDoesNotWaitBehindThePoolsWork) {
    openWithCheck({});
    testkit::PoolTaken taken;
    ASSERT_TRUE(taken.awaitTaken());

    w->showCanvasPreview();
    QDialog* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] { return (sheet = visibleNamed("canvasPreviewSheet")) != nullptr; }, 120000))
        << "the check waited behind the pool's work";
    EXPECT_FALSE(visibleNamed("canvasPreparing"));
    EXPECT_FALSE(w->compareView()->model().renderHold().held()) << "the preview goes on once the sheet is up";
    sheet->findChild<QPushButton*>("cancel")->click();
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
}

// The wait for the check has one button, Cancel (an OK there meant nothing); it, Escape or the close
// box takes the user back to the window at once, the preview going on, and the check that ends
// later opens nothing. The network was checked all the same: the next Canvas… opens at once.
TEST_F(CanvasCommandsTest, CancellingTheWaitForTheCheckOpensNothingAfter) {
    enum class Ending { cancel, escape, close };
    for (const Ending ending : {Ending::cancel, Ending::escape, Ending::close}) {
        SCOPED_TRACE(int(ending));
        Gate gate;
        openWithCheck(gate.hold());
        const auto before = w->session().activeDocument()->options;

        w->showCanvasPreview();
        ASSERT_TRUE(waitFor([&] { return gate.hasEntered(); }));
        auto* preparing = qobject_cast<QMessageBox*>(visibleNamed("canvasPreparing"));
        ASSERT_NE(preparing, nullptr);
        const auto buttons = preparing->buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(preparing->buttonRole(buttons[0]), QMessageBox::RejectRole) << "a button that means nothing";
        EXPECT_EQ(buttons[0]->text().remove('&'), "Cancel");
        EXPECT_TRUE(w->compareView()->model().renderHold().held()) << "the preview gives the check the processor";

        switch (ending) {
        case Ending::cancel: buttons[0]->click(); break;
        case Ending::escape: QTest::keyClick(preparing, Qt::Key_Escape); break;
        case Ending::close: preparing->close(); break;
        }
        ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
        EXPECT_EQ(visibleNamed("canvasPreparing"), nullptr);
        EXPECT_FALSE(w->compareView()->model().renderHold().held()) << "the preview goes on at once";

        // The check ends on its own thread, which the program's exit waits for; its answer, handed
        // to the window's thread, opens nothing.
        gate.release();
        ASSERT_TRUE(platform::waitForRetiredQueues(std::chrono::minutes(2)));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(visibleNamed("canvasPreviewSheet"), nullptr);
        EXPECT_FALSE(w->sheetAttached());
        EXPECT_EQ(w->session().activeDocument()->options.canvasConfirmation, before.canvasConfirmation);

        w->showCanvasPreview();
        EXPECT_EQ(visibleNamed("canvasPreparing"), nullptr);
        QDialog* sheet = visibleNamed("canvasPreviewSheet");
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<QPushButton*>("cancel")->click();
        ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
    }
}

class CanvasCommandsOnX : public CanvasCommandsTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        pelorin::ui::test::app();
        if (!pelorin::ui::test::onX11()) GTEST_SKIP() << "keys from an X server";
        if (std::string(GetParam()) == "metacity") {
            if (!testkit::xwindows::metacityInstalled()) GTEST_SKIP() << "metacity is not installed";
            ASSERT_TRUE(testkit::xwindows::startMetacity(wm));
        }
        CanvasCommandsTest::SetUp();
    }
    void TearDown() override {
        CanvasCommandsTest::TearDown();
        pelorin::ui::test::settle();
        if (wm) {
            wm->signal(SIGTERM);
            wm->wait(std::chrono::minutes(1));
        }
    }
    std::optional<testkit::Process> wm;
};

// With no window manager and under metacity: Escape typed right after Canvas…, before the wait for
// the check is on screen and has the focus (with no window manager the server delivers it to the
// window, which the wait already blocks), is not lost: the wait takes it and the user is back at
// the window, the check's answer opening nothing later.
TEST_P(CanvasCommandsOnX, AKeyTypedAsTheWaitComesUpReachesIt) {
    using namespace std::chrono_literals;
    Gate gate;
    openWithCheck(gate.hold());
    w->activateWindow();
    ASSERT_TRUE(pelorin::ui::test::waitActive(w.get()));
    pelorin::ui::test::settle();

    w->showCanvasPreview();
    ASSERT_NE(visibleNamed("canvasPreparing"), nullptr);
    // Typed before the event loop turns again: the wait has not had the focus yet.
    const auto typed = testkit::runProcess({"xdotool", "key", "Escape"}, 2min);
    ASSERT_EQ(typed.status, 0) << typed.errors;
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); })) << "the key typed as the wait came up was lost";
    EXPECT_FALSE(w->compareView()->model().renderHold().held());

    gate.release();
    ASSERT_TRUE(platform::waitForRetiredQueues(std::chrono::minutes(2)));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleNamed("canvasPreviewSheet"), nullptr);
}

// Issue: Escape and then Ctrl+1 typed right after a command that opens a sheet closed the sheet,
// and Ctrl+1 never reached the window: the keys the window had kept while the sheet came up were
// all handed to the sheet at once, those after the Escape to a sheet already gone. Each kept key
// goes to what takes keys when its turn comes: the sheet while it stands, then the window.
TEST_P(CanvasCommandsOnX, KeysTypedAfterTheEscapeThatClosesASheetReachTheWindow) {
    using namespace std::chrono_literals;
    namespace Export = SinglePhotoExportCommand;
    const Export::Services saved = Export::services();
    struct Case {
        const char* command;
        const char* sheet;
        std::function<void(DocumentWindow&)> open;
    };
    const Case cases[] = {
        {"Canvas…", "canvasPreparing", [](DocumentWindow& window) { window.showCanvasPreview(); }},
        {"JPEG & Colour Settings…", "exportSettingsSheet", [](DocumentWindow& window) { window.showExportSettings(); }},
        {"Export Full Resolution…", "subjectCheckSheet", [](DocumentWindow& window) { window.exportDocument(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The canvas's check and the export's subject check held: their waits stay up until Escape.
        Gate gate;
        Export::services().collaborators.quality = [hold = gate.hold()](const engine::PixelImage&, std::uint32_t) {
            hold();
            return std::optional<std::vector<subject::QualityFlags::QualityFlag>>{};
        };
        openWithCheck(gate.hold());
        int actualSize = 0;
        auto* item = new QAction(QStringLiteral("Actual Size (100%)"), w.get());
        item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
        QObject::connect(item, &QAction::triggered, [&] { ++actualSize; });
        w->addAction(item);
        w->activateWindow();
        ASSERT_TRUE(pelorin::ui::test::waitActive(w.get()));
        pelorin::ui::test::settle();

        c.open(*w);
        ASSERT_NE(visibleNamed(c.sheet), nullptr);
        // Typed before the event loop turns again, a tenth of a second apart: the sheet is not on
        // screen yet, let alone focused.
        const auto typed = testkit::runProcess({"xdotool", "key", "--delay", "100", "Escape", "ctrl+1"}, 2min);
        ASSERT_EQ(typed.status, 0) << typed.errors;
        EXPECT_TRUE(waitFor([&] { return !w->sheetAttached(); })) << "Escape did not close the sheet";
        EXPECT_TRUE(waitFor([&] { return actualSize > 0; })) << "Ctrl+1 after the Escape never reached the window";
        EXPECT_EQ(actualSize, 1);

        gate.release();
        ASSERT_TRUE(platform::waitForRetiredQueues(std::chrono::minutes(2)));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_FALSE(w->sheetAttached()) << "the held work's answer opened a sheet after Escape";
    }
    Export::services() = saved;
}

INSTANTIATE_TEST_SUITE_P(WindowManager, CanvasCommandsOnX, ::testing::Values("none", "metacity"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(CanvasCommandsTest, AnExactCanvasOrNoneIsConfirmedButNeverDropped) {
    const fs::path source = photos.path() / "beach.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    openReal(source);
    w->session().activeDocument()->sourceIdentity = source.string() + "#id";
    confirmCanvas(0); // None
    auto d = w->session().activeDocument();
    EXPECT_FALSE(d->options.canvas);
    EXPECT_TRUE(d->options.canvasConfirmation);
    EXPECT_FALSE(d->canvasConfirmed);
    EXPECT_EQ(w->inspector()->canvasButton()->text(), "Canvas\u2026");
    confirmCanvas(1); // Exact
    ASSERT_TRUE(d->options.canvas);
    w->inspector()->onFormat(engine::ExportFormat::jpeg);
    w->refresh();
    EXPECT_TRUE(d->options.canvas) << "an exact canvas survives every settings change";
}

TEST_F(CanvasCommandsTest, TheSettingsSheetWritesThePhotoAndTheDefaults) {
    const auto saveSheet = [&](int quality, bool stripGPS) {
        w->showExportSettings();
        QDialog* sheet = visibleNamed("exportSettingsSheet");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->parentWidget(), w.get());
        sheet->findChild<QSlider*>("jpegQuality")->setValue(quality);
        auto* gps = sheet->findChild<QCheckBox*>("gps");
        if (gps->isChecked() != stripGPS) gps->click();
        sheet->findChild<QPushButton*>("save")->click();
        ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
    };
    // No photo: the idle settings and the defaults.
    saveSheet(61, true);
    EXPECT_EQ(w->session().options().jpeg.quality, 61);
    EXPECT_EQ(exporting::ExportOptions::saved().jpeg.quality, 61);
    EXPECT_TRUE(w->inspector()->stripGPSCheck()->isChecked());

    const fs::path source = photos.path() / "beach.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    openReal(source);
    auto d = w->session().activeDocument();
    d->options.method = engine::ResampleMethod::clarity;
    const int generation = w->compareView()->model().generation();
    saveSheet(72, false);
    EXPECT_EQ(d->options.jpeg.quality, 72);
    EXPECT_EQ(d->options.colourPolicy.gps, engine::MetadataToggle::keep);
    EXPECT_FALSE(w->inspector()->stripGPSCheck()->isChecked());
    const auto stored = exporting::ExportOptions::saved();
    EXPECT_EQ(stored.jpeg.quality, 72);
    EXPECT_EQ(stored.method, engine::ResampleMethod::clarity) << "the photo's whole option set";
    EXPECT_EQ(w->compareView()->model().generation(), generation) << "JPEG settings leave the tiles";
}

} // namespace
} // namespace pelorin::window::ui::test
