// The main menu as data: every menu and item in order with its title, command, shortcut and
// target, and the rules the application applies to them (which items carry a check mark and when
// they are enabled, the Close command, the toggles of user defaults, the Files-menu switch's
// answers). The Qt menu bar is built from this table by app/ui/MainMenuBar.
// Pure data and functions, no state; the toggles write the settings they are given.
#pragma once
#include "app/updates/ClosedUpdateChecks.h"

#include "filesmenu/FilesMenu.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::platform {
class Settings;
}
namespace pelorin::filesmenu {
class FilesMenuStore;
}

namespace pelorin::app::MainMenu {

// Every command of the menu bar. Dispatch and validation switch over it with no default, so a
// command that nothing answers fails the build.
enum class Command {
    // Pelorin
    showAbout,
    checkForUpdates,
    toggleFilesMenu,
    showQuickExportSettings,
    toggleReceiptsBesideExports,
    showReceiptsFolder,
    toggleAutomaticUpdateChecks,
    toggleClosedUpdateChecks,
    hide,
    quit,
    // File
    open,
    openFolder,
    close,
    exportDocument,
    removeBackground,
    showRecipes,
    showQueue,
    togglePauseOnFlags,
    // Edit
    undo,
    redo,
    cut,
    copy,
    paste,
    selectAll,
    // View
    viewFit,
    viewActualSize,
    zoomIn,
    zoomOut,
    toggleCompare,
    toggleInspector,
    // Window
    minimize,
    zoomWindow,
    // Help
    openWebsite,
    openSupport,
};

// A key and its modifiers, written as Qt key sequences write them ("Ctrl+Shift+C").
struct Shortcut {
    std::string key; // the key's name: "O", "=", "+"; empty for none
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool operator==(const Shortcut&) const = default;
};

// Who answers an item: the application, the document window, or the focused widget/window.
enum class Target { application, mainWindow, none };

enum class Kind {
    command,
    separator,
    installerItems, // the command-line tool's items (CLIInstallerUI::addMenuItems)
    tabCommand,     // one row of the tab commands' table, by id
    windowMenuTabs, // the tab commands' Window menu rows
};

struct Item {
    Kind kind = Kind::command;
    std::string title;
    std::optional<Command> command; // Kind::command only
    std::string tabCommand;         // Kind::tabCommand: the row's id in the tab commands' table
    Shortcut shortcut;
    Target target = Target::none;
    bool alternate = false; // a second key of the item above it
    bool operator==(const Item&) const = default;
};

enum class Role { application, file, edit, view, window, help };

struct Menu {
    Role role;
    std::string title;
    std::vector<Item> items;
};

// The menu bar in order. Without the closed-app check (no user manager) its item is left out.
std::vector<Menu> menuBar(bool closedChecksAvailable = true);
// "Ctrl+Shift+C", "Ctrl+=", empty without a key.
std::string keyText(const Shortcut& shortcut);
// Whether the command's item carries a check mark.
bool checkable(Command command);

// The user-defaults keys the menu's toggles change.
inline constexpr const char* pauseOnFlagsKey = "pauseBatchOnAIFlags";
inline constexpr const char* receiptsBesideExportsKey = "saveReceiptsBesideExports";
inline constexpr const char* automaticChecksKey = "PelorinCheckForUpdatesAutomatically";

// Flips a Boolean key (absent reads as false); answers the new value.
bool toggle(platform::Settings& defaults, const std::string& key);
// Flips automatic update checks (absent reads as on); when they were on, `turnOffClosedChecks`
// runs too. Answers the new value.
bool toggleAutomaticUpdateChecks(platform::Settings& defaults, const std::function<void()>& turnOffClosedChecks);
// Saving the quick-export settings counts as having seen the Enlarge runs' first-run prompt.
void acknowledgeQuickExport(filesmenu::FilesMenuStore& store);

// What validation sets on one item.
struct ItemState {
    std::optional<bool> checked; // none: left as it is
    bool enabled = true;
    std::optional<std::string> title; // none: left as it is
    std::optional<bool> visible;      // none: left as it is
    bool operator==(const ItemState&) const = default;
};

namespace CloseCommand {

enum class Action { closePhoto, closeWindow, none };

// The window Close acts on: the active window, else the document window.
struct Window {
    bool closable = true;
    bool sheetAttached = false;
    bool isSheet = false;
    bool isMainWindow = false;
};

Action action(const std::optional<Window>& window, bool photoOpen);
// "Close Tab" for closePhoto, "Close" otherwise.
std::string menuTitle(Action action);
bool canClose(Action action);

} // namespace CloseCommand

// What validation reads.
struct Inputs {
    filesmenu::FilesMenu::State filesMenu;
    // GNOME Files is installed: without it there is no Files menu to switch, and no item for it
    // nor for the quick-export settings of its runs.
    bool filesInstalled = true;
    bool receiptsBesideExports = false;
    bool automaticChecks = true;
    ClosedCheckStatus closedChecks = ClosedCheckStatus::off;
    CloseCommand::Action close = CloseCommand::Action::none;
    // The document window's compare button; none without the window.
    std::optional<bool> compare;
    // A photo is open in the document window: its export, cut-out and view items act on it.
    bool photoOpen = false;
    // The focused widget takes the Edit commands itself (a text field or spin box, in a window or
    // a sheet).
    bool editableFocus = false;
};
// The state of one command's item; items without a rule stay enabled and as they are ("Pause
// batch on AI flags" is set when built and by its own command only). The items that act on the
// photo on screen are disabled without one (the inspector column is not: it shows the idle
// settings); the Edit items too, unless a focused text field takes them.
ItemState validate(Command command, const Inputs& inputs);

namespace FilesMenuSwitch {

// True: switch the menu on (it is off, or its state is not known yet).
bool wish(const filesmenu::FilesMenu::State& cached);

struct Alert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons; // "Restart Files", "Later"
    bool operator==(const Alert&) const = default;
};
// What to ask once the switch came back with `result`; none when it switched as asked.
std::optional<Alert> answer(bool wish, const filesmenu::FilesMenu::State& result, const std::string& ownExecutable,
                            const std::string& home);

} // namespace FilesMenuSwitch

} // namespace pelorin::app::MainMenu
