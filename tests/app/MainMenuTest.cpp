// The main menu's rules without windows: the items' commands and keys, the Close command,
// validation, the toggles' keys and the Files-menu switch's answers.
#include "app/MainMenu.h"

#include "filesmenu/FilesMenuStore.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace pelorin::app {
namespace {

using namespace MainMenu;
using C = Command;
using State = filesmenu::FilesMenu::State;

// Returns the first item whose command and alternate flag both match; an item without a command
// matches nothing. The pointer points into bar, so it must not be used after that vector is gone.
const Item* find(const std::vector<Menu>& bar, Command command, bool alternate = false) {
    for (const auto& menu : bar)
        for (const auto& item : menu.items)
            if (item.command == command && item.alternate == alternate) return &item;
    return nullptr;
}

TEST(MainMenuTest, KeysAreCtrlAltShiftSequences) {
    const auto bar = menuBar();
    // zoomIn is listed twice and told apart by the alternate flag: the main item answers Ctrl+=
    // and the alternate Ctrl++. An empty text is expected for items that have no key.
    const struct {
        Command command;
        bool alternate;
        const char* keys;
    } cases[] = {
        {C::open, false, "Ctrl+O"},
        {C::openFolder, false, "Ctrl+Shift+O"},
        {C::close, false, "Ctrl+W"},
        {C::exportDocument, false, "Ctrl+E"},
        {C::showRecipes, false, "Ctrl+R"},
        {C::showQueue, false, "Ctrl+J"},
        {C::redo, false, "Ctrl+Shift+Z"},
        {C::undo, false, "Ctrl+Z"},
        {C::zoomIn, false, "Ctrl+="},
        {C::zoomIn, true, "Ctrl++"},
        {C::zoomOut, false, "Ctrl+-"},
        {C::toggleCompare, false, "Ctrl+Shift+C"},
        {C::toggleInspector, false, "Ctrl+Alt+I"},
        {C::hide, false, "Ctrl+H"},
        {C::quit, false, "Ctrl+Q"},
        {C::minimize, false, "Ctrl+M"},
        {C::showAbout, false, ""},
        {C::removeBackground, false, ""},
    };
    for (const auto& c : cases) {
        const Item* item = find(bar, c.command, c.alternate);
        // An ASSERT, because the next line dereferences the item.
        ASSERT_NE(item, nullptr) << c.keys;
        EXPECT_EQ(keyText(item->shortcut), c.keys) << item->title;
    }
    // No two items answer the same keys.
    std::set<std::string> seen;
    // The sequences are compared as text. Items without a key are skipped, as their empty texts
    // would all collide.
    for (const auto& menu : bar)
        for (const auto& item : menu.items)
            if (!item.shortcut.key.empty())
                EXPECT_TRUE(seen.insert(keyText(item.shortcut)).second) << keyText(item.shortcut);
}

TEST(MainMenuTest, EachCommandHasOneItemAndAnAlternateOnlyAddsAKey) {
    for (bool closedChecks : {true, false}) {
        // Started afresh for each form of the bar, since both forms hold mostly the same commands.
        std::set<Command> seen;
        for (const auto& menu : menuBar(closedChecks)) {
            // Reset for each menu, so an alternate cannot come first in its menu or pair up with
            // the last item of the menu before.
            const Item* previous = nullptr;
            for (const auto& item : menu.items) {
                // The kind and the two command fields have to agree: command is set exactly for
                // Kind::command, and tabCommand is non-empty exactly for Kind::tabCommand.
                EXPECT_EQ(item.command.has_value(), item.kind == Kind::command) << item.title;
                EXPECT_EQ(item.tabCommand.empty(), item.kind != Kind::tabCommand) << item.title;
                if (item.alternate) {
                    // The item above it, with the same command and a key of its own.
                    ASSERT_NE(previous, nullptr) << item.title;
                    EXPECT_EQ(previous->command, item.command) << item.title;
                    EXPECT_FALSE(item.shortcut.key.empty()) << item.title;
                } else if (item.command) {
                    // Alternates do not get here, because they repeat the command above them by
                    // design: zoomIn has two items but is inserted once.
                    EXPECT_TRUE(seen.insert(*item.command).second) << item.title;
                }
                // Set after an alternate too, so a second alternate below the first would still be
                // compared with an item of the same command.
                previous = &item;
            }
        }
    }
}

TEST(MainMenuTest, TheClosedCheckItemIsLeftOutWithoutAUserManager) {
    // The temporary bar lives until the end of the full expression, which is long enough to
    // compare the pointer with null but not to keep it.
    EXPECT_NE(find(menuBar(true), C::toggleClosedUpdateChecks), nullptr);
    EXPECT_EQ(find(menuBar(false), C::toggleClosedUpdateChecks), nullptr);
    // Hide Others and Show All have no counterpart here.
    for (const auto& menu : menuBar())
        for (const auto& item : menu.items) EXPECT_TRUE(item.title != "Hide Others" && item.title != "Show All");
}

TEST(MainMenuTest, CloseActsOnPhotosInTheDocumentWindowAndOnOtherWindowsWhole) {
    using A = CloseCommand::Action;
    using W = CloseCommand::Window;
    // A row names just the fields that differ from the defaults, so W{} is a closable window that
    // is neither the main window nor a sheet. An attached sheet or a window that cannot be closed
    // gives none, for the main window even with a photo open. The main window without a photo also
    // gives none: Close does not take the document window away.
    const struct {
        std::optional<W> window;
        bool photoOpen;
        A expected;
    } cases[] = {
        {std::nullopt, true, A::none},
        {W{.isMainWindow = true}, true, A::closePhoto},
        {W{.isMainWindow = true}, false, A::none},
        {W{.sheetAttached = true, .isMainWindow = true}, true, A::none},
        {W{.closable = false, .isMainWindow = true}, true, A::none},
        {W{}, false, A::closeWindow},
        {W{.sheetAttached = true}, false, A::none},
        {W{.isSheet = true}, true, A::none},
        {W{.closable = false}, true, A::none},
    };
    for (const auto& c : cases) EXPECT_EQ(CloseCommand::action(c.window, c.photoOpen), c.expected);
    // The plain title serves both closeWindow and none, so the title does not tell whether Close
    // can act; canClose does.
    EXPECT_EQ(CloseCommand::menuTitle(A::closePhoto), "Close Tab");
    EXPECT_EQ(CloseCommand::menuTitle(A::closeWindow), "Close");
    EXPECT_EQ(CloseCommand::menuTitle(A::none), "Close");
    EXPECT_FALSE(CloseCommand::canClose(A::none));
}

TEST(MainMenuTest, ValidationSetsMarksEnablingAndTheCloseTitle) {
    // One Inputs is changed step by step, so a check sees what the earlier ones left behind.
    // Moving a block can change what it tests.
    Inputs in;
    in.filesMenu = State::unavailable();
    EXPECT_EQ(validate(C::toggleFilesMenu, in).checked, false);
    // The mark has to agree with FilesMenuSwitch::wish: the three states marked here are the ones
    // in which a click asks for off, even where Files has not loaded the menu or uses another
    // copy.
    for (auto s : {State::on(), State::enabledNotLoaded(), State::otherCopy("/opt/x")}) {
        in.filesMenu = s;
        EXPECT_EQ(validate(C::toggleFilesMenu, in).checked, true);
    }
    in.filesMenu = State::off();
    EXPECT_EQ(validate(C::toggleFilesMenu, in).checked, false);
    // ItemState is given by position: the mark, whether the item is enabled, a title, and a fourth
    // value that is true here and false without Files. A mark or title of nullopt means that
    // validation sets none.
    EXPECT_EQ(validate(C::toggleFilesMenu, in), (ItemState{false, true, std::nullopt, true}));
    EXPECT_EQ(validate(C::showQuickExportSettings, in), (ItemState{std::nullopt, true, std::nullopt, true}));
    // Without GNOME Files neither the item nor the settings of its runs is offered.
    in.filesInstalled = false;
    EXPECT_EQ(validate(C::toggleFilesMenu, in), (ItemState{false, false, std::nullopt, false}));
    EXPECT_EQ(validate(C::showQuickExportSettings, in), (ItemState{std::nullopt, false, std::nullopt, false}));
    in.filesInstalled = true;

    in.receiptsBesideExports = true;
    EXPECT_EQ(validate(C::toggleReceiptsBesideExports, in), (ItemState{true, true, std::nullopt}));

    // The mark comes from closedChecks and the enabling from automaticChecks. With automatic
    // checks off, the item is therefore disabled but keeps its mark, {true, false}, until
    // closedChecks itself changes.
    in.closedChecks = ClosedCheckStatus::on;
    in.automaticChecks = true;
    EXPECT_EQ(validate(C::toggleClosedUpdateChecks, in), (ItemState{true, true, std::nullopt}));
    in.automaticChecks = false;
    EXPECT_EQ(validate(C::toggleClosedUpdateChecks, in), (ItemState{true, false, std::nullopt}));
    EXPECT_EQ(validate(C::toggleAutomaticUpdateChecks, in).checked, false);
    in.closedChecks = ClosedCheckStatus::off;
    EXPECT_EQ(validate(C::toggleClosedUpdateChecks, in).checked, false);

    in.close = CloseCommand::Action::closePhoto;
    EXPECT_EQ(validate(C::close, in), (ItemState{std::nullopt, true, "Close Tab"}));
    in.close = CloseCommand::Action::none;
    EXPECT_EQ(validate(C::close, in), (ItemState{std::nullopt, false, "Close"}));
    // The pause toggle is set when built and by its own command only.
    EXPECT_EQ(validate(C::togglePauseOnFlags, in), ItemState{});

    // What acts on the photo on screen waits for one; the inspector column does not.
    for (bool open : {false, true}) {
        in.photoOpen = open;
        for (Command command : {C::exportDocument, C::removeBackground, C::viewFit, C::viewActualSize, C::zoomIn,
                                C::zoomOut, C::toggleCompare})
            EXPECT_EQ(validate(command, in), (ItemState{std::nullopt, open, std::nullopt}))
                << static_cast<int>(command);
        // Compared with a default ItemState in both passes, so photoOpen must leave no trace on
        // it.
        EXPECT_EQ(validate(C::toggleInspector, in), ItemState{});
    }

    // The Edit items: with a photo, or wherever a focused text field takes them (a sheet's field
    // with no photo open).
    for (Command command : {C::undo, C::redo, C::cut, C::copy, C::paste, C::selectAll}) {
        // Of the four combinations, just the one with neither a photo nor a focused field disables
        // the item.
        for (bool open : {false, true})
            for (bool field : {false, true}) {
                in.photoOpen = open;
                in.editableFocus = field;
                EXPECT_EQ(validate(command, in), (ItemState{std::nullopt, open || field, std::nullopt}))
                    << static_cast<int>(command) << " photo " << open << " field " << field;
            }
    }
}

TEST(MainMenuTest, TogglesFlipTheirKeysAndCheckingOffTurnsTheClosedCheckOff) {
    testkit::TempDir dir;
    // Kept in the temporary folder, so the settings of whoever runs the test are not touched.
    platform::Settings defaults(dir / "defaults.json");
    // toggle stores the flipped value and returns it; an absent key reads as off here, so the
    // first flip gives true. The value is read back under its literal name, because renaming the
    // key would lose the choice people have already stored.
    EXPECT_TRUE(toggle(defaults, pauseOnFlagsKey));
    EXPECT_EQ(defaults.boolValue("pauseBatchOnAIFlags"), true);
    EXPECT_FALSE(toggle(defaults, pauseOnFlagsKey));
    EXPECT_EQ(defaults.boolValue("pauseBatchOnAIFlags"), false);
    EXPECT_TRUE(toggle(defaults, receiptsBesideExportsKey));
    EXPECT_EQ(defaults.boolValue("saveReceiptsBesideExports"), true);

    int turnedOff = 0;
    // Absent reads as on: the first flip turns checks off, and the closed check with them.
    EXPECT_FALSE(toggleAutomaticUpdateChecks(defaults, [&] { ++turnedOff; }));
    EXPECT_EQ(defaults.boolValue("PelorinCheckForUpdatesAutomatically"), false);
    EXPECT_EQ(turnedOff, 1);
    // The callback runs on the way to off only, so the count stays at 1: switching automatic
    // checks on again does not report a change to the closed check.
    EXPECT_TRUE(toggleAutomaticUpdateChecks(defaults, [&] { ++turnedOff; }));
    EXPECT_EQ(defaults.boolValue("PelorinCheckForUpdatesAutomatically"), true);
    EXPECT_EQ(turnedOff, 1);
}

TEST(MainMenuTest, SavingQuickExportSettingsAcknowledgesEnlargeOnce) {
    testkit::TempDir dir;
    auto defaults = std::make_shared<platform::Settings>(dir / "defaults.json");
    // The list starts with an entry of its own, to show that acknowledging adds to it and does not
    // replace it.
    defaults->set("FinderMenuStore.acknowledgedIdentities", nlohmann::json::array({"recipe:abc"}));
    filesmenu::FilesMenuStore store(defaults, platform::NotificationCenter::defaultCenter(), {});
    // Called twice on purpose: the second call has to find "enlarge" in the list and leave it at
    // one entry.
    acknowledgeQuickExport(store);
    acknowledgeQuickExport(store);
    const auto list = defaults->stringArray("FinderMenuStore.acknowledgedIdentities");
    ASSERT_TRUE(list);
    EXPECT_EQ(std::count(list->begin(), list->end(), "enlarge"), 1);
    EXPECT_EQ(std::count(list->begin(), list->end(), "recipe:abc"), 1);
}

TEST(MainMenuTest, TheFilesMenuSwitchAsksOnlyWhenItDidNotSwitchAsAsked) {
    // wish is what a click asks for: true from the two states that count as off, false from the
    // three that count as on.
    EXPECT_TRUE(FilesMenuSwitch::wish(State::unavailable()));
    EXPECT_TRUE(FilesMenuSwitch::wish(State::off()));
    EXPECT_FALSE(FilesMenuSwitch::wish(State::on()));
    EXPECT_FALSE(FilesMenuSwitch::wish(State::enabledNotLoaded()));
    EXPECT_FALSE(FilesMenuSwitch::wish(State::otherCopy("/opt/other")));

    const std::string hint(filesmenu::FilesMenu::settingsHint);
    const std::vector<std::string> buttons = {"Restart Files", "Later"};
    // An expected nullopt means there is nothing to tell. Asked for on, only State::on is silent,
    // and another copy gets a hint built from its path. Asked for off, both off and unavailable
    // count as done, while on and otherCopy share one alert with the general hint.
    const struct {
        bool wish;
        State result;
        std::optional<FilesMenuSwitch::Alert> expected;
    } cases[] = {
        {true, State::on(), std::nullopt},
        {true, State::enabledNotLoaded(),
         FilesMenuSwitch::Alert{"It is switched on, but Files hasn’t loaded it yet.", hint, buttons}},
        {true, State::off(), FilesMenuSwitch::Alert{"Pelorin couldn’t switch the Files menu on", hint, buttons}},
        {true, State::unavailable(),
         FilesMenuSwitch::Alert{"Pelorin couldn’t switch the Files menu on", hint, buttons}},
        {true, State::otherCopy("/opt/other"),
         FilesMenuSwitch::Alert{"Files is using another copy of Pelorin",
                                filesmenu::FilesMenu::otherCopyHint("/opt/other", "/home/u/pelorin", "/home/u"),
                                buttons}},
        {false, State::off(), std::nullopt},
        {false, State::unavailable(), std::nullopt},
        {false, State::on(), FilesMenuSwitch::Alert{"Pelorin couldn’t switch the Files menu off", hint, buttons}},
        {false, State::otherCopy("/opt/other"),
         FilesMenuSwitch::Alert{"Pelorin couldn’t switch the Files menu off", hint, buttons}},
    };
    // This copy's path and the home folder are passed in, and the same two values go into
    // otherCopyHint above, so the texts do not depend on the machine.
    for (const auto& c : cases)
        EXPECT_EQ(FilesMenuSwitch::answer(c.wish, c.result, "/home/u/pelorin", "/home/u"), c.expected)
            << c.wish << " " << static_cast<int>(c.result.kind);
}

} // namespace
} // namespace pelorin::app
