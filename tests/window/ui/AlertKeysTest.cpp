// Return on an alert of two or more buttons presses its default button, as a user's key from the X
// server reaches it, with no window manager and under metacity (each on a display of its own: a
// window manager leaves its marks on the root window). The success sheet of an export is the one
// seen going wrong; a box whose default is not its first button stands for the others. Return on
// the background removal's sheet, whose only button is Stop, presses nothing. A sheet left under an
// alert that closes gets the keys back.
#include "WindowTestSupport.h"

#include "testkit/Process.h"
#include "testkit/XWindows.h"
#include "ui/DialogLifetime.h"
#include "window/ui/BackgroundRemovalCommand.h"
#include "window/ui/SinglePhotoExportCommand.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <optional>
#include <string>

namespace pelorin::window::ui {
namespace {

using namespace std::chrono_literals;
using pelorin::ui::test::settle;
using pelorin::ui::test::waitFor;
namespace photoExport = SinglePhotoExportCommand;

class AlertKeysOnX : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        pelorin::ui::test::app();
        if (!pelorin::ui::test::onX11()) GTEST_SKIP() << "keys from an X server";
        if (manager()) {
            if (!testkit::xwindows::metacityInstalled()) GTEST_SKIP() << "metacity is not installed";
            ASSERT_TRUE(testkit::xwindows::startMetacity(wm));
        }
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Photo"));
        window->resize(640, 480);
        window->show();
        ASSERT_TRUE(pelorin::ui::test::waitShown(window.get()));
        window->activateWindow();
        ASSERT_TRUE(pelorin::ui::test::waitActive(window.get()));
    }
    void TearDown() override {
        window.reset();
        settle();
        if (wm) {
            wm->signal(SIGTERM);
            wm->wait(1min);
        }
    }
    bool manager() const { return std::string(GetParam()) == "metacity"; }

    // Opens the box window-modal on the window as the program does, presses Return on the X server
    // once the box is active, and answers the button it pressed.
    QString pressReturn(QMessageBox* box) {
        QString pressed;
        QObject::connect(box, &QMessageBox::buttonClicked, box,
                         [&](QAbstractButton* button) { pressed = button->text(); });
        box->setWindowModality(Qt::WindowModal);
        box->open();
        if (!pelorin::ui::test::waitShown(box) || !pelorin::ui::test::waitActive(box))
            return QStringLiteral("(never active)");
        settle();
        testkit::runProcess({"xdotool", "key", "--clearmodifiers", "Return"}, 1min);
        waitFor([&] { return !pressed.isEmpty(); }, 30000);
        return pressed;
    }

    std::optional<testkit::Process> wm;
    std::unique_ptr<QWidget> window;
};

TEST_P(AlertKeysOnX, ReturnPressesTheDefaultButton) {
    {
        QMessageBox* sheet = photoExport::successSheet(window.get(), "/tmp/beach_80x60.png",
                                                       "Saved at full resolution.");
        ASSERT_NE(sheet->defaultButton(), nullptr);
        const QString expected = sheet->defaultButton()->text();
        EXPECT_EQ(pressReturn(sheet), expected) << "the success sheet";
        delete sheet;
    }
    {
        // The default last in the row, as "Replace" / "Cancel" and the others that keep Cancel.
        auto* box = new QMessageBox(window.get());
        box->setText(QStringLiteral("Replace it?"));
        QPushButton* replace = box->addButton(QStringLiteral("Replace"), QMessageBox::AcceptRole);
        QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box->setDefaultButton(cancel);
        (void)replace;
        EXPECT_EQ(pressReturn(box), QStringLiteral("Cancel"));
        delete box;
    }
}

// Counts the presses of a key that reach `within` or a widget inside it, whoever takes them.
class KeysSeen : public QObject {
public:
    KeysSeen(QWidget* within, int key) : within_(within), key_(key) { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == key_ && within_ &&
            watched->isWidgetType() && (watched == within_ || within_->isAncestorOf(static_cast<QWidget*>(watched))))
            ++count;
        return false;
    }

private:
    QPointer<QWidget> within_;
    int key_;
};

// Issue: the background removal's sheet has one button, Stop, and Return pressed it: a Return
// pressed by habit threw the wait away. Return leaves the sheet up and the work going; Escape and
// a click stop it, once.
TEST_P(AlertKeysOnX, ReturnNeverStopsTheBackgroundRemoval) {
    for (const std::string how : {"Escape", "click"}) {
        SCOPED_TRACE(how);
        int stops = 0;
        QPointer<QMessageBox> sheet = BackgroundRemovalCommand::progressSheet(window.get(), [&] { ++stops; });
        sheet->open();
        ASSERT_TRUE(pelorin::ui::test::waitShown(sheet) && pelorin::ui::test::waitActive(sheet));
        auto* stop = sheet->findChild<QPushButton*>(QStringLiteral("stop"));
        ASSERT_NE(stop, nullptr);
        settle();
        {
            KeysSeen returns(sheet, Qt::Key_Return);
            testkit::runProcess({"xdotool", "key", "--clearmodifiers", "Return"}, 1min);
            ASSERT_TRUE(waitFor([&] { return returns.count > 0; }, 30000)) << "Return never reached the sheet";
            settle();
        }
        EXPECT_EQ(stops, 0) << "Return stopped the work";
        ASSERT_TRUE(sheet && sheet->isVisible()) << "Return closed the sheet";
        if (how == "Escape") {
            testkit::runProcess({"xdotool", "key", "--clearmodifiers", "Escape"}, 1min);
        } else {
            const QPoint at = stop->mapToGlobal(stop->rect().center());
            testkit::runProcess({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()),
                                 "click", "1"},
                                1min);
        }
        EXPECT_TRUE(waitFor([&] { return stops > 0 && (!sheet || !sheet->isVisible()); }, 30000));
        settle();
        EXPECT_EQ(stops, 1);
        delete sheet;
        settle();
    }
}

// An alert of no window (an update's "No web browser could be opened") over the export's success
// sheet, answered with Return: the sheet left under it gets the keys back, so the next Return
// presses its default button without a click first.
TEST_P(AlertKeysOnX, TheSheetLeftUnderAnAlertGetsTheKeysBack) {
    QMessageBox* sheet = photoExport::successSheet(window.get(), "/tmp/beach_80x60.png", "Saved at full resolution.");
    ASSERT_NE(sheet->defaultButton(), nullptr);
    QString pressed;
    QObject::connect(sheet, &QMessageBox::buttonClicked, sheet,
                     [&](QAbstractButton* button) { pressed = button->text(); });
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    ASSERT_TRUE(pelorin::ui::test::waitShown(sheet) && pelorin::ui::test::waitActive(sheet));

    auto* alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Pelorin"),
                                  QStringLiteral("No web browser could be opened"), QMessageBox::Ok);
    alert->setWindowModality(Qt::ApplicationModal);
    // Return on the alert from the X server once it has the keys, from inside its own loop.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, alert, [&answer, alert] {
        if (!alert->isActiveWindow()) return;
        answer.stop();
        testkit::runProcess({"xdotool", "key", "--clearmodifiers", "Return"}, 1min);
    });
    answer.start();
    bool answered = false;
    pelorin::ui::runModal(alert, [&](QMessageBox&, int) { answered = true; });
    ASSERT_TRUE(answered);

    ASSERT_TRUE(waitFor([&] { return sheet->isActiveWindow(); }, 30000)) << "the sheet left has no keys";
    settle();
    testkit::runProcess({"xdotool", "key", "--clearmodifiers", "Return"}, 1min);
    EXPECT_TRUE(waitFor([&] { return !pressed.isEmpty(); }, 30000)) << "Return did nothing on the sheet";
    EXPECT_EQ(pressed, sheet->defaultButton()->text());
    delete sheet;
}

INSTANTIATE_TEST_SUITE_P(WindowManager, AlertKeysOnX, ::testing::Values("none", "metacity"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace pelorin::window::ui
