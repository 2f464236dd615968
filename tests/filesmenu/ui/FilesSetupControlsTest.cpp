/*
 * Checks the folder-run controls for one menu identity: a subfolder checkbox, a button that
 * chooses a destination and one that clears it. Each test builds the controls inside a holder that
 * is never shown, clicks them, then compares the labels with what the shared FilesMenuStore holds.
 * Choosing opens a modal file panel, so a test queues the code that answers the panel first and
 * clicks second. The store and the ActionBox are shared between tests, so a test's controls are
 * unregistered when it ends.
 */
#include "FilesWindowFixture.h"

#include "filesmenu/ui/FilesSetupControls.h"
#include "ui/ActionBox.h"
#include "ui/ChooserAsks.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pelorin::filesmenu::ui {
namespace {

// Ties the built controls to the widget that owns them. The destructor body runs before the
// members are destroyed, so the controls are unregistered from the shared ActionBox while they
// still exist; holder then deletes the view and its children.
struct Built {
    FilesSetupControls::Built built;
    std::unique_ptr<QWidget> holder;
    // Searches below the view by object name and type together, and gives null when no descendant
    // matches both.
    template <class T> T* find(const char* name) const { return built.view->findChild<T*>(name); }
    ~Built() {
        for (QWidget* control : built.controls) pelorin::ui::ActionBox::shared().unregister(control);
    }
};

// Returns a pointer because Built can be neither copied nor moved: it has its own destructor and a
// unique_ptr member. A value for own stands for a recipe that names its own destination; without
// one the destination comes from the store.
std::unique_ptr<Built> build(const FilesMenuIdentity& identity, const std::optional<std::string>& own = std::nullopt) {
    auto out = std::make_unique<Built>();
    out->built = FilesSetupControls::build(identity, own);
    out->holder = std::make_unique<QWidget>();
    out->built.view->setParent(out->holder.get());
    return out;
}

TEST(FilesSetupControls, ReturnsTheThreeControlsRegisteredInOrder) {
    FilesWindowFixture f;
    auto b = build(FilesMenuIdentity::enlarge());
    // Stops the test on a wrong count, since the lines below index up to 2.
    ASSERT_EQ(b->built.controls.size(), 3u);
    EXPECT_EQ(b->built.controls[0]->objectName(), "includeSubfolders");
    EXPECT_EQ(b->built.controls[1]->objectName(), "chooseDestination");
    EXPECT_EQ(b->built.controls[2]->objectName(), "clearDestination");
    for (QWidget* control : b->built.controls) EXPECT_TRUE(pelorin::ui::ActionBox::shared().isRegistered(control));
    EXPECT_EQ(b->find<QLabel>("destinationPath")->text(), "Not set");
    EXPECT_EQ(b->find<QLabel>("destinationNote")->text(),
              "Used when you run this from Files on a folder. New files never go inside the folders being read.");
    EXPECT_EQ(b->find<QLabel>("destinationPath")->textFormat(), Qt::PlainText);
}

TEST(FilesSetupControls, EachControlStoresAtOnceForItsIdentityOnly) {
    FilesWindowFixture f;
    testkit::TempDir dir;
    const auto recipe = FilesMenuIdentity::recipe("r1");
    auto b = build(recipe);
    auto& store = FilesMenuStore::shared();

    b->find<QCheckBox>("includeSubfolders")->click();
    // Read straight after the click, with no apply step between: the click itself has to write to
    // the store.
    EXPECT_TRUE(store.includeSubfolders(recipe));
    EXPECT_FALSE(store.includeSubfolders(FilesMenuIdentity::enlarge()));

    // Queued before the click, because the click doesn't return until the panel closes. An ASSERT
    // in here leaves only the lambda, not the test.
    test::whenIdle([&] {
        auto* panel = waitForDialog<QFileDialog>("folderRunDestination");
        ASSERT_TRUE(panel);
        EXPECT_EQ(test::asks(panel, false), (test::ChooserAsks{.title = "Destination for Folder Runs",
                                                               .explanation = "Choose where folder runs from Files "
                                                                              "save to.",
                                                               .acceptLabel = "Choose"}));
        EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
        choose(panel, dir.path());
    });
    b->find<QPushButton>("chooseDestination")->click();
    ASSERT_TRUE(store.folderDestination(recipe));
    // Both sides are made canonical so that a symlink in the temporary path can't make the same
    // folder compare unequal.
    EXPECT_EQ(fs::canonical(*store.folderDestination(recipe)), fs::canonical(dir.path()));
    EXPECT_EQ(b->find<QLabel>("destinationPath")->text().toStdString(), store.folderDestination(recipe)->string());
    EXPECT_FALSE(store.folderDestination(FilesMenuIdentity::enlarge()));

    // A dismissed panel changes nothing.
    test::whenIdle([&] {
        if (auto* panel = waitForDialog<QFileDialog>("folderRunDestination")) panel->reject();
    });
    b->find<QPushButton>("chooseDestination")->click();
    EXPECT_TRUE(store.folderDestination(recipe));

    b->find<QPushButton>("clearDestination")->click();
    EXPECT_FALSE(store.folderDestination(recipe));
    EXPECT_EQ(b->find<QLabel>("destinationPath")->text(), "Not set");
}

// Without the desktop's chooser (Qt's own): a new folder's name typed in the chooser is taken as
// the destination, not refused as "Directory not found"; the first run that saves there makes it.
TEST(FilesSetupControls, ANewFoldersNameIsStoredAndNotMade) {
    FilesWindowFixture f;
    testkit::TempDir dir;
    const auto enlarge = FilesMenuIdentity::enlarge();
    auto b = build(enlarge);
    test::AlertAnswerer alerts;
    bool pressed = false;
    test::whenIdle([&] {
        auto* panel = waitForDialog<QFileDialog>("folderRunDestination");
        ASSERT_TRUE(panel);
        // The name typed below is relative, so the panel's folder decides the result: "Enlarged
        // copies" becomes dir/Enlarged copies.
        panel->setDirectory(QString::fromStdString(dir.path().string()));
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) return panel->reject();
        name->clear();
        QTest::keyClicks(name, QStringLiteral("Enlarged copies"));
        QPushButton* choose = panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        // The button is given time to become enabled after the typing. If it never does, pressed
        // stays false and the panel is rejected, as otherwise the click that opened it would not
        // return.
        pressed = test::waitFor([&] { return choose->isEnabled(); });
        if (pressed) choose->click();
        else panel->reject();
    });
    b->find<QPushButton>("chooseDestination")->click();
    EXPECT_TRUE(pressed) << "Choose is greyed";
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(alerts.seen.empty()) << alerts.seen.front().text.toStdString();
    const fs::path chosen = dir.path() / "Enlarged copies";
    // Compared as plain paths: fs::canonical would throw here, because the folder must not exist
    // yet.
    EXPECT_EQ(FilesMenuStore::shared().folderDestination(enlarge), std::optional(chosen));
    EXPECT_EQ(b->find<QLabel>("destinationPath")->text().toStdString(), chosen.string());
    EXPECT_FALSE(fs::exists(chosen));
}

// Issue: the program's own chooser for "Folder runs save to" opened at the process's working
// folder, unrelated to the user. It opens at the destination the runs have now (at its folder with
// its name when it is gone), else at the Pictures folder (the desktop's, from user-dirs.dirs),
// else at home; never at the working folder.
TEST(FilesSetupControls, TheChooserOpensWhereTheRunsSaveElseInPicturesElseHome) {
    FilesWindowFixture f;
    const fs::path home = processHome().root();
    testkit::TempDir work, elsewhere;
    const fs::path before = fs::current_path();
    // The working folder becomes one that no case expects, so a chooser that falls back to it
    // can't pass by coincidence.
    fs::current_path(work.path());
    struct Case {
        const char* what;
        std::optional<fs::path> destination;
        std::string picturesLine; // user-dirs.dirs; empty: none (then ~/Pictures)
        bool makePictures;
        fs::path folder; // where it opens
        std::string name;
    };
    // In the second row elsewhere/gone doesn't exist, so the panel should open at elsewhere with
    // "gone" in its name field.
    const Case cases[] = {
        {"the destination set", elsewhere.path(), "", true, elsewhere.path(), ""},
        {"the destination gone", elsewhere / "gone", "", true, elsewhere.path(), "gone"},
        {"no destination: the desktop's Pictures", std::nullopt, "XDG_PICTURES_DIR=\"$HOME/Photos\"", true,
         home / "Photos", ""},
        {"no destination: ~/Pictures", std::nullopt, "", true, home / "Pictures", ""},
        {"no destination nor Pictures: home", std::nullopt, "", false, home, ""},
    };
    const auto enlarge = FilesMenuIdentity::enlarge();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the folders and the settings file that an earlier one left;
        // otherwise ~/Pictures from the fourth row would still be there when the last row expects
        // home.
        fs::remove_all(home / "Photos");
        fs::remove_all(home / "Pictures");
        fs::remove(home / "config" / "user-dirs.dirs");
        if (!c.picturesLine.empty()) testkit::writeText(home / "config" / "user-dirs.dirs", c.picturesLine + "\n");
        if (c.makePictures) fs::create_directories(c.folder);
        FilesMenuStore::shared().setFolderDestination(c.destination, enlarge);
        auto b = build(enlarge);
        // Both stay empty if the panel never appears, and the comparison of opened with the
        // expected folder then fails.
        std::string opened, named;
        test::whenIdle([&] {
            auto* panel = waitForDialog<QFileDialog>("folderRunDestination");
            ASSERT_TRUE(panel);
            opened = panel->directory().absolutePath().toStdString();
            if (auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                named = field->text().toStdString();
            panel->reject();
        });
        b->find<QPushButton>("chooseDestination")->click();
        EXPECT_EQ(opened, c.folder.string());
        EXPECT_NE(opened, work.path().string()) << "the working folder";
        EXPECT_EQ(named, c.name);
    }
    // The working folder belongs to the whole process, so tests that run later would inherit the
    // change.
    fs::current_path(before);
    FilesMenuStore::shared().setFolderDestination(std::nullopt, enlarge);
}

TEST(FilesSetupControls, ARecipesOwnDestinationHidesTheChoiceButKeepsTheCheckbox) {
    FilesWindowFixture f;
    // The markup in the path shows that both labels keep it as literal characters.
    auto b = build(FilesMenuIdentity::recipe("r2"), std::string("/srv/out <b>"));
    EXPECT_EQ(b->find<QLabel>("destinationPath")->text(), "/srv/out <b>");
    EXPECT_EQ(b->find<QLabel>("destinationNote")->text(), "This recipe saves to /srv/out <b>.");
    EXPECT_FALSE(b->find<QPushButton>("chooseDestination")->isEnabled());
    EXPECT_FALSE(b->find<QPushButton>("clearDestination")->isEnabled());
    // isHidden() ignores ancestors, so a hidden row has to be looked for on the parent.
    // isVisible() would prove nothing, being false for every control in a holder that isn't shown.
    EXPECT_TRUE(b->find<QPushButton>("chooseDestination")->isHidden() ||
                b->find<QPushButton>("chooseDestination")->parentWidget()->isHidden());
    EXPECT_TRUE(b->find<QCheckBox>("includeSubfolders")->isEnabled());
}

TEST(FilesSetupControls, TheCheckboxStartsFromTheStoredChoice) {
    FilesWindowFixture f;
    // Stored before the controls are built, so the checkbox can only get its state by reading the
    // store.
    FilesMenuStore::shared().setIncludeSubfolders(true, FilesMenuIdentity::enlarge());
    auto b = build(FilesMenuIdentity::enlarge());
    EXPECT_TRUE(b->find<QCheckBox>("includeSubfolders")->isChecked());
}

} // namespace
} // namespace pelorin::filesmenu::ui
