/*
 * Drives a whole DocumentWindow through its tabs, alerts, keys, drops, saved frame and caption,
 * with decoding and engine building held by the Harness. A test opens paths through the session,
 * which leaves an entry in h.loads or, for a photo that comes back without its engine, in
 * h.builds; the test completes that entry itself and then checks what the window shows. The
 * TempHome has to exist before the Harness and the window, as saved options and the window's frame
 * are read from it. Alerts arrive later through the event loop, so tests queue their answers first
 * and wait for the alert to be seen and the sheet to be gone before they go on.
 */
#include "WindowTestSupport.h"

#include "window/ui/DropView.h"
#include "window/ui/SinglePhotoExportCommand.h"
#include "window/ui/TabMenuItems.h"

#include "engine/EngineTypes.h"
#include "export/ExportOptions.h"
#include "platform/Settings.h"
#include "preview/CompareDrawPlan.h"
#include "preview/ui/CompareView.h"
#include "preview/ui/InspectorView.h"
#include "ui/Beep.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolBar>
#include <QUrl>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace pelorin::window::ui::test {
namespace {

using pelorin::ui::test::AlertAnswerer;
using pelorin::ui::test::waitFor;

// The paths serve as names: the tests answer the loads through the harness, so no photo has to
// exist under /photos. The order is kept, and it matters, since the last path opened becomes the
// active tab.
std::vector<std::filesystem::path> files(std::initializer_list<const char*> names) {
    std::vector<std::filesystem::path> out;
    for (const char* n : names) out.push_back(std::filesystem::path("/photos") / n);
    return out;
}

TEST(DocumentWindowTest, StartsEmptyWithTheSavedSettingsAndNoStrip) {
    testkit::TempHome home;
    Harness h;
    auto w = h.make();
    EXPECT_EQ(w->windowTitle(), "Pelorin");
    EXPECT_FALSE(w->emptyBox()->isHidden());
    EXPECT_TRUE(w->scrollView()->isHidden());
    EXPECT_TRUE(w->caption()->isHidden());
    EXPECT_FALSE(w->inspector()->exportButton()->isEnabled());
    // Export is disabled without a photo, so the window names no default button and Return is left
    // to the Open button, which is the default one in the empty box.
    EXPECT_EQ(w->defaultButton(), nullptr);
    EXPECT_TRUE(w->openButton()->isDefault());
    EXPECT_EQ(w->tabStripHeight(), 0);
    EXPECT_TRUE(w->tabStrip()->isHidden());
    EXPECT_EQ(w->inspectorBox()->width(), 280);
    EXPECT_EQ(w->toolbar()->objectName(), "PelorinToolbar");
    EXPECT_EQ(w->zoomPopup()->count(), 8);
    EXPECT_EQ(w->zoomPopup()->itemText(0), "Fit");
    EXPECT_EQ(w->statusLeft()->text(), "All processing on this computer \u2014 your photos stay on it");
    EXPECT_GE(w->minimumWidth(), 820);
    EXPECT_GE(w->minimumHeight(), 520);
}

// Three paths give three tabs but one load, for the last path, which is the active one. The others
// keep their place and options and are decoded when they are activated.
TEST(DocumentWindowTest, OpensTabsAndDecodesOnlyTheActiveOne) {
    testkit::TempHome home;
    auto saved = exporting::ExportOptions::saved();
    // Saved before the window is made. Every new tab then starts with Exact and follows its
    // source's format, although TIFF is the concrete format stored beside that.
    saved.method = engine::ResampleMethod::exact;
    saved.format = engine::ExportFormat::tiff;
    saved.save();
    Harness h;
    auto w = h.make();
    TabSession& session = w->session();
    session.open({});
    EXPECT_TRUE(h.loads.empty());
    session.open(files({"a.jpg", "b.jpg", "c.jpg"}));
    ASSERT_EQ(h.loads.size(), 1u);
    EXPECT_EQ(h.loads[0].path.filename(), "c.jpg");
    EXPECT_EQ(w->windowTitle(), "Opening c.jpg\u2026");
    EXPECT_TRUE(w->emptyBox()->isHidden());
    EXPECT_TRUE(w->scrollView()->isHidden());
    EXPECT_EQ(w->tabStripHeight(), 27);
    for (const auto& d : session.tabs().documents()) {
        EXPECT_TRUE(d->options.formatFollowsSource);
        EXPECT_EQ(d->options.method, engine::ResampleMethod::exact);
    }
    h.finish("c.jpg");
    EXPECT_EQ(w->windowTitle(), "c.jpg");
    EXPECT_FALSE(w->scrollView()->isHidden());
    EXPECT_EQ(session.displayedID(), session.tabs().activeID());
    EXPECT_EQ(w->defaultButton(), w->inspector()->exportButton());
    // a.jpg and b.jpg are open too but have not been decoded, so only the photo that really loaded
    // counts as recent.
    EXPECT_EQ(h.recent, std::vector<std::filesystem::path>{"/photos/c.jpg"});
    ASSERT_EQ(w->tabStrip()->tabs().size(), 3u);
    EXPECT_EQ(w->tabStrip()->tabs()[0].label, "a.jpg @ 100%");
    EXPECT_TRUE(w->tabStrip()->tabs()[2].isActive);

    // Reopening an open file adds no tab and keeps its options.
    session.tabs().documents()[0]->options.method = engine::ResampleMethod::clarity;
    // a.jpg was given Clarity while the defaults say Exact, so a tab made anew for the path would
    // be noticed by its method as well as by the count.
    session.open(files({"a.jpg"}));
    EXPECT_EQ(session.tabs().count(), 3u);
    EXPECT_EQ(session.tabs().documents()[0]->options.method, engine::ResampleMethod::clarity);
    EXPECT_EQ(nameOfActive(*w), "a.jpg");
}

TEST(DocumentWindowTest, AFailedDecodeClosesItsTabThenSaysSo) {
    testkit::TempHome home;
    Harness h;
    auto w = h.make();
    // Shown first, because the alert becomes a sheet with the window as its parent when the window
    // is visible; the parent is checked below.
    w->show();
    AlertAnswerer alerts;
    w->session().open(files({"bad.jpg"}));
    h.fail("bad.jpg", std::make_exception_ptr(engine::EngineError::unreadable("/photos/bad.jpg")));
    // Checked without waiting: the tab is already closed when h.fail returns, and the alert
    // follows afterwards.
    EXPECT_TRUE(w->session().tabs().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !alerts.seen.empty(); }));
    EXPECT_EQ(alerts.seen[0].text, "Couldn\u2019t open \u201Cbad.jpg\u201D");
    EXPECT_EQ(alerts.seen[0].informative.toStdString(),
              engine::EngineError::unreadable("/photos/bad.jpg").errorDescription());
    EXPECT_TRUE(alerts.seen[0].warning);
    // Plain text, so that a file name or message containing markup is shown as written and not
    // interpreted as rich text.
    EXPECT_EQ(alerts.seen[0].informativeFormat, Qt::PlainText);
    EXPECT_EQ(alerts.seen[0].parent, w.get()); // a sheet on the visible window
    EXPECT_EQ(w->windowTitle(), "Pelorin");
    EXPECT_FALSE(w->emptyBox()->isHidden());
    // A failed load still writes its one log line. The photo was never painted, hence -1, and its
    // tab is already gone, hence 0 open tabs.
    ASSERT_EQ(h.logLines.size(), 1u);
    EXPECT_NE(h.logLines[0].find("first_paint_ms=-1 open_tabs=0"), std::string::npos);
}

// Photos that arrive while a question is up (a sheet of the window, an alert of the whole
// application) wait until it is answered, then open in one go; under a notice nothing waits on
// (the export's success sheet, an error that ended a command) they open at once, behind it, and
// it stays.
TEST(DocumentWindowTest, FilesArrivingUnderAQuestionOpenOnceItIsAnswered) {
    // QPointer, because a box may be deleted once it is closed: the pointer then reads null, where
    // a plain one would dangle in the checks and deletes at the end.
    struct Up {
        std::vector<QPointer<QWidget>> questions; // answered (closed) in order by the test
        std::vector<QPointer<QWidget>> notices;   // stay up; some go with their closing
    };
    const auto question = [](QWidget* parent, Qt::WindowModality modality) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Close without exporting?"), {},
                                    QMessageBox::Ok | QMessageBox::Cancel, parent);
        // QDialog::open() makes a dialog window modal whatever was set before, so the
        // application-wide alert has to come up with show() to keep its modality.
        box->setWindowModality(modality);
        if (modality == Qt::WindowModal) box->open();
        else box->show();
        return box;
    };
    // The export command's own function builds the sheet, so the window meets the same box as
    // after an export. Question and notice are both message boxes, and the window has to tell them
    // apart.
    const auto notice = [](QWidget* window) {
        QMessageBox* sheet = SinglePhotoExportCommand::successSheet(window, "/photos/beach_80x60.png", "Saved.");
        sheet->setWindowModality(Qt::WindowModal);
        sheet->open();
        return sheet;
    };
    struct Case {
        const char* name;
        std::function<Up(QWidget*)> putUp;
    };
    const std::vector<Case> cases{
        {"a sheet",
         [](QWidget* w) {
             auto* sheet = new QDialog(w);
             sheet->setWindowModality(Qt::WindowModal);
             sheet->open();
             return Up{{sheet}, {}};
         }},
        {"a question as a message box sheet",
         [&](QWidget* w) {
             return Up{{question(w, Qt::WindowModal)}, {}};
         }},
        {"an alert of the whole application",
         [&](QWidget*) {
             return Up{{question(nullptr, Qt::ApplicationModal)}, {}};
         }},
        {"the success sheet",
         [&](QWidget* w) {
             return Up{{}, {notice(w)}};
         }},
        {"a question over the success sheet",
         [&](QWidget* w) {
             // The notice goes up first and the question over it. Only the question is closed
             // later: the photos then have to open although a sheet is still attached, and the
             // notice has to stay.
             QWidget* shown = notice(w);
             return Up{{question(w, Qt::WindowModal)}, {shown}};
         }},
        {"an error that ended a command",
         [](QWidget* w) {
             // The cast holds because the loop below passes in the DocumentWindow itself. The
             // message box is looked up after present() has made it, as the window's child.
             auto* window = static_cast<DocumentWindow*>(w);
             window->present(PresentableError{.description = "The disk is full."}, "Couldn\u2019t export");
             return Up{{}, {window->findChild<QMessageBox*>()}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempHome home;
        Harness h;
        auto w = h.make();
        TabSession& session = w->session();
        w->show();
        pelorin::ui::test::waitShown(w.get());
        const Up up = c.putUp(w.get());
        pelorin::ui::test::settle();
        // The application-wide alert has no parent and need not count as a sheet of the window, so
        // an attached sheet is demanded only where a notice is up.
        EXPECT_TRUE(w->sheetAttached() || up.notices.empty());
        // Two separate calls, to show that waiting paths are added up in order: a.jpg, then b.jpg,
        // which is active once both have opened.
        session.open(files({"a.jpg"}));
        session.open(files({"b.jpg"}));
        if (up.questions.empty()) {
            ASSERT_EQ(session.tabs().count(), 2u) << "the photos waited on a notice";
        } else {
            EXPECT_TRUE(session.tabs().isEmpty());
            EXPECT_EQ(session.deferredOpenURLs(), files({"a.jpg", "b.jpg"}));
            // Close All under a sheet must do nothing, and it must not drop the waiting paths
            // either: both tabs are still expected once the question is closed.
            if (w->sheetAttached()) w->performTabCommand(TabCommand::of(TabCommand::Kind::closeAll)); // inert
            for (const auto& q : up.questions) {
                q->close();
                pelorin::ui::test::settle();
            }
            ASSERT_TRUE(waitFor([&] { return session.tabs().count() == 2; }));
        }
        EXPECT_TRUE(session.deferredOpenURLs().empty());
        EXPECT_EQ(nameOfActive(*w), "b.jpg");
        for (const auto& n : up.notices) EXPECT_TRUE(n && n->isVisible()) << "the notice went with the photos' opening";
        // A notice lets photos open but is still a sheet, so the strip stays disabled until it is
        // closed; without a notice it is enabled again by now.
        EXPECT_EQ(w->tabStrip()->isStripEnabled(), up.notices.empty());
        for (const auto& n : up.notices)
            if (n) n->close();
        EXPECT_TRUE(waitFor([&] { return w->tabStrip()->isStripEnabled(); }));
        // The application-wide alert has no parent to delete it, so it would outlive its case and
        // block the next one's window. Boxes already gone read null here, and deleting null does
        // nothing.
        for (const auto& q : up.questions) delete q.data();
        for (const auto& n : up.notices) delete n.data();
    }
}

TEST(DocumentWindowTest, AParkedTabComesBackAtItsZoomAndCentre) {
    testkit::TempHome home;
    Harness h;
    auto w = h.make();
    TabSession& session = w->session();
    w->resize(1068, 688);
    w->show();
    pelorin::ui::test::waitShown(w.get());
    session.open(files({"big.jpg", "other.jpg"}));
    h.finish("other.jpg");
    session.activate(session.tabs().documents()[0]->id);
    h.finish("big.jpg", 1000, 600); // 4000 × 2400 at the default 4×
    auto big = session.tabs().documents()[0];
    w->compareView()->setZoom(preview::CompareZoom::percent(200));
    pelorin::ui::test::settle();
    // At 200% the 4000 × 2400 output is 8000 × 4800 on the screen and this point lies at 3000,
    // 1600. That is more than half a window of 1068 × 688 from every edge, so the view can centre
    // it exactly.
    w->scrollToOutputPoint(1500, 800);
    pelorin::ui::test::settle();
    auto centre = w->centerOutputPoint();
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->first, 1500, 2);
    EXPECT_NEAR(centre->second, 800, 2);

    // Leaving the tab is what stores its zoom and centre in the document; the anchor is there as
    // soon as activate returns.
    session.activate(session.tabs().documents()[1]->id);
    ASSERT_TRUE(big->zoomAnchor);
    EXPECT_EQ(big->zoomAnchor->zoom, 200.0);
    // The parked tabs lost their engines to the policy: each comes back through a rebuild.
    ASSERT_EQ(h.builds.size(), 1u);
    h.builds[0].completion(std::make_shared<const engine::ResampleEngine>(h.builds[0].source, nullptr));
    EXPECT_TRUE(w->compareView()->model().zoom().isFit()); // parked at fit, back at fit
    session.activate(big->id);
    // One rebuild per return: the first was for other.jpg, this one is for big.jpg. Zoom and
    // centre are checked once the engine is back, since without it there is no output to scroll.
    ASSERT_EQ(h.builds.size(), 2u);
    h.builds[1].completion(std::make_shared<const engine::ResampleEngine>(h.builds[1].source, nullptr));
    pelorin::ui::test::settle();
    EXPECT_EQ(w->compareView()->model().zoom(), preview::CompareZoom::percent(200));
    centre = w->centerOutputPoint();
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->first, 1500, 2);
    EXPECT_NEAR(centre->second, 800, 2);
    EXPECT_EQ(w->tabStrip()->tabs()[0].label, "big.jpg @ 200%");
}

// The x of a tab, clicked on the strip itself, closes that tab and no other: the active one
// (the displayed photo, whose closing refreshes every label), an inactive one, and the lone tab;
// a photo with unexported work asks its own question first.
TEST(DocumentWindowTest, TheXOnTheStripClosesExactlyItsTab) {
    testkit::TempHome home;
    Harness h;
    auto w = h.make();
    TabSession& session = w->session();
    w->resize(1068, 688);
    w->show();
    pelorin::ui::test::waitShown(w.get());
    AlertAnswerer alerts;
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& d : session.tabs().documents()) out.push_back(d->displayName());
        return out;
    };
    // Looks the tab up by file name in the strip's present geometry, because each closing moves
    // the remaining tabs. A slot's index leads to its tab, and the click goes to the middle of
    // that slot's x, after a mouse move as a real pointer would make.
    auto clickClose = [&](const std::string& name) {
        auto* strip = w->tabStrip();
        for (const auto& slot : strip->geometry().tabSlots) {
            if (strip->tabs()[static_cast<std::size_t>(slot.index)].fileName.toStdString() != name) continue;
            const QPoint at(int(slot.closeRect.midX()), int(slot.closeRect.midY()));
            QTest::mouseMove(strip, at);
            QTest::mouseClick(strip, Qt::LeftButton, {}, at);
            return;
        }
        ADD_FAILURE() << "no tab for " << name;
    };

    session.open(files({"chelsea.jpg", "astronaut.jpg", "big45.jpg"}));
    // At the default 4× the output is 4000 × 2400. A window 1068 wide can fit it at no more than
    // about 27%, so its label cannot read 100%.
    h.finish("big45.jpg", 1000, 600); // fitted well below 100 %: its label changes as it goes
    ASSERT_EQ(session.displayedID(), session.tabs().activeID());
    ASSERT_EQ(w->tabStrip()->tabs()[2].label.contains(QStringLiteral("@ 100%")), false);
    clickClose("big45.jpg"); // the active, displayed photo
    EXPECT_EQ(names(), (std::vector<std::string>{"chelsea.jpg", "astronaut.jpg"}));
    EXPECT_EQ(nameOfActive(*w), "astronaut.jpg");
    EXPECT_EQ(h.loadsOf("big45.jpg"), 1); // not decoded again
    // astronaut.jpg had not been decoded; becoming active started its load, which is completed
    // here so that the next close finds a displayed photo beside an inactive one.
    h.finish("astronaut.jpg");
    clickClose("chelsea.jpg"); // inactive
    EXPECT_EQ(names(), std::vector<std::string>{"astronaut.jpg"});
    EXPECT_EQ(nameOfActive(*w), "astronaut.jpg");
    EXPECT_TRUE(alerts.seen.empty());

    // Unexported work: that photo's question, with that photo's name; Cancel keeps it.
    session.open(files({"chelsea.jpg"}));
    h.finish("chelsea.jpg");
    session.activate(session.tabs().documents()[0]->id);
    // astronaut.jpg was decoded before, so activating it asks for a new engine and not for a new
    // load; the latest build is the one to complete.
    h.builds.back().completion(std::make_shared<const engine::ResampleEngine>(h.builds.back().source, nullptr));
    // Kept beyond the tab's life: the text of its question is compared below, after the tab has
    // closed.
    auto chelsea = session.tabs().document(session.tabs().documents()[1]->id);
    chelsea->canvasConfirmed = true;
    auto astronaut = session.activeDocument();
    astronaut->canvasConfirmed = true;
    // An answer is the index of a button, in the order Close, Cancel. The first click is therefore
    // cancelled, and the second on the same photo has to ask again.
    alerts.answers = {1, 0, 0}; // Cancel, then Close, Close
    clickClose("astronaut.jpg");
    ASSERT_TRUE(waitFor([&] { return alerts.seen.size() == 1 && !w->sheetAttached(); }));
    EXPECT_EQ(alerts.seen[0].informative.toStdString(), TabCommands::closeConfirmText(*astronaut));
    EXPECT_EQ(names(), (std::vector<std::string>{"astronaut.jpg", "chelsea.jpg"}));
    clickClose("astronaut.jpg");
    ASSERT_TRUE(waitFor([&] { return session.tabs().count() == 1 && !w->sheetAttached(); }));
    EXPECT_EQ(names(), std::vector<std::string>{"chelsea.jpg"});
    EXPECT_EQ(alerts.seen[1].informative.toStdString(), TabCommands::closeConfirmText(*astronaut));

    // The lone tab closes with its own x.
    ASSERT_TRUE(waitFor([&] { return w->tabStrip()->isStripEnabled(); }));
    clickClose("chelsea.jpg");
    ASSERT_TRUE(waitFor([&] { return session.tabs().isEmpty() && !w->sheetAttached(); }));
    EXPECT_EQ(alerts.seen.size(), 3u);
    EXPECT_EQ(alerts.seen[2].informative.toStdString(), TabCommands::closeConfirmText(*chelsea));
    EXPECT_EQ(w->windowTitle(), "Pelorin");
}

TEST(DocumentWindowTest, ClosingAsksOnlyForUnexportedWork) {
    testkit::TempHome home;
    Harness h;
    auto w = h.make();
    TabSession& session = w->session();
    w->show();
    session.open(files({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    h.finish("e.jpg");
    // The active third of five closes to the second.
    session.activate(session.tabs().documents()[2]->id);
    // closeTab closes without a question, requestClose asks when there is unexported work. Here
    // c.jpg and then a.jpg go, neither with such work, which leaves b, d and e: the three tabs
    // counted after the cancelled question below.
    session.closeTab(session.tabs().documents()[2]->id);
    EXPECT_EQ(nameOfActive(*w), "b.jpg");
    session.activate(session.tabs().documents()[0]->id);
    session.requestClose(session.tabs().documents()[0]->id);
    EXPECT_EQ(nameOfActive(*w), "b.jpg"); // the new first

    auto b = session.tabs().activeDocument();
    b->canvasConfirmed = true;
    b->bgMaskInspected = true;
    AlertAnswerer alerts;
    alerts.answers = {1, 0}; // Cancel, then Close
    session.requestClose(b->id);
    ASSERT_TRUE(waitFor([&] { return alerts.seen.size() == 1 && !w->sheetAttached(); }));
    EXPECT_EQ(alerts.seen[0].text, "Close without exporting?");
    EXPECT_EQ(alerts.seen[0].informative.toStdString(), TabCommands::closeConfirmText(*b));
    EXPECT_EQ(alerts.seen[0].buttons, (QStringList{"Close", "Cancel"}));
    EXPECT_EQ(session.tabs().count(), 3u); // cancelled: nothing closes, the flags stay
    EXPECT_TRUE(b->canvasConfirmed);
    session.requestClose(b->id);
    ASSERT_TRUE(waitFor([&] { return session.tabs().count() == 2; }));

    // Close All with two unsaved tabs asks once; Cancel keeps every tab.
    for (const auto& d : session.tabs().documents()) d->canvasConfirmed = true;
    // Both tabs left carry unexported work. Cancel answers the first Close All and Close All the
    // second, one question each time and not one per tab, so the count goes from two to three and
    // then four.
    alerts.answers = {1, 0};
    session.closeAllTabs();
    ASSERT_TRUE(waitFor([&] { return alerts.seen.size() == 3 && !w->sheetAttached(); }));
    EXPECT_EQ(alerts.seen[2].text, "Close 2 photos without exporting?");
    EXPECT_EQ(alerts.seen[2].buttons, (QStringList{"Close All", "Cancel"}));
    EXPECT_EQ(session.tabs().count(), 2u);
    session.closeAllTabs();
    ASSERT_TRUE(waitFor([&] { return session.tabs().isEmpty(); }));
    EXPECT_EQ(alerts.seen.size(), 4u);
    EXPECT_EQ(w->windowTitle(), "Pelorin");
    EXPECT_EQ(w->tabStripHeight(), 0);
    // Closing the last tab also resets the view: back to Fit and with no engine, so the closed
    // photo's picture isn't held by the empty window.
    EXPECT_TRUE(w->compareView()->model().zoom().isFit());
    EXPECT_FALSE(w->compareView()->model().engine());
}

TEST(DocumentWindowTest, KeysAndTheWindowMenuReachTheTabs) {
    testkit::TempHome home;
    Harness h;
    auto w = h.make();
    TabSession& session = w->session();
    w->show();
    pelorin::ui::test::waitShown(w.get());
    auto* windowMenu = new QMenu(QStringLiteral("Window"), w.get());
    for (auto* item : TabMenuItems::makeWindowMenuItems(w.get(), windowMenu)) windowMenu->addAction(item);
    auto* closeAll = TabMenuItems::makeItem("close_all", w.get(), windowMenu);
    windowMenu->addAction(closeAll);
    w->registerMenu(windowMenu);
    // The list of photos is rebuilt on every tabsChanged, so the menu follows opening, closing and
    // activating without being shown. The menu is the connection's context, which ends the
    // connection when the menu goes.
    QObject::connect(w.get(), &DocumentWindow::tabsChanged, windowMenu,
                     [&] { TabMenuItems::rebuildDocumentItems(windowMenu, session.tabs(), w.get()); });
    EXPECT_FALSE(windowMenu->actions()[0]->isEnabled());
    EXPECT_EQ(windowMenu->actions()[0]->text(), "Show Next Tab\tCtrl+Tab");
    EXPECT_EQ(closeAll->text(), "Close All\tCtrl+Alt+W");

    session.open(files({"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_TRUE(windowMenu->actions()[0]->isEnabled());
    QStringList titles;
    for (auto* a : windowMenu->actions())
        if (a->property("pelorinTag").toInt() == 8640 && !a->isSeparator()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"a.jpg", "b.jpg", "c.jpg"}));

    // c.jpg is active as the last one opened, so the next tab wraps round to a.jpg, and the step
    // back after it wraps to c.jpg again.
    QTest::keyClick(w.get(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(nameOfActive(*w), "a.jpg");
    // Qt reports Shift+Tab as Key_Backtab, so the way back is sent as that key and not as Key_Tab
    // with Shift.
    QTest::keyClick(w.get(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(nameOfActive(*w), "c.jpg");
    // With Shift held, a keyboard may report the brace or the bracket, depending on its layout.
    // One of each is sent, and both have to work.
    QTest::keyClick(w.get(), Qt::Key_BraceLeft, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(nameOfActive(*w), "b.jpg");
    QTest::keyClick(w.get(), Qt::Key_BracketRight, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(nameOfActive(*w), "c.jpg");
    // Ctrl+PgDn and Ctrl+PgUp from anywhere in the window, the zoom box included.
    w->zoomPopup()->setFocus();
    // A combo box uses Page Up and Page Down itself to change its entry. The index is noted to
    // show that the window took the keys before the box did.
    const int zoom = w->zoomPopup()->currentIndex();
    QTest::keyClick(w->zoomPopup(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(nameOfActive(*w), "a.jpg");
    QTest::keyClick(w->zoomPopup(), Qt::Key_PageUp, Qt::ControlModifier);
    // Sent to the inspector this time. The two Page Ups go from a.jpg round to c.jpg and then to
    // b.jpg.
    QTest::keyClick(w->inspector(), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(nameOfActive(*w), "b.jpg");
    EXPECT_EQ(w->zoomPopup()->currentIndex(), zoom);
    QTest::keyClick(w.get(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(nameOfActive(*w), "c.jpg");
    // The photo list's item activates its own tab, checked once it is active.
    for (auto* a : windowMenu->actions())
        if (a->text() == "a.jpg") a->trigger();
    EXPECT_EQ(nameOfActive(*w), "a.jpg");
    for (auto* a : windowMenu->actions())
        if (a->text() == "a.jpg") EXPECT_TRUE(a->isChecked());

    // Under a sheet the keys are inert and the items disabled.
    auto* sheet = new QDialog(w.get());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    // Gives the window a turn of the event loop to notice the sheet before the menu items are
    // checked; the settle after the sheet's end does the same for the keys that follow.
    pelorin::ui::test::settle();
    EXPECT_FALSE(windowMenu->actions()[0]->isEnabled());
    QTest::keyClick(w.get(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(nameOfActive(*w), "a.jpg");
    sheet->close();
    delete sheet;
    pelorin::ui::test::settle();

    // Ctrl+W closes the active tab; Ctrl+Alt+W closes them all.
    QTest::keyClick(w.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(session.tabs().count(), 2u);
    QTest::keyClick(w.get(), Qt::Key_W, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(session.tabs().isEmpty());
    int separators = 0;
    // Separators that belong to the photo list carry the same tag as its entries, so 0 means that
    // the rebuild without tabs left neither behind.
    for (auto* a : windowMenu->actions()) separators += a->property("pelorinTag").toInt() == 8640;
    EXPECT_EQ(separators, 0);

    // Export All Tabs with nothing to export beeps.
    int beeps = 0;
    auto previous = pelorin::ui::beepFunction();
    pelorin::ui::beepFunction() = [&] { ++beeps; };
    w->performTabCommand(TabCommand::of(TabCommand::Kind::exportAll));
    pelorin::ui::beepFunction() = previous;
    EXPECT_EQ(beeps, 1);
}

TEST(DocumentWindowTest, DropsTakeLocalFilesOnly) {
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/a.jpg"))});
    // A web address isn't a local file, and a path given as plain text isn't a URL, so neither
    // yields anything. The mixed drop keeps its two local files in order and leaves out the
    // address between them.
    EXPECT_TRUE(DropView::paths(&web).empty());
    QMimeData text;
    text.setText(QStringLiteral("/photos/a.jpg"));
    EXPECT_TRUE(DropView::paths(&text).empty());
    QMimeData mixed;
    mixed.setUrls({QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg")), QUrl(QStringLiteral("https://x.org/b")),
                   QUrl::fromLocalFile(QStringLiteral("/photos/b.jpg"))});
    EXPECT_EQ(DropView::paths(&mixed), files({"a.jpg", "b.jpg"}));

    testkit::TempHome home;
    Harness h;
    auto w = h.make();
    // The result says whether the drop was taken: an empty one is refused, and two files open as
    // two tabs.
    EXPECT_FALSE(w->dropView()->receive({}));
    EXPECT_TRUE(w->dropView()->receive(files({"a.jpg", "b.jpg"})));
    EXPECT_EQ(w->session().tabs().count(), 2u);
}

} // namespace
} // namespace pelorin::window::ui::test

namespace pelorin::window::ui::test {
namespace {

TEST(DocumentWindowTest, ASavedFrameWinsOverTheCentredOne) {
    testkit::TempHome home;
    Harness h;
    {
        auto w = h.make();
        w->show();
        pelorin::ui::test::waitShown(w.get());
        // Differs from the default of 1068 × 688 and lies above the minimum of 820 × 520, so the
        // second window can have this size only from the saved frame. The first window is
        // destroyed at the end of the block, before the second is made from the same home.
        w->resize(900, 600);
        pelorin::ui::test::settle();
    }
    auto again = h.make();
    EXPECT_EQ(again->size(), QSize(900, 600));
    again->resize(300, 200); // never below the minimum
    EXPECT_GE(again->width(), 820);
    EXPECT_GE(again->height(), 520);
    EXPECT_TRUE(platform::Settings::standard()->dataValue("PelorinMain"));
}

} // namespace
} // namespace pelorin::window::ui::test

namespace pelorin::window::ui::test {
namespace {

// Return presses "Open…" on the empty window: the open panel comes up as a sheet.
TEST(DocumentWindowTest, ReturnOpensThePanelOnTheEmptyWindow) {
    testkit::TempHome home;
    Harness h;
    auto w = h.make();
    w->show();
    pelorin::ui::test::waitShown(w.get());
    QTest::keyClick(w.get(), Qt::Key_Return);
    ASSERT_TRUE(pelorin::ui::test::waitFor([&] { return w->sheetAttached(); }));
    EXPECT_FALSE(w->tabStrip()->isStripEnabled());
    // The panel is found as a visible dialog among the application's top-level widgets. reject()
    // is its Cancel and detaches the sheet.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) dialog->reject();
    ASSERT_TRUE(pelorin::ui::test::waitFor([&] { return !w->sheetAttached(); }));
    EXPECT_TRUE(w->session().tabs().isEmpty()); // cancelled: nothing opens
}

} // namespace
} // namespace pelorin::window::ui::test

namespace pelorin::window::ui::test {
namespace {

// Compares the whole title as shown, and gives null when no button of the group has it.
QAbstractButton* segmentTitled(QButtonGroup* group, const QString& title) {
    for (QAbstractButton* b : group->buttons())
        if (b->text() == title) return b;
    return nullptr;
}

// The caption under the image says what the view shows: the 100% the AI method turns to, and the
// scale the view keeps while the inspector's size (8× over the pixel limit) cannot be made.
TEST(DocumentWindowTest, TheCaptionSaysWhatTheViewShows) {
    testkit::TempHome home;
    Harness h;
    auto w = h.make();
    TabSession& session = w->session();
    session.open(files({"wide.jpg"}));
    // 2600 × 2450: 4× is 108 megapixels, 8× 408, over the 400-megapixel limit.
    h.finish("wide.jpg", 2600, 2450);
    // Size and method are clicked and not taken from the defaults, so the start is known: 4×,
    // Exact, at Fit. The move to 100% below can then only come from choosing Enhance (AI).
    segmentTitled(w->inspector()->scaleControl(), QStringLiteral("4×"))->click();
    segmentTitled(w->inspector()->methodControl(), QStringLiteral("Exact"))->click();
    w->viewFit();
    ASSERT_EQ(w->compareView()->model().zoom(), preview::CompareZoom::fit());
    EXPECT_EQ(w->caption()->text(), preview::ui::CompareView::captionText(preview::CompareZoom::fit()));

    auto* enhance = segmentTitled(w->inspector()->methodControl(), QStringLiteral("Enhance (AI)"));
    ASSERT_NE(enhance, nullptr);
    enhance->click();
    EXPECT_EQ(w->compareView()->model().zoom(), preview::CompareZoom::percent(100));
    EXPECT_EQ(w->caption()->text(), "Drag the divider to compare · 100% output pixels");
    EXPECT_EQ(w->zoomPopup()->currentText(), "100%");

    auto* eight = segmentTitled(w->inspector()->scaleControl(), QStringLiteral("8×"));
    ASSERT_NE(eight, nullptr);
    eight->click();
    EXPECT_FALSE(w->inspector()->sizeIsValid());
    // 8× is refused as an output, so the preview stays at the last scale that could be made, and
    // the caption puts that fact before its usual text. A valid 2× moves the scale again and takes
    // the sentence away.
    EXPECT_DOUBLE_EQ(w->compareView()->model().scale(), 4.0);
    EXPECT_EQ(w->caption()->text(), "Preview stays at 4× — the size chosen can’t be exported · Drag the divider to "
                                    "compare · 100% output pixels");

    auto* two = segmentTitled(w->inspector()->scaleControl(), QStringLiteral("2×"));
    ASSERT_NE(two, nullptr);
    two->click();
    EXPECT_DOUBLE_EQ(w->compareView()->model().scale(), 2.0);
    EXPECT_EQ(w->caption()->text(), "Drag the divider to compare · 100% output pixels");
}

// A photo opened at a size that cannot be exported (8× of 2600 × 2450 is over the 400-megapixel
// limit) with no scale of it rendered before: nothing of that output is rendered, every tile says
// why and which size can be, and a size that can be exported is rendered again.
TEST(DocumentWindowTest, AnOutputThatCannotBeExportedIsNotPreviewed) {
    testkit::TempHome home;
    auto defaults = exporting::ExportOptions::saved();
    // Saved before the window exists, so the photo opens at 8× straight away and the view has no
    // earlier valid scale to keep, unlike in the caption test above.
    defaults.sizeMode = engine::SizeMode::x8;
    defaults.method = engine::ResampleMethod::exact;
    defaults.save();
    Harness h;
    auto w = h.make();
    w->session().open(files({"wide.jpg"}));
    h.finish("wide.jpg", 2600, 2450);
    ASSERT_FALSE(w->inspector()->sizeIsValid());
    auto& model = w->compareView()->model();
    model.setZoom(preview::CompareZoom::percent(100));
    w->refresh();
    // Builds the drawing plan for the visible part without painting and collects its texts, so the
    // test reads what the tiles would say. It works on the model as it is at each call, so it
    // serves before and after the change of size.
    const auto labels = [&] {
        std::vector<std::string> texts;
        for (const auto& step : preview::CompareDrawPlan::build(model, model.visibleRect(), model.now()))
            if (auto* label = std::get_if<preview::CompareDrawPlan::Label>(&step)) texts.push_back(label->text);
        return texts;
    };
    const auto refused = labels();
    ASSERT_FALSE(refused.empty());
    // 20,800 × 19,600 is 407,680,000 pixels, at four bytes each about 1.52 GB of 1024³ bytes. With
    // the photo's proportions a long edge of 20,603 gives 19,414 and 399,986,642 pixels, just
    // within the limit; 20,604 × 19,415 would be 400,026,660.
    for (const auto& text : refused)
        EXPECT_EQ(text, "Exact unavailable: 20,800 × 19,600 is over the 400,000,000-pixel export limit (1.52 GB in "
                        "memory). Choose a long edge of at most 20,603 px.");
    EXPECT_TRUE(model.pending().empty()) << "preview work for an output that cannot be exported";
    EXPECT_NE(model.renderModel().phase, preview::RenderProgressModel::Phase::rendering);
    EXPECT_EQ(w->caption()->text(), preview::ui::CompareView::captionText(preview::CompareZoom::percent(100)))
        << "no scale is kept: nothing of it is shown";

    // 2× is 5200 × 4900, about 25 megapixels and well within the limit, so the same view now
    // queues tiles and says that it is rendering.
    segmentTitled(w->inspector()->scaleControl(), QStringLiteral("2×"))->click();
    EXPECT_DOUBLE_EQ(model.scale(), 2.0);
    const auto rendered = labels();
    ASSERT_FALSE(rendered.empty());
    EXPECT_EQ(rendered.front(), "Rendering Exact…");
    EXPECT_FALSE(model.pending().empty());
    // Lets the queued tile work finish before the window and its model are destroyed at the end of
    // the test.
    model.waitForQueue();
}

} // namespace
} // namespace pelorin::window::ui::test
