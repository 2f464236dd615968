#include "app/MainMenu.h"

#include "app/updates/ScheduledUpdateCheck.h"
#include "app/updates/UpdateChecker.h"

#include "filesmenu/FilesMenuIdentity.h"
#include "filesmenu/FilesMenuStore.h"
#include "platform/Settings.h"

#include <cctype>

namespace pelorin::app::MainMenu {
namespace {

Item command(std::string title, std::string action, std::string key, std::uint32_t mods, Target target) {
    return {Kind::command, std::move(title), std::move(action), std::move(key), mods, target, false};
}
Item separator() { return {Kind::separator, {}, {}, {}, 0, Target::none, false}; }

constexpr auto app = Target::application;
constexpr auto doc = Target::mainWindow;
constexpr auto none = Target::none;

} // namespace

std::vector<Menu> menuBar(bool closedChecksAvailable) {
    std::vector<Item> application = {
        command("About Pelorin", "showAbout", "", 0, app),
        command("Check for Updates\u2026", "checkForUpdates", "", 0, app),
        separator(),
        command("Files Menu (Pelorin \u25B8 Enlarge)", "toggleFilesMenu:", "", 0, app),
        command("Quick Export Settings\u2026", "showQuickExportSettings", "", 0, app),
        command("Save Receipts Beside Exported Files", "toggleReceiptsBesideExports:", "", 0, app),
        command("Show Receipts Folder", "showReceiptsFolder", "", 0, app),
        separator(),
        {Kind::installerItems, {}, {}, {}, 0, app, false},
        separator(),
        command("Check for Updates Automatically", "toggleAutomaticUpdateChecks:", "", 0, app),
    };
    if (closedChecksAvailable)
        application.push_back(command(ScheduledUpdateCheck::menuTitle, "toggleClosedUpdateChecks", "", 0, app));
    // "Hide Others" and "Show All" have no counterpart on this desktop.
    for (auto item : {separator(), command("Hide Pelorin", "hide:", "h", 0, none), separator(),
                      command("Quit Pelorin", "terminate:", "q", 0, none)})
        application.push_back(std::move(item));

    Item zoomInPlus = command("Zoom In", "zoomIn:", "+", 0, doc);
    zoomInPlus.alternate = true;
    return {
        {Role::application, "Pelorin", std::move(application)},
        {Role::file,
         "File",
         {
             command("Open\u2026", "openDocument:", "o", 0, doc),
             command("Open Folder\u2026", "openFolder:", "o", Modifier::command | Modifier::shift, doc),
             command("Close", "closeFrontWindow:", "w", Modifier::command, app),
             {Kind::tabCommand, {}, "close_all", {}, 0, doc, false},
             separator(),
             command("Export Full Resolution\u2026", "exportDocument:", "e", 0, doc),
             {Kind::tabCommand, {}, "export_all", {}, 0, doc, false},
             command("Remove Background (AI)\u2026", "removeBackground:", "", 0, doc),
             separator(),
             command("Recipes\u2026", "showRecipes", "r", 0, app),
             command("Export Queue\u2026", "showQueue", "j", 0, app),
             command("Pause batch on AI flags", "togglePauseOnFlags:", "", 0, app),
         }},
        {Role::edit,
         "Edit",
         {
             command("Undo", "undo:", "z", 0, none),
             command("Redo", "redo:", "Z", 0, none),
             separator(),
             command("Cut", "cut:", "x", 0, none),
             command("Copy", "copy:", "c", 0, none),
             command("Paste", "paste:", "v", 0, none),
             command("Select All", "selectAll:", "a", 0, none),
         }},
        {Role::view,
         "View",
         {
             command("Fit to Window", "viewFit:", "0", 0, doc),
             command("Actual Size (100%)", "viewActualSize:", "1", 0, doc),
             command("Zoom In", "zoomIn:", "=", 0, doc),
             zoomInPlus,
             command("Zoom Out", "zoomOut:", "-", 0, doc),
             separator(),
             command("Compare with Original", "toggleCompare:", "C", 0, doc),
             command("Inspector", "toggleInspector:", "i", Modifier::command | Modifier::option, doc),
         }},
        {Role::window,
         "Window",
         {
             command("Minimize", "miniaturize:", "m", 0, none),
             command("Zoom", "zoom:", "", 0, none),
             separator(),
             {Kind::windowMenuTabs, {}, {}, {}, 0, doc, false},
         }},
        {Role::help,
         "Help",
         {
             command("Pelorin Website", "openWebsite", "", 0, app),
             command("Support", "openSupport", "", 0, app),
         }},
    };
}

std::uint32_t effectiveModifiers(const Item& item) {
    if (item.key.empty()) return 0;
    std::uint32_t mods = item.mods == 0 ? Modifier::command : item.mods;
    if (item.key.size() == 1 && std::isupper(static_cast<unsigned char>(item.key[0]))) mods |= Modifier::shift;
    return mods;
}

std::string keyText(const Item& item) {
    if (item.key.empty()) return {};
    const auto mods = effectiveModifiers(item);
    std::string out;
    if (mods & Modifier::command) out += "Ctrl+";
    if (mods & Modifier::option) out += "Alt+";
    if (mods & Modifier::shift) out += "Shift+";
    std::string key = item.key;
    for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out + key;
}

bool toggle(platform::Settings& defaults, const std::string& key) {
    const bool value = !defaults.boolValue(key).value_or(false);
    defaults.set(key, value);
    return value;
}

bool toggleAutomaticUpdateChecks(platform::Settings& defaults, const std::function<void()>& turnOffClosedChecks) {
    const bool wasOn = UpdateChecker::automaticChecksEnabled(defaults);
    defaults.set(automaticChecksKey, !wasOn);
    // The closed-app check only runs while automatic checks are on.
    if (wasOn && turnOffClosedChecks) turnOffClosedChecks();
    return !wasOn;
}

void acknowledgeQuickExport(filesmenu::FilesMenuStore& store) {
    store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
}

namespace CloseCommand {

Action action(const std::optional<Window>& window, bool photoOpen) {
    if (!window) return Action::none;
    if (!window->closable || window->sheetAttached || window->isSheet) return Action::none;
    if (window->isMainWindow) return photoOpen ? Action::closePhoto : Action::none;
    return Action::closeWindow;
}

std::string menuTitle(Action action) { return action == Action::closePhoto ? "Close Tab" : "Close"; }

bool canClose(Action action) { return action != Action::none; }

} // namespace CloseCommand

ItemState validate(std::string_view action, const Inputs& in) {
    using S = filesmenu::FilesMenu::State::Case;
    if (action == "toggleFilesMenu:")
        return {in.filesMenu.kind != S::off && in.filesMenu.kind != S::unavailable, true, std::nullopt};
    if (action == "toggleReceiptsBesideExports:") return {in.receiptsBesideExports, true, std::nullopt};
    if (action == "toggleAutomaticUpdateChecks:") return {in.automaticChecks, true, std::nullopt};
    if (action == "toggleClosedUpdateChecks")
        return {ScheduledUpdateCheck::menuState(in.closedChecks) != ScheduledUpdateCheck::MenuState::off,
                in.automaticChecks, std::nullopt};
    if (action == "closeFrontWindow:")
        return {std::nullopt, CloseCommand::canClose(in.close), CloseCommand::menuTitle(in.close)};
    if (action == "toggleCompare:") return {in.compare, in.photoOpen, std::nullopt};
    for (std::string_view photoAction :
         {"exportDocument:", "removeBackground:", "viewFit:", "viewActualSize:", "zoomIn:", "zoomOut:"})
        if (action == photoAction) return {std::nullopt, in.photoOpen, std::nullopt};
    return {};
}

namespace FilesMenuSwitch {

bool wish(const filesmenu::FilesMenu::State& cached) {
    using S = filesmenu::FilesMenu::State::Case;
    return cached.kind == S::off || cached.kind == S::unavailable;
}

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
        if (result.kind == S::otherCopy && !result.appPath.empty())
            return Alert{"Files is using another copy of Pelorin",
                         filesmenu::FilesMenu::otherCopyHint(result.appPath, ownExecutable, home), buttons};
        return Alert{"Pelorin couldn\u2019t switch the Files menu on", settingsHint, buttons};
    }
    if (result.kind == S::off || result.kind == S::unavailable) return std::nullopt;
    return Alert{"Pelorin couldn\u2019t switch the Files menu off", settingsHint, buttons};
}

} // namespace FilesMenuSwitch

} // namespace pelorin::app::MainMenu
