// The quick-export setup: what Save stores per size, the confirmations, and what Cancel keeps.
#include "FilesWindowFixture.h"

#include "filesmenu/FilesMenu.h"
#include "filesmenu/ui/EnlargeSetupSheet.h"
#include "filesmenu/ui/FilesWindowHooks.h"
#include "platform/Files.h"
#include "ui/ActionBox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include <gtest/gtest.h>

namespace pelorin::filesmenu::ui {
namespace {

// Drives the quick-export setup sheet through widgets found by object name and checks what reaches
// the stored settings and the two callbacks. Sheet covers one window: it keeps a copy of the
// shared hooks, points visibleMainWindow at the fixture's window or at null, opens the sheet, and
// at the end restores the hooks and cancels whatever is still open. An AlertAnswerer made before
// Save is clicked records the confirmation that follows. The last two tests present the sheet
// themselves, since they size the main window first.
struct Sheet {
    FilesWindowFixture f;
    // Copied before the constructor body replaces visibleMainWindow, so the destructor can put
    // back exactly what was there.
    FilesWindowHooks saved = FilesWindowHooks::shared();
    // Becomes null when the dialog is deleted, which tells the destructor that there is nothing
    // left to cancel.
    QPointer<QDialog> window;
    int completions = 0;
    int saves = 0;

    // Without a scale the sheet picks its own size. With attached, the fixture's main window is
    // shown and becomes the sheet's parent; otherwise the sheet stands free.
    explicit Sheet(std::optional<int> scale = std::nullopt, bool fromApp = true, bool attached = false,
                   const std::function<void()>& before = nullptr) {
        // Runs ahead of present, so options it stores are the ones the sheet finds when it opens.
        if (before) before();
        if (attached) f.showMain();
        QWidget* main = attached ? f.main.get() : nullptr;
        FilesWindowHooks::shared().visibleMainWindow = [main] { return main; };
        // Both callbacks point into this object, so it must outlive the window; the destructor
        // therefore cancels an open sheet and lets the event loop finish before the counters go.
        window = EnlargeSetupSheet::present(
            scale, fromApp, [this] { ++completions; }, [this] { ++saves; });
    }
    ~Sheet() {
        FilesWindowHooks::shared() = saved;
        if (window) window->findChild<QPushButton*>("cancel")->click();
        test::settle();
    }
    // Matches the shown text exactly, so sizes are asked for with the multiplication sign, as in
    // "4×". Returns null when no button has that title.
    QPushButton* segment(const char* group, const QString& title) {
        for (auto* b : window->findChild<QWidget*>(group)->findChildren<QPushButton*>())
            if (b->text() == title) return b;
        return nullptr;
    }
    QString checked(const char* group) {
        for (auto* b : window->findChild<QWidget*>(group)->findChildren<QPushButton*>())
            if (b->isChecked()) return b->text();
        return {};
    }
    QPushButton* button(const char* name) { return window->findChild<QPushButton*>(name); }
    // In Qt, setCurrentIndex alone does not emit activated, the signal of a user's choice, so it
    // is emitted by hand.
    void pickFormat(int index) {
        auto* box = window->findChild<QComboBox*>("format");
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
};

// Looks for the size's own key, for instance "FinderMenuStore.enlargeOptions.4". enlargeOptions(4)
// returns options even when nothing is stored, so it cannot answer this question.
bool stored(int size) {
    return platform::Settings::standard()->contains("FinderMenuStore.enlargeOptions." + std::to_string(size));
}

TEST(EnlargeSetupSheet, OpensOnTheAskedSizeOr2x) {
    {
        Sheet s;
        EXPECT_EQ(s.checked("sizes"), "2×");
        EXPECT_EQ(s.window->windowTitle(), "Pelorin");
    }
    // The first sheet was cancelled at the end of its scope, so 8× comes from opening a sheet and
    // not from switching one that is already up.
    Sheet s(8);
    EXPECT_EQ(s.checked("sizes"), "8×");
}

// Without GNOME Files there is no right-click menu for the sizes to be in.
TEST(EnlargeSetupSheet, TheIntroSpeaksOfFilesOnlyWhereItIsInstalled) {
    // The environment is shared by the whole process, so the original function is kept here and
    // put back after the loop.
    const auto kept = FilesMenu::environment().filesInstalled;
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed);
        FilesMenu::environment().filesInstalled = [installed] { return installed; };
        Sheet s;
        auto* intro = s.window->findChild<QLabel*>("intro");
        ASSERT_TRUE(intro);
        EXPECT_EQ(intro->text(), installed ? "Each size in Files’ right-click menu can use its own settings."
                                           : "Each size can use its own settings.");
    }
    FilesMenu::environment().filesInstalled = kept;
}

TEST(EnlargeSetupSheet, EditingOneSizeStoresOnlyThatSize) {
    Sheet s;
    s.segment("sizes", "4×")->click();
    s.segment("methods", "Clarity")->click();
    // isHidden reports an explicit hide on the group itself, so the check holds whether or not the
    // sheet is on screen.
    EXPECT_TRUE(s.window->findChild<QWidget*>("strengthGroup")->isHidden());
    s.segment("sizes", "8×")->click();
    EXPECT_EQ(s.checked("methods"), "Enhance (AI)"); // 8× still as stored
    test::AlertAnswerer answerer;
    s.button("save")->click();
    ASSERT_TRUE(test::waitFor([&] { return !answerer.seen.empty(); }));
    // 2× was shown on opening and 8× was visited, but looking at a size is no edit: only 4×, whose
    // method changed, gets a key.
    EXPECT_FALSE(stored(2));
    EXPECT_TRUE(stored(4));
    EXPECT_FALSE(stored(8));
    EXPECT_EQ(FilesMenuStore::shared().enlargeOptions(4).method, engine::ResampleMethod::clarity);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text, "Settings saved. Pelorin ▸ Enlarge in Files will use them.");
    EXPECT_EQ(s.saves, 1);
    EXPECT_EQ(s.completions, 1);
}

TEST(EnlargeSetupSheet, UseAppSettingsRemovesTheSizesSnapshot) {
    // Stores an Exact snapshot for 2× before the sheet opens, so there is something to remove, and
    // passes fromApp as false, which changes the wording of the confirmation.
    Sheet s(2, false, false, [] {
        exporting::ExportOptions custom;
        custom.method = engine::ResampleMethod::exact;
        FilesMenuStore::shared().setEnlargeOptions(custom, 2);
    });
    ASSERT_TRUE(stored(2));
    EXPECT_EQ(s.checked("methods"), "Exact");
    s.button("useAppSettings")->click();
    EXPECT_EQ(s.checked("methods"), "Enhance (AI)");
    test::AlertAnswerer answerer;
    s.button("save")->click();
    ASSERT_TRUE(test::waitFor([&] { return !answerer.seen.empty(); }));
    // The key itself must be gone; a snapshot rewritten with the app's current values would still
    // count as stored.
    EXPECT_FALSE(stored(2));
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text, "Settings saved. Run the command again from Files.");
}

TEST(EnlargeSetupSheet, TheSliderKeepsStrengthBetweenATenthAndOne) {
    struct Case {
        int value;
        const char* label;
        double strength;
    };
    // Values under 10 are raised to the lowest strength: 0 and 5 both show "10 %" and store 0.1,
    // while 37 passes through as 0.37 and 100 as 1.0.
    for (const Case& c :
         {Case{0, "10 %", 0.1}, Case{5, "10 %", 0.1}, Case{37, "37 %", 0.37}, Case{100, "100 %", 1.0}}) {
        SCOPED_TRACE(c.value);
        Sheet s(4);
        s.window->findChild<QSlider*>("strength")->setValue(c.value);
        EXPECT_EQ(s.window->findChild<QLabel*>("strengthValue")->text(), c.label);
        test::AlertAnswerer answerer;
        s.button("save")->click();
        ASSERT_TRUE(test::waitFor([&] { return !answerer.seen.empty(); }));
        EXPECT_DOUBLE_EQ(FilesMenuStore::shared().storedSnapshot(4)->estimateStrength, c.strength);
    }
}

TEST(EnlargeSetupSheet, SameAsSourceAndTheFirstFormat) {
    Sheet s(2);
    s.pickFormat(0);
    EXPECT_FALSE(s.window->findChild<QLabel*>("formatNote")->isHidden());
    // Going to a real format and back shows that the note follows the choice both ways.
    s.pickFormat(2);
    EXPECT_TRUE(s.window->findChild<QLabel*>("formatNote")->isHidden());
    s.pickFormat(0);
    test::AlertAnswerer answerer;
    s.button("save")->click();
    ASSERT_TRUE(test::waitFor([&] { return !answerer.seen.empty(); }));
    EXPECT_TRUE(FilesMenuStore::shared().enlargeOptions(2).formatFollowsSource);
    Sheet again(2);
    // Reading formatFollowsSource back must select index 0 again, not the format that was stored
    // along with it.
    EXPECT_EQ(again.window->findChild<QComboBox*>("format")->currentIndex(), 0);
    again.pickFormat(3);
    again.button("save")->click();
    // The same answerer hears both confirmations, so the second Save is recognised by a count of
    // two.
    ASSERT_TRUE(test::waitFor([&] { return answerer.seen.size() == 2; }));
    const auto o = FilesMenuStore::shared().enlargeOptions(2);
    EXPECT_FALSE(o.formatFollowsSource);
    // Index 3 gives menuFormats()[1]: the list of formats starts at index 2, after the entry for
    // the source's own format.
    EXPECT_EQ(o.format, engine::ExportFormat::menuFormats()[1]);
}

TEST(EnlargeSetupSheet, SaveWithoutEditsWritesNothingButConfirms) {
    Sheet s(4, true, true);
    // Taken once the sheet is open, so the comparison covers Save alone, over all the settings and
    // not just the key for 4×.
    const auto before = platform::Settings::standard()->snapshot();
    test::AlertAnswerer answerer;
    s.button("save")->click();
    ASSERT_TRUE(test::waitFor([&] { return !answerer.seen.empty(); }));
    EXPECT_EQ(platform::Settings::standard()->snapshot(), before);
    EXPECT_EQ(s.saves, 1);
    ASSERT_EQ(answerer.seen.size(), 1u);
    // Attached: the confirmation is a sheet on the main window.
    EXPECT_EQ(answerer.seen[0].parent, s.f.main.get());
}

TEST(EnlargeSetupSheet, FolderControlsSurviveCancelAndTheCloseBoxIsCancel) {
    Sheet s(4);
    s.segment("methods", "Exact")->click();
    // This box takes effect at once and survives Cancel, unlike the method above it, which waits
    // for Save.
    s.window->findChild<QCheckBox*>("includeSubfolders")->click();
    const auto wired = pelorin::ui::ActionBox::shared().size();
    s.window->close(); // the free-standing window's close box
    test::settle();
    EXPECT_EQ(s.completions, 1);
    EXPECT_EQ(s.saves, 0);
    // The open sheet's entries in the shared ActionBox must go with it, or the box would grow with
    // each opening.
    EXPECT_LT(pelorin::ui::ActionBox::shared().size(), wired);
    EXPECT_FALSE(stored(4));
    EXPECT_TRUE(FilesMenuStore::shared().includeSubfolders(FilesMenuIdentity::enlarge()));
}

// A size whose snapshot cannot be stored is named in a warning instead of "Settings saved…", and
// the command is not counted as set up.
TEST(EnlargeSetupSheet, AFailedStoreIsNamed) {
    Sheet s(8);
    s.segment("methods", "Exact")->click();
    test::AlertAnswerer answerer;
    // Set after the edit and right before Save, so the failure falls on Save's own write.
    platform::files::FaultInjection::failNth(1); // the next write, fsync or rename
    s.button("save")->click();
    // EXPECT and not ASSERT: the test must go on to the reset below, or a pending fault could
    // strike a later test.
    EXPECT_TRUE(test::waitFor([&] { return !answerer.seen.empty(); }));
    platform::files::FaultInjection::reset();
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text, "Pelorin couldn’t save the settings for 8×.");
    EXPECT_TRUE(answerer.seen[0].warning);
    EXPECT_TRUE(answerer.seen[0].informative.startsWith("8×: "));
    EXPECT_EQ(s.saves, 0);
    EXPECT_FALSE(stored(8));
}

} // namespace
} // namespace pelorin::filesmenu::ui

namespace pelorin::filesmenu::ui {
namespace {

TEST(EnlargeSetupSheet, AnAttachedSheetGoingWithItsMainWindowIsDismissedOnce) {
    Sheet s(4, true, true);
    s.segment("methods", "Exact")->click();
    // Deletes the sheet as a child of the main window, with neither button clicked. It must report
    // its end once and drop the unsaved Exact.
    s.f.main.reset();
    test::settle();
    EXPECT_EQ(s.completions, 1);
    EXPECT_EQ(s.saves, 0);
    EXPECT_FALSE(stored(4));
}

} // namespace
} // namespace pelorin::filesmenu::ui

namespace pelorin::filesmenu::ui {
namespace {

// At the main window's default size, with Enhance (AI) chosen (the tallest content), Save and
// Cancel are in view without scrolling, attached to the main window or free-standing.
TEST(EnlargeSetupSheet, SaveAndCancelAreInViewAtTheDefaultWindowSize) {
    for (bool attached : {true, false}) {
        FilesWindowFixture f;
        f.main->resize(1068, 688);
        if (attached) f.showMain();
        const FilesWindowHooks saved = FilesWindowHooks::shared();
        QWidget* main = attached ? f.main.get() : nullptr;
        FilesWindowHooks::shared().visibleMainWindow = [main] { return main; };
        QPointer<QDialog> window = EnlargeSetupSheet::present(4, true, nullptr, nullptr);
        for (auto* b : window->findChild<QWidget*>("methods")->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Enhance (AI)")) b->click();
        window->show();
        test::waitShown(window);
        EXPECT_TRUE(window->findChild<QWidget*>("strengthGroup")->isVisible());
        for (const char* name : {"save", "cancel"})
            EXPECT_TRUE(test::inViewUnscrolled(window, window->findChild<QPushButton*>(name))) << name << attached;
        // A sheet taller than the window it hangs on would push its buttons out of reach.
        if (attached) EXPECT_LE(window->height(), f.main->frameGeometry().height());
        window->findChild<QPushButton*>("cancel")->click();
        FilesWindowHooks::shared() = saved;
        test::settle();
    }
}

// Pelorin ▸ Quick Export Settings… opens the setup at its heading, "Files quick exports", on a main
// window short or tall, whatever method puts the fold across where folder runs save to: only a
// run's "Set up options…" scrolls there.
TEST(EnlargeSetupSheet, FromTheMenuItOpensAtItsHeading) {
    for (const QSize size : {QSize(1024, 700), QSize(1600, 1000)}) {
        for (const engine::ResampleMethod method :
             {engine::ResampleMethod::clarity, engine::ResampleMethod::estimate}) {
            SCOPED_TRACE(std::to_string(size.height()) + " high, " + std::string(method.title()));
            FilesWindowFixture f;
            f.main->resize(size);
            f.showMain();
            const FilesWindowHooks saved = FilesWindowHooks::shared();
            QWidget* main = f.main.get();
            FilesWindowHooks::shared().visibleMainWindow = [main] { return main; };
            auto options = FilesMenuStore::shared().enlargeOptions(2);
            options.method = method;
            FilesMenuStore::shared().setEnlargeOptions(options, 2);
            // With no scale the sheet opens on 2×, the size whose method was just stored.
            QPointer<QDialog> window = EnlargeSetupSheet::present(std::nullopt, true, nullptr, nullptr);
            ASSERT_TRUE(test::waitShown(window));
            test::settle();
            auto* scroll = window->findChild<QScrollArea*>("sheetScroll");
            ASSERT_TRUE(scroll);
            // Without a scroll range the position would be 0 whatever the sheet did, and the next
            // check would prove nothing.
            ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "everything fits: no fold";
            EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
            window->findChild<QPushButton*>("cancel")->click();
            FilesWindowHooks::shared() = saved;
            test::settle();
        }
    }
}

} // namespace
} // namespace pelorin::filesmenu::ui
