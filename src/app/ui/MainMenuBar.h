// The application's menu bar: built once from MainMenu's table on the document window, its
// shortcuts live in every window of Pelorin (Ctrl+W in the Recipes window closes it; Quit and Close
// also answer under a sheet, through ApplicationKeys), and the commands the application answers
// itself (toggles, Close, the Files-menu switch, the receipts folder, the windows it opens). Items
// are validated when a menu shows, the tabs change, a window becomes active and a sheet opens or
// closes, since Qt fires only enabled shortcuts.
// Main thread only.
#pragma once
#include "app/MainMenu.h"
#include "app/updates/ClosedUpdateChecks.h"

#include "filesmenu/FilesMenu.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace pelorin::platform {
class Settings;
}
namespace pelorin::filesmenu {
class FilesMenuStore;
}
namespace pelorin::window::ui {
class DocumentWindow;
}

namespace pelorin::app {

// What the menu's commands reach outside the document window.
struct MainMenuHooks {
    std::shared_ptr<platform::Settings> defaults;
    std::function<QWidget*()> activeWindow;
    std::function<void()> showAbout;
    std::function<void()> checkForUpdates;
    // The closed-app check: turned on through the update controller (it reports the outcome),
    // turned off and read away from the main thread; the status comes back on the main thread.
    std::function<void()> turnOnClosedChecks;
    std::function<void()> turnOffClosedChecks;
    std::function<void(std::function<void(ClosedCheckStatus)>)> readClosedStatus;
    // The Files menu: whether GNOME Files is installed (absent: taken as installed), the last
    // known state, the switch (answer on the main thread), "Restart Files".
    std::function<bool()> filesInstalled;
    std::function<filesmenu::FilesMenu::State()> filesMenuState;
    std::function<void(bool on, std::function<void(filesmenu::FilesMenu::State)>)> switchFilesMenu;
    std::function<void()> restartFiles;
    std::string ownExecutable;
    std::string home;
    // A modal alert: the index of the chosen button, -1 when closed without one.
    std::function<int(const MainMenu::FilesMenuSwitch::Alert&)> alert;
    // Shows the document window and the quick-export setup; `onSave` runs after each Save.
    std::function<void(std::function<void()> onSave)> showQuickExportSettings;
    std::function<filesmenu::FilesMenuStore&()> menuStore;
    std::function<void()> showRecipes;
    std::function<void()> showQueue;
    // "Open Folder…": the folder batch's open panel on the document window.
    std::function<void()> openFolder;
    std::function<std::filesystem::path()> receiptsFolder;
    // Opens a folder or a link with the desktop's handler.
    std::function<void(const std::string&)> open;
    std::function<void()> quit;
    std::function<void()> beep;
    std::function<void(QMenu*)> addInstallerItems;

    // The process's windows, services and settings; `quit` ends Pelorin once no work is in flight.
    static MainMenuHooks live(std::function<void()> quit);
};

class MainMenuBar : public QObject {
    Q_OBJECT
public:
    // Builds the menus into the window's menu bar (once: a second call answers the first bar).
    static MainMenuBar* build(window::ui::DocumentWindow& window, MainMenuHooks hooks);
    static MainMenuBar* of(window::ui::DocumentWindow& window);

    // The item of this command, or null (an item left out of the bar).
    QAction* item(MainMenu::Command command) const;
    QMenu* menu(MainMenu::Role role) const;
    // Every item's check mark, enabled state and title, by MainMenu::validate.
    void validate();
    MainMenu::CloseCommand::Action closeAction() const;
    // A command, as its item runs it.
    void perform(MainMenu::Command command, QAction* sender = nullptr);
    // Close, also where its item is disabled (Ctrl+W under a sheet): nothing to close beeps, or
    // says why the photo whose export runs keeps its tab.
    void closeFrontWindow();
    // Close before any menu bar is built (a window of Pelorin opened without the document window):
    // the active window closes unless it is, or carries, a sheet or an alert; otherwise `beep`.
    static void closeWithoutMenuBar(QWidget* active, const std::function<void()>& beep);

private:
    MainMenuBar(window::ui::DocumentWindow& window, MainMenuHooks hooks);
    void buildMenus();
    void toggleFilesMenu();
    void toggleClosedUpdateChecks();
    void refreshClosedStatus();
    // Looks along PATH again: as the application menu opens and as its Files-menu item is chosen,
    // not at each validation (every focus change validates).
    void refreshFilesInstalled();
    void hideAll();
    void editCommand(const char* slot);
    QWidget* closeTarget() const;

    QPointer<window::ui::DocumentWindow> window_;
    MainMenuHooks hooks_;
    ClosedCheckStatus closedStatus_ = ClosedCheckStatus::unsupported;
    bool filesInstalled_ = true;
    std::vector<QPointer<QMenu>> menus_;
    std::vector<std::pair<MainMenu::Command, QPointer<QAction>>> items_;
};

} // namespace pelorin::app
