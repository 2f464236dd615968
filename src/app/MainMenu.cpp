/*
 * Describes the menu bar as data and holds the rules behind its items. menuBar lists titles,
 * shortcuts and the target of each command; validate derives the state of an item from a snapshot
 * of inputs, using CloseCommand for the Close item. The toggle functions write to the settings
 * they are given and return the new value. For the Files menu switch, wish turns the cached state
 * into the wanted one, and answer compares the outcome with that wish and returns an alert or
 * nothing.
 */
#include "app/MainMenu.h"

#include "app/updates/ScheduledUpdateCheck.h"
#include "app/updates/UpdateChecker.h"

#include "filesmenu/FilesMenuIdentity.h"
#include "filesmenu/FilesMenuStore.h"
#include "platform/Settings.h"

namespace pelorin::app::MainMenu {
namespace {

using C = Command;

Item command(std::string title, Command command, Shortcut shortcut, Target target) {
    return {.kind = Kind::command,
            .title = std::move(title),
            .command = command,
            .shortcut = std::move(shortcut),
            .target = target};
}
// The parameter named command hides the function of that name, so the call has to be qualified
// with the namespace.
Item command(std::string title, Command command, Target target) {
    return MainMenu::command(std::move(title), command, {}, target);
}
Item separator() { return {.kind = Kind::separator}; }
// Carries an id in place of a title and a Command, so whoever shows the item has to find its title
// through the id.
Item tabCommand(std::string id) {
    return {.kind = Kind::tabCommand, .tabCommand = std::move(id), .target = Target::mainWindow};
}

Shortcut ctrl(std::string key) { return {.key = std::move(key), .ctrl = true}; }
Shortcut ctrlShift(std::string key) { return {.key = std::move(key), .ctrl = true, .shift = true}; }
Shortcut ctrlAlt(std::string key) { return {.key = std::move(key), .ctrl = true, .alt = true}; }

constexpr auto app = Target::application;
constexpr auto doc = Target::mainWindow;
constexpr auto none = Target::none;

} // namespace

std::vector<Menu> menuBar(bool closedChecksAvailable) {
    std::vector<Item> application = {
        command("About Pelorin", C::showAbout, app),
        command("Check for Updates\u2026", C::checkForUpdates, app),
        separator(),
        command("Files Menu (Pelorin \u25B8 Enlarge)", C::toggleFilesMenu, app),
        command("Quick Export Settings\u2026", C::showQuickExportSettings, app),
        command("Save Receipts Beside Exported Files", C::toggleReceiptsBesideExports, app),
        command("Show Receipts Folder", C::showReceiptsFolder, app),
        separator(),
        {.kind = Kind::installerItems, .target = app},
        separator(),
        command("Check for Updates Automatically", C::toggleAutomaticUpdateChecks, app),
    };
    // Appended before the Hide and Quit groups below, so the item lands directly under "Check for
    // Updates Automatically", the setting that enables it in validate.
    if (closedChecksAvailable)
        application.push_back(command(ScheduledUpdateCheck::menuTitle, C::toggleClosedUpdateChecks, app));
    // "Hide Others" and "Show All" have no counterpart on this desktop.
    for (auto item : {separator(), command("Hide Pelorin", C::hide, ctrl("H"), none), separator(),
                      command("Quit Pelorin", C::quit, ctrl("Q"), none)})
        application.push_back(std::move(item));

    // A second Zoom In item with the same command, so that both Ctrl+= and Ctrl++ zoom in. The
    // alternate flag tells it apart from the regular item in the View menu.
    Item zoomInPlus = command("Zoom In", C::zoomIn, ctrl("+"), doc);
    zoomInPlus.alternate = true;
    return {
        {Role::application, "Pelorin", std::move(application)},
        {Role::file,
         "File",
         {
             command("Open\u2026", C::open, ctrl("O"), doc),
             command("Open Folder\u2026", C::openFolder, ctrlShift("O"), doc),
             command("Close", C::close, ctrl("W"), app),
             tabCommand("close_all"),
             separator(),
             command("Export Full Resolution\u2026", C::exportDocument, ctrl("E"), doc),
             tabCommand("export_all"),
             command("Remove Background (AI)\u2026", C::removeBackground, doc),
             separator(),
             command("Recipes\u2026", C::showRecipes, ctrl("R"), app),
             command("Export Queue\u2026", C::showQueue, ctrl("J"), app),
             command("Pause batch on AI flags", C::togglePauseOnFlags, app),
         }},
        {Role::edit,
         "Edit",
         {
             command("Undo", C::undo, ctrl("Z"), none),
             command("Redo", C::redo, ctrlShift("Z"), none),
             separator(),
             command("Cut", C::cut, ctrl("X"), none),
             command("Copy", C::copy, ctrl("C"), none),
             command("Paste", C::paste, ctrl("V"), none),
             command("Select All", C::selectAll, ctrl("A"), none),
         }},
        {Role::view,
         "View",
         {
             command("Fit to Window", C::viewFit, ctrl("0"), doc),
             command("Actual Size (100%)", C::viewActualSize, ctrl("1"), doc),
             command("Zoom In", C::zoomIn, ctrl("="), doc),
             zoomInPlus,
             command("Zoom Out", C::zoomOut, ctrl("-"), doc),
             separator(),
             command("Compare with Original", C::toggleCompare, ctrlShift("C"), doc),
             command("Inspector", C::toggleInspector, ctrlAlt("I"), doc),
         }},
        {Role::window,
         "Window",
         {
             command("Minimize", C::minimize, ctrl("M"), none),
             command("Zoom", C::zoomWindow, none),
             separator(),
             {.kind = Kind::windowMenuTabs, .target = doc},
         }},
        {Role::help,
         "Help",
         {
             command("Pelorin Website", C::openWebsite, app),
             command("Support", C::openSupport, app),
         }},
    };
}

// The modifiers come out in a fixed order: ctrlAlt("I") gives "Ctrl+Alt+I" and ctrlShift("O")
// gives "Ctrl+Shift+O". An empty key means no shortcut and gives an empty text, whatever modifiers
// are set.
std::string keyText(const Shortcut& shortcut) {
    if (shortcut.key.empty()) return {};
    std::string out;
    if (shortcut.ctrl) out += "Ctrl+";
    if (shortcut.alt) out += "Alt+";
    if (shortcut.shift) out += "Shift+";
    return out + shortcut.key;
}

// Names each command instead of using a default label, so compilers that check switches over
// enumerations can point out a new command missing here. Despite its name, toggleInspector has no
// checkmark, which agrees with validate giving it no state.
bool checkable(Command command) {
    switch (command) {
    case C::toggleFilesMenu:
    case C::toggleReceiptsBesideExports:
    case C::toggleAutomaticUpdateChecks:
    case C::toggleClosedUpdateChecks:
    case C::togglePauseOnFlags:
    case C::toggleCompare: return true;
    case C::showAbout:
    case C::checkForUpdates:
    case C::showQuickExportSettings:
    case C::showReceiptsFolder:
    case C::hide:
    case C::quit:
    case C::open:
    case C::openFolder:
    case C::close:
    case C::exportDocument:
    case C::removeBackground:
    case C::showRecipes:
    case C::showQueue:
    case C::undo:
    case C::redo:
    case C::cut:
    case C::copy:
    case C::paste:
    case C::selectAll:
    case C::viewFit:
    case C::viewActualSize:
    case C::zoomIn:
    case C::zoomOut:
    case C::toggleInspector:
    case C::minimize:
    case C::zoomWindow:
    case C::openWebsite:
    case C::openSupport: return false;
    }
    return false;
}

// A missing value counts as false, so the first toggle stores true. That suits only settings that
// are off by default; automatic update checks have their own function below, which asks
// UpdateChecker for the current state.
bool toggle(platform::Settings& defaults, const std::string& key) {
    const bool value = !defaults.boolValue(key).value_or(false);
    defaults.set(key, value);
    return value;
}

bool toggleAutomaticUpdateChecks(platform::Settings& defaults, const std::function<void()>& turnOffClosedChecks) {
    const bool wasOn = UpdateChecker::automaticChecksEnabled(defaults);
    // Stored before the callback runs, so turnOffClosedChecks already finds automatic checks off.
    // Switching them on again does not bring the closed-app check back here.
    defaults.set(automaticChecksKey, !wasOn);
    // The closed-app check only runs while automatic checks are on.
    if (wasOn && turnOffClosedChecks) turnOffClosedChecks();
    return !wasOn;
}

void acknowledgeQuickExport(filesmenu::FilesMenuStore& store) {
    store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
}

namespace CloseCommand {

// The blocking conditions come first: a main window with a sheet attached gives none even with a
// photo open. The main window itself is not closed by this command; it gives up its photo, and
// without one there is nothing to close.
Action action(const std::optional<Window>& window, bool photoOpen) {
    if (!window) return Action::none;
    if (!window->closable || window->sheetAttached || window->isSheet) return Action::none;
    if (window->isMainWindow) return photoOpen ? Action::closePhoto : Action::none;
    return Action::closeWindow;
}

// Action::none also reads "Close", so the item keeps a title while canClose disables it.
std::string menuTitle(Action action) { return action == Action::closePhoto ? "Close Tab" : "Close"; }

bool canClose(Action action) { return action != Action::none; }

} // namespace CloseCommand

// The values follow the order of ItemState: the on/off state (nullopt for a command without one),
// whether the item is enabled, then a title that replaces the one from menuBar. A command that
// returns {} keeps the defaults.
ItemState validate(Command command, const Inputs& in) {
    using S = filesmenu::FilesMenu::State::Case;
    switch (command) {
    // Any state other than off and unavailable shows as on, including enabledNotLoaded.
    // FilesMenuSwitch::wish splits the states the same way, and the two must stay in step, or a
    // click would ask for what the checkmark already shows.
    case C::toggleFilesMenu:
        return {in.filesMenu.kind != S::off && in.filesMenu.kind != S::unavailable, in.filesInstalled, std::nullopt,
                in.filesInstalled};
    // Its settings serve only runs from the Files menu.
    case C::showQuickExportSettings: return {std::nullopt, in.filesInstalled, std::nullopt, in.filesInstalled};
    case C::toggleReceiptsBesideExports: return {in.receiptsBesideExports, true, std::nullopt};
    case C::toggleAutomaticUpdateChecks: return {in.automaticChecks, true, std::nullopt};
    // The mark comes from closedChecks and the enabled state from automaticChecks, so the two can
    // differ.
    case C::toggleClosedUpdateChecks:
        return {ScheduledUpdateCheck::menuState(in.closedChecks) != ScheduledUpdateCheck::MenuState::off,
                in.automaticChecks, std::nullopt};
    case C::close: return {std::nullopt, CloseCommand::canClose(in.close), CloseCommand::menuTitle(in.close)};
    case C::toggleCompare: return {in.compare, in.photoOpen, std::nullopt};
    // These act on the open photo and are disabled without one.
    case C::exportDocument:
    case C::removeBackground:
    case C::viewFit:
    case C::viewActualSize:
    case C::zoomIn:
    case C::zoomOut: return {std::nullopt, in.photoOpen, std::nullopt};
    // Either an open photo or a focused editable field is enough, so text can still be edited when
    // no photo is open.
    case C::undo:
    case C::redo:
    case C::cut:
    case C::copy:
    case C::paste:
    case C::selectAll: return {std::nullopt, in.photoOpen || in.editableFocus, std::nullopt};
    // The inspector column shows the idle settings without a photo; the pause toggle is set when
    // built and by its own command only.
    case C::toggleInspector:
    case C::togglePauseOnFlags:
    case C::showAbout:
    case C::checkForUpdates:
    case C::showReceiptsFolder:
    case C::hide:
    case C::quit:
    case C::open:
    case C::openFolder:
    case C::showRecipes:
    case C::showQueue:
    case C::minimize:
    case C::zoomWindow:
    case C::openWebsite:
    case C::openSupport: return {};
    }
    return {};
}

namespace FilesMenuSwitch {

// True means switch on. From off or unavailable the wish is on; from enabledNotLoaded or otherCopy
// it is off, since those already count as switched on.
bool wish(const filesmenu::FilesMenu::State& cached) {
    using S = filesmenu::FilesMenu::State::Case;
    return cached.kind == S::off || cached.kind == S::unavailable;
}

// Here result is the state after the attempt, and nullopt means the wish came true, so there is
// nothing to tell. For a wish of on, the cases run from the specific to the general, and a state
// without a message of its own ends in the plain failure alert.
std::optional<Alert> answer(bool wish, const filesmenu::FilesMenu::State& result, const std::string& ownExecutable,
                            const std::string& home) {
    using S = filesmenu::FilesMenu::State::Case;
    const std::vector<std::string> buttons = {"Restart Files", "Later"};
    const std::string settingsHint(filesmenu::FilesMenu::settingsHint);
    if (wish) {
        if (result.kind == S::on) return std::nullopt;
        // Switched on, but Files has not loaded it: ask before restarting Files.
        if (result.kind == S::enabledNotLoaded)
            return Alert{std::string(filesmenu::FilesMenu::notLoadedHint), settingsHint, buttons};
        // The hint is built from the path of the other copy; if that path is empty, the general
        // alert below is used.
        if (result.kind == S::otherCopy && !result.appPath.empty())
            return Alert{"Files is using another copy of Pelorin",
                         filesmenu::FilesMenu::otherCopyHint(result.appPath, ownExecutable, home), buttons};
        return Alert{"Pelorin couldn\u2019t switch the Files menu on", settingsHint, buttons};
    }
    // Unavailable counts as success too: with a wish of off, a menu that cannot be there is as
    // good as one switched off.
    if (result.kind == S::off || result.kind == S::unavailable) return std::nullopt;
    return Alert{"Pelorin couldn\u2019t switch the Files menu off", settingsHint, buttons};
}

} // namespace FilesMenuSwitch

} // namespace pelorin::app::MainMenu
