// Where a window opens among the others: never at a spot where another stands (the rule, and
// windows put at one spot on a real X server). Sheets and alerts stay above the windows they block
// when a window comes to the front again (a second launch handing a photo over raises and
// activates the main window, or shows it again), on a real X server, with no window manager and
// under metacity (each on a display of its own: a window manager leaves its marks on the root
// window). Stacking is the X server's; the keys go to the question in front.
#include "ui/WindowPlacement.h"

#include "testkit/Process.h"
#include "testkit/XWindows.h"
#include "ui/DialogLifetime.h"
#include "ui/WindowTestKit.h"
#include "ui/XStacking.h"

#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::ui {
namespace {

using namespace std::chrono_literals;
using test::settle;
using test::stackingIndex;
using test::waitFor;

// A window of 700 × 480 (a run's summary) centred on a screen of 1024 × 700 opens at `centre`;
// others stand at `taken`, or stood there and closed.
TEST(FreeSpot, ANewWindowNeverTakesASpotWhereAnotherStands) {
    const QRect area(0, 0, 1024, 700);
    const QSize size(700, 480); // the farthest spot: 324, 220
    const QPoint centre(162, 110);
    const auto step = [](int n) { return QPoint(n * windowStep, n * windowStep); };
    std::vector<QPoint> firstDiagonal; // from the area's top left down to the bottom
    for (int n = 0; n * windowStep <= 220; ++n) firstDiagonal.push_back(step(n));
    struct Case {
        const char* name;
        std::vector<QPoint> taken;
        QPoint expected;
        QPoint wanted = QPoint(162, 110);
    };
    std::vector<Case> cases{
        {"no other window", {}, centre},
        {"another well below", {centre + QPoint(0, 40)}, centre},
        {"another there", {centre}, centre + step(1)},
        {"another a few pixels off", {centre + QPoint(3, -5)}, centre + step(1)},
        {"three there, each a step from the last", {centre, centre + step(1), centre + step(2)}, centre + step(3)},
        {"the first closed: its spot is free", {centre + step(1), centre + step(2)}, centre},
        {"the second closed: its spot is free", {centre, centre + step(2)}, centre + step(1)},
        {"down to the bottom: again from the top",
         {centre, centre + step(1), centre + step(2), centre + step(3)},
         area.topLeft()},
    };
    std::vector<QPoint> full{centre, centre + step(1), centre + step(2), centre + step(3)};
    full.insert(full.end(), firstDiagonal.begin(), firstDiagonal.end());
    cases.push_back({"that diagonal taken too: a step further right", full, QPoint(windowStep, 0)});
    // Too small a screen for a second spot: nothing better than where it would open.
    std::vector<QPoint> everySpot;
    for (int x = 0; x <= 324; x += windowStep)
        for (int y = 0; y <= 220; y += windowStep) everySpot.push_back(QPoint(x, y) + QPoint(1, 1));
    cases.push_back({"every spot taken", everySpot, centre});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = freeSpot(c.wanted, size, area, c.taken);
        EXPECT_EQ(at, c.expected);
        EXPECT_TRUE(area.contains(QRect(at, size)));
    }
    // A window larger than the screen keeps its spot when it can have no other.
    EXPECT_EQ(freeSpot(QPoint(0, 0), QSize(1100, 800), area, {QPoint(0, 0)}), QPoint(0, 0));
}

// The windows in `order` stand on the screen in that order, the first lowest.
bool stackedInOrder(const std::vector<QWidget*>& order) {
    std::optional<int> below;
    for (const QWidget* w : order) {
        const auto at = stackingIndex(w);
        if (!at || (below && *at <= *below)) return false;
        below = at;
    }
    return true;
}

std::string describeStacking(const std::vector<QWidget*>& windows) {
    std::string text;
    for (const QWidget* w : windows) {
        const auto at = stackingIndex(w);
        text += "“" + w->objectName().toStdString() + "” at " + (at ? std::to_string(*at) : "nowhere") + "; ";
    }
    return text;
}

QMessageBox* messageBox(QWidget* parent, const char* name) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setText(QStringLiteral("Exported beach_80x60.png"));
    box->addButton(QMessageBox::Ok);
    return box;
}

QDialog* dialog(QWidget* parent, const char* name) {
    auto* d = new QDialog(parent);
    d->setObjectName(QLatin1String(name));
    d->resize(360, 200);
    return d;
}

class WindowPlacementOnX : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        test::app();
        if (!test::onX11()) GTEST_SKIP() << "stacking is an X server's";
        if (std::string(GetParam()) == "metacity") {
            if (!testkit::xwindows::metacityInstalled()) GTEST_SKIP() << "metacity is not installed";
            ASSERT_TRUE(testkit::xwindows::startMetacity(wm));
        }
    }
    void TearDown() override {
        settle();
        if (wm) {
            wm->signal(SIGTERM);
            wm->wait(1min);
        }
    }

    // A main window, shown and active, like the document window a launch opened.
    std::unique_ptr<QWidget> mainWindow(const char* name = "main") {
        auto window = std::make_unique<QWidget>();
        window->setObjectName(QLatin1String(name));
        window->setWindowTitle(QLatin1String(name));
        window->resize(640, 480);
        window->show();
        EXPECT_TRUE(test::waitShown(window.get()));
        window->activateWindow();
        EXPECT_TRUE(test::waitActive(window.get()));
        return window;
    }

    // Shows a dialog modal as the program does (a sheet with open(), an alert of the whole
    // application with show(), as exec() shows it) and waits until it is up and in front.
    static void put(QWidget* shown, Qt::WindowModality modality) {
        // A message box makes itself a sheet as it is made window-modal (its own setter).
        if (auto* box = qobject_cast<QMessageBox*>(shown)) box->setWindowModality(modality);
        else shown->setWindowModality(modality);
        if (auto* d = qobject_cast<QDialog*>(shown); d && modality == Qt::WindowModal) d->open();
        else shown->show();
        EXPECT_TRUE(test::waitShown(shown));
        settle();
    }

    std::optional<testkit::Process> wm;
};

// What a hand-over does to the main window while the dialogs are up: brought to the front and
// activated (showWindow), or shown again after it was hidden.
enum class HandOver { raised, shownAgain };

TEST_P(WindowPlacementOnX, SheetsAndAlertsComeBackOverTheWindowTheyBlock) {
    struct Case {
        const char* name;
        HandOver handOver;
        // Puts up the dialogs on the main window; answers the windows as they must then stand,
        // lowest first, the last one with the keys.
        std::function<std::vector<QWidget*>(QWidget* main)> build;
    };
    const std::vector<Case> cases{
        {"a message box as a sheet (the export's success sheet)", HandOver::raised,
         [](QWidget* main) -> std::vector<QWidget*> {
             auto* sheet = messageBox(main, "messageSheet");
             put(sheet, Qt::WindowModal);
             EXPECT_EQ(sheet->windowType(), Qt::Sheet); // what Qt makes of a window-modal box
             return {main, sheet};
         }},
        {"a dialog as a sheet", HandOver::raised,
         [](QWidget* main) -> std::vector<QWidget*> {
             auto* sheet = dialog(main, "dialogSheet");
             put(sheet, Qt::WindowModal);
             return {main, sheet};
         }},
        {"an alert of the whole application", HandOver::raised,
         [](QWidget* main) -> std::vector<QWidget*> {
             auto* alert = messageBox(nullptr, "applicationAlert");
             put(alert, Qt::ApplicationModal);
             return {main, alert};
         }},
        {"a question over a sheet", HandOver::raised,
         [](QWidget* main) -> std::vector<QWidget*> {
             auto* sheet = dialog(main, "sheet");
             put(sheet, Qt::WindowModal);
             auto* question = messageBox(sheet, "questionOnSheet");
             put(question, Qt::WindowModal);
             return {main, sheet, question};
         }},
        {"an alert over a sheet", HandOver::raised,
         [](QWidget* main) -> std::vector<QWidget*> {
             auto* sheet = messageBox(main, "sheet");
             put(sheet, Qt::WindowModal);
             auto* alert = messageBox(nullptr, "applicationAlert");
             put(alert, Qt::ApplicationModal);
             return {main, sheet, alert};
         }},
        {"an alert when the window is shown again", HandOver::shownAgain,
         [](QWidget* main) -> std::vector<QWidget*> {
             auto* alert = messageBox(nullptr, "applicationAlert");
             put(alert, Qt::ApplicationModal);
             return {main, alert};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto main = mainWindow();
        std::vector<QWidget*> order = c.build(main.get());
        ASSERT_TRUE(waitFor([&] { return stackedInOrder(order); }, 30000)) << describeStacking(order);
        // The hand-over, as the document window's showWindow does it.
        if (c.handOver == HandOver::shownAgain) {
            main->hide();
            settle();
            main->show();
        }
        main->raise();
        main->activateWindow();
        EXPECT_TRUE(waitFor([&] { return stackedInOrder(order); }, 30000)) << describeStacking(order);
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == order.back(); }, 30000))
            << "active: "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            if (*it != main.get()) delete *it;
    }
}

// A sheet of another window blocks only that window: the main window brought to the front stays
// over it, and keeps the keys.
TEST_P(WindowPlacementOnX, ASheetOfAnotherWindowStaysWithItsWindow) {
    auto other = mainWindow("recipes");
    auto* sheet = dialog(other.get(), "recipeSheet");
    put(sheet, Qt::WindowModal);
    auto main = mainWindow("main");
    main->raise();
    main->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == main.get(); }, 30000));
    settle();
    EXPECT_TRUE(stackedInOrder({other.get(), sheet, main.get()})) << describeStacking({other.get(), sheet, main.get()});
    delete sheet;
}

// Windows put at one spot (runs' summaries, each centred on the screen, one closed and others
// shown after it; two sheets centred on one window) never stand exactly over one another on the
// screen: no two frames' top left corners are within a step of each other.
TEST_P(WindowPlacementOnX, WindowsPutAtOneSpotStandApart) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    std::vector<std::unique_ptr<QWidget>> summaries;
    const auto summary = [&](const char* name) {
        auto& w = summaries.emplace_back(std::make_unique<QWidget>());
        w->setObjectName(QLatin1String(name));
        w->setWindowTitle(QLatin1String(name));
        w->resize(700, 480);
        w->move(screen->availableGeometry().center() - w->rect().center());
        w->show();
        EXPECT_TRUE(test::waitShown(w.get()));
        return w.get();
    };
    const auto apart = [](const std::vector<QWidget*>& windows) -> ::testing::AssertionResult {
        std::vector<std::pair<QWidget*, testkit::xwindows::Rect>> frames;
        for (QWidget* w : windows) {
            const auto frame = testkit::xwindows::frameOf(std::to_string(w->winId()));
            if (!frame) return ::testing::AssertionFailure() << w->objectName().toStdString() << " is not on screen";
            for (const auto& [other, at] : frames)
                if (std::abs(at.x - frame->x) < windowStep && std::abs(at.y - frame->y) < windowStep)
                    return ::testing::AssertionFailure()
                           << w->objectName().toStdString() << " at " << frame->x << "," << frame->y << " over "
                           << other->objectName().toStdString() << " at " << at.x << "," << at.y;
            frames.emplace_back(w, *frame);
        }
        return ::testing::AssertionSuccess();
    };
    QWidget* a = summary("a");
    QWidget* b = summary("b");
    QWidget* c = summary("c");
    EXPECT_TRUE(apart({a, b, c}));
    for (QWidget* closed : {a, b}) {
        SCOPED_TRACE(closed->objectName().toStdString() + " closed");
        closed->close();
        settle();
        QWidget* d = summary("d");
        QWidget* e = summary("e");
        std::vector<QWidget*> up{d, e};
        for (QWidget* w : {a, b, c})
            if (w->isVisible()) up.push_back(w);
        EXPECT_TRUE(apart(up));
        d->close();
        e->close();
        settle();
    }
    summaries.clear();

    auto main = mainWindow();
    auto* first = dialog(main.get(), "firstSheet");
    put(first, Qt::WindowModal);
    auto* second = dialog(main.get(), "secondSheet");
    put(second, Qt::WindowModal);
    EXPECT_TRUE(apart({first, second}));
    delete second;
    delete first;
}

// Whether `over` stands over every one of `under` on the screen.
::testing::AssertionResult standsOverAll(const QWidget* over, const std::vector<QWidget*>& under) {
    const auto top = stackingIndex(over);
    if (!top) return ::testing::AssertionFailure() << over->objectName().toStdString() << " is not on screen";
    for (const QWidget* w : under) {
        const auto at = stackingIndex(w);
        if (!at || *at > *top)
            return ::testing::AssertionFailure()
                   << over->objectName().toStdString() << " at " << *top << " is under "
                   << w->objectName().toStdString() << " at " << (at ? std::to_string(*at) : "nowhere");
    }
    return ::testing::AssertionSuccess();
}

// A question (a Files run's error window of 400 × 128: a sheet on the main window, or free-standing
// with no main window; an alert of the whole application) is never hidden by windows that only
// inform, shown after it: five runs' summaries of 700 × 480, each centred and brought to the front
// as the summary window shows itself, larger than the room beside the question. It stands over
// every one of them.
TEST_P(WindowPlacementOnX, AQuestionStaysOverNoticesShownAfterIt) {
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget* main)> ask;
    };
    const std::vector<Case> cases{
        {"a sheet on the main window",
         [](QWidget* main) -> QWidget* {
             auto* sheet = dialog(main, "errorSheet");
             sheet->setFixedSize(400, 128);
             put(sheet, Qt::WindowModal);
             return sheet;
         }},
        {"a free-standing question",
         [](QWidget*) -> QWidget* {
             auto* question = dialog(nullptr, "errorWindow");
             question->setFixedSize(400, 128);
             markQuestion(question);
             question->show();
             question->raise();
             question->activateWindow();
             EXPECT_TRUE(test::waitShown(question));
             return question;
         }},
        {"an alert of the whole application",
         [](QWidget*) -> QWidget* {
             auto* alert = messageBox(nullptr, "applicationAlert");
             put(alert, Qt::ApplicationModal);
             return alert;
         }},
    };
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto main = mainWindow();
        QWidget* question = c.ask(main.get());
        std::vector<std::unique_ptr<QWidget>> summaries;
        std::vector<QWidget*> shown;
        for (int i = 1; i <= 5; ++i) {
            SCOPED_TRACE("summary " + std::to_string(i));
            auto& summary = summaries.emplace_back(std::make_unique<QWidget>());
            summary->setObjectName(QStringLiteral("summary%1").arg(i));
            summary->setWindowTitle(summary->objectName());
            markInformational(summary.get());
            summary->resize(700, 480);
            summary->move(screen->availableGeometry().center() - summary->rect().center());
            summary->show();
            summary->raise();
            summary->activateWindow();
            ASSERT_TRUE(test::waitShown(summary.get()));
            shown.push_back(summary.get());
            EXPECT_TRUE(waitFor([&] { return standsOverAll(question, shown); }, 30000))
                << standsOverAll(question, shown).message();
        }
        settle();
        EXPECT_TRUE(waitFor([&] { return standsOverAll(question, shown); }, 30000))
            << standsOverAll(question, shown).message();
        summaries.clear();
        delete question;
    }
}

// Sheets put up one after another on one window, alike in size, stand a step apart down and to the
// right, each from the one before, with and without a window manager: runs' receipts from View
// Receipt, each bringing the window forward (shown, raised, activated: its sheets come back over
// it, the last with the keys) and opening a sheet centred on it.
TEST_P(WindowPlacementOnX, SheetsOnOneWindowStepEvenly) {
    auto main = mainWindow();
    main->resize(900, 700);
    settle();
    std::vector<QDialog*> sheets;
    for (int i = 1; i <= 3; ++i) {
        main->show();
        main->raise();
        main->activateWindow();
        auto* sheet = dialog(main.get(), "receipt");
        sheet->setObjectName(QStringLiteral("receipt%1").arg(i));
        sheet->setFixedSize(420, 180);
        markInformational(sheet);
        put(sheet, Qt::WindowModal);
        sheets.push_back(sheet);
    }
    const auto evenly = [&]() -> ::testing::AssertionResult {
        std::optional<testkit::xwindows::Rect> before;
        std::string where;
        bool even = true;
        for (QDialog* sheet : sheets) {
            const auto frame = testkit::xwindows::frameOf(std::to_string(sheet->winId()));
            if (!frame)
                return ::testing::AssertionFailure() << sheet->objectName().toStdString() << " is not on screen";
            where += std::to_string(frame->x) + "," + std::to_string(frame->y) + " ";
            if (before && (frame->x - before->x != windowStep || frame->y - before->y != windowStep)) even = false;
            before = frame;
        }
        if (even) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "frames at " << where;
    };
    EXPECT_TRUE(waitFor([&] { return evenly(); }, 30000)) << evenly().message();
    for (auto it = sheets.rbegin(); it != sheets.rend(); ++it) delete *it;
}

// Issue: with no window manager, Escape on a sheet left nobody with the keys: the window's
// shortcuts (Ctrl+1) and then every key went nowhere until a click. The window whose sheet or alert
// had the keys takes them back as it goes, with and without a window manager.
TEST_P(WindowPlacementOnX, TheWindowTakesTheKeysBackFromAModalThatGoes) {
    auto main = mainWindow();
    for (const Qt::WindowModality modality : {Qt::WindowModal, Qt::ApplicationModal}) {
        auto* sheet = dialog(main.get(), "sheet");
        put(sheet, modality);
        sheet->activateWindow();
        ASSERT_TRUE(test::waitActive(sheet));
        ASSERT_TRUE(testkit::xwindows::focus(std::to_string(sheet->winId())));
        const auto pressed = testkit::runProcess({"xdotool", "key", "Escape"}, 2min);
        ASSERT_EQ(pressed.status, 0) << pressed.errors;
        EXPECT_TRUE(waitFor([&] { return !sheet->isVisible(); }, 60000)) << "Escape left the dialog";
        EXPECT_TRUE(test::waitActive(main.get(), 60000)) << "nobody has the keys";
        delete sheet;
    }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, WindowPlacementOnX, ::testing::Values("none", "metacity"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace pelorin::ui
