// On a real X server, with no window manager and under metacity, each on a display of its own: a
// key typed to the document window once the desktop's chooser has gone from the screen, while its
// answer is still on its way, reaches the window when the answer has come.
// The stand-in's GLib headers before Qt's, whose `signals` keyword would rename a member of theirs.
#include "testkit/FakeFileChooser.h"

#include "WindowTestSupport.h"

#include "desktop/FileChooserPortal.h"
#include "testkit/PrivateBus.h"
#include "testkit/Process.h"
#include "testkit/XWindows.h"
#include "ui/FileDialogs.h"
#include "ui/ForeignChooserWindow.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>

namespace pelorin::window::ui::test {
namespace {

using pelorin::ui::ChooserDialog;
using pelorin::ui::test::waitFor;

// Counts the key events the X server delivers as typed, before anything of Pelorin's sees them
// (the filter installed last hears first).
class TypedKeys final : public QAbstractNativeEventFilter {
public:
    TypedKeys() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~TypedKeys() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        // Not a key handed on again (sent: bit 7 set).
        const auto kind = static_cast<const xcb_generic_event_t*>(message)->response_type;
        if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) ++count;
        return false;
    }
    int count = 0;
};

class ChooserKeysOnX : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        pelorin::ui::test::useQtMainQueue();
        if (!pelorin::ui::test::onX11()) GTEST_SKIP() << "windows of other programs are an X server's";
        if (std::string(GetParam()) == "metacity") {
            if (!testkit::xwindows::metacityInstalled()) GTEST_SKIP() << "metacity is not installed";
            ASSERT_TRUE(testkit::xwindows::startMetacity(wm));
        }
        bus.emplace();
        if (testkit::machinePortalOnBus())
            GTEST_SKIP() << "the bus starts the machine's portal: run on the tests' own bus";
        desktop::FileChooserAvailability::shared().forget();
        pelorin::ui::setDesktopFileChooser(true);
    }
    void TearDown() override {
        w.reset();
        pelorin::ui::setDesktopFileChooser(false);
        desktop::FileChooserAvailability::shared().forget();
        pelorin::ui::test::settle();
        if (wm) {
            wm->signal(SIGTERM);
            wm->wait(std::chrono::minutes(1));
        }
    }

    std::optional<testkit::Process> wm;
    std::optional<testkit::PrivateBus> bus;
    testkit::TempHome home;
    Harness h;
    std::unique_ptr<DocumentWindow> w;
};

// Issue: Escape in the desktop's "Open Photos", then at once Ctrl+Shift+O for "Open Folder", and no
// chooser came, nor Pelorin's line that the desktop's has not answered: the window, still blocked
// by Pelorin's chooser that waited for the answer to the first, dropped the key.
TEST_P(ChooserKeysOnX, AKeyTypedWhileTheGoneChoosersAnswerIsOnItsWayReachesTheWindow) {
    using namespace std::chrono_literals;
    testkit::FakeFileChooser portal;
    ASSERT_TRUE(portal.ok());
    w = h.make();
    int actualSize = 0;
    auto* item = new QAction(QStringLiteral("Actual Size (100%)"), w.get());
    item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    QObject::connect(item, &QAction::triggered, [&] { ++actualSize; });
    w->addAction(item);
    w->show();
    ASSERT_TRUE(pelorin::ui::test::waitShown(w.get()));
    w->activateWindow();
    ASSERT_TRUE(pelorin::ui::test::waitActive(w.get()));

    w->openDocument();
    ASSERT_TRUE(waitFor([&] { return portal.calls() == 1; }));
    QPointer<ChooserDialog> chooser = w->findChild<ChooserDialog*>(QStringLiteral("openPanel"));
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(waitFor([&] { return chooser->showing() == ChooserDialog::Showing::desktop; }));
    pelorin::ui::test::ForeignChooserWindow desktops(w->winId(), "Open Photos");
    desktops.map();
    ASSERT_TRUE(waitFor([&] { return chooser->desktopOnScreen(); }, 60000));

    // Escape there: the desktop's chooser goes at once, its answer comes after the next key.
    desktops.unmap();
    ASSERT_TRUE(testkit::xwindows::focus(std::to_string(w->winId())));
    TypedKeys typed;
    const auto sent = testkit::runProcess({"xdotool", "key", "ctrl+1"}, 2min);
    ASSERT_EQ(sent.status, 0) << sent.errors;
    // Control and 1, pressed and released.
    ASSERT_TRUE(waitFor([&] { return typed.count >= 4; })) << "the keys never came from the server";
    pelorin::ui::test::settle();
    EXPECT_EQ(actualSize, 0) << "the window took a key while the chooser still blocked it";

    ASSERT_TRUE(portal.fail(1)); // GTK's Escape: "ended in some other way"
    ASSERT_TRUE(waitFor([&] { return !chooser || !chooser->isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return actualSize > 0; })) << "the key typed while the answer was on its way was lost";
    EXPECT_EQ(actualSize, 1);
}

// Issue: a path typed into Pelorin's own folder chooser over the window, then Return, chose
// nothing: keys typed to the standing sheet while it handled the one before waited their turn,
// and those past 64 were dropped. (Those its completer's popup took went ahead of them: the
// program's own road, DesktopChooser in the end-to-end tests, shows that one.)
TEST_P(ChooserKeysOnX, APathTypedIntoTheOwnChooserThenReturnIsChosen) {
    pelorin::ui::setDesktopFileChooser(false);
    w = h.make();
    w->show();
    ASSERT_TRUE(pelorin::ui::test::waitShown(w.get()));
    w->activateWindow();
    ASSERT_TRUE(pelorin::ui::test::waitActive(w.get()));
    const std::filesystem::path out = home.root() / "out-folder" / "runs";
    std::filesystem::create_directories(out.parent_path());
    pelorin::ui::Chooser asked{.kind = pelorin::ui::Chooser::Kind::folder,
                               .title = QStringLiteral("Destination Folder"),
                               .newFolder = true};
    asked.folder = home.root();
    QPointer<ChooserDialog> chooser = pelorin::ui::fileDialog(w.get(), asked);
    QStringList chosen;
    QObject::connect(chooser, &QFileDialog::filesSelected, [&](const QStringList& files) { chosen = files; });
    chooser->open();
    ASSERT_TRUE(pelorin::ui::test::waitActive(chooser));
    // Typed while the chooser goes on: its completer's popup comes up under the typing and takes
    // the keys that follow. xdotool's type takes every argument after it as text: one command each.
    for (const QStringList& command :
         {QStringList{"key", "ctrl+a"}, QStringList{"type", QString::fromStdString(out.string())},
          QStringList{"key", "Return"}}) {
        QProcess typing;
        typing.start(QStringLiteral("xdotool"), command);
        ASSERT_TRUE(typing.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return typing.state() == QProcess::NotRunning; }));
        ASSERT_EQ(typing.exitCode(), 0) << typing.readAllStandardError().toStdString();
    }
    ASSERT_TRUE(waitFor([&] { return !chosen.isEmpty(); })) << "nothing was chosen";
    EXPECT_EQ(chosen, QStringList{QString::fromStdString(out.string())});
}

INSTANTIATE_TEST_SUITE_P(WindowManager, ChooserKeysOnX, ::testing::Values("none", "metacity"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace pelorin::window::ui::test
