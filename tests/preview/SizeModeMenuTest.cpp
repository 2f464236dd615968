/*
 * Checks the size menus as plain lists, before any widget shows them. Each mode has a tag, the
 * lists carry these tags beside headers and separators, and the selected row is read back into a
 * mode through its tag. One list offers the quick factors together with the exact sizes, the other
 * has an "Off" row in place of the quick factors. The last test covers the text that a size value
 * gets in its field.
 */
#include "preview/SizeModeMenu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelorin::preview {
namespace {

using engine::SizeMode;

// Flattens a list to its titles, with a mark for each separator, so one comparison covers both
// order and grouping.
std::vector<std::string> titles(const SizeModeMenu::ItemList& list) {
    std::vector<std::string> out;
    for (const auto& item : list.items) out.push_back(item.separator ? "---" : item.title);
    return out;
}

TEST(SizeModeMenuTest, TagsRoundTripAndRejectOutsideRange) {
    EXPECT_EQ(SizeModeMenu::tag(SizeMode::x2), 1);
    EXPECT_EQ(SizeModeMenu::tag(SizeMode::percent), 8);
    // Running over all cases makes a mode without a matching tag fail here. Valid tags are 1 to 8,
    // and the values just outside give no mode.
    for (SizeMode m : SizeMode::allCases()) EXPECT_EQ(SizeModeMenu::mode(SizeModeMenu::tag(m)), m);
    EXPECT_EQ(SizeModeMenu::mode(0), std::nullopt);
    EXPECT_EQ(SizeModeMenu::mode(9), std::nullopt);
    EXPECT_TRUE(SizeModeMenu::isQuick(SizeMode::x8));
    EXPECT_FALSE(SizeModeMenu::isQuick(SizeMode::percent));
}

TEST(SizeModeMenuTest, FullListHasDisabledHeadersAndSelectsMode) {
    auto list = SizeModeMenu::populate(SizeMode::boundingBox);
    EXPECT_EQ(titles(list), (std::vector<std::string>{"Enlarge by", "2×", "4×", "8×", "---", "Set the size",
                                                      "Longest side", "Exact width", "Exact height", "Fit within"}));
    EXPECT_FALSE(list.items[0].enabled);
    EXPECT_FALSE(list.items[5].enabled);
    // Row and tag differ because headers and the separator take up rows: "Fit within" is row 9 but
    // has tag 7. Code that needs the mode must go through the tag, not the row number.
    EXPECT_EQ(list.items[*list.selected].tag, 7);
    EXPECT_EQ(SizeModeMenu::selectedMode(list), SizeMode::boundingBox);

    // Disabled rows can still be selected from code, so reading the mode has to cope with them.
    list.selected = 0; // a header reads as no mode
    EXPECT_EQ(SizeModeMenu::selectedMode(list), std::nullopt);
    list.selected = 4; // a separator too
    EXPECT_EQ(SizeModeMenu::selectedMode(list), std::nullopt);
}

TEST(SizeModeMenuTest, ExactSizeListHandlesQuickModesAndAppendsPercentOnce) {
    auto list = SizeModeMenu::populateExactSize(SizeMode::x4);
    EXPECT_EQ(titles(list), (std::vector<std::string>{"Exact size: Off", "---", "Longest side", "Exact width",
                                                      "Exact height", "Fit within"}));
    // A quick factor has no row of its own in this list and lands on "Off", which reads as no
    // mode.
    EXPECT_EQ(list.selected, 0u);
    EXPECT_EQ(SizeModeMenu::selectedMode(list), std::nullopt);

    // Percent is missing from the fresh list and is added on first selection with its own
    // separator: 6 rows become 8. The second call has to find that row again instead of adding
    // another.
    SizeModeMenu::selectExactSize(SizeMode::percent, list);
    SizeModeMenu::selectExactSize(SizeMode::percent, list);
    EXPECT_EQ(titles(list).size(), 8u);
    EXPECT_EQ(titles(list)[6], "---");
    EXPECT_EQ(titles(list)[7], "Enlarge by %");
    EXPECT_EQ(SizeModeMenu::selectedMode(list), SizeMode::percent);
}

TEST(SizeModeMenuTest, FormattedSizeValue) {
    struct Case {
        double value;
        SizeMode mode;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values that are zero, negative, not finite or beyond a signed 64-bit integer, such as 1e19,
    // leave the field empty. Pixel modes round to whole numbers with halves going up, so 2.5
    // becomes 3. Percent keeps up to four decimals and drops trailing zeros; 0.00001 is still
    // positive, so it prints "0" and not an empty text.
    for (const Case& c : std::vector<Case>{{0, SizeMode::longEdge, ""},
                                           {-5, SizeMode::percent, ""},
                                           {nan, SizeMode::width, ""},
                                           {inf, SizeMode::width, ""},
                                           {1e19, SizeMode::width, ""},
                                           {2.5, SizeMode::width, "3"},
                                           {2047.5, SizeMode::longEdge, "2048"},
                                           {400, SizeMode::percent, "400"},
                                           {150.25, SizeMode::percent, "150.25"},
                                           {33.333333, SizeMode::percent, "33.3333"},
                                           {100.00001, SizeMode::percent, "100"},
                                           {0.00001, SizeMode::percent, "0"}}) {
        EXPECT_EQ(InspectorView::formattedSizeValue(c.value, c.mode), c.text) << c.value;
    }
}

} // namespace
} // namespace pelorin::preview
