// Return on an alert of two or more buttons presses its default button, as a user's key from the X
// server reaches it, with no window manager and under metacity (each on a display of its own: a
// window manager leaves its marks on the root window). The success sheet of an export is the one
// seen going wrong; a box whose default is not its first button stands for the others.
#include "WindowTestSupport.h"

#include "testkit/Process.h"
#include "window/ui/SinglePhotoExportCommand.h"

#include <QMessageBox>
#include <QPushButton>

#include <csignal>
#include <optional>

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
            if (testkit::runProcess({"sh", "-c", "command -v metacity"}, 1min).status != 0)
                GTEST_SKIP() << "metacity is not installed";
            wm.emplace(testkit::Process::start({"metacity", "--replace", "--sm-disable"}));
            // It manages the screen once it has put up its check window on the root.
            ASSERT_TRUE(waitFor(
                [] {
                    return testkit::runProcess({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 1min)
                               .output.find("window id") != std::string::npos;
                },
                60000));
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

INSTANTIATE_TEST_SUITE_P(WindowManager, AlertKeysOnX, ::testing::Values("none", "metacity"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace pelorin::window::ui
