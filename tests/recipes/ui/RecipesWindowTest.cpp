// The Recipes window over a real library in a temporary home: the list, the Files menu boxes and
// order, the reset, the library actions and their alerts.
#include "RecipesUiFixture.h"

#include "app/ui/MainWindowWiring.h"

#include "recipes/ui/RecipeDetailSheet.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

namespace pelorin::recipes::ui::test {
namespace {

using RecipeWindowTest = RecipesUi;

TEST_F(RecipeWindowTest, EmptyLibrary) {
    open();
    EXPECT_TRUE(window->findChild<QWidget*>("empty")->isVisible());
    EXPECT_FALSE(window->table()->isVisible());
    EXPECT_EQ(text("headerCount"), "0 of 8 recipes");
    EXPECT_EQ(text("helper"), "Choose recipes to run from Files.");
    EXPECT_FALSE(button("moveUp")->isEnabled());
    EXPECT_FALSE(button("moveDown")->isEnabled());
    const auto labels = window->findChildren<QLabel*>();
    const auto has = [&](const QString& t) {
        return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == t && l->isVisible(); });
    };
    EXPECT_TRUE(has("No recipes yet."));
    EXPECT_TRUE(has("Create a recipe, then show it in Files."));
    EXPECT_TRUE(has("Files menu"));
    EXPECT_EQ(window->windowTitle(), "Recipes");
    EXPECT_EQ(window->minimumSize(), QSize(680, 560));
    // Actions that need a selection do nothing.
    window->editSelected();
    window->deleteSelected();
    window->exportSelected();
    kit::settle();
    EXPECT_EQ(kit::visibleTopLevel<QDialog>(), nullptr);
}

// Where GNOME Files is not installed the window speaks of no Files menu and offers none of its
// controls (its boxes, its order, its first-run prompts); they come back once Files is there.
TEST_F(RecipeWindowTest, WithoutFilesNoFilesMenuIsSpokenOf) {
    bool installed = false;
    environment.filesInstalled = [&] { return installed; };
    put("A", "Two", 2000);
    open();
    EXPECT_EQ(text("title"), "Recipes");
    EXPECT_EQ(text("helper"), "Apply a recipe to the photo open in the main window or to a folder.");
    EXPECT_EQ(text("emptyHint"), "Create a recipe, then apply it to a photo or a folder.");
    EXPECT_FALSE(window->findChild<QLabel*>("headerCount")->isVisible());
    for (const char* name : {"moveUp", "moveDown", "resetPrompts"}) EXPECT_FALSE(button(name)->isVisible()) << name;
    EXPECT_TRUE(window->table()->isColumnHidden(1));
    for (const char* name : {"applyToPhoto", "applyToFolder", "newRecipe"})
        EXPECT_TRUE(button(name)->isVisible()) << name;

    installed = true;
    window->reload();
    EXPECT_EQ(text("title"), "Files menu");
    EXPECT_EQ(text("helper"), "Choose recipes to run from Files.");
    EXPECT_EQ(text("emptyHint"), "Create a recipe, then show it in Files.");
    EXPECT_TRUE(window->findChild<QLabel*>("headerCount")->isVisible());
    for (const char* name : {"moveUp", "moveDown", "resetPrompts"}) EXPECT_TRUE(button(name)->isVisible()) << name;
    EXPECT_FALSE(window->table()->isColumnHidden(1));
}

TEST_F(RecipeWindowTest, RowsShowNameAndOutputs) {
    put("A", "Two", 2000, {jpegOutput(), jpegOutput()});
    put("B", "one", 1000);
    putRefused("broken", "Bad one");
    open();
    ASSERT_EQ(window->entries().size(), 3u);
    // Case-insensitive by name; the refused entry sorts among them.
    EXPECT_EQ(window->entries()[0].name, "Bad one");
    EXPECT_EQ(window->entries()[1].name, "one");
    EXPECT_EQ(window->entries()[2].name, "Two");
    EXPECT_EQ(window->findChild<QLabel*>("detail0")->text(), "Unavailable on this computer");
    EXPECT_EQ(window->findChild<QLabel*>("detail1")->text(), "1 output");
    EXPECT_EQ(window->findChild<QLabel*>("detail2")->text(), "2 outputs");
    EXPECT_EQ(window->findChild<QLabel*>("name2")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(box(0)->isEnabled());
    EXPECT_FALSE(box(0)->isChecked());
    EXPECT_EQ(box(1)->text(), "Show in Files menu");
    EXPECT_EQ(box(1)->accessibleName(), "Show one in Files menu");
    EXPECT_EQ(window->table()->columnWidth(0), 368);
    // A refused row is as tall as its reason needs; the others keep their height.
    EXPECT_EQ(window->table()->rowHeight(1), 52);
    EXPECT_GE(window->table()->rowHeight(0), 52);
}

TEST_F(RecipeWindowTest, TickingMovingAndUntickingChangeTheMenu) {
    for (int i = 0; i < 9; ++i) put("R" + std::to_string(i), "Recipe " + std::to_string(i), 1000 + i);
    open();
    for (int i = 0; i < 8; ++i) {
        box("R" + std::to_string(i))->click();
        kit::settle();
    }
    const std::vector<std::string> eight = {"R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7"};
    EXPECT_EQ(store->orderedRecipeIDs(), eight);
    EXPECT_EQ(platform::Settings::standard()->value("FinderMenuStore.orderedRecipeIDs"), nlohmann::json(eight));
    EXPECT_EQ(menuFileIDs(), eight);
    EXPECT_EQ(text("headerCount"), "8 of 8 recipes");
    EXPECT_EQ(text("helper"), "Your Files menu has 8 recipes. Uncheck one to add another.");
    // Eight members: the other box is off; members stay enabled.
    EXPECT_FALSE(box("R8")->isEnabled());
    for (const auto& id : eight) EXPECT_TRUE(box(id)->isEnabled()) << id;

    // Members come first in menu order; moving keeps the moved recipe selected.
    select("R0");
    EXPECT_FALSE(button("moveUp")->isEnabled());
    EXPECT_TRUE(button("moveDown")->isEnabled());
    button("moveDown")->click();
    kit::settle();
    EXPECT_EQ(store->orderedRecipeIDs()[1], "R0");
    EXPECT_EQ(menuFileIDs()[1], "R0");
    EXPECT_EQ(rowOf("R0"), 1);
    EXPECT_EQ(window->table()->selectionModel()->selectedRows().value(0).row(), 1);
    EXPECT_TRUE(button("moveUp")->isEnabled());
    select("R7");
    EXPECT_FALSE(button("moveDown")->isEnabled());
    select("R8");
    EXPECT_FALSE(button("moveUp")->isEnabled());
    EXPECT_FALSE(button("moveDown")->isEnabled());

    box("R3")->click();
    kit::settle();
    EXPECT_EQ(store->orderedRecipeIDs(), (std::vector<std::string>{"R1", "R0", "R2", "R4", "R5", "R6", "R7"}));
    EXPECT_EQ(menuFileIDs().size(), 7u);
    EXPECT_TRUE(box("R8")->isEnabled());
    EXPECT_EQ(text("headerCount"), "7 of 8 recipes");
    EXPECT_EQ(beeps, 0);
}

TEST_F(RecipeWindowTest, BoxOfARecipeDeletedMeanwhileTurnsOff) {
    put("A", "Gone soon");
    open();
    fs::remove(library() / "A.pelorinrecipe");
    QCheckBox* stale = box("A");
    stale->click();
    EXPECT_FALSE(stale->isChecked());
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(store->orderedRecipeIDs().empty());
    kit::settle();
    EXPECT_TRUE(window->entries().empty());
}

TEST_F(RecipeWindowTest, ReloadReleasesOldClosures) {
    put("A", "One");
    put("B", "Two");
    open();
    const std::size_t before = pelorin::ui::ActionBox::shared().size();
    const std::vector<QWidget*> old = window->membershipControls();
    ASSERT_EQ(old.size(), 2u);
    for (int i = 0; i < 5; ++i) window->reload();
    for (QWidget* control : old) EXPECT_FALSE(pelorin::ui::ActionBox::shared().isRegistered(control));
    EXPECT_EQ(pelorin::ui::ActionBox::shared().size(), before);
    kit::settle();
    EXPECT_EQ(window->findChildren<QCheckBox*>().size(), 2);
}

TEST_F(RecipeWindowTest, ResetFirstRunPrompts) {
    put("A", "One");
    store->acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    open();
    EXPECT_TRUE(button("resetPrompts")->isEnabled());
    EXPECT_FALSE(window->findChild<QLabel*>("resetFeedback")->isVisible());
    button("resetPrompts")->click();
    EXPECT_EQ(platform::Settings::standard()->value("FinderMenuStore.acknowledgedIdentities"), nlohmann::json::array());
    EXPECT_FALSE(button("resetPrompts")->isEnabled());
    EXPECT_TRUE(window->findChild<QLabel*>("resetFeedback")->isVisible());
    EXPECT_EQ(text("resetFeedback"), "First-run prompts will appear again.");
    window->reload();
    EXPECT_TRUE(window->findChild<QLabel*>("resetFeedback")->isVisible());
}

TEST_F(RecipeWindowTest, RefusedEntryAlertsAndDeletesOnlyItself) {
    const fs::path refused = putRefused("broken", "Shared");
    // A link in the library to a file outside it: refused, and deleting it keeps the target.
    testkit::TempDir outside;
    testkit::writeText(outside / "target.pelorinrecipe", "{}");
    fs::create_symlink(outside / "target.pelorinrecipe", library() / "link.pelorinrecipe");
    open();
    ASSERT_EQ(window->entries().size(), 2u);
    kit::AlertAnswerer alerts;
    // Each action on the refused row alerts once, in the same words.
    auto refusedBy = [&](const std::function<void(RecipesWindow&)>& action, const char* name) {
        SCOPED_TRACE(name);
        select(refused.string());
        action(*window);
        kit::waitFor([&] { return !alerts.seen.empty(); });
        ASSERT_EQ(alerts.seen.size(), 1u);
        EXPECT_EQ(alerts.seen[0].text, "“Shared” can’t run on this computer");
        EXPECT_TRUE(alerts.seen[0].informative.endsWith(
            "\n\nNothing was changed: the recipe file is exactly as it was shared with you."));
        EXPECT_TRUE(alerts.seen[0].warning);
        EXPECT_EQ(alerts.seen[0].informativeFormat, Qt::PlainText);
        EXPECT_EQ(alerts.seen[0].parent, window);
        alerts.seen.clear();
        kit::settle();
    };
    refusedBy([](RecipesWindow& w) { w.editSelected(); }, "edit");
    refusedBy([](RecipesWindow& w) { w.exportSelected(); }, "export");
    refusedBy([](RecipesWindow& w) { w.applyToPhoto(); }, "apply to photo");
    refusedBy([](RecipesWindow& w) { w.applyToFolder(); }, "apply to folder");
    EXPECT_EQ(kit::visibleTopLevel<QFileDialog>(), nullptr);

    // Delete asks first; Cancel keeps the file.
    alerts.answers = {1};
    window->deleteSelected();
    kit::waitFor([&] { return !alerts.seen.empty(); });
    EXPECT_EQ(alerts.seen[0].text, "Delete “Shared”?");
    EXPECT_EQ(alerts.seen[0].informative,
              "This only removes the saved recipe. It never touches anything already exported.");
    EXPECT_EQ(alerts.seen[0].buttons, (QStringList{"Delete", "Cancel"}));
    EXPECT_EQ(alerts.seen[0].defaultButton, "Delete");
    kit::settle();
    EXPECT_TRUE(fs::exists(refused));
    alerts.seen.clear();
    alerts.answers = {0};
    window->deleteSelected();
    kit::waitFor([&] { return !fs::exists(refused); });
    kit::settle();
    EXPECT_EQ(window->entries().size(), 1u);

    select((library() / "link.pelorinrecipe").string());
    alerts.answers = {0};
    window->deleteSelected();
    kit::waitFor([&] { return !fs::is_symlink(library() / "link.pelorinrecipe"); });
    EXPECT_TRUE(fs::exists(outside / "target.pelorinrecipe"));
    kit::settle();
    EXPECT_TRUE(window->entries().empty());

    // A folder with the recipe extension is listed as refused; deleting it removes nothing and
    // says nothing.
    fs::create_directories(library() / "folder.pelorinrecipe");
    testkit::writeText(library() / "folder.pelorinrecipe" / "keep.txt", "kept");
    window->reload();
    ASSERT_EQ(window->entries().size(), 1u);
    select((library() / "folder.pelorinrecipe").string());
    alerts.seen.clear();
    alerts.answers = {0};
    window->deleteSelected();
    kit::waitFor([&] { return !alerts.seen.empty(); });
    kit::settle();
    EXPECT_EQ(alerts.seen.size(), 1u); // the question only
    EXPECT_EQ(testkit::readText(library() / "folder.pelorinrecipe" / "keep.txt"), "kept");
    EXPECT_EQ(window->entries().size(), 1u);
}

// A recipe the user edited into one the library refuses stays in the list under its own row, with
// the reason in plain words; the id a Files run names it with selects it; Show in Files hands the
// file to the file manager; and only Delete, after its question, touches the file.
TEST_F(RecipeWindowTest, ARecipeEditedIntoARefusalIsListedWithItsReason) {
    put("A", "Alpha", 3000);
    put("R1", "Web <b>", 2000);
    store->add("R1");
    const fs::path file = library() / "R1.pelorinrecipe";
    auto document = nlohmann::json::parse(testkit::readText(file));
    document["outputs"][0]["format"] = "png"; // keeps its JPEG quality
    const std::string edited = document.dump(2);
    testkit::writeText(file, edited);
    std::vector<fs::path> revealed;
    environment.reveal = [&](const fs::path& path) { revealed.push_back(path); };
    open();

    window->show(std::string("R1"), false);
    const auto selected = window->table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    const int row = selected[0].row();
    EXPECT_EQ(window->entries()[static_cast<std::size_t>(row)].path, file);
    EXPECT_EQ(text(QStringLiteral("name%1").arg(row).toUtf8().constData()), "Web <b>");
    EXPECT_EQ(text(QStringLiteral("detail%1").arg(row).toUtf8().constData()), "Unavailable on this computer");
    auto* reason = window->findChild<QLabel*>(QStringLiteral("reason%1").arg(row));
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->text(), "This recipe is invalid: quality is not valid for png");
    EXPECT_EQ(reason->textFormat(), Qt::PlainText);
    // The row holds the whole reason; a usable row keeps its height.
    EXPECT_GE(window->table()->rowHeight(row), reason->parentWidget()->sizeHint().height());
    EXPECT_EQ(window->table()->rowHeight(rowOf("A")), 52);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("reason%1").arg(rowOf("A"))), nullptr);

    button("showInFiles")->click();
    EXPECT_EQ(revealed, std::vector<fs::path>{file});
    window->reload();
    EXPECT_EQ(testkit::readText(file), edited);

    kit::AlertAnswerer alerts;
    alerts.answers = {0};
    window->deleteSelected();
    kit::waitFor([&] { return !fs::exists(file); });
    EXPECT_EQ(alerts.seen.at(0).text, "Delete “Web <b>”?");
    kit::settle();
    EXPECT_EQ(window->entries().size(), 1u);
}

// A file whose flatten colour is written "black" (a single export takes it, a recipe does not): its
// row says which output and field, and what the field takes.
TEST_F(RecipeWindowTest, ARefusedValueIsNamedWithItsFieldInTheRow) {
    put("B", "Black", 3000);
    const fs::path file = library() / "B.pelorinrecipe";
    auto document = nlohmann::json::parse(testkit::readText(file));
    document["outputs"][0]["colour"]["flatten_colour"] = "black";
    testkit::writeText(file, document.dump(2));
    open();

    auto* reason = window->findChild<QLabel*>(QStringLiteral("reason%1").arg(rowOf(file.string())));
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->text(), "This recipe is invalid: output 1, Flatten transparency onto (flatten_colour): “black” "
                              "isn’t accepted; a recipe takes “white” or a #RRGGBB colour (“#000000” for this one)");
}

TEST_F(RecipeWindowTest, DeletingAUsableRecipe) {
    // The library republishes the menu later, on the main queue, as the program wires it.
    RecipeStore::didChange = [this] {
        platform::asyncMain([this] {
            if (store) store->publish();
        });
    };
    put("A", "One");
    store->add("A");
    open();
    EXPECT_EQ(text("headerCount"), "1 of 8 recipes");
    select("A");
    kit::AlertAnswerer alerts;
    window->deleteSelected();
    kit::waitFor([&] { return !fs::exists(library() / "A.pelorinrecipe"); });
    kit::settle();
    EXPECT_TRUE(window->entries().empty());
    EXPECT_TRUE(menuFileIDs().empty());
    // The deleted recipe leaves the menu and the count with it.
    EXPECT_TRUE(store->orderedRecipeIDs().empty());
    EXPECT_EQ(text("headerCount"), "0 of 8 recipes");
    EXPECT_EQ(text("helper"), "Choose recipes to run from Files.");
}

// A recipe file copied in Files keeps the id inside it. Each file is a row of its own: the copy is
// refused with the reason, and Delete, Edit and Save act on the selected row's file only, never on
// the other file that carries the id.
TEST_F(RecipeWindowTest, TwoFilesWithOneIdEachActOnTheirOwnFile) {
    put("R1", "Untitled Recipe", 1000);
    const fs::path original = library() / "R1.pelorinrecipe";
    const fs::path copy = library() / "R1 (copy).pelorinrecipe";
    const auto copyAs = [&](const std::string& name) {
        auto document = nlohmann::json::parse(testkit::readText(original));
        document["name"] = name;
        testkit::writeText(copy, document.dump(2) + "\n");
        date(copy, 2000); // newer than the original
        return testkit::readText(copy);
    };
    std::string copyBytes = copyAs("Copy");
    std::vector<fs::path> revealed;
    environment.reveal = [&](const fs::path& path) { revealed.push_back(path); };
    open();
    const auto rename = [&](const std::string& name) {
        window->editSelected();
        QPointer<QDialog> detail = sheet("detailSheet");
        ASSERT_NE(detail, nullptr);
        detail->findChild<QLineEdit*>("name")->setText(QString::fromStdString(name));
        detail->findChild<QPushButton*>("save")->click();
        kit::settle();
    };

    ASSERT_EQ(window->entries().size(), 2u);
    const int copyRow = rowOf(copy.string());
    ASSERT_GE(copyRow, 0);
    EXPECT_EQ(window->entries()[static_cast<std::size_t>(copyRow)].name, "Copy");
    EXPECT_EQ(text(QStringLiteral("reason%1").arg(copyRow).toUtf8().constData()),
              "Another recipe has the same id: “Untitled Recipe”");
    EXPECT_FALSE(box(copyRow)->isEnabled());
    // In the Files menu, the original stays listed beside its copy.
    box("R1")->click();
    kit::settle();
    ASSERT_EQ(window->entries().size(), 2u);
    EXPECT_TRUE(box("R1")->isChecked());
    EXPECT_EQ(window->entries()[static_cast<std::size_t>(rowOf("R1"))].path, original);
    EXPECT_EQ(menuFileIDs(), std::vector<std::string>{"R1"});
    EXPECT_EQ(filesmenu::FilesMenuShared::read()->items.at(0).title, "Untitled Recipe");

    // Editing the original saves its own file; the copy stays as it was.
    select("R1");
    rename("Original");
    EXPECT_EQ(nlohmann::json::parse(testkit::readText(original))["name"], "Original");
    EXPECT_EQ(testkit::readText(copy), copyBytes);
    EXPECT_EQ(libraryBytes().size(), 2u);

    // The copy cannot be edited while the original holds the id; it can be shown and deleted.
    kit::AlertAnswerer alerts;
    const std::string originalBytes = testkit::readText(original);
    select(copy.string());
    window->editSelected();
    ASSERT_TRUE(kit::waitFor([&] { return !alerts.seen.empty(); }));
    EXPECT_EQ(alerts.seen[0].text, "“Copy” can’t run on this computer");
    EXPECT_TRUE(alerts.seen[0].informative.startsWith("Another recipe has the same id: “Original”"));
    kit::settle();
    EXPECT_EQ(kit::visibleTopLevel<QDialog>(), nullptr);
    button("showInFiles")->click();
    EXPECT_EQ(revealed, std::vector<fs::path>{copy});
    alerts.seen.clear();
    alerts.answers = {0};
    window->deleteSelected();
    ASSERT_TRUE(kit::waitFor([&] { return !fs::exists(copy); }));
    EXPECT_EQ(alerts.seen.at(0).text, "Delete “Copy”?");
    kit::settle();
    EXPECT_EQ(testkit::readText(original), originalBytes);
    ASSERT_EQ(window->entries().size(), 1u);

    // Deleting the original, selected by its id, removes its own file, not the copy's.
    copyBytes = copyAs("Copy");
    window->reload();
    select("R1");
    ASSERT_EQ(window->entries()[static_cast<std::size_t>(rowOf("R1"))].path, original);
    alerts.seen.clear();
    alerts.answers = {0};
    window->deleteSelected();
    ASSERT_TRUE(kit::waitFor([&] { return !fs::exists(original); }));
    EXPECT_EQ(alerts.seen.at(0).text, "Delete “Original”?");
    kit::settle();
    EXPECT_EQ(testkit::readText(copy), copyBytes);

    // The copy now holds the id; editing it saves back to its own file, with no second file.
    ASSERT_EQ(window->entries().size(), 1u);
    select("R1");
    rename("Copy edited");
    EXPECT_EQ(libraryBytes().size(), 1u);
    EXPECT_FALSE(fs::exists(original));
    EXPECT_EQ(nlohmann::json::parse(testkit::readText(copy))["name"], "Copy edited");
    EXPECT_EQ(window->entries().at(0).name, "Copy edited");
    EXPECT_EQ(menuFileIDs(), std::vector<std::string>{"R1"});
}

TEST_F(RecipeWindowTest, NewThenCancelWritesNothing) {
    open();
    window->newRecipe();
    QPointer<QDialog> detail = sheet("detailSheet");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->findChild<QLineEdit*>("name")->text(), "Untitled Recipe");
    QTest::keyClick(detail, Qt::Key_Escape);
    kit::settle();
    EXPECT_FALSE(detail && detail->isVisible());
    EXPECT_TRUE(libraryBytes().empty());
    EXPECT_TRUE(window->entries().empty());
}

// Escape and Ctrl+W close the window, with the application's keys as they are before any
// document window (a Files request opens the Recipes window alone); in front of the detail sheet,
// Escape closes the sheet only and Ctrl+W beeps.
TEST_F(RecipeWindowTest, EscapeAndCtrlWCloseTheWindowButNotUnderASheet) {
    app::answerKeysWithoutMenuBar({});
    const struct {
        const char* name;
        bool sheetOpen;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool windowCloses, sheetCloses;
        int beeps;
    } cases[] = {
        {"Escape", false, Qt::Key_Escape, Qt::NoModifier, true, false, 0},
        {"Ctrl+W", false, Qt::Key_W, Qt::ControlModifier, true, false, 0},
        {"Escape over the detail sheet", true, Qt::Key_Escape, Qt::NoModifier, false, true, 0},
        {"Ctrl+W over the detail sheet", true, Qt::Key_W, Qt::ControlModifier, false, false, 1},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->show({}, false);
        ASSERT_TRUE(kit::waitShown(window));
        QPointer<QWidget> front = window;
        if (c.sheetOpen) {
            window->newRecipe();
            front = sheet("detailSheet");
            ASSERT_NE(front, nullptr);
        }
        front->activateWindow();
        ASSERT_TRUE(kit::waitFor([&] { return QApplication::activeWindow() == front; }));
        beeps = 0;
        QTest::keyClick(front->focusWidget() ? front->focusWidget() : front.data(), c.key, c.modifiers);
        kit::settle();
        EXPECT_EQ(window->isVisible(), !c.windowCloses);
        if (c.sheetOpen) EXPECT_EQ(front && front->isVisible(), !c.sheetCloses);
        EXPECT_EQ(beeps, c.beeps);
        if (front && front != window) front->close();
        kit::settle();
    }
    EXPECT_TRUE(libraryBytes().empty());
}

TEST_F(RecipeWindowTest, NewThenSaveWritesTheGoldenFile) {
    open();
    window->newRecipe();
    QPointer<QDialog> detail = sheet("detailSheet");
    ASSERT_NE(detail, nullptr);
    auto* name = detail->findChild<QLineEdit*>("name");
    name->clear();
    QTest::keyClicks(name, "  Web large  ");
    QTest::keyClick(name, Qt::Key_Return);
    kit::waitFor([&] { return !window->entries().empty(); });
    const fs::path saved = library() / "00000000-0000-4000-8000-000000000001.pelorinrecipe";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(testkit::readText(saved),
              testkit::readText(testkit::sourceDir() / "tests/recipes/ui/golden/new-recipe.pelorinrecipe"));
    EXPECT_EQ(window->entries()[0].name, "Web large");

    // Editing keeps the id and the creation time, whatever the clock says now.
    clock->advance(std::chrono::hours(5));
    select("00000000-0000-4000-8000-000000000001");
    window->editSelected();
    detail = sheet("detailSheet");
    ASSERT_NE(detail, nullptr);
    name = detail->findChild<QLineEdit*>("name");
    name->setText("Renamed");
    detail->findChild<QPushButton*>("save")->click();
    kit::waitFor([&] { return window->entries()[0].name == "Renamed"; });
    ASSERT_EQ(libraryBytes().size(), 1u);
    const auto json = nlohmann::json::parse(testkit::readText(saved));
    EXPECT_EQ(json["id"], "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(json["created"],
              nlohmann::json::parse(testkit::readText(testkit::sourceDir() /
                                                      "tests/recipes/ui/golden/new-recipe.pelorinrecipe"))["created"]);
}

TEST_F(RecipeWindowTest, ImportAddsANewRecipe) {
    const RecipeDraft original = put("A", "Shared web");
    testkit::TempDir elsewhere;
    RecipeStore::exportFile(original, elsewhere / "shared.pelorinrecipe");
    open();
    window->importRecipe();
    auto* dialog = sheet<QFileDialog>("importDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(kit::asks(dialog, false), (kit::ChooserAsks{.title = "Import Recipe",
                                                          .explanation = "Choose a shared Pelorin recipe to import.",
                                                          .acceptLabel = "Open"}));
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Pelorin recipe (*.pelorinrecipe)"});
    dialog->selectFile(QString::fromStdString((elsewhere / "shared.pelorinrecipe").string()));
    static_cast<QDialog*>(dialog)->accept(); // the dialog's own Open/Save
    kit::waitFor([&] { return window->entries().size() == 2; });
    ASSERT_EQ(window->entries().size(), 2u);
    EXPECT_NE(window->entries()[0].id(), window->entries()[1].id());
    EXPECT_EQ(window->entries()[0].name, window->entries()[1].name);
    // Not selected after the import.
    EXPECT_TRUE(window->table()->selectionModel()->selectedRows().isEmpty());
}

TEST_F(RecipeWindowTest, BadImportsAlertAndLeaveTheLibraryAlone) {
    put("A", "Kept");
    testkit::TempDir elsewhere;
    struct Case {
        const char* file;
        std::string content;
        const char* reason;
    };
    RecipeDraft avif = {.id = "Z", .name = "Avif", .outputs = {jpegOutput()}, .created = "2026-01-01T00:00:00Z"};
    nlohmann::json document = Recipe::encode(avif.toDocument());
    document["outputs"][0]["format"] = "avif";
    nlohmann::json unknown = Recipe::encode(avif.toDocument());
    unknown["colour"] = "red";
    const Case cases[] = {
        {"unknown.pelorinrecipe", unknown.dump(), nullptr},
        {"malformed.pelorinrecipe", "{\"id\": ", nullptr},
        {"avif.pelorinrecipe", document.dump(), "This recipe is invalid: unknown output format"},
    };
    open();
    const auto before = libraryBytes();
    for (const auto& c : cases) {
        testkit::writeText(elsewhere / c.file, c.content);
        std::string expected;
        try {
            RecipeStore::importFile(elsewhere / c.file);
            FAIL() << c.file << " was imported";
        } catch (const std::exception& e) {
            expected = e.what();
        }
        if (c.reason) EXPECT_EQ(expected, c.reason);
        kit::AlertAnswerer alerts;
        window->importRecipe();
        auto* dialog = sheet<QFileDialog>("importDialog");
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(QString::fromStdString((elsewhere / c.file).string()));
        static_cast<QDialog*>(dialog)->accept(); // the dialog's own Open/Save
        kit::waitFor([&] { return !alerts.seen.empty(); });
        ASSERT_EQ(alerts.seen.size(), 1u) << c.file;
        EXPECT_EQ(alerts.seen[0].text, "That recipe can’t be used");
        EXPECT_EQ(alerts.seen[0].informative.toStdString(), expected) << c.file;
        EXPECT_TRUE(alerts.seen[0].warning);
        kit::settle();
        EXPECT_EQ(libraryBytes(), before) << c.file;
    }
}

TEST_F(RecipeWindowTest, ExportWritesOnlyTheChosenFile) {
    put("A", "Web / print");
    open();
    select("A");
    testkit::TempDir elsewhere;
    const auto before = libraryBytes();
    window->exportSelected();
    auto* dialog = sheet<QFileDialog>("exportDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(kit::asks(dialog, false), (kit::ChooserAsks{.title = "Export Recipe",
                                                          .explanation = "Save “Web / print” to share it.",
                                                          .name = "Web - print",
                                                          .acceptLabel = "Save"}));
    EXPECT_EQ(dialog->defaultSuffix(), "pelorinrecipe");
    // The name's slash cannot lead the dialog into another folder.
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith("/Web - print.pelorinrecipe"))
        << dialog->selectedFiles().value(0).toStdString();
    dialog->setDirectory(QString::fromStdString(elsewhere.path().string()));
    dialog->selectFile("Web - print");
    static_cast<QDialog*>(dialog)->accept(); // the dialog's own Open/Save
    kit::waitFor([&] { return fs::exists(elsewhere / "Web - print.pelorinrecipe"); });
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1);
    const RecipeDraft back = RecipeDraft::from(Recipe::load(elsewhere / "Web - print.pelorinrecipe"));
    EXPECT_EQ(back.id, "A");
    EXPECT_EQ(back.name, "Web / print");
    EXPECT_EQ(libraryBytes(), before);
}

TEST_F(RecipeWindowTest, ShowSelectingAndOpeningTheEditSheet) {
    put("A", "Alpha");
    put("B", "Beta");
    open();
    window->show(std::string("B"), false);
    EXPECT_EQ(window->table()->selectionModel()->selectedRows().value(0).row(), rowOf("B"));
    EXPECT_EQ(kit::visibleTopLevel<QDialog>(), nullptr);
    // An id that is not listed keeps the selection and opens no sheet.
    window->show(std::string("missing"), true);
    kit::settle();
    EXPECT_EQ(window->table()->selectionModel()->selectedRows().value(0).row(), rowOf("B"));
    EXPECT_EQ(kit::visibleTopLevel<QDialog>(), nullptr);
    window->show(std::string("A"), true);
    QPointer<QDialog> detail = sheet("detailSheet");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->findChild<QLineEdit*>("name")->text(), "Alpha");
    detail->reject();
}

// No row is drawn as chosen but the one the buttons act on. The view makes the first row current
// as it takes the focus (as the window opens) without selecting it: that row is not drawn as
// chosen, and the buttons that act on a recipe stay greyed until one is chosen; a chosen row is
// the one Edit… opens, and a row no longer selected is no longer drawn as current.
TEST_F(RecipeWindowTest, TheRowDrawnAsChosenIsTheOneTheButtonsActOn) {
    put("A", "Alpha");
    put("B", "Beta");
    open();
    const char* acting[] = {"editRecipe",  "deleteRecipe", "exportRecipe",
                            "showInFiles", "applyToPhoto", "applyToFolder"};
    const auto greyed = [&] {
        return std::none_of(std::begin(acting), std::end(acting),
                            [&](const char* b) { return button(b)->isEnabled(); });
    };
    // The focus is the active window's: on an X server the window is activated first.
    window->activateWindow();
    ASSERT_TRUE(kit::waitFor([&] { return QApplication::activeWindow() == window->window(); }));
    window->table()->setFocus(Qt::ActiveWindowFocusReason);
    ASSERT_TRUE(kit::waitFor([&] { return window->table()->hasFocus(); }));
    kit::settle();
    EXPECT_FALSE(window->table()->selectionModel()->hasSelection());
    EXPECT_FALSE(window->table()->currentIndex().isValid()) << "a row is drawn as chosen with none selected";
    EXPECT_TRUE(greyed());
    EXPECT_TRUE(button("newRecipe")->isEnabled());

    const auto rowRect = [&](const std::string& id) {
        return window->table()->visualRect(window->table()->model()->index(rowOf(id), 0));
    };
    QTest::mouseClick(window->table()->viewport(), Qt::LeftButton, Qt::NoModifier, rowRect("B").center());
    kit::settle();
    EXPECT_EQ(window->table()->currentIndex().row(), rowOf("B"));
    EXPECT_EQ(window->table()->selectionModel()->selectedRows().value(0).row(), rowOf("B"));
    EXPECT_FALSE(greyed());
    QTest::mouseClick(button("editRecipe"), Qt::LeftButton);
    QPointer<QDialog> detail = sheet("detailSheet");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->findChild<QLineEdit*>("name")->text(), "Beta");
    detail->reject();
    ASSERT_TRUE(kit::waitFor([&] { return !detail || !detail->isVisible(); }));

    // A selection cleared (Ctrl+Space on the row) leaves nothing drawn as current either.
    window->table()->clearSelection();
    kit::settle();
    EXPECT_FALSE(window->table()->selectionModel()->hasSelection());
    EXPECT_FALSE(window->table()->currentIndex().isValid());
    EXPECT_TRUE(greyed());
}

// Assistive technology sees the table's cells, not the widgets over them: each membership cell is
// a checkable cell named after its recipe, in the box's state, and toggling it (Space on the cell,
// as a screen-reader user does) changes the membership as a click on the box would.
TEST_F(RecipeWindowTest, MembershipIsACheckableCellForAssistiveTechnology) {
    put("A", "Web", 2000);
    put("B", "Print", 1000);
    const fs::path refused = putRefused("broken", "Bad one");
    open();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(window->table());
    ASSERT_NE(table, nullptr);
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    const auto cell = [&](const std::string& id) { return cells->cellAt(rowOf(id), 1); };
    ASSERT_NE(cell("A"), nullptr);
    EXPECT_EQ(cell("A")->text(QAccessible::Name), QStringLiteral("Show Web in Files menu"));
    EXPECT_TRUE(cell("A")->state().checkable);
    EXPECT_FALSE(cell("A")->state().checked);
    EXPECT_EQ(cell(refused.string())->text(QAccessible::Name), QStringLiteral("Show Bad one in Files menu"));

    window->table()->setFocus();
    window->table()->setCurrentIndex(window->table()->model()->index(rowOf("A"), 1));
    QTest::keyClick(window->table(), Qt::Key_Space);
    ASSERT_TRUE(kit::waitFor([&] { return store->orderedRecipeIDs() == std::vector<std::string>{"A"}; }));
    // The rows are made again after a change; without a screen reader running Qt does not tell the
    // table's accessible cells so, so the state they read is checked on the model beneath them.
    const auto checked = [&](const std::string& id) {
        return window->table()->model()->index(rowOf(id), 1).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    };
    EXPECT_TRUE(box("A")->isChecked());
    EXPECT_TRUE(checked("A"));
    EXPECT_FALSE(checked("B"));
    // A disabled box (the refused recipe's) does nothing.
    window->table()->setCurrentIndex(window->table()->model()->index(rowOf(refused.string()), 1));
    QTest::keyClick(window->table(), Qt::Key_Space);
    kit::settle();
    EXPECT_EQ(store->orderedRecipeIDs(), std::vector<std::string>{"A"});

    box("A")->click(); // the box and the cell stay one control
    kit::settle();
    EXPECT_TRUE(store->orderedRecipeIDs().empty());
    EXPECT_FALSE(checked("A"));
}

} // namespace
} // namespace pelorin::recipes::ui::test
