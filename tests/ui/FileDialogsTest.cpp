// Which chooser a question gets: the desktop's own when the portal serves, asked as the chooser
// opens, except an open chooser that proposes a folder, which the portal cannot open there (Qt's
// own, with its explanation above the folders); without the portal always Qt's own. Where Qt's
// own opens: at the folder proposed when it exists, else at its parent with the name, else at
// Pictures or home. A folder chooser that takes a new folder takes its name and makes nothing. A
// desktop's chooser that never answers leaves a way out and a way on.
// The stand-ins' GLib headers before Qt's, whose `signals` keyword would rename a member of theirs.
#include "testkit/FakeBusService.h"
#include "testkit/FakeFileChooser.h"

#include "ui/ChooserAsks.h"
#include "ui/FileDialogs.h"
#include "ui/ForeignChooserWindow.h"
#include "ui/WindowTestKit.h"

#include "desktop/FileChooserPortal.h"
#include "testkit/PrivateBus.h"
#include "testkit/Process.h"
#include "testkit/Testkit.h"
#include "testkit/XWindows.h"
#include "ui/DialogLifetime.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace pelorin::ui {
namespace {

namespace fs = std::filesystem;

// Each test starts as a new process would: what an earlier test's portal answered (a chooser that
// failed or never showed is not asked again) is forgotten.
struct PortalInUse {
    explicit PortalInUse(bool inUse) {
        desktop::FileChooserAvailability::shared().forget();
        setDesktopFileChooser(inUse);
    }
    ~PortalInUse() {
        setDesktopFileChooser(false);
        desktop::FileChooserAvailability::shared().forget();
    }
};

TEST(FileDialogs, TheDesktopsChooserAsksWhereItCanOpenAsProposed) {
    test::app();
    using Kind = Chooser::Kind;
    struct Case {
        const char* name;
        Kind kind;
        bool folder;
        bool desktop;
    };
    for (const Case& c :
         {Case{"open, no folder", Kind::openFiles, false, true},
          Case{"folder, no folder proposed", Kind::folder, false, true},
          Case{"folder proposing one", Kind::folder, true, false},
          Case{"open proposing a folder", Kind::openFile, true, false},
          Case{"save in a folder", Kind::save, true, true}, Case{"save, no folder", Kind::save, false, true}}) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        Chooser chooser{.kind = c.kind, .title = "Short", .explanation = "What it is for."};
        if (c.folder) chooser.folder = dir.path();
        EXPECT_EQ(desktopCanAsk(chooser), c.desktop);
        // Without the portal: Qt's own, at once, with its explanation.
        PortalInUse portal(false);
        ChooserDialog dialog(nullptr, chooser);
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        dialog.show();
        EXPECT_EQ(dialog.showing(), ChooserDialog::Showing::own);
        EXPECT_FALSE(dialog.testAttribute(Qt::WA_DontShowOnScreen));
        EXPECT_EQ(dialog.windowTitle(), "Short");
        EXPECT_NE(dialog.findChild<QWidget*>("explanation"), nullptr);
        dialog.reject();
        EXPECT_EQ(dialog.showing(), ChooserDialog::Showing::none);
    }
}

// Where Qt's own chooser opens: the folder proposed while it exists, else Pictures, else home,
// else the root; a relative folder (the working folder's) never.
TEST(FileDialogs, TheStartingFolderIsTheProposedOnePicturesOrHomeNeverTheWorkingFolder) {
    testkit::TempDir dir;
    const fs::path proposed = dir / "proposed", pictures = dir / "Pictures", home = dir / "home";
    struct Case {
        const char* what;
        std::vector<fs::path> made;
        fs::path proposed;
        fs::path opens;
    };
    const Case cases[] = {
        {"proposed", {proposed, pictures, home}, proposed, proposed},
        {"proposed but gone", {pictures, home}, proposed, pictures},
        {"none proposed", {pictures, home}, {}, pictures},
        {"relative", {pictures, home}, "proposed", pictures},
        {"no Pictures", {home}, {}, home},
        {"no home", {}, {}, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& folder : {proposed, pictures, home}) fs::remove_all(folder);
        for (const auto& folder : c.made) fs::create_directories(folder);
        EXPECT_EQ(startingFolder(c.proposed, pictures, home), c.opens);
    }
}

TEST(FileDialogs, AProposedFolderOpensThereOrAtItsParentWithItsName) {
    test::app();
    testkit::TempDir dir;
    fs::create_directories(dir.path() / "made");
    for (const char* name : {"made", "not yet"}) {
        SCOPED_TRACE(name);
        const bool made = std::string(name) == "made";
        Chooser chooser{.kind = Chooser::Kind::folder, .title = "Destination", .explanation = "Pick one."};
        chooser.proposingFolder(dir.path() / name);
        EXPECT_EQ(chooser.folder, made ? dir.path() / name : dir.path());
        EXPECT_EQ(chooser.name, made ? "" : name);
        ChooserDialog dialog(nullptr, chooser);
        dialog.show();
        test::waitShown(&dialog);
        EXPECT_EQ(test::asks(&dialog), (test::ChooserAsks{.title = "Destination",
                                                          .explanation = "Pick one.",
                                                          .folder = test::shownFolder(chooser.folder),
                                                          .name = made ? "" : name,
                                                          .acceptLabel = "Choose"}));
        // What Choose answers: the proposed folder (made by the caller when it is new).
        EXPECT_EQ(dialog.selectedFiles().value(0).toStdString(), (dir.path() / name).string());
    }
}

// Qt's own dialog greys Choose for a folder name it cannot find and answers "Directory not found";
// a chooser that takes a new folder lets Choose answer the name as it stands (proposed, typed, or
// a whole path), without making the folder. A name inside no folder is refused still, and so is
// a new name where only folders that exist are asked for.
TEST(FileDialogs, ANewFoldersNameIsTakenAsItStandsAndNothingIsMade) {
    test::app();
    struct Case {
        const char* name;
        bool newFolder;
        std::string typed;  // into the name field; empty: the proposed "Enlarged" stands
        std::string answer; // inside the temporary folder; empty: refused
    };
    for (const Case& c : {Case{"the proposed new folder", true, "", "Enlarged"},
                          Case{"a typed new name", true, "Prints 2024", "Prints 2024"},
                          Case{"a typed whole path", true, "<dir>/Elsewhere", "Elsewhere"},
                          Case{"a folder that exists", true, "made", "made"},
                          Case{"a name inside no folder", true, "nowhere/deeper", ""},
                          Case{"only folders that exist", false, "", ""}}) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        fs::create_directories(dir.path() / "made");
        Chooser chooser{.kind = Chooser::Kind::folder,
                        .title = "Destination",
                        .acceptLabel = "Choose",
                        .newFolder = c.newFolder};
        chooser.proposingFolder(dir.path() / "Enlarged");
        std::unique_ptr<QFileDialog> dialog(fileDialog(nullptr, chooser));
        QSignalSpy selected(dialog.get(), &QFileDialog::filesSelected);
        test::AlertAnswerer alerts;
        dialog->show();
        test::waitShown(dialog.get());
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(field);
        if (!c.typed.empty()) {
            std::string typed = c.typed;
            field->clear();
            // The folder's path goes in whole: key clicks type ASCII only, and the test's folder may
            // hold other letters.
            if (typed.rfind("<dir>", 0) == 0) {
                field->insert(QString::fromStdString(dir.path().string()));
                typed = typed.substr(5);
            }
            QTest::keyClicks(field, QString::fromStdString(typed));
        }
        auto* choose =
            dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
        const bool taken = !c.answer.empty();
        if (taken) {
            ASSERT_TRUE(test::waitFor([&] { return choose->isEnabled(); })) << "Choose is greyed";
            choose->click();
        } else {
            test::settle();
            EXPECT_FALSE(choose->isEnabled());
            static_cast<QDialog*>(dialog.get())->accept(); // the dialog's own accept, as Return tries
        }
        test::settle();
        EXPECT_EQ(dialog->result() == QDialog::Accepted, taken);
        if (taken) {
            const QString answered = QString::fromStdString((dir.path() / c.answer).string());
            EXPECT_EQ(dialog->selectedFiles(), QStringList{answered});
            ASSERT_EQ(selected.size(), 1);
            EXPECT_EQ(selected.front().front().toStringList(), QStringList{answered});
            EXPECT_TRUE(alerts.seen.empty()) << alerts.seen.front().text.toStdString();
        } else {
            EXPECT_EQ(selected.size(), 0);
        }
        // Made by nobody here.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// Issue: Pelorin asked once, at launch, whether the portal offers a file chooser, and waited half a
// second: when the portal came later (the launch that starts it waits seconds for it) the process
// kept Qt's own chooser for its whole life. Asked as each chooser opens, a portal that claims its
// name after the launch answers every chooser opened since: the desktop's chooser is asked what the
// chooser asks, and its answer is the dialog's, as a platform chooser's is (exec() waits for it);
// a cancel is a reject; a portal that refuses the call leaves the question to Qt's own.
TEST(FileDialogs, APortalThatCameAfterTheLaunchAnswersTheChoosersOpenedSince) {
    test::useQtMainQueue();
    testkit::PrivateBus bus;
    if (testkit::machinePortalOnBus()) GTEST_SKIP() << "the bus starts the machine's portal: run on the tests' own bus";
    PortalInUse allowed(true);
    auto& availability = desktop::FileChooserAvailability::shared();
    // At launch: no portal in the session.
    std::optional<bool> atLaunch;
    availability.ask([&](bool serves) { atLaunch = serves; });
    ASSERT_TRUE(test::waitFor([&] { return atLaunch.has_value(); }));
    EXPECT_EQ(atLaunch, false);
    {
        ChooserDialog before(nullptr, {.kind = Chooser::Kind::openFile, .title = "Open Photos"});
        before.show();
        EXPECT_EQ(before.showing(), ChooserDialog::Showing::own);
        before.reject();
    }

    // The portal claims its name later.
    auto portal = std::make_unique<testkit::FakeFileChooser>();
    ASSERT_TRUE(portal->ok());
    testkit::TempDir dir;
    fs::create_directories(dir / "Prints");
    testkit::writeText(dir / "a.png", "x");
    testkit::writeText(dir / "b c.png", "x");
    QWidget window;
    window.resize(400, 300);
    window.show();
    test::waitShown(&window);
    using Kind = Chooser::Kind;
    struct Case {
        const char* what;
        Chooser chooser;
        std::vector<fs::path> answer; // none: cancelled
        QStringList selected;
        std::string method;
    };
    const QString d = QString::fromStdString(dir.path().string());
    const Case cases[] = {
        {"photos to open",
         {.kind = Kind::openFiles, .title = "Open Photos", .explanation = "Choose photos."},
         {dir / "a.png", dir / "b c.png"},
         {d + "/a.png", d + "/b c.png"},
         "OpenFile"},
        {"a folder",
         {.kind = Kind::folder, .title = "Open Folder", .acceptLabel = "Choose"},
         {dir / "Prints"},
         {d + "/Prints"},
         "OpenFile"},
        {"a file to save, named without its extension",
         {.kind = Kind::save, .title = "Export Recipe", .folder = dir.path(), .name = "Web.pelorinrecipe"},
         {dir / "Web"},
         {d + "/Web.pelorinrecipe"},
         "SaveFile"},
        {"cancelled", {.kind = Kind::openFile, .title = "Import Recipe"}, {}, {}, "OpenFile"},
    };
    std::size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<ChooserDialog> dialog = fileDialog(&window, c.chooser);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        if (c.chooser.kind == Kind::save) dialog->setDefaultSuffix(QStringLiteral("pelorinrecipe"));
        QSignalSpy files(dialog.data(), &QFileDialog::filesSelected);
        std::optional<int> result;
        QObject::connect(dialog, &QFileDialog::finished, [&](int r) { result = r; });
        QStringList selected;
        QObject::connect(dialog, &QFileDialog::finished, [&, dialog] { selected = dialog->selectedFiles(); });
        dialog->open();
        ASSERT_TRUE(test::waitFor([&] { return dialog->showing() == ChooserDialog::Showing::desktop; }));
        // Up but not drawn: the window under it is blocked as under any chooser.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->testAttribute(Qt::WA_DontShowOnScreen));
        EXPECT_EQ(QApplication::activeModalWidget(), dialog.data());
        const auto asked = portal->awaitCall(++calls);
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->method, c.method);
        EXPECT_EQ(asked->title, c.chooser.title.toStdString());
        EXPECT_EQ(asked->acceptLabel, c.chooser.acceptLabel.toStdString());
        EXPECT_EQ(asked->directory, c.chooser.kind == Kind::folder);
        EXPECT_EQ(asked->multiple, c.chooser.kind == Kind::openFiles);
        EXPECT_TRUE(asked->modal);
        EXPECT_EQ(asked->currentFolder, c.chooser.kind == Kind::save ? dir.path().string() : "");
        EXPECT_EQ(asked->currentName, c.chooser.name.toStdString());
        ASSERT_TRUE(portal->answer(calls, c.answer));
        ASSERT_TRUE(test::waitFor([&] { return result.has_value(); }));
        EXPECT_EQ(*result, c.answer.empty() ? QDialog::Rejected : QDialog::Accepted);
        EXPECT_EQ(selected, c.selected);
        ASSERT_EQ(files.size(), c.answer.empty() ? 0 : 1);
        if (!c.answer.empty()) EXPECT_EQ(files.front().front().toStringList(), c.selected);
        EXPECT_TRUE(test::waitFor([&] { return dialog.isNull(); }));
    }

    // exec() waits for the desktop's answer, the window's loop turning meanwhile.
    {
        auto* dialog = fileDialog(&window, {.kind = Kind::openFile, .title = "Locate Source"});
        std::thread user([&] { portal->answer(calls + 1, {dir / "a.png"}); });
        QString chosen;
        runModal(dialog, [&](QFileDialog& answered, int result) {
            if (result == QDialog::Accepted) chosen = answered.selectedFiles().value(0);
        });
        user.join();
        ++calls;
        EXPECT_EQ(chosen, d + "/a.png");
    }

    // The window going while the desktop's chooser is up takes the chooser with it.
    {
        auto* owner = new QWidget();
        owner->show();
        QPointer<ChooserDialog> dialog = fileDialog(owner, {.kind = Kind::openFile, .title = "Import Recipe"});
        dialog->open();
        ASSERT_TRUE(test::waitFor([&] { return dialog->showing() == ChooserDialog::Showing::desktop; }));
        ASSERT_TRUE(portal->awaitCall(++calls));
        delete owner;
        EXPECT_TRUE(dialog.isNull());
        // Asked to close on the bus (the call was lost with the request's connection).
        EXPECT_TRUE(portal->awaitClosed(calls));
        test::settle();
    }

    // A portal that refuses the call: Qt's own asks instead.
    portal.reset();
    testkit::FakeBusService refusing(
        {.busName = "org.freedesktop.portal.Desktop",
         .objectPath = "/org/freedesktop/portal/desktop",
         .introspection = R"(<node><interface name="org.freedesktop.portal.FileChooser">
  <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface></node>)",
         .onCall =
             [](const std::string&, GVariant*, GDBusMethodInvocation* invocation) {
                 g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotAllowed",
                                                            "no");
             },
         .onGetProperty = [](const std::string&) -> GVariant* { return g_variant_new_uint32(3); }});
    ASSERT_TRUE(refusing.ok());
    QPointer<ChooserDialog> dialog = fileDialog(&window, {.kind = Kind::openFile, .title = "Import Recipe"});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    ASSERT_TRUE(test::waitFor([&] { return dialog->showing() == ChooserDialog::Showing::own; }));
    test::waitShown(dialog);
    EXPECT_FALSE(dialog->testAttribute(Qt::WA_DontShowOnScreen));
    EXPECT_EQ(QApplication::activeModalWidget(), dialog.data());
    dialog->reject();
    EXPECT_TRUE(test::waitFor([&] { return dialog.isNull(); }));
}

// Issue: a portal that takes a chooser request and never answers it (a back end that cannot reach
// the display) held the window for good: no chooser came, the window was blocked, Escape and Quit
// did nothing. After a few seconds without an answer the chooser shows a line of its own: Escape
// cancels it and closes the desktop's request; the desktop's answer, however late, is still taken
// while the line is up; "Use Pelorin’s Chooser" closes the request and opens Qt's own at the same
// folder and name, and the late answer to the closed request is ignored. A portal left that way,
// its chooser never shown, is not asked again by this process.
TEST(FileDialogs, ADesktopChooserThatNeverAnswersLeavesAWayOutAndAWayOn) {
    test::useQtMainQueue();
    testkit::PrivateBus bus;
    if (testkit::machinePortalOnBus()) GTEST_SKIP() << "the bus starts the machine's portal: run on the tests' own bus";
    PortalInUse allowed(true);
    testkit::FakeFileChooser portal;
    ASSERT_TRUE(portal.ok());
    testkit::TempDir dir;
    const QString d = QString::fromStdString(dir.path().string());
    QWidget window;
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(test::waitShown(&window));
    const Chooser save{.kind = Chooser::Kind::save,
                       .title = "Export Full Resolution",
                       .folder = dir.path(),
                       .name = "harbour_80x60.png"};
    std::size_t calls = 0;
    struct Open {
        QPointer<ChooserDialog> dialog;
        std::optional<int> result;
        QStringList selected;
    };
    // A chooser whose desktop's request is on its way and unanswered, with its line up.
    const auto stalled = [&](Open& open) {
        open.dialog = fileDialog(&window, save);
        open.dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(open.dialog, &QFileDialog::finished, [&open](int r) {
            open.result = r;
            open.selected = open.dialog->selectedFiles();
        });
        open.dialog->open();
        ASSERT_TRUE(test::waitFor([&] { return open.dialog->showing() != ChooserDialog::Showing::asking; }, 60000));
        ASSERT_EQ(open.dialog->showing(), ChooserDialog::Showing::desktop);
        ASSERT_TRUE(portal.awaitCall(++calls));
        EXPECT_EQ(open.dialog->showing(), ChooserDialog::Showing::desktop);
        EXPECT_FALSE(open.dialog->stalled()) << "the line came at once";
        ASSERT_TRUE(test::waitFor([&] { return open.dialog->stalled(); }));
        EXPECT_FALSE(open.dialog->testAttribute(Qt::WA_DontShowOnScreen));
        ASSERT_TRUE(test::waitShown(open.dialog));
        ASSERT_TRUE(test::waitActive(open.dialog));
        const auto* line = open.dialog->findChild<QWidget*>(QStringLiteral("desktopChooserStalled"));
        ASSERT_TRUE(line && line->isVisible());
        // Nothing of Qt's own chooser shows beside it.
        const auto* name = open.dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        EXPECT_FALSE(name->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), open.dialog.data());
    };

    {
        SCOPED_TRACE("Escape");
        Open open;
        stalled(open);
        if (HasFatalFailure()) return;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(test::waitFor([&] { return open.result.has_value(); }));
        EXPECT_EQ(*open.result, QDialog::Rejected);
        EXPECT_TRUE(portal.awaitClosed(calls)) << "the desktop's request was left open";
        EXPECT_TRUE(test::waitFor([&] { return open.dialog.isNull(); }));
    }
    {
        SCOPED_TRACE("the desktop's answer, late");
        Open open;
        stalled(open);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(portal.answer(calls, {dir / "chosen.png"}));
        ASSERT_TRUE(test::waitFor([&] { return open.result.has_value(); }));
        EXPECT_EQ(*open.result, QDialog::Accepted);
        EXPECT_EQ(open.selected, QStringList{d + "/chosen.png"});
        EXPECT_FALSE(portal.closed(calls));
    }
    {
        SCOPED_TRACE("Pelorin’s own instead");
        Open open;
        stalled(open);
        if (HasFatalFailure()) return;
        auto* own = open.dialog->findChild<QPushButton*>();
        for (auto* button : open.dialog->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Use Pelorin’s Chooser")) own = button;
        ASSERT_TRUE(own && own->text() == QStringLiteral("Use Pelorin’s Chooser"));
        EXPECT_TRUE(own->isDefault()) << "Return leaves for Pelorin’s own chooser";
        QTest::mouseClick(own, Qt::LeftButton);
        ASSERT_TRUE(test::waitFor([&] { return open.dialog->showing() == ChooserDialog::Showing::own; }));
        EXPECT_TRUE(portal.awaitClosed(calls)) << "the desktop's request was left open";
        ASSERT_TRUE(test::waitShown(open.dialog));
        EXPECT_FALSE(open.dialog->stalled());
        EXPECT_EQ(open.dialog->findChild<QWidget*>(QStringLiteral("desktopChooserStalled")), nullptr);
        // At the same folder and name.
        EXPECT_EQ(open.dialog->directory().absolutePath(), d);
        const auto* name = open.dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        EXPECT_TRUE(name->isVisible());
        EXPECT_EQ(name->text(), QStringLiteral("harbour_80x60.png"));
        // The desktop's answer after that goes nowhere.
        ASSERT_TRUE(portal.answer(calls, {dir / "late.png"}, true));
        test::settle();
        EXPECT_FALSE(open.result.has_value()) << "the closed request's answer was taken";
        EXPECT_EQ(open.dialog->showing(), ChooserDialog::Showing::own);
        // Its own Save, as the user presses it.
        auto* buttons = open.dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Save));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
        ASSERT_TRUE(test::waitFor([&] { return open.result.has_value(); }));
        EXPECT_EQ(*open.result, QDialog::Accepted);
        EXPECT_EQ(open.selected, QStringList{d + "/harbour_80x60.png"});
    }
    {
        SCOPED_TRACE("the next chooser");
        QPointer<ChooserDialog> dialog = fileDialog(&window, save);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        EXPECT_EQ(dialog->showing(), ChooserDialog::Showing::own) << "the silent portal was asked again";
        dialog->reject();
        EXPECT_EQ(portal.calls(), calls);
    }
}

// Issue: a desktop chooser that failed (its portal answered "ended in some other way", a back end
// that could not show it) was taken as Cancel: the command did nothing, without a word. Pelorin's
// own chooser comes in its place, at the same folder and name with its explanation, and the portal
// whose chooser never showed is not asked again.
TEST(FileDialogs, ADesktopChooserThatFailsGivesWayToPelorinsOwn) {
    test::useQtMainQueue();
    testkit::PrivateBus bus;
    if (testkit::machinePortalOnBus()) GTEST_SKIP() << "the bus starts the machine's portal: run on the tests' own bus";
    PortalInUse allowed(true);
    testkit::FakeFileChooser portal;
    ASSERT_TRUE(portal.ok());
    testkit::TempDir dir;
    QWidget window;
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(test::waitShown(&window));
    const Chooser save{.kind = Chooser::Kind::save,
                       .title = "Export Full Resolution",
                       .explanation = "Export the 80 × 60 enlargement at full resolution.",
                       .folder = dir.path(),
                       .name = "harbour_80x60.png"};
    QPointer<ChooserDialog> dialog = fileDialog(&window, save);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    std::optional<int> result;
    QObject::connect(dialog, &QFileDialog::finished, [&](int r) { result = r; });
    dialog->open();
    ASSERT_TRUE(test::waitFor([&] { return portal.calls() == 1; }));
    ASSERT_TRUE(portal.fail(1));
    ASSERT_TRUE(test::waitFor([&] { return dialog->showing() == ChooserDialog::Showing::own; }));
    ASSERT_TRUE(test::waitShown(dialog));
    EXPECT_FALSE(result.has_value()) << "the failure was taken as Cancel";
    EXPECT_FALSE(dialog->stalled());
    const auto* why = dialog->findChild<QLabel*>(QStringLiteral("desktopChooserFailed"));
    ASSERT_TRUE(why) << "nothing says why a different chooser came";
    EXPECT_TRUE(why->isVisible());
    EXPECT_EQ(why->text(), QStringLiteral("The desktop’s file chooser couldn’t open, so this is Pelorin’s own."));
    const auto* explanation = dialog->findChild<QLabel*>(QStringLiteral("explanation"));
    ASSERT_TRUE(explanation);
    EXPECT_TRUE(explanation->isVisible());
    EXPECT_EQ(explanation->text(), save.explanation);
    EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(dir.path().string()));
    const auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name && name->isVisible());
    EXPECT_EQ(name->text(), QStringLiteral("harbour_80x60.png"));
    dialog->reject();
    ASSERT_TRUE(test::waitFor([&] { return dialog.isNull(); }));

    QPointer<ChooserDialog> next = fileDialog(&window, save);
    next->setAttribute(Qt::WA_DeleteOnClose);
    next->open();
    EXPECT_EQ(next->showing(), ChooserDialog::Showing::own) << "the failed portal was asked again";
    const auto* nextWhy = next->findChild<QLabel*>(QStringLiteral("desktopChooserFailed"));
    EXPECT_TRUE(!nextWhy || !nextWhy->isVisible()) << "a chooser the desktop was not asked for says it failed";
    next->reject();
    EXPECT_EQ(portal.calls(), 1u);
}

class FileDialogsOnX : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        test::app();
        if (!test::onX11()) GTEST_SKIP() << "windows of other programs are an X server's";
        if (std::string(GetParam()) == "metacity") {
            if (!testkit::xwindows::metacityInstalled()) GTEST_SKIP() << "metacity is not installed";
            ASSERT_TRUE(testkit::xwindows::startMetacity(wm));
        }
    }
    void TearDown() override {
        test::settle();
        if (wm) {
            wm->signal(SIGTERM);
            wm->wait(std::chrono::minutes(1));
        }
    }
    std::optional<testkit::Process> wm;
};

// Issue: "The desktop's file chooser hasn't answered" came over the desktop's chooser the user was
// working in, on every export of an ordinary desktop: the chooser had not taken the keyboard, and
// the line waited only for that. The line now waits while a chooser of the desktop's is on screen
// (a window of another program transient for the window named to the portal) and goes at once when
// one comes up after it; a chooser that comes up after its request was withdrawn is asked to close.
TEST_P(FileDialogsOnX, TheLineNeverStandsOverTheDesktopsChooser) {
    test::useQtMainQueue();
    testkit::PrivateBus bus;
    if (testkit::machinePortalOnBus()) GTEST_SKIP() << "the bus starts the machine's portal: run on the tests' own bus";
    PortalInUse allowed(true);
    testkit::FakeFileChooser portal;
    ASSERT_TRUE(portal.ok());
    testkit::TempDir dir;
    QWidget window;
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(test::waitShown(&window));
    window.activateWindow();
    ASSERT_TRUE(test::waitActive(&window));
    test::ForeignChooserWindow desktops(window.winId());
    const Chooser save{.kind = Chooser::Kind::save,
                       .title = "Export Full Resolution",
                       .folder = dir.path(),
                       .name = "a_80x60.png"};
    QPointer<ChooserDialog> dialog = fileDialog(&window, save);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    std::optional<int> result;
    QObject::connect(dialog, &QFileDialog::finished, [&](int r) { result = r; });
    dialog->open();
    ASSERT_TRUE(test::waitFor([&] { return portal.calls() == 1; }));
    ASSERT_TRUE(test::waitFor([&] { return dialog->showing() == ChooserDialog::Showing::desktop; }));
    EXPECT_EQ(portal.awaitCall(1)->parentWindow, "x11:" + QString::number(window.winId(), 16).toStdString());

    // Slow to come up: the line first, then the chooser, and the line goes at once.
    ASSERT_TRUE(test::waitFor([&] { return dialog->stalled(); }));
    desktops.map();
    ASSERT_TRUE(test::waitFor([&] { return !dialog->stalled(); }, 30000)) << "the line stayed over the chooser";
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DontShowOnScreen)) << "Pelorin's window for it stayed on screen";
    EXPECT_EQ(dialog->showing(), ChooserDialog::Showing::desktop);

    // While it is up the line does not come, however long the user takes (twice the wait and more).
    const auto until = std::chrono::steady_clock::now() + 3 * ChooserDialog::stallAfter;
    while (std::chrono::steady_clock::now() < until) {
        test::settle();
        ASSERT_FALSE(dialog->stalled()) << "the line came while the desktop's chooser was on screen";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Gone without an answer: after a while the line is there again, and Escape withdraws the
    // request; the chooser that then comes up again (late) is asked to close.
    desktops.unmap();
    window.activateWindow(); // the user back in Pelorin
    ASSERT_TRUE(test::waitFor([&] { return dialog->stalled(); })) << "no line once the chooser had gone";
    ASSERT_TRUE(test::waitShown(dialog));
    dialog->reject();
    ASSERT_TRUE(test::waitFor([&] { return result.has_value(); }));
    EXPECT_TRUE(portal.awaitClosed(1)) << "the desktop's request was left open";
    desktops.map();
    EXPECT_TRUE(test::waitFor([&] { return desktops.askedToClose(); }, 60000))
        << "the withdrawn request's chooser was left on screen";

    // Closed by the user once it was up (GTK's close box and Escape answer "ended in some other
    // way"): a Cancel, not a failed chooser.
    QPointer<ChooserDialog> again = fileDialog(&window, save);
    again->setAttribute(Qt::WA_DeleteOnClose);
    result.reset();
    QObject::connect(again, &QFileDialog::finished, [&](int r) { result = r; });
    again->open();
    ASSERT_TRUE(test::waitFor([&] { return portal.calls() == 2; }));
    ASSERT_TRUE(test::waitFor([&] { return again->desktopOnScreen(); }, 30000));
    ASSERT_TRUE(portal.fail(2));
    ASSERT_TRUE(test::waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(*result, QDialog::Rejected);
    EXPECT_TRUE(again.isNull() || again->showing() != ChooserDialog::Showing::own) << "Pelorin's own came instead";
}

// Issue: Pelorin's own chooser that came in place of a desktop chooser that failed stood at the
// screen's top left corner without a window manager: the dialog had been made off screen while the
// desktop was asked, and Qt moved the widget over its window but not the window it had made. It now
// stands over its window as every chooser does, and says why it came.
TEST_P(FileDialogsOnX, PelorinsOwnInPlaceOfAFailedDesktopChooserStandsOverItsWindow) {
    test::useQtMainQueue();
    testkit::PrivateBus bus;
    if (testkit::machinePortalOnBus()) GTEST_SKIP() << "the bus starts the machine's portal: run on the tests' own bus";
    PortalInUse allowed(true);
    testkit::FakeFileChooser portal;
    ASSERT_TRUE(portal.ok());
    testkit::TempDir dir;
    QWidget window;
    window.setGeometry(420, 260, 700, 480);
    window.show();
    ASSERT_TRUE(test::waitShown(&window));
    window.activateWindow();
    ASSERT_TRUE(test::waitActive(&window));
    const Chooser folder{.kind = Chooser::Kind::folder,
                         .title = "Apply to Folder",
                         .explanation = "Choose a folder to apply “Two sizes” to."};
    QPointer<ChooserDialog> dialog = fileDialog(&window, folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    ASSERT_TRUE(test::waitFor([&] { return portal.calls() == 1; }));
    ASSERT_TRUE(portal.fail(1));
    ASSERT_TRUE(test::waitFor([&] { return dialog->showing() == ChooserDialog::Showing::own; }));
    ASSERT_TRUE(test::waitShown(dialog));
    // Where a window manager places it, once it has.
    const auto standsOver = [&] {
        return testkit::xwindows::standsOver(std::to_string(dialog->winId()), std::to_string(window.winId()));
    };
    EXPECT_TRUE(test::waitFor([&] { return bool(standsOver()); }, 30000)) << standsOver().message();
    const auto* why = dialog->findChild<QLabel*>(QStringLiteral("desktopChooserFailed"));
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->isVisible());
    dialog->reject();
    ASSERT_TRUE(test::waitFor([&] { return dialog.isNull(); }));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, FileDialogsOnX, ::testing::Values("none", "metacity"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace pelorin::ui
