/*
 * Checks how tab titles are shortened and how a strip of tabs is measured, laid out and hit. The
 * strip tests follow a tab from the width its text wants, through the choice of tabs that fit and
 * the shrinking of their widths, to the frames that hitTest and drop read from a finished layout.
 * The expected numbers hang together: the 96 minimum, the 28 wide chevron and the 26 high strip
 * recur throughout, so changing one default shifts many results.
 */
#include "window/TabLabel.h"
#include "window/TabStripLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelorin::window {
namespace {

namespace L = TabStripLayout;

TEST(TabLabelTest, TruncatesInTheMiddleByCodePoints) {
    struct Case {
        std::string name;
        int maxChars;
        std::string result;
    };
    // The limit includes the ellipsis. A short extension is kept whole and the rest is halved: at
    // 12, 12 - 1 - 5 leaves 6, so three characters go on each side. An odd rest gives the extra
    // one to the head. At 7 only one would remain beside ".jpeg", so the name is cut as plain
    // text, 3 and 3. The ending ".backup" and a leading dot get no such protection. Limits of zero
    // or less still give the ellipsis.
    const std::vector<Case> cases = {
        {"a_very_long_holiday_photo_from_the_beach_2023.jpeg", 40, "a_very_long_holid\u2026om_the_beach_2023.jpeg"},
        {"holiday_photo_from_the_beach_in_summer_2023.backup", 40, "holiday_photo_from_t\u2026_summer_2023.backup"},
        {"abcdefghij.jpeg", 12, "abc\u2026hij.jpeg"},
        {"abcdefghij.jpeg", 8, "a\u2026j.jpeg"},
        {"abcdefghij.jpeg", 7, "abc\u2026peg"},
        {"abcdefghij.jpeg", 2, "a\u2026"},
        {"abcdefghij.jpeg", 1, "\u2026"},
        {"abcdefghij.jpeg", 0, "\u2026"},
        {"abcdefghij.jpeg", -3, "\u2026"},
        {"abcdefghij.jpeg", 15, "abcdefghij.jpeg"},
        {"abcdefghij.jpeg", 14, "abcd\u2026ghij.jpeg"},
        {".profile_settings", 8, ".pro\u2026ngs"},
        {"..jpgabcdefgh", 6, "..j\u2026gh"},
        // e + U+0301 counts as two scalars; the cut may fall between them.
        {"e\u0301e\u0301e\u0301e\u0301e\u0301.jpg", 7, "e\u2026\u0301.jpg"},
        {"e\u0301e\u0301e\u0301e\u0301e\u0301.jpg", 8, "e\u0301\u2026\u0301.jpg"},
        // A flag is two regional indicators: a long name of them is cut between the two.
        {"\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EA", 4, "\U0001F1E9\U0001F1EA\u2026\U0001F1EA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + std::to_string(c.maxChars));
        EXPECT_EQ(TabLabel::truncateMiddle(c.name, c.maxChars), c.result);
    }
    EXPECT_EQ(TabLabel::label("IMG_0412.jpeg", 100), "IMG_0412.jpeg @ 100%");
    // The third argument counts only when the second is absent. Halves round up, so 62.5 shows as
    // 63.
    EXPECT_EQ(TabLabel::label("a.jpg", std::nullopt, 37.4), "a.jpg @ 37%");
    EXPECT_EQ(TabLabel::label("a.jpg", 62.5, 10), "a.jpg @ 63%");
}

TEST(TabStripLayoutTest, WidthsSplitAndFit) {
    // The text width gets 38 added, 28 before the label and 10 after it, and is then held between
    // 96 and 200: 50 + 38 = 88 becomes 96. If the bounds cross, as in the last case, the minimum
    // wins.
    EXPECT_EQ(L::preferredWidth(50), 96);
    EXPECT_EQ(L::preferredWidth(100), 138);
    EXPECT_EQ(L::preferredWidth(200), 200);
    EXPECT_EQ(L::preferredWidth(10, 150, 100), 150);

    const std::vector<double> three(3, 150);
    EXPECT_EQ(L::overflowSplit(three, std::nullopt, 500), (L::Split{{0, 1, 2}, false}));
    EXPECT_EQ(L::overflowSplit(three, std::nullopt, 300), (L::Split{{0, 1, 2}, false}));
    // Three tabs need 3 × 96 = 288, which is more than 250. The chevron then takes 28, and the
    // remaining 222 holds two tabs of 96.
    EXPECT_EQ(L::overflowSplit(three, std::nullopt, 250), (L::Split{{0, 1}, true}));
    EXPECT_EQ(L::overflowSplit(three, 2, 250), (L::Split{{0, 2}, true}));
    EXPECT_EQ(L::overflowSplit(three, 7, 250), (L::Split{{0, 1}, true})); // out of range: ignored
    const std::vector<double> ten(10, 150);
    EXPECT_EQ(L::overflowSplit(ten, std::nullopt, 500), (L::Split{{0, 1, 2, 3}, true}));
    // 500 - 28 = 472 holds four tabs. The active one must stay visible, so it takes the last place
    // instead of tab 3.
    EXPECT_EQ(L::overflowSplit(ten, 9, 500), (L::Split{{0, 1, 2, 9}, true}));
    // Even with no room at all, the active tab is kept.
    EXPECT_EQ(L::overflowSplit(ten, 9, std::numeric_limits<double>::infinity() * -1).visible, (std::vector<int>{9}));
    EXPECT_TRUE(L::overflowSplit({}, 0, 10).visible.empty());

    EXPECT_EQ(L::fit(three, 300), (std::vector<double>{100, 100, 100}));
    // Scaling by 300/400 would give 150, 75 and 75. The two small ones are held at 96, which
    // leaves 108 for the first.
    EXPECT_EQ(L::fit({200, 100, 100}, 300), (std::vector<double>{108, 96, 96}));
    // Two minimums need 192, more than the 150 available, so here the widths drop below 96.
    EXPECT_EQ(L::fit({150, 150}, 150), (std::vector<double>{75, 75}));
    EXPECT_EQ(L::fit({150, 120}, 300), (std::vector<double>{150, 120}));
}

TEST(TabStripLayoutTest, LayoutExamples) {
    auto r = L::layout({120, 150, 200}, 1, 600);
    ASSERT_EQ(r.tabSlots.size(), 3u);
    EXPECT_EQ(r.tabSlots[0].frame, (L::Rect{0, 0, 120, 26}));
    EXPECT_EQ(r.tabSlots[1].frame, (L::Rect{120, 0, 150, 26}));
    EXPECT_EQ(r.tabSlots[2].frame, (L::Rect{270, 0, 200, 26}));
    // The button starts 8 inside its tab, 270 + 8, and is centred vertically: (26 - 14) / 2 = 6.
    EXPECT_EQ(r.tabSlots[2].closeRect, (L::Rect{278, 6, 14, 14}));
    EXPECT_EQ(r.tabSlots[0].labelRect, (L::Rect{28, 0, 82, 26}));
    EXPECT_EQ(r.tabSlots[1].labelRect, (L::Rect{148, 0, 112, 26}));
    EXPECT_EQ(r.tabSlots[2].labelRect, (L::Rect{298, 0, 162, 26}));
    EXPECT_FALSE(r.chevron);

    auto ten = L::layout(std::vector<double>(10, 150), 9, 500);
    ASSERT_EQ(ten.tabSlots.size(), 4u);
    const std::vector<int> indices{0, 1, 2, 9};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ten.tabSlots[i].index, indices[i]);
        // The four visible tabs share 500 - 28 = 472, which is 118 each.
        EXPECT_DOUBLE_EQ(ten.tabSlots[i].frame.x, 118.0 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(ten.tabSlots[i].frame.width, 118);
    }
    EXPECT_EQ(ten.chevron, (L::Rect{472, 0, 28, 26}));

    // 288 = 3 × 96 does not overflow; 287 does.
    auto at288 = L::layout(std::vector<double>(3, 150), std::nullopt, 288);
    ASSERT_EQ(at288.tabSlots.size(), 3u);
    EXPECT_DOUBLE_EQ(at288.tabSlots[2].frame.width, 96);
    EXPECT_FALSE(at288.chevron);
    auto at287 = L::layout(std::vector<double>(3, 150), std::nullopt, 287);
    ASSERT_EQ(at287.tabSlots.size(), 2u);
    // 287 - 28 = 259 holds only two tabs, and they share it equally.
    EXPECT_DOUBLE_EQ(at287.tabSlots[1].frame.width, 129.5);
    EXPECT_EQ(at287.chevron, (L::Rect{259, 0, 28, 26}));

    auto narrow = L::layout(std::vector<double>(3, 150), std::nullopt, 100);
    ASSERT_EQ(narrow.tabSlots.size(), 1u);
    // 100 - 28 = 72 is less than one minimum, but one tab is still shown and takes what is left.
    EXPECT_DOUBLE_EQ(narrow.tabSlots[0].frame.width, 72);
    EXPECT_EQ(narrow.chevron, (L::Rect{72, 0, 28, 26}));
    auto tiny = L::layout(std::vector<double>(3, 150), std::nullopt, 20);
    // With less room than the chevron needs, widths stop at zero and the chevron starts at 20 - 28
    // = -8.
    EXPECT_DOUBLE_EQ(tiny.tabSlots[0].frame.width, 0);
    EXPECT_DOUBLE_EQ(tiny.tabSlots[0].labelRect.width, 0);
    EXPECT_DOUBLE_EQ(tiny.chevron->x, -8);

    auto empty = L::layout({}, std::nullopt, 300);
    EXPECT_TRUE(empty.tabSlots.empty());
    EXPECT_FALSE(empty.chevron);
}

TEST(TabStripLayoutTest, HitsAndDrops) {
    auto r = L::layout({120, 150, 200}, 1, 600);
    EXPECT_EQ(L::hitTest(r, {10, 13}), L::Hit::close(0));
    EXPECT_EQ(L::hitTest(r, {4, 13}), L::Hit::tab(0));
    EXPECT_EQ(L::hitTest(r, {25, 13}), L::Hit::tab(0));
    // The close target is larger than the drawn square, which spans x 8 to 22 and starts at y 6:
    // this point still closes, while x = 25 belongs to the tab. Right and bottom edges are
    // exclusive.
    EXPECT_EQ(L::hitTest(r, {24.9, 0}), L::Hit::close(0));
    EXPECT_EQ(L::hitTest(r, {120, 13}), L::Hit::tab(1));
    EXPECT_EQ(L::hitTest(r, {500, 13}), L::Hit::gap());
    EXPECT_EQ(L::hitTest(r, {10, 26}), L::Hit::gap());
    EXPECT_EQ(L::hitTest(r, {-1, -1}), L::Hit::gap());
    auto ten = L::layout(std::vector<double>(10, 150), 9, 500);
    EXPECT_EQ(L::hitTest(ten, {480, 5}), L::Hit::chevronHit());

    auto three = L::layout({100, 100, 100}, 0, 300, 26, 96, 200);
    struct Case {
        int dragged;
        double x;
        int to;
        double marker;
    };
    // The dragged tab is left out when the position is found, and the result is its index after
    // removal. Tabs are centred at 50, 150 and 250. Dragging tab 0 to 250 passes only tab 1, so it
    // lands at 1 with the marker at 200, the left edge of tab 2. At 260 it passes both, so it
    // lands at 2 with the marker at 300.
    for (auto c :
         std::vector<Case>{{0, 250, 1, 200}, {0, 260, 2, 300}, {2, 10, 0, 0}, {1, 40, 0, 0}, {1, 120, 1, 200}}) {
        auto d = L::drop(three, c.dragged, c.x);
        ASSERT_TRUE(d) << c.dragged << " " << c.x;
        EXPECT_EQ(d->to, c.to) << c.dragged << " " << c.x;
        EXPECT_DOUBLE_EQ(d->indicatorX, c.marker);
    }
    auto overflow = L::drop(ten, 0, 300);
    ASSERT_TRUE(overflow);
    // The index refers to the whole list, not the visible tabs. At 300 the pointer has passed tabs
    // 1 and 2 and stands before tab 9, which becomes 8 once tab 0 is taken out.
    EXPECT_EQ(overflow->to, 8);
    EXPECT_DOUBLE_EQ(overflow->indicatorX, 354);
    EXPECT_FALSE(L::drop(ten, 5, 300)); // not shown
    EXPECT_EQ(L::dropIndex(three, 0, 260), 2);
    auto one = L::layout({100}, 0, 300);
    EXPECT_EQ(L::drop(one, 0, 250), (L::Drop{0, 0}));
}

} // namespace
} // namespace pelorin::window
