/*
 * Pins down how key presses and menu items turn into tab commands, when those commands are
 * enabled, and which texts ask before unexported work is closed. The first tests check a table of
 * seven entries and then send keys and menu kinds through the lookups that yield a TabCommand. The
 * close tests set flags on one shared document step by step, so the order of statements inside
 * that test matters. No fixture links the tests, and each builds its own data.
 */
#include "window/TabCommands.h"

#include <gtest/gtest.h>

namespace pelorin::window {
namespace {

using Mods = TabCommands::Modifiers;
// Designated initialisers must follow the order in which Modifiers declares its fields, here ctrl,
// alt, shift.
constexpr Mods ctrl{.ctrl = true}, ctrlShift{.ctrl = true, .shift = true}, ctrlAlt{.ctrl = true, .alt = true};
using K = TabCommand::Kind;

TEST(TabCommandsTest, TheTableAndItsMenus) {
    const auto& table = TabCommands::entries();
    // The checks below index the table by position, so the size is asserted first and reordering
    // the entries breaks them.
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[0].mods, ctrl);      // Ctrl+Tab
    EXPECT_EQ(table[1].mods, ctrlShift); // Ctrl+Shift+Tab
    EXPECT_EQ(table[2].mods, ctrlShift); // Ctrl+Shift+]
    EXPECT_EQ(table[5].mods, ctrlAlt);   // Ctrl+Alt+W
    EXPECT_EQ(table[6].mods, Mods{});
    EXPECT_EQ(table[6].title, "Export All Tabs\u2026");
    // The entry exists although it has no menu item, whereas an unknown id gives a null pointer.
    EXPECT_FALSE(TabCommands::entry("close_tab")->hasItem);
    EXPECT_EQ(TabCommands::entry("nope"), nullptr);
    std::vector<std::string> window;
    for (const auto* e : TabCommands::windowMenuEntries()) window.push_back(e->title);
    // Next and previous appear twice under different titles, because the table holds a Tab pair
    // and a bracket pair of shortcuts.
    EXPECT_EQ(window, (std::vector<std::string>{"Show Next Tab", "Show Previous Tab", "Select Next Tab",
                                                "Select Previous Tab"}));
}

TEST(TabCommandsTest, KeysNormaliseAndMatchTheirWholeModifiers) {
    struct Case {
        std::string key;
        Mods mods;
        // Empty means the key must not map to any command.
        std::optional<K> command;
    };
    const std::string backTab(1, '\x19');
    // Modifiers must match exactly: W closes all with Ctrl+Alt, but adding Shift gives nothing,
    // and ] with Ctrl alone gives nothing either. The braces are the shifted forms of the brackets
    // and count as them. An uppercase W with Ctrl alone still closes the active tab, so the case
    // of the letter does not matter.
    const std::vector<Case> cases = {
        {"\t", ctrl, K::next},        {"\t", ctrlShift, K::previous},
        {backTab, ctrl, K::previous}, {backTab, ctrlShift, K::previous},
        {"}", ctrlShift, K::next},    {"{", ctrlShift, K::previous},
        {"]", ctrl, std::nullopt},    {"W", ctrl, K::closeActive},
        {"w", ctrlAlt, K::closeAll},  {"w", {.ctrl = true, .alt = true, .shift = true}, std::nullopt},
        {"w", {}, std::nullopt},      {"", {}, std::nullopt},
        {"x", ctrl, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = TabCommands::commandForKey(c.key, c.mods);
        SCOPED_TRACE(c.key + " " + std::to_string(c.mods.ctrl) + std::to_string(c.mods.alt) +
                     std::to_string(c.mods.shift));
        if (c.command) {
            // An assertion, not an expectation, because the next line dereferences the result.
            ASSERT_TRUE(got);
            EXPECT_EQ(got->kind, *c.command);
        } else {
            EXPECT_FALSE(got);
        }
    }
    // The back-tab character stands for Shift+Tab, so normalising it adds Shift even when the
    // caller passed only Ctrl. That is why both back-tab rows above give the previous tab.
    EXPECT_EQ(TabCommands::normalizedKey(backTab, ctrl), (TabCommands::NormalizedKey{"\t", ctrlShift}));
    const Mods all{.ctrl = true, .alt = true, .shift = true};
    EXPECT_EQ(TabCommands::normalizedKey("A", all), (TabCommands::NormalizedKey{"a", all}));
}

TEST(TabCommandsTest, ActionsEnablingAndWrapping) {
    EXPECT_EQ(TabCommands::commandForItem(K::previous, std::nullopt), TabCommand::of(K::previous));
    EXPECT_EQ(TabCommands::commandForItem(K::next, std::nullopt), TabCommand::of(K::next));
    EXPECT_EQ(TabCommands::commandForItem(K::closeActive, std::nullopt), TabCommand::of(K::closeActive));
    // Activating is the one kind here that needs an id, since it has to say which photo to show.
    EXPECT_EQ(TabCommands::commandForItem(K::activate, "ID"), TabCommand::activate("ID"));
    // A photo's item without its photo, and an item of no tab command, have none.
    EXPECT_FALSE(TabCommands::commandForItem(K::activate, std::nullopt));
    EXPECT_FALSE(TabCommands::commandForItem(std::nullopt, "ID"));
    EXPECT_FALSE(TabCommands::commandForItem(std::nullopt, std::nullopt));

    struct Case {
        K kind;
        std::size_t tabs;
        bool interactive;
        bool enabled;
    };
    // The minimum tab count depends on the kind: exporting all needs two, moving to the next needs
    // more than one, while closing all and activating work with one. Without interaction even five
    // tabs leave next and close-all disabled.
    for (auto c : std::vector<Case>{{K::exportAll, 1, true, false},
                                    {K::exportAll, 2, true, true},
                                    {K::closeAll, 1, true, true},
                                    {K::closeActive, 0, true, false},
                                    {K::next, 1, true, false},
                                    {K::activate, 1, true, true},
                                    {K::next, 5, false, false},
                                    {K::closeAll, 5, false, false}})
        EXPECT_EQ(TabCommands::isEnabled(TabCommand::of(c.kind), c.tabs, c.interactive), c.enabled)
            << static_cast<int>(c.kind) << " " << c.tabs;

    // Stepping wraps at both ends: 2 + 1 among 3 tabs gives 0, and 0 - 1 gives 2. A single tab has
    // nowhere to go, and a start that is missing or outside 0 to 2 gives no index rather than
    // being clamped.
    EXPECT_EQ(TabCommands::wrappedIndex(2, 3, 1), 0u);
    EXPECT_EQ(TabCommands::wrappedIndex(0, 3, -1), 2u);
    EXPECT_EQ(TabCommands::wrappedIndex(0, 1, 1), std::nullopt);
    EXPECT_EQ(TabCommands::wrappedIndex(3, 3, 1), std::nullopt);
    EXPECT_EQ(TabCommands::wrappedIndex(-1, 3, 1), std::nullopt);
    EXPECT_EQ(TabCommands::wrappedIndex(std::nullopt, 3, 1), std::nullopt);
}

// Returns a shared pointer, so one document can sit in two lists and later flag changes are seen
// by every holder.
DocumentTabs::Document doc(const std::string& name) { return std::make_shared<PhotoDocument>("/photos/" + name, name); }

TEST(TabCommandsTest, CloseTexts) {
    EXPECT_EQ(TabCommands::closeAllTitle(1), "Close 1 photo without exporting?");
    EXPECT_EQ(TabCommands::closeAllTitle(0), "Close 0 photos without exporting?");
    EXPECT_EQ(TabCommands::closeAllTitle(5), "Close 5 photos without exporting?");
    const std::string tail = " Closing every tab discards that work. The original photo files are not changed.";
    // A single document gets its own sentence without a count. The second argument, 3 here and 9
    // below, does not show up in any of these texts.
    EXPECT_EQ(TabCommands::closeAllText({doc("a.jpg")}, 3), "\u201Ca.jpg\u201D has work that was not exported." + tail);
    std::vector<DocumentTabs::Document> five, seven;
    for (int i = 1; i <= 7; ++i) {
        auto d = doc(std::to_string(i) + ".jpg");
        if (i <= 5) five.push_back(d);
        seven.push_back(d);
    }
    const std::string firstFive =
        "\u201C1.jpg\u201D, \u201C2.jpg\u201D, \u201C3.jpg\u201D, \u201C4.jpg\u201D, \u201C5.jpg\u201D";
    EXPECT_EQ(TabCommands::closeAllText(five, 9),
              "5 of them have work that was not exported: " + firstFive + "." + tail);
    // At most five names are quoted and the rest are counted: 7 - 5 leaves "2 more". With exactly
    // five there is no such ending.
    EXPECT_EQ(TabCommands::closeAllText(seven, 9),
              "7 of them have work that was not exported: " + firstFive + " and 2 more." + tail);
    EXPECT_TRUE(TabCommands::closeAllNeedsConfirm(1));
    EXPECT_FALSE(TabCommands::closeAllNeedsConfirm(0));

    auto d = doc("beach.jpg");
    const std::string closing = ". Closing this tab discards that work. The original photo file is not changed.";
    EXPECT_FALSE(TabCloseRule::needsCloseConfirm(*d));
    // The text is built even for a document that needs no confirmation, so whether to ask has to
    // be decided by needsCloseConfirm and not by an empty text.
    EXPECT_EQ(TabCommands::closeConfirmText(*d), "\u201Cbeach.jpg\u201D has work that was not exported" + closing);
    d->canvasConfirmed = true;
    EXPECT_TRUE(TabCloseRule::needsCloseConfirm(*d));
    EXPECT_EQ(TabCommands::closeConfirmText(*d),
              "The crop or framing you confirmed for \u201Cbeach.jpg\u201D has not been exported" + closing);
    // The two reasons are independent, and the mask clause is joined to the crop clause instead of
    // replacing it.
    d->bgMaskInspected = true;
    EXPECT_EQ(TabCommands::closeConfirmText(*d),
              "The crop or framing you confirmed for \u201Cbeach.jpg\u201D has not been exported, and the AI "
              "background mask for \u201Cbeach.jpg\u201D has not been saved" +
                  closing);
    // Exporting settles only the crop reason. The question goes away once the mask flag is cleared
    // too.
    d->exportedSinceCanvas = true;
    EXPECT_TRUE(TabCloseRule::needsCloseConfirm(*d)); // the mask was never saved
    d->bgMaskInspected = false;
    EXPECT_FALSE(TabCloseRule::needsCloseConfirm(*d));
    // The third flag alone is enough to ask, yet all four set is not, so the flags are not simply
    // combined with "or".
    EXPECT_TRUE(TabCloseRule::needsCloseConfirm(false, false, true, false));
    EXPECT_FALSE(TabCloseRule::needsCloseConfirm(true, true, true, true));
}

TEST(TabCommandsTest, DocumentEntriesCarryIdsForEqualNames) {
    DocumentTabs tabs([](const std::filesystem::path& p) { return p.string(); });
    auto ids = tabs.open({"/a/x.jpg", "/b/x.jpg"});
    auto entries = TabCommands::documentEntries(tabs);
    ASSERT_EQ(entries.size(), 2u);
    // Equal file names are not made distinct in the entry, so only the id tells the two apart. The
    // last field is true just for the photo opened last.
    EXPECT_EQ(entries[0], (TabCommands::DocumentEntry{ids[0], "x.jpg", false}));
    EXPECT_EQ(entries[1], (TabCommands::DocumentEntry{ids[1], "x.jpg", true}));
}

} // namespace
} // namespace pelorin::window
