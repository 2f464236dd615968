// Quit (Ctrl+Q) and Close (Ctrl+W) from every window, whatever is in front: with the real
// document window, its menu bar, Export Full Resolution…'s progress sheet, the delegate's quit rule
// and the quit window; and in windows shown without the document window's menu bar; and under a
// desktop chooser that never answers. The window manager's close of the document window is Quit.
// The stand-in portal's GLib headers before Qt's, whose `signals` keyword would rename a member of
// theirs.
#include "testkit/FakeFileChooser.h"

#include "app/AppDelegate.h"
#include "app/ui/MainMenuBar.h"
#include "app/ui/MainWindowWiring.h"

#include "export/ui/ExportProgressWindow.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "subject/ui/MaskInspectionView.h"
#include "testkit/PrivateBus.h"
#include "testkit/Process.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"
#include "ui/AppColors.h"
#include "ui/Beep.h"
#include "ui/FileDialogs.h"
#include "window/ui/BackgroundRemovalCommand.h"
#include "window/ui/SinglePhotoExportCommand.h"
#include "window/ui/WindowTestSupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

namespace fs = std::filesystem;
namespace Command = window::ui::SinglePhotoExportCommand;
using pelorin::ui::test::waitFor;
using window::ui::DocumentWindow;
using window::ui::test::Gate;

QDialog* quitWindow() { return pelorin::ui::test::visibleTopLevel<QDialog>(QStringLiteral("quitWaitWindow")); }

void press(QWidget* where, Qt::Key key) { QTest::keyClick(where, key, Qt::ControlModifier); }

// `target` is the active window, as it is when the user types into it.
bool activate(QWidget* target) {
    target->activateWindow();
    return waitFor([&] { return QApplication::activeWindow() == target; });
}

// The delegate Quit asks, with the export's busy flag as its only work; its clock stands still.
struct Delegate {
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    bool exportRunning = false;
    std::optional<int> terminated;
    std::shared_ptr<AppDelegate> delegate;

    Delegate() {
        AppDelegate::Hooks h;
        h.exportIdle = [this] { return !exportRunning; };
        h.workInFlight = [this] { return WorkInFlight{.exportRunning = exportRunning}; };
        h.workStopped = [this] { return !exportRunning; };
        h.terminate = [this](int status) { terminated = status; };
        delegate = std::make_shared<AppDelegate>(std::move(h), OnboardingState(platform::Settings::standard()), clock,
                                                 clock);
    }
    std::function<void()> quit() {
        return quitCommand([weak = std::weak_ptr<AppDelegate>(delegate)] { return weak.lock(); });
    }
    // What the delegate scheduled runs out, so nothing holds it past the case.
    ~Delegate() { clock->advance(platform::Seconds(3600)); }
};

class QuitAndCloseKeys : public ::testing::Test {
protected:
    void SetUp() override {
        window = harness.make();
        window->show();
        ASSERT_TRUE(pelorin::ui::test::waitShown(window.get()));
        savedServices = Command::services();
        Command::services().beginExport = [this](std::shared_ptr<exporting::ExportProgressController> progress) {
            if (quitting.exportRunning) return false;
            quitting.exportRunning = true;
            exportProgress = std::move(progress);
            return true;
        };
        Command::services().endExport = [this] { quitting.exportRunning = false; };
        Command::services().collaborators.quality = [](const engine::PixelImage&, std::uint32_t) {
            return std::optional<std::vector<subject::QualityFlags::QualityFlag>>();
        };
        Command::services().collaborators.text = [](const engine::PixelImage&, std::uint32_t, const fs::path&,
                                                    const subject::TextCheck::TextGeometry&) {
            return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
        };
        MainMenuHooks hooks;
        hooks.defaults = std::make_shared<platform::Settings>(dir / "defaults.json");
        hooks.activeWindow = [] { return QApplication::activeWindow(); };
        hooks.quit = quitting.quit();
        hooks.beep = [this] { ++beeps; };
        MainMenuBar::build(*window, std::move(hooks));
    }
    void TearDown() override {
        Command::services() = savedServices;
        window.reset();
        pelorin::ui::test::settle();
    }

    // A real photo, decoded by the real decoder, Exact 2× to PNG.
    void openPhoto(const fs::path& path) {
        testkit::writePng(path, {.width = 40, .height = 30});
        window->session().open({path});
        ASSERT_FALSE(harness.loads.empty());
        auto completion = std::move(harness.loads.back().completion);
        harness.loads.back().completion = nullptr;
        completion(window::TabSession::decode(path));
        auto d = window->session().activeDocument();
        ASSERT_TRUE(d && d->engine);
        d->options.formatFollowsSource = false;
        d->options.format = engine::ExportFormat::png;
        d->options.sizeMode = engine::SizeMode::x2;
        d->options.method = engine::ResampleMethod::exact;
    }
    // Export Full Resolution… to `name`, held before it publishes: its progress sheet.
    exporting::ui::ExportProgressWindow* exportHeld(const std::string& name, const Gate& gate) {
        Command::services().collaborators.beforePublish = gate.hold();
        window->exportDocument();
        QFileDialog* panel = nullptr;
        if (!waitFor([&] { return (panel = pelorin::ui::test::visibleTopLevel<QFileDialog>()) != nullptr; }))
            return nullptr;
        window::ui::test::saveAs(panel, QString::fromStdString(name));
        if (!waitFor([&] { return gate.hasEntered(); })) return nullptr;
        exporting::ui::ExportProgressWindow* sheet = nullptr;
        waitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<exporting::ui::ExportProgressWindow*>(w);
                    p && p->isVisible() && p->objectName() != "subjectCheckSheet")
                    sheet = p;
            return sheet != nullptr;
        });
        return sheet;
    }

    // Remove Background (AI)… of the photo on screen with a stand-in mask (nothing in the
    // foreground): its inspection sheet, ready, with one brush stroke; null when it never came.
    // The caller puts the command's services back.
    QDialog* inspectWithAStroke() {
        auto& services = window::ui::BackgroundRemovalCommand::services();
        services.unavailableReason = [] { return std::optional<std::string>(); };
        services.uprightMask = [](const engine::SourceImage& source) {
            subject::ForegroundMask mask;
            mask.width = source.image->width();
            mask.height = source.image->height();
            mask.values.assign(std::size_t(mask.width) * mask.height, 0);
            return window::BackgroundRemovalWork::Upright{source.image, mask};
        };
        window->removeBackground();
        QDialog* sheet = nullptr;
        if (!waitFor([&] {
                return (sheet = pelorin::ui::test::visibleTopLevel<QDialog>(QStringLiteral("maskInspectionSheet"))) !=
                       nullptr;
            }))
            return nullptr;
        auto* view = sheet->findChild<subject::ui::MaskInspectionView*>(QStringLiteral("maskView"));
        if (!view || !waitFor([&] { return !view->isBusy(); })) return nullptr;
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(12, 10));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(12, 10));
        return sheet;
    }
    // The visible message box that says `text`, or null.
    static QMessageBox* shownBox(const QString& text) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text() == text) return box;
        return nullptr;
    }
    static QMessageBox* awaitBox(const QString& text) {
        QMessageBox* found = nullptr;
        waitFor([&] { return (found = shownBox(text)) != nullptr; });
        return found;
    }

    testkit::TempHome home;
    testkit::TempDir dir;
    window::ui::test::Harness harness;
    std::unique_ptr<DocumentWindow> window;
    Command::Services savedServices;
    Delegate quitting;
    std::shared_ptr<exporting::ExportProgressController> exportProgress;
    int beeps = 0;
};

// The export held before it publishes, its progress sheet on the window: Ctrl+Q in the sheet
// shows the quit window with the export it waits for; "Keep Running" withdraws the quit. Ctrl+W
// says why the photo keeps its tab (once, however often it is pressed) instead of doing nothing.
// The export then ends and reports as ever, and the program did not end.
TEST_F(QuitAndCloseKeys, QuitFromUnderTheExportsProgressSheetShowsTheQuitWindow) {
    openPhoto(dir / "beach.png");
    Gate gate;
    auto* sheet = exportHeld("beach_80x60.png", gate);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(window->sheetAttached());
    // The busy flag is taken with the sheet's own progress: a stop for quit stops it there.
    EXPECT_EQ(exportProgress, sheet->controller());

    // Twice: Quit again right after "Keep Running" shows the window again.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(activate(sheet));
        press(sheet, Qt::Key_Q);
        QDialog* quit = nullptr;
        ASSERT_TRUE(waitFor([&] { return (quit = quitWindow()) != nullptr; })) << "no quit window";
        EXPECT_EQ(quit->findChild<QLabel*>("work")->text(), "\u2022 An export is running.");
        EXPECT_TRUE(quitting.delegate->ending());
        quit->findChild<QPushButton*>("keepRunning")->click();
        ASSERT_TRUE(waitFor([&] { return quitWindow() == nullptr; }));
        EXPECT_FALSE(quitting.delegate->ending());
    }

    const std::string id = window->session().activeDocument()->id;
    for (int i = 0; i < 2; ++i) press(sheet, Qt::Key_W);
    QMessageBox* refusal = nullptr;
    ASSERT_TRUE(waitFor([&] {
        return (refusal = pelorin::ui::test::visibleTopLevel<QMessageBox>(QStringLiteral("closeRefused"))) != nullptr;
    })) << "Close said nothing";
    EXPECT_EQ(refusal->text(), "The tab can\u2019t close while \u201cbeach.png\u201d is exporting");
    EXPECT_EQ(refusal->informativeText(), "Wait for the export to finish, or press Stop, then close the tab.");
    EXPECT_EQ(refusal->parentWidget(), window.get());
    EXPECT_EQ(refusal->windowModality(), Qt::WindowModal);
    int refusals = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) refusals += w->isVisible() && w->objectName() == "closeRefused";
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(beeps, 0);
    EXPECT_NE(window->session().tabs().document(id), nullptr);
    refusal->button(QMessageBox::Ok)->click();

    pelorin::ui::test::AlertAnswerer answerer;
    answerer.answers = {1}; // OK on the success sheet
    gate.release();
    ASSERT_TRUE(waitFor([&] { return !quitting.exportRunning && !answerer.seen.empty(); }));
    EXPECT_EQ(answerer.seen[0].text, "Exported beach_80x60.png");
    EXPECT_TRUE(fs::exists(dir / "beach_80x60.png"));
    EXPECT_FALSE(quitting.terminated);
    EXPECT_EQ(window->exporting(), nullptr);
}

// The mask inspection of Remove Background (AI)… open with one brush stroke, beside a tab with an
// unexported crop: the inspection is the photo's work until it is composited or discarded. Ctrl+Q
// names it in the quit question; Cancel, and "Keep Running" in the quit window that waits for
// other work, give the sheet back as it was (its stroke and its undo). Ctrl+W and the window
// manager's close of the sheet ask before discarding it; "Close" closes the photo's tab.
TEST_F(QuitAndCloseKeys, AnOpenMaskInspectionIsWorkQuitAndCloseAskAbout) {
    openPhoto(dir / "beach.png");
    window->session().activeDocument()->canvasConfirmed = true; // a crop not exported
    openPhoto(dir / "astronaut.png");
    const std::string inspected = window->session().activeDocument()->id;
    const pelorin::ui::test::Restored restored(window::ui::BackgroundRemovalCommand::services());
    QDialog* sheet = inspectWithAStroke();
    ASSERT_NE(sheet, nullptr);
    auto* view = sheet->findChild<subject::ui::MaskInspectionView*>(QStringLiteral("maskView"));
    ASSERT_EQ(view->record().regionEdits.size(), 1u);
    ASSERT_EQ(view->historyCount(), 1u);
    const QPointer<QDialog> kept(sheet);
    auto asExpected = [&] {
        return kept && kept->isVisible() && view->record().regionEdits.size() == 1 && view->historyCount() == 1;
    };
    auto answer = [](QMessageBox* box, const QString& button) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) return b->click();
        ADD_FAILURE() << "no " << button.toStdString();
    };

    // Quit: the question names both photos, the one under inspection too; Cancel keeps all.
    ASSERT_TRUE(activate(sheet));
    press(sheet, Qt::Key_Q);
    QMessageBox* asked = awaitBox(QStringLiteral("Quit without exporting?"));
    ASSERT_NE(asked, nullptr) << "Quit asked nothing";
    EXPECT_EQ(asked->informativeText().toStdString(),
              "2 of them have work that was not exported: \u201cbeach.png\u201d, \u201castronaut.png\u201d. Closing "
              "every tab discards that work. The original photo files are not changed.");
    answer(asked, QStringLiteral("Cancel"));
    ASSERT_TRUE(waitFor([&] { return !shownBox(QStringLiteral("Quit without exporting?")); }));
    EXPECT_TRUE(asExpected());
    EXPECT_FALSE(quitting.delegate->ending());

    // Quit while other work runs: "Quit", then the quit window; "Keep Running" keeps the sheet.
    quitting.exportRunning = true;
    ASSERT_TRUE(activate(sheet));
    press(sheet, Qt::Key_Q);
    asked = awaitBox(QStringLiteral("Quit without exporting?"));
    ASSERT_NE(asked, nullptr);
    answer(asked, QStringLiteral("Quit"));
    QDialog* waiting = nullptr;
    ASSERT_TRUE(waitFor([&] { return (waiting = quitWindow()) != nullptr; })) << "no quit window";
    waiting->findChild<QPushButton*>("keepRunning")->click();
    ASSERT_TRUE(waitFor([&] { return quitWindow() == nullptr; }));
    EXPECT_FALSE(quitting.delegate->ending());
    quitting.exportRunning = false;
    EXPECT_TRUE(asExpected());
    EXPECT_FALSE(quitting.terminated);

    // Close, by its key and by the window manager's close of the sheet: asked, named, kept.
    const std::string closeText =
        "The AI background mask for \u201castronaut.png\u201d has not been saved. Closing this tab discards that "
        "work. The original photo file is not changed.";
    ASSERT_TRUE(activate(sheet));
    press(sheet, Qt::Key_W);
    asked = awaitBox(QStringLiteral("Close without exporting?"));
    ASSERT_NE(asked, nullptr) << "Close asked nothing";
    EXPECT_EQ(asked->informativeText().toStdString(), closeText);
    answer(asked, QStringLiteral("Cancel"));
    QCloseEvent byWindowManager;
    QSpontaneKeyEvent::setSpontaneous(&byWindowManager);
    QApplication::instance()->notify(sheet, &byWindowManager);
    asked = awaitBox(QStringLiteral("Discard the AI mask?"));
    ASSERT_NE(asked, nullptr) << "the window manager's close asked nothing";
    answer(asked, QStringLiteral("Cancel"));
    pelorin::ui::test::settle();
    EXPECT_TRUE(asExpected());
    EXPECT_EQ(beeps, 0);

    // The undo history is the sheet's own still.
    sheet->findChild<QPushButton*>("undo")->click();
    EXPECT_TRUE(view->record().regionEdits.empty());

    // "Close" discards the inspection and closes its tab; the crop's tab stays.
    ASSERT_TRUE(activate(sheet));
    press(sheet, Qt::Key_W);
    asked = awaitBox(QStringLiteral("Close without exporting?"));
    ASSERT_NE(asked, nullptr);
    answer(asked, QStringLiteral("Close"));
    ASSERT_TRUE(waitFor([&] { return !window->session().tabs().document(inspected); }));
    EXPECT_FALSE(kept && kept->isVisible());
    EXPECT_EQ(window->session().tabs().count(), 1u);
    EXPECT_FALSE(quitting.terminated);
}

// Issue: a desktop chooser that never answered held the window, and Quit did nothing. The save
// panel of Export Full Resolution… goes to a portal that takes the request and never answers:
// once its line is up, Ctrl+Q there asks about the unexported crop as ever; Cancel gives the line
// back, still waiting, and Quit ends the program.
TEST_F(QuitAndCloseKeys, QuitFromADesktopChooserThatNeverAnswersAsksAboutUnexportedWork) {
    testkit::PrivateBus bus;
    if (testkit::machinePortalOnBus()) GTEST_SKIP() << "the bus starts the machine's portal: run on the tests' own bus";
    testkit::FakeFileChooser portal;
    ASSERT_TRUE(portal.ok());
    pelorin::ui::setDesktopFileChooser(true);
    struct Back {
        ~Back() { pelorin::ui::setDesktopFileChooser(false); }
    } back;
    openPhoto(dir / "beach.png");
    window->session().activeDocument()->canvasConfirmed = true; // a crop not exported
    ASSERT_TRUE(activate(window.get()));
    window->exportDocument();
    ASSERT_TRUE(waitFor([&] { return portal.calls() == 1; })) << "the portal was not asked";
    pelorin::ui::ChooserDialog* line = nullptr;
    ASSERT_TRUE(waitFor([&] {
        line = pelorin::ui::test::visibleTopLevel<pelorin::ui::ChooserDialog>();
        return line && line->stalled() && !line->testAttribute(Qt::WA_DontShowOnScreen);
    })) << "the line never came";
    ASSERT_TRUE(activate(line));

    press(line, Qt::Key_Q);
    QMessageBox* asked = awaitBox(QStringLiteral("Quit without exporting?"));
    ASSERT_NE(asked, nullptr) << "Quit asked nothing";
    for (QAbstractButton* b : asked->buttons())
        if (b->text() == QStringLiteral("Cancel")) b->click();
    ASSERT_TRUE(waitFor([&] { return !shownBox(QStringLiteral("Quit without exporting?")); }));
    EXPECT_TRUE(line->isVisible() && line->stalled()) << "Cancel took the line away";
    EXPECT_FALSE(quitting.terminated);

    ASSERT_TRUE(activate(line));
    press(line, Qt::Key_Q);
    asked = awaitBox(QStringLiteral("Quit without exporting?"));
    ASSERT_NE(asked, nullptr);
    for (QAbstractButton* b : asked->buttons())
        if (b->text() == QStringLiteral("Quit")) b->click();
    quitting.clock->advance(platform::Seconds(10));
    EXPECT_TRUE(waitFor([&] {
        quitting.clock->advance(platform::Seconds(1));
        return quitting.terminated.has_value();
    })) << "Quit did not end the program";
}

// Issue: the window's close box ended the program at once and the unexported crop was gone. The
// window manager's close of the document window is Quit: under a sheet nothing; with a crop not
// exported, Quit's question, once however often the close comes, and Cancel keeps every tab as it
// was; with nothing unexported the window goes at once, as before; "Quit" ends the program.
TEST_F(QuitAndCloseKeys, TheWindowManagersCloseOfTheWindowIsQuit) {
    openPhoto(dir / "beach.png");
    auto beach = window->session().activeDocument();
    beach->canvasConfirmed = true; // a crop not exported
    const QString question = QStringLiteral("Quit without exporting?");
    // As the display server hands it to the window's native window, which closes the widget.
    auto closeRequest = [&] {
        QCloseEvent byWindowManager;
        QSpontaneKeyEvent::setSpontaneous(&byWindowManager);
        QApplication::sendEvent(window->windowHandle(), &byWindowManager);
    };
    auto questionsUp = [&] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text() == question) ++n;
        return n;
    };
    auto answer = [](QMessageBox* box, const QString& button) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) return b->click();
        ADD_FAILURE() << "no " << button.toStdString();
    };

    {
        SCOPED_TRACE("under a sheet");
        QDialog sheet(window.get());
        sheet.setWindowModality(Qt::WindowModal);
        sheet.open();
        ASSERT_TRUE(waitFor([&] { return window->sheetAttached(); }));
        closeRequest();
        EXPECT_EQ(questionsUp(), 0);
        EXPECT_TRUE(window->isVisible());
        sheet.reject();
        ASSERT_TRUE(waitFor([&] { return !window->sheetAttached(); }));
    }

    closeRequest();
    QMessageBox* asked = awaitBox(question);
    ASSERT_NE(asked, nullptr) << "the close asked nothing";
    EXPECT_EQ(asked->informativeText().toStdString(),
              "\u201cbeach.png\u201d has work that was not exported. Closing every tab discards that work. The "
              "original photo files are not changed.");
    EXPECT_EQ(asked->parentWidget(), window.get());
    closeRequest(); // the close box again, with the question up
    EXPECT_EQ(questionsUp(), 1);
    answer(asked, QStringLiteral("Cancel"));
    ASSERT_TRUE(waitFor([&] { return questionsUp() == 0; }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->session().tabs().count(), 1u);
    EXPECT_EQ(window->session().activeDocument(), beach);
    EXPECT_TRUE(beach->canvasConfirmed);
    EXPECT_FALSE(quitting.delegate->ending());

    {
        SCOPED_TRACE("nothing unexported");
        beach->exportedSinceCanvas = true;
        closeRequest();
        EXPECT_EQ(questionsUp(), 0);
        EXPECT_FALSE(window->isVisible()) << "the window stayed with nothing to lose";
        EXPECT_EQ(window->session().tabs().count(), 1u);
        beach->exportedSinceCanvas = false;
        window->show();
        ASSERT_TRUE(pelorin::ui::test::waitShown(window.get()));
    }

    {
        // As when a background removal's write ends under the question: the window refreshes, the
        // photo's mark goes, and so does the question it asked for it.
        SCOPED_TRACE("exported while it asks");
        closeRequest();
        asked = awaitBox(question);
        ASSERT_NE(asked, nullptr);
        beach->exportedSinceCanvas = true;
        window->refresh();
        EXPECT_TRUE(waitFor([&] { return questionsUp() == 0 && !window->isVisible(); }))
            << "the question outlived its reason";
        EXPECT_FALSE(quitting.delegate->ending());
        EXPECT_EQ(window->session().tabs().count(), 1u);
        beach->exportedSinceCanvas = false;
        window->show();
        ASSERT_TRUE(pelorin::ui::test::waitShown(window.get()));
    }

    closeRequest();
    asked = awaitBox(question);
    ASSERT_NE(asked, nullptr);
    answer(asked, QStringLiteral("Quit"));
    EXPECT_TRUE(waitFor([&] {
        quitting.clock->advance(platform::Seconds(1));
        return quitting.terminated.has_value();
    })) << "Quit did not end the program";
    EXPECT_EQ(quitting.terminated, 0);
}

// The questions Quit and Close ask over the mask inspection, on a real X server, light and dark,
// for people to look at: each in front of the sheet, which it blocks.
class QuitDuringInspectionScreenshot : public QuitAndCloseKeys,
                                       public ::testing::WithParamInterface<pelorin::ui::ColorScheme> {};

TEST_P(QuitDuringInspectionScreenshot, TheQuestionsStandOverTheSheet) {
    if (!pelorin::ui::test::onX11()) GTEST_SKIP() << "pictures of a real X server";
    pelorin::ui::AppColors::setAppearanceOverride(GetParam());
    const QString scheme = GetParam() == pelorin::ui::ColorScheme::dark ? "dark" : "light";
    window->resize(1068, 688);
    testkit::writePng(dir / "astronaut.png", {.width = 240, .height = 180});
    window->session().open({dir / "astronaut.png"});
    harness.loads.back().completion(window::TabSession::decode(dir / "astronaut.png"));
    const pelorin::ui::test::Restored restored(window::ui::BackgroundRemovalCommand::services());
    QDialog* sheet = inspectWithAStroke();
    ASSERT_NE(sheet, nullptr);
    const struct {
        Qt::Key key;
        const char* title;
        const char* picture;
    } asks[] = {{Qt::Key_Q, "Quit without exporting?", "quit-over-mask-inspection-"},
                {Qt::Key_W, "Close without exporting?", "close-over-mask-inspection-"}};
    for (const auto& a : asks) {
        SCOPED_TRACE(a.title);
        ASSERT_TRUE(activate(sheet));
        testkit::runProcess({"xdotool", "key", a.key == Qt::Key_Q ? "ctrl+q" : "ctrl+w"}, std::chrono::minutes(1));
        QMessageBox* box = awaitBox(QString::fromUtf8(a.title));
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(pelorin::ui::test::waitShown(box));
        EXPECT_TRUE(QGuiApplication::modalWindow() == box->windowHandle());
        EXPECT_TRUE(pelorin::ui::test::keepCaptured(window.get(), QString::fromUtf8(a.picture) + scheme));
        box->buttons().value(1)->click(); // Cancel
        ASSERT_TRUE(waitFor([&] { return !shownBox(QString::fromUtf8(a.title)); }));
    }
    EXPECT_TRUE(sheet->isVisible());
    pelorin::ui::AppColors::setAppearanceOverride(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Schemes, QuitDuringInspectionScreenshot,
                         ::testing::Values(pelorin::ui::ColorScheme::light, pelorin::ui::ColorScheme::dark));

// Windows of Pelorin shown without the document window's menu bar (the Recipes window of a Files
// request, a run's summary): Ctrl+Q quits from each, in front of a sheet or an application-modal
// alert too; Ctrl+W closes a plain window, and beeps where a sheet or an alert is in front.
TEST(QuitAndCloseWithoutMenuBar, EveryWindowAnswersBothKeys) {
    pelorin::ui::test::app();
    int quits = 0, beeps = 0;
    pelorin::ui::beepFunction() = [&] { ++beeps; };
    answerKeysWithoutMenuBar([&] { ++quits; });

    QWidget plain(nullptr, Qt::Window);
    plain.resize(300, 200);
    plain.show();
    ASSERT_TRUE(pelorin::ui::test::waitShown(&plain));
    QDialog sheet(&plain);
    sheet.setWindowModality(Qt::WindowModal);
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Pelorin"), QStringLiteral("An alert"), QMessageBox::Ok);
    alert.setWindowModality(Qt::ApplicationModal);

    const struct {
        const char* name;
        QWidget* front;
    } cases[] = {{"a sheet on the window", &sheet}, {"an application-modal alert", &alert}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.front->show();
        ASSERT_TRUE(pelorin::ui::test::waitShown(c.front));
        ASSERT_TRUE(activate(c.front));
        const int quitsBefore = quits, beepsBefore = beeps;
        press(c.front, Qt::Key_Q);
        EXPECT_EQ(quits, quitsBefore + 1);
        press(c.front, Qt::Key_W);
        EXPECT_EQ(beeps, beepsBefore + 1);
        EXPECT_TRUE(c.front->isVisible());
        EXPECT_TRUE(plain.isVisible());
        c.front->hide();
        pelorin::ui::test::settle();
    }

    ASSERT_TRUE(activate(&plain));
    press(&plain, Qt::Key_Q);
    EXPECT_EQ(quits, 3);
    press(&plain, Qt::Key_W);
    EXPECT_FALSE(plain.isVisible());
    pelorin::ui::beepFunction() = nullptr;
}

} // namespace
} // namespace pelorin::app
