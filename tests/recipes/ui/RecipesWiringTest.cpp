// The Recipes window as the application wires it: the Files folder-run controls in the detail
// sheet and the Files folder questions in a folder run.
#include "RecipesUiFixture.h"

#include "app/ui/RecipesWindowWiring.h"
#include "filesmenu/FilesMenuIdentity.h"
#include "filesmenu/FilesRunErrorFormatter.h"
#include "filesmenu/ui/FilesRunPresentationWindows.h"
#include "filesmenu/ui/FilesWindowHooks.h"
#include "testkit/TestImages.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace pelorin::recipes::ui::test {
namespace {

// Runs the recipes window with the application's own environment and works it as a user would:
// recipes are saved to the store, sheets and choosers are found by object name and clicked, and
// the results are read back from disk, from the shared Files settings or from the captured jobs.
// Export jobs are not run; the submit hook appends them to a list that the tests inspect. Dialogs
// appear asynchronously, so a test polls for a dialog before touching it and lets the event loop
// settle before checking what closing it left behind. Process-wide overrides and hooks set here
// have to be put back, since they outlive a test.
class RecipesWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The override is static, so a value left by an earlier test would otherwise still apply
        // here.
        RecipeStore::directoryOverride.reset();
        filesmenu::FilesMenuShared::setDirectoryOverride(shared.path());
        filesmenu::FilesMenuStore::installRecipeLibrary(app::recipeMenuEntries());
        RecipeWindowEnvironment base;
        // The lambda holds the fixture's address, so the window has to be gone before the fixture
        // is; TearDown sees to that.
        base.submit = [this](exporting::Submission job) { submitted.push_back(std::move(job)); };
        window = new RecipesWindow(app::recipesWindowEnvironment(base));
        // The qualified call is needed because RecipesWindow has its own show taking an id and a
        // flag, which hides the plain one from QWidget.
        window->QWidget::show();
        kit::settle();
    }
    void TearDown() override {
        // Deleted here and not left to member destruction, so that the events settled next still
        // find the temporary directories in place.
        delete window;
        kit::settle();
        filesmenu::FilesMenuShared::setDirectoryOverride(std::nullopt);
    }
    // Passing true asks for the edit sheet, where other tests pass false to show just the recipe.
    // The lookup is repeated at each poll because the sheet may not exist yet when show returns.
    QDialog* openEditSheet(const std::string& id) {
        window->show(id, true);
        QDialog* found = nullptr;
        kit::waitFor([&] { return (found = window->findChild<QDialog*>("detailSheet")) && found->isVisible(); });
        return found;
    }

    // Members are initialised in declaration order, so standing first makes the Qt setup run
    // before the other members and before SetUp builds a widget. The comma expression exists for
    // its side effect; the stored value is always true.
    bool applicationMade = (kit::useQtMainQueue(), true);
    testkit::TempHome home;
    testkit::TempDir shared;
    RecipesWindow* window = nullptr;
    std::vector<exporting::Submission> submitted;
};

// Compares two recipes: one whose outputs name a fixed folder, so the sheet states it and hides
// the chooser, and one without, where the chooser is offered.
TEST_F(RecipesWiringTest, DetailSheetEmbedsTheFolderRunControls) {
    RecipeOutputDraft a = jpegOutput(), b = jpegOutput();
    // Both outputs get the same path, so the note can name a single folder for the whole recipe.
    a.destinationPath = b.destinationPath = "/srv/exports";
    RecipeStore::save({.id = "OWN", .name = "Own folder", .outputs = {a, b}, .created = {}});
    RecipeStore::save({.id = "SRC", .name = "Beside", .outputs = {jpegOutput()}, .created = {}});
    window->reload();

    QDialog* sheet = openEditSheet("OWN");
    ASSERT_NE(sheet, nullptr);
    auto* section = sheet->findChild<QWidget*>("folderSection");
    ASSERT_NE(section->findChild<QWidget*>("filesSetupControls"), nullptr);
    EXPECT_EQ(section->findChild<QLabel*>("destinationNote")->text(), "This recipe saves to /srv/exports.");
    // A child of a hidden parent also reports itself invisible; this check means something because
    // the sheet has already been waited for.
    EXPECT_FALSE(section->findChild<QPushButton*>("chooseDestination")->isVisible());
    // A subfolder choice is stored at once and survives Cancel.
    const auto identity = filesmenu::FilesMenuIdentity::recipe("OWN");
    // The starting value must be off, since the single click below toggles it and the later check
    // expects on.
    EXPECT_FALSE(filesmenu::FilesMenuStore::shared().includeSubfolders(identity));
    section->findChild<QCheckBox*>("includeSubfolders")->click();
    // Read after the click, so the comparison below covers what Escape does to the recipe file.
    // The subfolder choice is looked up in the Files store by identity instead.
    const auto before = testkit::readText(RecipeStore::directory() / "OWN.pelorinrecipe");
    QTest::keyClick(sheet, Qt::Key_Escape);
    kit::settle();
    EXPECT_TRUE(filesmenu::FilesMenuStore::shared().includeSubfolders(identity));
    EXPECT_EQ(testkit::readText(RecipeStore::directory() / "OWN.pelorinrecipe"), before);

    sheet = openEditSheet("SRC");
    ASSERT_NE(sheet, nullptr);
    section = sheet->findChild<QWidget*>("folderSection");
    EXPECT_EQ(section->findChild<QLabel*>("destinationNote")->text(),
              "Used when you run this from Files on a folder. New files never go inside the folders being read.");
    EXPECT_TRUE(section->findChild<QPushButton*>("chooseDestination")->isVisible());
    // Counted while the sheet is open. The box is shared, so the sheet's entries must leave with
    // it; the check after closing asks for a lower count, not an exact one.
    const std::size_t registered = pelorin::ui::ActionBox::shared().size();
    sheet->reject();
    kit::settle();
    EXPECT_LT(pelorin::ui::ActionBox::shared().size(), registered);
}

// A new recipe's folder-run choices are held until it is saved: a cancelled new recipe never
// existed, and the defaults file is as it was, to the byte. A saved new recipe keeps its choices.
TEST_F(RecipesWiringTest, CancellingANewRecipeKeepsNoneOfItsFolderRunChoices) {
    testkit::TempDir out;
    auto& store = filesmenu::FilesMenuStore::shared();
    const fs::path defaults = home.configHome() / "Pelorin" / "defaults.json";
    // A missing file gives nullopt and an empty one gives an empty string, so creating the file
    // counts as a change too.
    const auto bytes = [&]() -> std::optional<std::string> {
        if (!fs::exists(defaults)) return std::nullopt;
        return testkit::readText(defaults);
    };
    // The cancelled pass goes first, so its checks run before the saved pass has stored anything.
    // Each pass has its own id, which keeps their identities and recipe files apart.
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "saved" : "cancelled");
        const std::string id = save ? "NEW-SAVED" : "NEW-CANCELLED";
        // Fixes the id the new recipe will get, so that the test can look up its file and its
        // stored choices afterwards. The id is captured by copy because the hook outlives this
        // pass of the loop.
        window->environment().newID = [id] { return id; };
        const auto before = bytes();
        window->newRecipe();
        QDialog* sheet = nullptr;
        kit::waitFor([&] { return (sheet = window->findChild<QDialog*>("detailSheet")) && sheet->isVisible(); });
        ASSERT_NE(sheet, nullptr);
        auto* section = sheet->findChild<QWidget*>("folderSection");
        section->findChild<QCheckBox*>("includeSubfolders")->click();
        // Has to be queued before the click on chooseDestination: the panel is answered while that
        // click is still being handled, and the path is checked as soon as it returns.
        kit::whenIdle([&] {
            QFileDialog* panel = nullptr;
            kit::waitFor([&] {
                // Cleared at each poll so that a panel found earlier but since closed is not kept.
                panel = nullptr;
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QFileDialog*>(w);
                        d && d->isVisible() && d->objectName() == "folderRunDestination")
                        panel = d;
                return panel != nullptr;
            });
            ASSERT_NE(panel, nullptr);
            // Typing the full path into the dialog's own name field picks the folder directly;
            // selectFile is the fallback when that field cannot be found.
            if (auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(QString::fromStdString(out.path().string()));
            else panel->selectFile(QString::fromStdString(out.path().string()));
            // QFileDialog declares accept as protected while QDialog has it public. The call is
            // virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(panel)->accept();
        });
        section->findChild<QPushButton*>("chooseDestination")->click();
        // Shown in the sheet, also once an output was edited and the controls were built again.
        EXPECT_EQ(section->findChild<QLabel*>("destinationPath")->text(), QString::fromStdString(out.path().string()));
        sheet->findChild<QPushButton*>("edit0")->click();
        QDialog* editor = nullptr;
        kit::waitFor([&] { return (editor = sheet->findChild<QDialog*>("outputEditorSheet")) && editor->isVisible(); });
        ASSERT_NE(editor, nullptr);
        // Saving the output editor rebuilds the folder controls, so the label and the check box
        // are looked up again below instead of being kept as pointers.
        editor->findChild<QPushButton*>("save")->click();
        kit::settle();
        EXPECT_EQ(section->findChild<QLabel*>("destinationPath")->text(), QString::fromStdString(out.path().string()));
        EXPECT_TRUE(section->findChild<QCheckBox*>("includeSubfolders")->isChecked());
        EXPECT_EQ(bytes(), before); // nothing stored while the recipe is not saved

        if (save) sheet->findChild<QPushButton*>("save")->click();
        else sheet->findChild<QPushButton*>("cancel")->click();
        kit::settle();

        const auto identity = filesmenu::FilesMenuIdentity::recipe(id);
        EXPECT_EQ(fs::exists(RecipeStore::directory() / (id + ".pelorinrecipe")), save);
        // The saved pass expects the folder picked in the panel; the cancelled pass expects no
        // stored destination at all.
        EXPECT_EQ(store.folderDestination(identity), save ? std::optional(out.path()) : std::nullopt);
        EXPECT_EQ(store.includeSubfolders(identity), save);
        if (!save) EXPECT_EQ(bytes(), before);
    }
}

// One picture and two outputs should give two jobs after one folder choice, one recursion question
// and one destination question, although both outputs lack a folder of their own.
TEST_F(RecipesWiringTest, FolderRunAsksBothFilesQuestionsOnce) {
    const fs::path in = home.root() / "in";
    testkit::writePng(in / "a.png", {.width = 40, .height = 30});
    RecipeOutputDraft second = jpegOutput();
    // The second output needs its own name, or both would aim at the same file for a.png; this
    // template yields a_second.jpg.
    second.namingTemplate = "{source}_second";
    RecipeStore::save({.id = "TWO", .name = "Two", .outputs = {jpegOutput(), second}, .created = {}});
    window->show(std::string("TWO"), false);

    window->applyToFolder();
    QFileDialog* folder = nullptr;
    ASSERT_TRUE(kit::waitFor(
        [&] { return (folder = window->findChild<QFileDialog*>("folderDialog")) && folder->isVisible(); }));
    EXPECT_EQ(kit::asks(folder, false), (kit::ChooserAsks{.title = "Apply to Folder",
                                                          .explanation = "Choose a folder to apply “Two” to.",
                                                          .acceptLabel = "Choose"}));
    // The chooser is placed in the parent and the folder selected by name, so that the folder
    // itself is the answer.
    folder->setDirectory(QString::fromStdString(home.root().string()));
    folder->selectFile("in");
    static_cast<QDialog*>(folder)->accept();

    QMessageBox* question = nullptr;
    ASSERT_TRUE(kit::waitFor(
        [&] { return (question = window->findChild<QMessageBox*>("recursionQuestion")) && question->isVisible(); }));
    for (QAbstractButton* b : question->buttons())
        if (b->text() == "Continue") b->click();

    QFileDialog* panel = nullptr;
    ASSERT_TRUE(kit::waitFor(
        [&] { return (panel = window->findChild<QFileDialog*>("destinationPanel")) && panel->isVisible(); }));
    // Its sentence above the folders, not only in the title bar; at the folder it proposes.
    EXPECT_EQ(kit::asks(panel),
              (kit::ChooserAsks{.title = "Destination Folder",
                                .explanation = "“Two” saves alongside each source, which a folder batch cannot do — "
                                               "the next run would read its own output. Choose (or create) a "
                                               "separate destination folder for this run. It cannot be this folder, "
                                               "or a folder above it.",
                                .folder = kit::shownFolder(in),
                                .name = "Enlarged",
                                .acceptLabel = "Choose"}));
    // Created beforehand so that it can be selected, and beside the input folder, since the panel
    // refuses that folder and those above it.
    fs::create_directories(home.root() / "dest");
    panel->setDirectory(QString::fromStdString(home.root().string()));
    panel->selectFile("dest");
    static_cast<QDialog*>(panel)->accept();

    QDialog* preview = nullptr;
    ASSERT_TRUE(kit::waitFor(
        [&] { return (preview = window->findChild<QDialog*>("applyPreviewSheet")) && preview->isVisible(); }));
    EXPECT_EQ(preview->findChild<QLabel*>("heading")->text(), "“Two” — 2 files will be exported");
    kit::settle();
    preview->findChild<QPushButton*>("export")->click();
    kit::settle();
    // Stops the test before the indexing below if a job is missing. Jobs follow the order of the
    // recipe's outputs, so index 1 is the one using the second template.
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[0].folderBatch->outputFolder, home.root() / "dest");
    EXPECT_EQ(submitted[1].assignedOutputs->at(0), home.root() / "dest" / "a_second.jpg");
}

// The "Enlarged" the destination panel proposes is chosen before it exists and never made by the
// window: Cancel at the preview leaves no folder in the photo folder and queues nothing; Export
// queues the job that makes it (with the real export queue: RecipeApplyTest).
TEST_F(RecipesWiringTest, TheProposedFolderIsMadeOnlyWhenThePreviewIsConfirmed) {
    const fs::path in = home.root() / "in";
    testkit::writePng(in / "a.png", {.width = 40, .height = 30});
    RecipeStore::save({.id = "ONE", .name = "One", .outputs = {jpegOutput()}, .created = {}});
    // Each string is both the trace label and the object name of the preview button to click.
    // Cancel comes first because the job list is not cleared between passes: it must hold 0 jobs,
    // then 1.
    for (const char* ending : {"cancel", "export"}) {
        SCOPED_TRACE(ending);
        window->show(std::string("ONE"), false);
        window->applyToFolder();
        QFileDialog* folder = nullptr;
        ASSERT_TRUE(kit::waitFor(
            [&] { return (folder = window->findChild<QFileDialog*>("folderDialog")) && folder->isVisible(); }));
        folder->setDirectory(QString::fromStdString(home.root().string()));
        folder->selectFile("in");
        static_cast<QDialog*>(folder)->accept();
        QMessageBox* question = nullptr;
        ASSERT_TRUE(kit::waitFor([&] {
            return (question = window->findChild<QMessageBox*>("recursionQuestion")) && question->isVisible();
        }));
        for (QAbstractButton* b : question->buttons())
            if (b->text() == "Continue") b->click();
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(kit::waitFor(
            [&] { return (panel = window->findChild<QFileDialog*>("destinationPanel")) && panel->isVisible(); }));
        // The real button is clicked, without selecting a folder first, because the point is that
        // the proposal can be accepted as it stands although the folder does not exist.
        auto* choose = panel->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
        ASSERT_TRUE(kit::waitFor([&] { return choose->isEnabled(); })) << "Choose is greyed";
        choose->click();
        QDialog* preview = nullptr;
        ASSERT_TRUE(kit::waitFor(
            [&] { return (preview = window->findChild<QDialog*>("applyPreviewSheet")) && preview->isVisible(); }));
        EXPECT_FALSE(fs::exists(in / "Enlarged"));
        preview->findChild<QPushButton*>(ending)->click();
        kit::settle();
        const bool confirmed = std::string(ending) == "export";
        // Holds after Export as well, since the captured job is never run and making the folder is
        // left to it.
        EXPECT_FALSE(fs::exists(in / "Enlarged"));
        ASSERT_EQ(submitted.size(), confirmed ? 1u : 0u);
        if (confirmed) EXPECT_EQ(submitted[0].folderBatch->outputFolder, in / "Enlarged");
    }
}

// "Set up options…" of a Files run's error about a recipe's folder runs opens its edit sheet where
// the error points: the folder section lies under the outputs, below the sheet's fold, so the
// control is scrolled into view and holds the keyboard focus.
TEST_F(RecipesWiringTest, TheFilesErrorOpensTheEditSheetAtTheControlItNames) {
    using Error = filesmenu::FilesRunError;
    struct Case {
        const char* name;
        Error error;
        const char* group;   // must lie inside the scroll area's view
        const char* focused; // the control with the keyboard focus
    };
    // Copied by value before the install below and restored at the end; otherwise later tests
    // could reach a window whose submit hook points into this destroyed fixture.
    const filesmenu::ui::FilesWindowHooks saved = filesmenu::ui::FilesWindowHooks::shared();
    RecipeStore::save({.id = "R", .name = "Web", .outputs = {jpegOutput()}, .created = {}});
    RecipeWindowEnvironment base;
    base.submit = [this](exporting::Submission job) { submitted.push_back(std::move(job)); };
    app::installRecipesWindow(base);
    // Both destination errors lead to the folder chooser and its group. For the missing images the
    // check box is both the area to show and the control to focus.
    for (const Case& c :
         {Case{"needs destination", Error::folderNeedsDestination(), "destinationGroup", "chooseDestination"},
          Case{"inside input", Error::folderDestinationInsideInput(), "destinationGroup", "chooseDestination"},
          Case{"no images", Error::noImagesFound(false), "includeSubfolders", "includeSubfolders"}}) {
        SCOPED_TRACE(c.name);
        auto presenter = std::make_shared<filesmenu::ui::RealFilesRunPresenter>();
        presenter->presentError(c.error, {filesmenu::FilesMenuIdentity::recipe("R"), std::nullopt});
        auto* errorWindow = filesmenu::ui::FilesRunErrorWindow::active();
        ASSERT_NE(errorWindow, nullptr);
        errorWindow->clickedButton(0); // "Set up options…"
        QDialog* sheet = nullptr;
        ASSERT_TRUE(kit::waitFor([&] {
            // The error's button opens the application's installed window, not the fixture's own,
            // so it is fetched through existing.
            RecipesWindow* shown = RecipesWindow::existing();
            return shown && (sheet = shown->findChild<QDialog*>("detailSheet")) && sheet->isVisible();
        }));
        auto* scroll = sheet->findChild<QScrollArea*>("sheetScroll");
        ASSERT_NE(scroll, nullptr);
        // With a scroll range of 0 the group would be in view without scrolling, and the check
        // below would prove nothing.
        ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "everything fits: nothing to show";
        auto* group = sheet->findChild<QWidget*>(c.group);
        auto* focused = sheet->findChild<QWidget*>(c.focused);
        ASSERT_TRUE(group && focused);
        EXPECT_TRUE(kit::waitFor(
            [&] {
                // The group's rectangle is mapped into viewport coordinates and must fit entirely.
                // In a viewport 400 high, a group 60 high at y 380 fails, and passes once scrolled
                // up to y 300. Polled because scrolling and focus may come after the sheet is
                // visible.
                const QRect shown(group->mapTo(scroll->viewport(), QPoint(0, 0)), group->size());
                return scroll->viewport()->rect().contains(shown) && sheet->focusWidget() == focused;
            },
            30000));
        // Closed before the next case, so that its search finds a newly opened sheet and not this
        // one.
        sheet->reject();
        kit::settle();
    }
    // TearDown deletes just the fixture's own window, so the installed one is removed here, while
    // the job list its hook writes to still exists.
    delete RecipesWindow::existing();
    kit::settle();
    filesmenu::ui::FilesWindowHooks::shared() = saved;
}

} // namespace
} // namespace pelorin::recipes::ui::test
