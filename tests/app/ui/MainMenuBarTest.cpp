// The menu bar on the document window: the whole bar as one table, the Close rules, the toggles
// and their keys, the quick-export acknowledgement, the open photos following the tabs, and the
// Files-menu switch's alert. Screenshots of each menu, light and dark, under xvfb-session.
#include "app/ui/MainMenuBar.h"

#include "filesmenu/FilesMenuStore.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "testkit/Testkit.h"
#include "ui/AppColors.h"
#include "window/ui/WindowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace pelorin::app {
namespace {

using window::ui::DocumentWindow;
using Role = MainMenu::Role;
using C = MainMenu::Command;

struct Fixture {
    testkit::TempDir dir;
    std::shared_ptr<platform::Settings> defaults = std::make_shared<platform::Settings>(dir / "defaults.json");
    filesmenu::FilesMenuStore store{defaults, platform::NotificationCenter::defaultCenter(), {}};
    window::ui::test::Harness harness;
    std::unique_ptr<DocumentWindow> window = harness.make();
    QWidget* active = nullptr;
    int beeps = 0, turnedOff = 0, turnedOn = 0, restarts = 0, quits = 0;
    ClosedCheckStatus closed = ClosedCheckStatus::on;
    bool filesInstalled = true;
    filesmenu::FilesMenu::State filesMenu = filesmenu::FilesMenu::State::unavailable();
    std::vector<bool> switches;
    filesmenu::FilesMenu::State switchResult = filesmenu::FilesMenu::State::on();
    std::vector<MainMenu::FilesMenuSwitch::Alert> alerts;
    int alertAnswer = 1;
    std::vector<std::string> opened;
    MainMenuBar* bar = nullptr;

    explicit Fixture(bool build = true) {
        if (build) bar = MainMenuBar::build(*window, hooks());
    }

    MainMenuHooks hooks() {
        MainMenuHooks h;
        h.defaults = defaults;
        h.activeWindow = [this] { return active; };
        h.showAbout = [] {};
        h.checkForUpdates = [] {};
        h.turnOnClosedChecks = [this] { ++turnedOn; };
        h.turnOffClosedChecks = [this] { ++turnedOff; };
        h.readClosedStatus = [this](std::function<void(ClosedCheckStatus)> done) { done(closed); };
        h.filesInstalled = [this] { return filesInstalled; };
        h.filesMenuState = [this] { return filesMenu; };
        h.switchFilesMenu = [this](bool on, std::function<void(filesmenu::FilesMenu::State)> done) {
            switches.push_back(on);
            done(switchResult);
        };
        h.restartFiles = [this] { ++restarts; };
        h.ownExecutable = "/home/u/pelorin";
        h.home = "/home/u";
        h.alert = [this](const MainMenu::FilesMenuSwitch::Alert& a) {
            alerts.push_back(a);
            return alertAnswer;
        };
        h.showQuickExportSettings = [](std::function<void()> onSave) { onSave(); };
        h.menuStore = [this]() -> filesmenu::FilesMenuStore& { return store; };
        h.showRecipes = [] {};
        h.showQueue = [] {};
        h.openFolder = [this] { opened.push_back("open folder"); };
        h.receiptsFolder = [this] { return dir / "Receipts"; };
        h.open = [this](const std::string& target) { opened.push_back(target); };
        h.quit = [this] { ++quits; };
        h.beep = [this] { ++beeps; };
        h.addInstallerItems = [](QMenu* menu) { menu->addAction(QStringLiteral("Install Command-Line Tool\u2026")); };
        return h;
    }

    QAction* item(MainMenu::Command command) const { return bar->item(command); }
    void open(std::initializer_list<const char*> names) {
        std::vector<std::filesystem::path> paths;
        for (auto* n : names) paths.push_back(dir / n);
        window->session().open(paths);
        // Only the photo on screen loads.
        harness.finish(*(names.end() - 1));
        ui::test::settle();
    }
};

// One row per item: its text, its keys, and [x]/[ ] for check marks; "—" for a separator.
std::vector<std::string> rows(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            out.push_back("\u2014");
            continue;
        }
        if (!a->isVisible()) continue;
        QStringList keys;
        for (const auto& k : a->shortcuts()) keys << k.toString(QKeySequence::PortableText);
        std::string row = a->text().toStdString();
        if (!keys.isEmpty()) row += " | " + keys.join(QLatin1Char(',')).toStdString();
        if (a->isCheckable()) row += a->isChecked() ? " [x]" : " [ ]";
        out.push_back(row);
    }
    return out;
}

TEST(MainMenuBarTest, TheWholeMenuBar) {
    Fixture f(false);
    f.defaults->set("pauseBatchOnAIFlags", true);
    f.filesMenu = filesmenu::FilesMenu::State::on();
    f.bar = MainMenuBar::build(*f.window, f.hooks());
    std::vector<std::pair<std::string, std::vector<std::string>>> bar;
    for (QAction* top : f.window->menuBar()->actions()) bar.push_back({top->text().toStdString(), rows(top->menu())});
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"&Pelorin",
         {"About Pelorin", "Check for Updates…", "—", "Files Menu (Pelorin ▸ Enlarge) [x]", "Quick Export Settings…",
          "Save Receipts Beside Exported Files [ ]", "Show Receipts Folder", "—", "Install Command-Line Tool…", "—",
          "Check for Updates Automatically [x]", "Also Check When Pelorin Is Closed [x]", "—", "Hide Pelorin | Ctrl+H",
          "—", "Quit Pelorin | Ctrl+Q"}},
        {"&File",
         {"Open… | Ctrl+O", "Open Folder… | Ctrl+Shift+O", "Close | Ctrl+W", "Close All\tCtrl+Alt+W", "—",
          "Export Full Resolution… | Ctrl+E", "Export All Tabs…", "Remove Background (AI)…", "—", "Recipes… | Ctrl+R",
          "Export Queue… | Ctrl+J", "Pause batch on AI flags [x]"}},
        {"&Edit",
         {"Undo | Ctrl+Z", "Redo | Ctrl+Shift+Z", "—", "Cut | Ctrl+X", "Copy | Ctrl+C", "Paste | Ctrl+V",
          "Select All | Ctrl+A"}},
        {"&View",
         {"Fit to Window | Ctrl+0", "Actual Size (100%) | Ctrl+1", "Zoom In | Ctrl+=,Ctrl++", "Zoom Out | Ctrl+-", "—",
          "Compare with Original | Ctrl+Shift+C [x]", "Inspector | Ctrl+Alt+I"}},
        {"&Window",
         {"Minimize | Ctrl+M", "Zoom", "—", "Show Next Tab\tCtrl+Tab", "Show Previous Tab\tCtrl+Shift+Tab",
          "Select Next Tab\tCtrl+Shift+]", "Select Previous Tab\tCtrl+Shift+["}},
        {"&Help", {"Pelorin Website", "Support"}},
    };
    EXPECT_EQ(bar, expected);
    // Every key works from every window of Pelorin.
    for (QAction* top : f.window->menuBar()->actions())
        for (QAction* a : top->menu()->actions())
            if (!a->shortcut().isEmpty())
                EXPECT_EQ(a->shortcutContext(), Qt::ApplicationShortcut) << a->text().toStdString();
    // Built once.
    EXPECT_EQ(MainMenuBar::build(*f.window, f.hooks()), f.bar);
    EXPECT_EQ(f.window->menuBar()->actions().size(), 6);
}

TEST(MainMenuBarTest, CloseClosesTheTabTheOtherWindowOrBeeps) {
    Fixture f;
    f.window->show();
    f.active = f.window.get();
    QAction* close = f.item(C::close);

    // The document window without a photo: nothing to close.
    f.bar->validate();
    EXPECT_EQ(close->text(), "Close");
    EXPECT_FALSE(close->isEnabled());

    f.open({"a.png", "b.png"});
    EXPECT_EQ(close->text(), "Close Tab");
    EXPECT_TRUE(close->isEnabled());
    close->trigger();
    ui::test::settle();
    EXPECT_EQ(f.window->session().tabs().count(), 1u);

    // A sheet on the document window: disabled, and a forced call only beeps.
    QDialog sheet(f.window.get());
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    ui::test::settle();
    ASSERT_TRUE(f.window->sheetAttached());
    f.bar->validate();
    EXPECT_FALSE(close->isEnabled());
    f.bar->closeFrontWindow();
    EXPECT_EQ(f.beeps, 1);
    // Qt does not fire a disabled item's key; pressed anyway, it beeps too.
    QTest::keyClick(&sheet, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(f.beeps, 2);
    EXPECT_EQ(f.window->session().tabs().count(), 1u);
    sheet.hide();
    ui::test::settle();

    // Another window in front (the Recipes window): Close closes it.
    QWidget other;
    other.show();
    f.active = &other;
    f.bar->validate();
    EXPECT_EQ(close->text(), "Close");
    EXPECT_TRUE(close->isEnabled());
    close->trigger();
    EXPECT_FALSE(other.isVisible());
    EXPECT_EQ(f.window->session().tabs().count(), 1u);

    // An alert in front, or no window at all: nothing, a beep when forced.
    QDialog alert;
    alert.setWindowModality(Qt::ApplicationModal);
    f.active = &alert;
    f.bar->validate();
    EXPECT_FALSE(close->isEnabled());
    f.active = nullptr;
    f.window->hide();
    f.bar->validate();
    EXPECT_FALSE(close->isEnabled());
    f.bar->closeFrontWindow();
    EXPECT_EQ(f.beeps, 3);
}

TEST(MainMenuBarTest, TogglesFlipTheirKeysAndChecksOffTurnTheClosedCheckOff) {
    Fixture f;
    const struct {
        MainMenu::Command command;
        const char* key;
        bool before;
    } cases[] = {
        {C::toggleReceiptsBesideExports, "saveReceiptsBesideExports", false},
        {C::togglePauseOnFlags, "pauseBatchOnAIFlags", false},
        {C::toggleAutomaticUpdateChecks, "PelorinCheckForUpdatesAutomatically", true},
    };
    for (const auto& c : cases) {
        QAction* a = f.item(c.command);
        ASSERT_NE(a, nullptr) << c.key;
        f.bar->validate();
        EXPECT_EQ(a->isChecked(), c.before) << c.key;
        for (bool expected : {!c.before, c.before}) {
            a->trigger();
            EXPECT_EQ(f.defaults->boolValue(c.key), expected) << c.key;
            EXPECT_EQ(a->isChecked(), expected) << c.key;
        }
    }
    // Checks off (the flips above ended on): the closed check goes off with them, and its item
    // is disabled until checks are on again.
    QAction* automatic = f.item(C::toggleAutomaticUpdateChecks);
    QAction* closed = f.item(C::toggleClosedUpdateChecks);
    EXPECT_EQ(f.turnedOff, 1);
    f.turnedOff = 0;
    f.window->menuBar()->actions().first()->menu()->aboutToShow();
    EXPECT_TRUE(closed->isVisible());
    EXPECT_TRUE(closed->isChecked());
    automatic->trigger();
    EXPECT_EQ(f.turnedOff, 1);
    EXPECT_FALSE(closed->isEnabled());
    EXPECT_FALSE(closed->isChecked());
    automatic->trigger();
    EXPECT_TRUE(closed->isEnabled());
    EXPECT_EQ(f.turnedOff, 1);

    // The closed check itself: off → turned on through the controller; on → turned off.
    f.closed = ClosedCheckStatus::off;
    f.window->menuBar()->actions().first()->menu()->aboutToShow();
    closed->trigger();
    EXPECT_EQ(f.turnedOn, 1);
    f.closed = ClosedCheckStatus::on;
    f.window->menuBar()->actions().first()->menu()->aboutToShow();
    EXPECT_TRUE(closed->isChecked());
    closed->trigger();
    EXPECT_EQ(f.turnedOff, 2);
    EXPECT_FALSE(closed->isChecked());

    // Without a user manager the item is not there.
    f.closed = ClosedCheckStatus::unsupported;
    f.window->menuBar()->actions().first()->menu()->aboutToShow();
    EXPECT_FALSE(closed->isVisible());

    // Compare with Original shows the compare button's state, however the button moved; without a
    // photo it is there to read, not to press.
    QAction* compare = f.item(C::toggleCompare);
    ASSERT_NE(compare, nullptr);
    f.bar->validate();
    EXPECT_FALSE(compare->isEnabled());
    for (int i = 0; i < 2; ++i) {
        f.window->compareButton()->click();
        f.bar->validate();
        EXPECT_EQ(compare->isChecked(), f.window->compareButton()->isChecked());
    }
}

TEST(MainMenuBarTest, SavingQuickExportSettingsTwiceStoresEnlargeOnce) {
    Fixture f;
    f.item(C::showQuickExportSettings)->trigger();
    f.item(C::showQuickExportSettings)->trigger();
    EXPECT_EQ(f.defaults->stringArray("FinderMenuStore.acknowledgedIdentities"), std::vector<std::string>{"enlarge"});
}

TEST(MainMenuBarTest, TheOpenPhotosInTheWindowMenuFollowTheTabs) {
    Fixture f;
    QMenu* menu = f.bar->menu(Role::window);
    auto tagged = [&] {
        std::vector<std::string> out;
        for (QAction* a : menu->actions())
            if (a->property("pelorinTag").toInt() == 8640)
                out.push_back(a->isSeparator() ? "—" : a->text().toStdString() + (a->isChecked() ? " [x]" : ""));
        return out;
    };
    EXPECT_TRUE(tagged().empty());
    // The items that act on the photo on screen wait for one.
    const MainMenu::Command photoItems[] = {C::exportDocument, C::removeBackground, C::viewFit,      C::viewActualSize,
                                            C::zoomIn,         C::zoomOut,          C::toggleCompare};
    for (auto a : photoItems) EXPECT_FALSE(f.item(a)->isEnabled()) << f.item(a)->text().toStdString();
    EXPECT_TRUE(f.item(C::toggleInspector)->isEnabled());
    // So do the Edit items while no text field has the focus.
    const MainMenu::Command editItems[] = {C::undo, C::redo, C::cut, C::copy, C::paste, C::selectAll};
    for (auto a : editItems) EXPECT_FALSE(f.item(a)->isEnabled()) << f.item(a)->text().toStdString();
    f.open({"a.png", "b.png"});
    for (auto a : editItems) EXPECT_TRUE(f.item(a)->isEnabled()) << f.item(a)->text().toStdString();
    const std::vector<std::string> two = {"—", "a.png", "b.png [x]"};
    EXPECT_EQ(tagged(), two);
    for (auto a : photoItems) EXPECT_TRUE(f.item(a)->isEnabled()) << f.item(a)->text().toStdString();
    f.window->session().closeTab(*f.window->session().tabs().activeID());
    ui::test::settle();
    EXPECT_EQ(tagged(), (std::vector<std::string>{"—", "a.png [x]"}));
    f.window->session().closeTab(*f.window->session().tabs().activeID());
    ui::test::settle();
    EXPECT_TRUE(tagged().empty());
    for (auto a : photoItems) EXPECT_FALSE(f.item(a)->isEnabled()) << f.item(a)->text().toStdString();
    // And the tab commands' items are enabled by the window's own rule.
    EXPECT_FALSE(f.bar->menu(Role::file)->actions()[3]->isEnabled()); // Close All, no photo
}

TEST(MainMenuBarTest, TheFilesMenuSwitchAsksBeforeRestartingFiles) {
    Fixture f;
    // Before any refresh the item is unchecked and switches the menu on; switched as asked: silent.
    f.bar->validate();
    EXPECT_FALSE(f.item(C::toggleFilesMenu)->isChecked());
    f.item(C::toggleFilesMenu)->trigger();
    EXPECT_EQ(f.switches, std::vector<bool>{true});
    EXPECT_TRUE(f.alerts.empty());

    // Switched on but not loaded: asked, "Later" leaves Files alone, "Restart Files" restarts it.
    f.switchResult = filesmenu::FilesMenu::State::enabledNotLoaded();
    f.item(C::toggleFilesMenu)->trigger();
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0].buttons, (std::vector<std::string>{"Restart Files", "Later"}));
    EXPECT_EQ(f.restarts, 0);
    f.alertAnswer = 0;
    f.item(C::toggleFilesMenu)->trigger();
    EXPECT_EQ(f.restarts, 1);

    // On: switching off, refused.
    f.filesMenu = filesmenu::FilesMenu::State::on();
    f.switchResult = filesmenu::FilesMenu::State::on();
    f.item(C::toggleFilesMenu)->trigger();
    EXPECT_EQ(f.switches.back(), false);
    EXPECT_EQ(f.alerts.back().message, "Pelorin couldn’t switch the Files menu off");
}

// Where GNOME Files is not installed the Pelorin menu has no Files-menu item nor the quick-export
// settings of its runs, and their commands do nothing; the items come back once Files is there.
TEST(MainMenuBarTest, WithoutFilesTheFilesMenuItemIsNotOffered) {
    Fixture f(false);
    f.filesInstalled = false;
    f.filesMenu = filesmenu::FilesMenu::State::off();
    f.bar = MainMenuBar::build(*f.window, f.hooks());
    QMenu* application = f.bar->menu(Role::application);
    ASSERT_TRUE(application);
    emit application->aboutToShow();
    const auto shown = rows(application);
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "Files Menu (Pelorin ▸ Enlarge) [ ]"), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "Quick Export Settings…"), shown.end());
    for (auto command : {C::toggleFilesMenu, C::showQuickExportSettings}) {
        EXPECT_FALSE(f.item(command)->isVisible());
        EXPECT_FALSE(f.item(command)->isEnabled());
        f.bar->perform(command);
    }
    EXPECT_TRUE(f.switches.empty());
    EXPECT_TRUE(f.alerts.empty());
    EXPECT_FALSE(f.defaults->stringArray("FinderMenuStore.acknowledgedIdentities")) << "the settings opened";

    f.filesInstalled = true;
    emit application->aboutToShow();
    EXPECT_TRUE(f.item(C::toggleFilesMenu)->isVisible());
    EXPECT_EQ(rows(application).at(3), "Files Menu (Pelorin ▸ Enlarge) [ ]");
    EXPECT_EQ(rows(application).at(4), "Quick Export Settings…");
    f.bar->perform(C::toggleFilesMenu);
    EXPECT_EQ(f.switches, std::vector<bool>{true});
    f.bar->perform(C::showQuickExportSettings);
    EXPECT_EQ(f.defaults->stringArray("FinderMenuStore.acknowledgedIdentities"), std::vector<std::string>{"enlarge"});
}

TEST(MainMenuBarTest, FoldersLinksAndQuit) {
    Fixture f;
    f.item(C::showReceiptsFolder)->trigger();
    EXPECT_TRUE(std::filesystem::is_directory(f.dir / "Receipts"));
    f.item(C::openWebsite)->trigger();
    f.item(C::openSupport)->trigger();
    EXPECT_EQ(f.opened, (std::vector<std::string>{(f.dir / "Receipts").string(), "https://pelorin.app/",
                                                  "mailto:support@pelorin.app"}));
    f.item(C::openFolder)->trigger();
    EXPECT_EQ(f.opened.back(), "open folder");
    f.item(C::quit)->trigger();
    EXPECT_EQ(f.quits, 1);
}

// Quit with a confirmed crop that was not exported asks first, as closing that tab would.
TEST(MainMenuBarTest, QuitAsksAboutUnexportedWork) {
    Fixture f;
    f.window->show();
    f.open({"a.png", "b.png"});
    f.window->session().activeDocument()->canvasConfirmed = true;
    ui::test::AlertAnswerer alerts;
    alerts.answers = {1, 0}; // Cancel, then Quit
    f.item(C::quit)->trigger();
    ASSERT_TRUE(ui::test::waitFor([&] { return alerts.seen.size() == 1 && !f.window->sheetAttached(); }));
    EXPECT_EQ(alerts.seen[0].text, "Quit without exporting?");
    EXPECT_EQ(alerts.seen[0].informative.toStdString(),
              window::TabCommands::closeAllText({f.window->session().activeDocument()}, 2));
    EXPECT_EQ(alerts.seen[0].buttons, (QStringList{"Quit", "Cancel"}));
    EXPECT_EQ(f.quits, 0);
    f.item(C::quit)->trigger();
    ASSERT_TRUE(ui::test::waitFor([&] { return f.quits == 1; }));
    // Exported since: no question.
    f.window->session().activeDocument()->exportedSinceCanvas = true;
    f.item(C::quit)->trigger();
    EXPECT_EQ(f.quits, 2);
    EXPECT_EQ(alerts.seen.size(), 2u);
    // With the window closed (hidden, its tabs kept) the question is application-modal, and its
    // answer is read before the alert is let go.
    f.window->hide();
    f.window->session().activeDocument()->exportedSinceCanvas = false;
    alerts.answers = {1, 0}; // Cancel, then Quit
    f.item(C::quit)->trigger();
    ASSERT_EQ(alerts.seen.size(), 3u);
    EXPECT_EQ(alerts.seen[2].parent, nullptr);
    EXPECT_EQ(f.quits, 2);
    f.item(C::quit)->trigger();
    EXPECT_EQ(f.quits, 3);
}

TEST(MainMenuBarTest, EditItemsActOnTheFocusedField) {
    Fixture f;
    EXPECT_FALSE(f.item(C::selectAll)->isEnabled()); // no photo, no field
    QWidget other;
    auto* field = new QLineEdit(QStringLiteral("sunset"), &other);
    other.show();
    QApplication::setActiveWindow(&other);
    field->setFocus();
    ui::test::settle();
    ASSERT_EQ(QApplication::focusWidget(), field);
    f.item(C::selectAll)->trigger();
    EXPECT_EQ(field->selectedText(), "sunset");
    f.item(C::cut)->trigger();
    EXPECT_EQ(field->text(), "");
    f.item(C::undo)->trigger();
    EXPECT_EQ(field->text(), "sunset");
}

// ---- Screenshots: each menu open over the document window, light and dark.

class MainMenuScreenshot : public ::testing::TestWithParam<ui::ColorScheme> {};

TEST_P(MainMenuScreenshot, EachMenu) {
    ui::AppColors::setAppearanceOverride(GetParam());
    Fixture f;
    f.closed = ClosedCheckStatus::off;
    f.window->resize(900, 560);
    f.window->show();
    f.open({"a.png", "b.png"});
    f.active = f.window.get();
    ASSERT_TRUE(ui::test::waitShown(f.window.get()));
    // Menus open in the active window. Unasked, a focus change of the case before (a summary
    // window activated, then hidden) can still be on its way from the X server and close the menu.
    f.window->activateWindow();
    ASSERT_TRUE(ui::test::waitActive(f.window.get()));
    const QString scheme = GetParam() == ui::ColorScheme::dark ? "dark" : "light";
    int index = 0;
    for (QAction* top : f.window->menuBar()->actions()) {
        QMenu* menu = top->menu();
        f.window->menuBar()->setActiveAction(top);
        // On screen, however long the loaded machine takes to map the popup.
        EXPECT_TRUE(ui::test::waitShown(menu)) << top->text().toStdString();
        QImage shot;
        if (ui::test::onX11()) {
            const QRect area = f.window->frameGeometry().united(menu->geometry());
            shot = f.window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        } else {
            shot = menu->grab().toImage();
        }
        ui::test::keep(shot, QStringLiteral("menu-%1-%2").arg(++index).arg(scheme));
        menu->hide();
        // Gone, popup mode and all, before the next one opens.
        EXPECT_TRUE(ui::test::waitFor([&] { return !menu->isVisible() && !QApplication::activePopupWidget(); }));
    }
    ui::AppColors::setAppearanceOverride(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Schemes, MainMenuScreenshot, ::testing::Values(ui::ColorScheme::light, ui::ColorScheme::dark),
                         [](const auto& info) { return info.param == ui::ColorScheme::dark ? "dark" : "light"; });

} // namespace
} // namespace pelorin::app
