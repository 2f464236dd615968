// Shared by the Files-menu window suites: one temporary home for the whole process (the menu
// store is a process-wide instance bound to the user defaults it first saw), the Qt loop draining
// the main queue, a plain main window to hang sheets on, and finding and answering panels.
#pragma once
#include "filesmenu/FilesMenuStore.h"
#include "platform/Settings.h"
#include "testkit/Testkit.h"
#include "ui/WindowTestKit.h"

#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>

#include <memory>

namespace pelorin::filesmenu::ui {

namespace fs = std::filesystem;
namespace test = pelorin::ui::test;

inline testkit::TempHome& processHome() {
    static auto* home = new testkit::TempHome();
    return *home;
}

// The store's keys cleared: each case starts from nothing stored.
inline void clearStore() {
    auto settings = platform::Settings::standard();
    settings->update([](nlohmann::json& all) { all = nlohmann::json::object(); });
}

struct FilesWindowFixture {
    std::unique_ptr<QMainWindow> main;

    FilesWindowFixture() {
        processHome();
        test::useQtMainQueue();
        (void)FilesMenuStore::shared();
        clearStore();
        main = std::make_unique<QMainWindow>();
        main->setObjectName("mainWindow");
        main->resize(900, 700);
    }
    ~FilesWindowFixture() {
        main.reset();
        test::settle();
    }
    void showMain() {
        main->show();
        test::waitShown(main.get());
    }
};

// The visible dialog of type T with that name, waited for (the default bound is one only a hang
// reaches).
template <class T> T* waitForDialog(const char* name, int limitMs = 30000) {
    T* found = nullptr;
    test::waitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<T*>(widget);
                if (dialog && dialog->isVisible() && dialog->objectName() == QLatin1String(name)) {
                    found = dialog;
                    return true;
                }
            }
            return false;
        },
        limitMs);
    return found;
}

// A panel answered as a user would: the folder chosen, then "Choose".
inline void choose(QFileDialog* panel, const fs::path& folder) {
    // Typed into the name field, as a user would: the whole path.
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name) name->setText(QString::fromStdString(folder.string()));
    else panel->selectFile(QString::fromStdString(folder.string()));
    static_cast<QDialog*>(panel)->accept(); // the dialog's own accept, as its button does
}

} // namespace pelorin::filesmenu::ui
