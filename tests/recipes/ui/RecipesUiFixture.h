// The Recipes window suites' shared setting: a temporary home with its own user defaults, recipe
// library, Files menu store and menu file, a fixed clock and fixed ids, and recipe files written
// by the test.
#pragma once
#include "app/RecipeMenuWiring.h"
#include "app/ui/RecipesWindowWiring.h"
#include "filesmenu/FilesMenuStore.h"
#include "menumodel/FilesMenuShared.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "recipes/RecipeStore.h"
#include "recipes/ui/RecipesWindow.h"
#include "testkit/Testkit.h"
#include "ui/ActionBox.h"
#include "ui/Beep.h"
#include "ui/ChooserAsks.h"
#include "ui/WindowTestKit.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/time.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pelorin::recipes::ui::test {

namespace fs = std::filesystem;
namespace kit = pelorin::ui::test;

// Returns a fresh draft by value, so a test can change one field, such as sizeValue, without
// affecting other callers.
inline RecipeOutputDraft jpegOutput() {
    RecipeOutputDraft o;
    o.method = engine::ResampleMethod::exact;
    o.sizeMode = engine::SizeMode::longEdge;
    o.sizeValue = 64;
    o.format = engine::ExportFormat::jpeg;
    o.namingTemplate = "{source}_{w}x{h}";
    return o;
}

// Tests adjust environment before open(), which builds the window from it. The hooks set here are
// process-wide and capture this fixture, so whatever SetUp installs, TearDown has to take out
// again.
class RecipesUi : public ::testing::Test {
protected:
    void SetUp() override {
        kit::useQtMainQueue();
        // library() works out its path from the temporary home. An override left in place would
        // make put() save in one folder and date a file in another.
        RecipeStore::directoryOverride.reset();
        RecipeStore::clock = clock;
        // The hook is installed before the store is made, so it must do nothing while store is
        // null.
        RecipeStore::didChange = [this] {
            if (store) store->publish();
        };
        // Set before the store is created, so that the menu file it works with is the one in this
        // test's own folder.
        filesmenu::FilesMenuShared::setDirectoryOverride(shared.path());
        store = std::make_unique<filesmenu::FilesMenuStore>(platform::Settings::standard(),
                                                            platform::NotificationCenter::defaultCenter(),
                                                            app::recipeMenuEntries());
        environment.menu = app::menuMembership(*store);
        // The old function must be saved before it is replaced; the other way round, TearDown
        // would restore a lambda that points to a destroyed fixture.
        savedBeep = pelorin::ui::beepFunction();
        pelorin::ui::beepFunction() = [this] { ++beeps; };
        // The fixed part ends in eleven zeros, so one digit completes the last group of twelve:
        // the first id ends in 000000000001. From the tenth id on, the group would be one digit
        // too long.
        environment.newID = [this] { return "00000000-0000-4000-8000-00000000000" + std::to_string(nextID++); };
        // Jobs are only collected in submitted, so a test can look at them without an export being
        // run.
        environment.submit = [this](exporting::Submission job) { submitted.push_back(std::move(job)); };
    }
    void TearDown() override {
        // The window goes first, while the store and hooks it may use still exist. Deleting null
        // is harmless for a test that never called open().
        delete window;
        kit::settle();
        RecipeStore::didChange = nullptr;
        RecipeStore::clock = platform::Clock::system();
        pelorin::ui::beepFunction() = savedBeep;
        filesmenu::FilesMenuShared::setDirectoryOverride(std::nullopt);
    }

    // Call it once per test: a second call would overwrite the pointer, and TearDown would delete
    // only the newer window.
    RecipesWindow& open() {
        window = new RecipesWindow(environment);
        // Qualified because RecipesWindow has a show() of its own, taking an id and a flag, which
        // hides the one from QWidget.
        window->QWidget::show();
        kit::settle();
        return *window;
    }
    fs::path library() const { return home.dataHome() / "Pelorin" / "Recipes"; }

    // Saves a recipe through the library and dates its file (larger is newer).
    RecipeDraft put(const std::string& id, const std::string& name, long modified = 1000,
                    std::vector<RecipeOutputDraft> outputs = {jpegOutput()}) {
        RecipeDraft saved = RecipeStore::save({.id = id, .name = name, .outputs = std::move(outputs), .created = {}});
        // Dating comes after the save, because writing the file sets its modification time to the
        // present.
        date(library() / (id + ".pelorinrecipe"), modified);
        return saved;
    }
    // Sets access and modification time alike, in whole seconds since the epoch, so small numbers
    // such as 1000 and 2000 are enough to order files.
    static void date(const fs::path& path, long seconds) {
        struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimes(path.c_str(), times);
    }
    // A file the library refuses: a key the format does not define.
    fs::path putRefused(const std::string& file, const std::string& name, long modified = 500) {
        RecipeStore::directory();
        const fs::path path = library() / (file + ".pelorinrecipe");
        // The name goes into the JSON text unescaped, so it must not contain a double quote or a
        // backslash.
        testkit::writeText(path, R"({"schema":"com.pelorin.recipe","version":1,"id":"X","name":")" + name +
                                     R"(","outputs":[],"surprise":true})");
        date(path, modified);
        return path;
    }

    // Rows and entries share one index. A refused file is looked up by its full path rather than
    // the id inside it. The result is -1 when nothing matches.
    int rowOf(const std::string& id) const {
        for (std::size_t i = 0; i < window->entries().size(); ++i)
            if (window->entries()[i].id() == id) return static_cast<int>(i);
        return -1;
    }
    void select(const std::string& id) {
        // Cleared first because selectRow() ignores a row of -1: an unknown id then leaves nothing
        // selected instead of the earlier row.
        window->table()->clearSelection();
        window->table()->selectRow(rowOf(id));
    }
    // Boxes are named by row and made again when the list reloads, so look one up afresh after
    // each change rather than keeping the pointer.
    QCheckBox* box(int row) const { return window->findChild<QCheckBox*>(QStringLiteral("membership%1").arg(row)); }
    QCheckBox* box(const std::string& id) const { return box(rowOf(id)); }
    QString text(const char* name) const { return window->findChild<QLabel*>(QLatin1String(name))->text(); }
    QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(QLatin1String(name)); }
    // Dialogs are windows of their own even with a parent, so the search runs over the top-level
    // widgets. It polls until one of the right type and name is visible, and returns null if none
    // appears in time.
    template <class T = QDialog> T* sheet(const char* name) const {
        T* found = nullptr;
        kit::waitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<T*>(w); d && d->isVisible() && d->objectName() == QLatin1String(name))
                    found = d;
            return found != nullptr;
        });
        return found;
    }
    // Reads the menu file itself rather than asking the store, so it shows what was really
    // written. A file that cannot be read gives an empty list, just like an empty menu.
    std::vector<std::string> menuFileIDs() const {
        const auto file = filesmenu::FilesMenuShared::read();
        std::vector<std::string> ids;
        if (file)
            for (const auto& item : file->items) ids.push_back(item.id);
        return ids;
    }
    // Every file of the library folder with its bytes.
    std::map<std::string, std::string> libraryBytes() const {
        // Comparing two of these maps shows whether a file was added, removed or altered. The
        // folder must exist, as directory_iterator throws otherwise.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(library()))
            files[entry.path().filename()] = testkit::readText(entry.path());
        return files;
    }

    // Declared first and so destroyed last, after the members that work with files inside it.
    testkit::TempHome home;
    testkit::TempDir shared;
    // Time stands still unless a test advances it, which keeps creation times equal to those in
    // the golden file.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(
        platform::WallTime{} + std::chrono::seconds(1741944413));
    // Declared before environment so that it outlives it, since environment.menu is made from this
    // store.
    std::unique_ptr<filesmenu::FilesMenuStore> store;
    RecipeWindowEnvironment environment;
    // Null until open(); the row, box, label and button helpers use it unchecked, so they need an
    // open window.
    RecipesWindow* window = nullptr;
    std::vector<exporting::Submission> submitted;
    int beeps = 0;
    std::function<void()> savedBeep;
    int nextID = 1;
};

} // namespace pelorin::recipes::ui::test
