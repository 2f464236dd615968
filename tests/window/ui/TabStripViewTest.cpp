/*
 * Google Tests that drive a TabStripView through its pointer handlers, real Qt events and its
 * accessibility tree, then check what it reports back. Each test builds a Strip, whose view has
 * callbacks that append ids and moves to vectors, and feeds it tabs with setTabs. Target points
 * are read from the view's current geometry, so setTabs has to come before any lookup of a slot.
 * Slots are positions on screen and tab indexes are positions in the model; the two differ once
 * the strip overflows, and a slot's index field links them.
 */
#include "window/ui/TabStripView.h"

#include "window/TabLabel.h"

#include "ui/AppColors.h"
#include "ui/WindowTestKit.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMenu>
#include <QTest>
#include <QToolTip>

#include <set>

#include <gtest/gtest.h>

namespace pelorin::window::ui {
namespace {

namespace L = TabStripLayout;
using pelorin::ui::test::settle;

// Builds count tabs with ids ID0, ID1 and so on. The label carries the zoom while the last field
// is the bare file name, so a test can tell which of the two the view used. The default unsaved of
// -1 matches no index and leaves all tabs saved.
std::vector<TabItemModel> items(int count, int active, int unsaved = -1) {
    std::vector<TabItemModel> out;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("photo_%1.jpg").arg(i);
        out.emplace_back("ID" + std::to_string(i), name + QStringLiteral(" @ 100%"), i == active, i == unsaved, name);
    }
    return out;
}

// A base class rather than a member of Strip, because C++ constructs bases before members: the
// main queue is switched to Qt before the view exists.
struct QtFirst {
    QtFirst() { pelorin::ui::test::useQtMainQueue(); }
};

// The callbacks capture this, so a Strip has to stay where it was built. They only record and
// never change the tabs, which keeps the geometry steady between steps unless a test installs its
// own callback.
struct Strip : QtFirst {
    TabStripView view;
    std::vector<std::string> selected, closed, overflow;
    std::vector<std::pair<int, int>> moves;
    // The width decides how many tabs fit: three fit at 800, while ten at 500 overflow. The height
    // of 27 gives a layout height of 26.
    explicit Strip(int width = 800) {
        view.resize(width, 27);
        view.onSelect = [this](const std::string& id) { selected.push_back(id); };
        view.onClose = [this](const std::string& id) { closed.push_back(id); };
        view.onMove = [this](int from, int to) { moves.emplace_back(from, to); };
        view.onOverflowSelect = [this](const std::string& id) { overflow.push_back(id); };
    }
    // Takes a slot, not a tab index, and does no bounds check, so the slot has to exist in the
    // current layout. The point lies 20 to the right of the tab's middle.
    L::Point centreOf(int slot) const {
        const auto& f = view.geometry().tabSlots[static_cast<std::size_t>(slot)].frame;
        return {f.midX() + 20, f.midY()};
    }
    L::Point closeOf(int slot) const {
        const auto& r = view.geometry().tabSlots[static_cast<std::size_t>(slot)].closeRect;
        return {r.midX(), r.midY()};
    }
};

TEST(TabStripViewTest, SelectsOnDownClosesOnAMatchingUp) {
    Strip s;
    s.view.setTabs(items(3, 1));
    // The count is taken after the first setTabs, so that call's own layout is not mistaken for
    // one caused by the equal list.
    const int relayouts = s.view.relayoutCount();
    s.view.setTabs(items(3, 1)); // equal: no relayout
    EXPECT_EQ(s.view.relayoutCount(), relayouts);

    s.view.handleMouseDown(s.centreOf(0));
    EXPECT_EQ(s.selected, std::vector<std::string>{"ID0"});
    s.view.handleMouseUp(s.centreOf(0));
    EXPECT_EQ(s.selected.size(), 1u);
    s.view.handleMouseDown(s.centreOf(1)); // the active tab: nothing
    s.view.handleMouseUp(s.centreOf(1));
    EXPECT_EQ(s.selected.size(), 1u);

    s.view.handleMouseDown(s.closeOf(2));
    s.view.handleMouseUp(s.closeOf(0)); // another tab's close target: nothing
    EXPECT_TRUE(s.closed.empty());
    s.view.handleMouseDown(s.closeOf(2));
    s.view.handleMouseUp(s.closeOf(2)); // an inactive tab closes without being selected
    EXPECT_EQ(s.closed, std::vector<std::string>{"ID2"});
    EXPECT_EQ(s.selected.size(), 1u);

    // The same through real mouse events; a middle click does nothing.
    s.view.show();
    settle();
    const auto p = s.centreOf(2);
    QTest::mouseClick(&s.view, Qt::MiddleButton, {}, QPoint(int(p.x), int(p.y)));
    EXPECT_EQ(s.selected.size(), 1u);
    QTest::mouseClick(&s.view, Qt::LeftButton, {}, QPoint(int(p.x), int(p.y)));
    EXPECT_EQ(s.selected.back(), "ID2");
    const auto c = s.closeOf(0);
    QTest::mouseClick(&s.view, Qt::LeftButton, {}, QPoint(int(c.x), int(c.y)));
    EXPECT_EQ(s.closed.back(), "ID0");
}

// The window answers a close or a selection by refreshing the strip, which replaces its tabs
// while the callback runs: the id handed over stays the tab's own id throughout.
TEST(TabStripViewTest, ACallbackThatReplacesTheTabsKeepsItsId) {
    // One way of triggering a callback. The slot doubles as the number in the expected id, which
    // works because at most three tabs are used and all of them fit.
    struct Case {
        const char* name;
        int count, active, slot;
        bool close;      // the close box, else the tab itself
        bool accessible; // the accessibility press, else the mouse
    };
    const Case cases[] = {
        {"x of the active tab", 2, 1, 1, true, false},  {"x of an inactive tab", 3, 1, 0, true, false},
        {"x of a lone tab", 1, 0, 0, true, false},      {"inactive tab selected", 3, 2, 0, false, false},
        {"close element pressed", 2, 1, 1, true, true}, {"tab element pressed", 2, 1, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Strip s;
        s.view.setTabs(items(c.count, c.active));
        s.view.show();
        settle();
        std::vector<std::string> seen;
        // The id arrives by reference and is read only after setTabs has discarded the old tabs.
        // If the view passed a reference into its own list, the recorded text would no longer be
        // reliable. The new ids are 44 or 45 characters long, so they cannot be confused with an
        // id such as ID1.
        auto replaceThenRecord = [&](const std::string& id) {
            // Labels and order change, as after a photo closed or became active.
            std::vector<TabItemModel> next;
            for (int i = 0; i < 12; ++i)
                next.emplace_back("NEW" + std::to_string(i) + std::string(40, 'x'), QStringLiteral("other @ 50%"),
                                  i == 0, false, QStringLiteral("other.jpg"));
            s.view.setTabs(std::move(next));
            // Accessibility clients ask for the tree again at once.
            if (auto* strip = QAccessible::queryAccessibleInterface(&s.view)) strip->childCount();
            seen.push_back(id);
        };
        (c.close ? s.view.onClose : s.view.onSelect) = replaceThenRecord;
        const std::string expected = "ID" + std::to_string(c.slot);
        if (c.accessible) {
            QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(&s.view);
            ASSERT_NE(strip, nullptr);
            QAccessibleInterface* tab = strip->child(c.slot);
            ASSERT_NE(tab, nullptr);
            QAccessibleInterface* target = c.close ? tab->child(0) : tab;
            ASSERT_NE(target, nullptr);
            target->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            const auto p = c.close ? s.closeOf(c.slot) : s.centreOf(c.slot);
            // For a selection the callback runs on the press, so the release of this same click
            // already meets the twelve new tabs.
            QTest::mouseClick(&s.view, Qt::LeftButton, {}, QPoint(int(p.x), int(p.y)));
        }
        // Comparing with a one-element list also proves that the callback ran exactly once.
        EXPECT_EQ(seen, std::vector<std::string>{expected});
    }
}

// Twelve photos whose names differ only near the end stay told apart at the narrowest tabs, and
// each tab's tooltip is its whole file name.
TEST(TabStripViewTest, LongSimilarNamesShortenInTheMiddleWithTheWholeNameAsTooltip) {
    Strip s(1200);
    std::vector<TabItemModel> tabs;
    for (int i = 1; i <= 12; ++i) {
        // The number is padded to two digits, so 1 becomes 01 and all twelve names have the same
        // length and differ only in those digits.
        const QString name =
            QStringLiteral("holiday_photo_from_the_beach_number_%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        const QString label = QString::fromStdString(TabLabel::label(name.toStdString(), 100, 40));
        tabs.emplace_back("ID" + std::to_string(i), label, i == 12, false, name);
    }
    s.view.setTabs(tabs);
    s.view.show();
    settle();
    ASSERT_GE(s.view.geometry().tabSlots.size(), 10u);
    std::set<QString> drawn;
    for (int slot = 0; slot < static_cast<int>(s.view.geometry().tabSlots.size()); ++slot) {
        const QString text = s.view.drawnLabel(slot);
        // Not all twelve tabs need to fit, so the expected number comes from the slot's tab index:
        // index 3 is the fourth photo and has to end in 04.jpg.
        const int n = s.view.geometry().tabSlots[static_cast<std::size_t>(slot)].index + 1;
        const QString ending = QStringLiteral("%1.jpg").arg(n, 2, 10, QLatin1Char('0'));
        EXPECT_TRUE(text.endsWith(ending)) << text.toStdString();
        // U+2026 is the ellipsis character; its presence shows that the name really was shortened.
        EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
        drawn.insert(text);
    }
    // A set drops duplicates, so equal sizes mean that no two visible tabs show the same text.
    EXPECT_EQ(drawn.size(), s.view.geometry().tabSlots.size());

    // Room enough: the label whole; a little short: the name shortens, the zoom stays.
    const QFontMetricsF m(s.view.font());
    const QString label = QStringLiteral("holiday_photo_from_the_beach.jpg @ 100%");
    EXPECT_EQ(TabStripView::fittedLabel(label, m, m.horizontalAdvance(label)), label);
    const QString shorter = TabStripView::fittedLabel(label, m, m.horizontalAdvance(label) * 0.8);
    const QString zoomKept = QStringLiteral(".jpg @ 100%");
    EXPECT_TRUE(shorter.endsWith(zoomKept)) << shorter.toStdString();
    EXPECT_LE(m.horizontalAdvance(shorter), m.horizontalAdvance(label) * 0.8);

    const auto& slot = s.view.geometry().tabSlots[3];
    const QPoint inside(int(slot.frame.midX()), int(slot.frame.midY()));
    // Sending the help event directly avoids waiting for Qt's hover delay. It takes the position
    // in the view first, then the same point on the screen.
    QHelpEvent help(QEvent::ToolTip, inside, s.view.mapToGlobal(inside));
    QApplication::sendEvent(&s.view, &help);
    ASSERT_TRUE(pelorin::ui::test::waitFor([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), tabs[static_cast<std::size_t>(slot.index)].fileName);
    // The tooltip is shared by the whole application, so it is hidden before another test can see
    // it.
    QToolTip::hideText();
}

TEST(TabStripViewTest, DragsFromFourPointsAndReportsRealMoves) {
    Strip s;
    s.view.setTabs(items(3, 0));
    const auto start = s.centreOf(0);
    s.view.handleMouseDown(start);
    // A drag starts at a distance of 4: 3.9 still counts as a click and shows no marker, while 4
    // below does.
    s.view.handleMouseDragged({start.x + 3.9, start.y});
    EXPECT_FALSE(s.view.dropIndicatorX());
    s.view.handleMouseUp({start.x + 3.9, start.y});
    EXPECT_TRUE(s.moves.empty());

    s.view.handleMouseDown(start);
    s.view.handleMouseDragged({start.x + 4, start.y});
    EXPECT_TRUE(s.view.dropIndicatorX()); // back at its own place: a marker, no move
    s.view.handleMouseUp({start.x + 4, start.y});
    EXPECT_TRUE(s.moves.empty());

    const auto& last = s.view.geometry().tabSlots[2].frame;
    s.view.handleMouseDown(start);
    s.view.handleMouseDragged({last.maxX() - 1, 500}); // y plays no part
    ASSERT_TRUE(s.view.dropIndicatorX());
    // Beyond the middle of the last tab, the marker sits at that tab's right edge.
    EXPECT_DOUBLE_EQ(*s.view.dropIndicatorX(), last.maxX());
    s.view.handleMouseUp({last.maxX() - 1, 500});
    // The second number is the tab's final index, not the gap it was dropped in. Behind the last
    // of three tabs is gap 3, but once tab 0 is lifted out it ends up at index 2.
    EXPECT_EQ(s.moves, (std::vector<std::pair<int, int>>{{0, 2}}));
}

TEST(TabStripViewTest, OverflowMenuListsEveryPhoto) {
    Strip s(500);
    s.view.setTabs(items(10, 9));
    ASSERT_TRUE(s.view.geometry().chevron);
    EXPECT_EQ(s.view.geometry().tabSlots.size(), 4u);
    // The caller owns this menu. Being declared after the Strip, it is destroyed before the view
    // that its actions report to.
    std::unique_ptr<QMenu> menu(s.view.overflowMenu());
    ASSERT_EQ(menu->actions().size(), 10);
    EXPECT_EQ(menu->title(), "Open photos");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(menu->actions()[i]->isChecked(), i == 9);
    // A choice from the menu arrives through onOverflowSelect, separately from the onSelect used
    // for clicks on tabs.
    menu->actions()[5]->trigger();
    EXPECT_EQ(s.overflow, std::vector<std::string>{"ID5"});

    s.view.show();
    settle();
    const auto& chevron = *s.view.geometry().chevron;
    // The press returns while the menu is still showing, which lets the test go on and act on the
    // open menu.
    s.view.handleMouseDown({chevron.midX(), chevron.midY()});
    ASSERT_TRUE(s.view.openMenu());
    EXPECT_TRUE(s.view.openMenu()->isVisible());
    // Disabled while it is open: the open menu still reports its choice.
    s.view.setStripEnabled(false);
    s.view.openMenu()->actions()[2]->trigger();
    EXPECT_EQ(s.overflow.back(), "ID2");
    s.view.openMenu()->close();
}

TEST(TabStripViewTest, DisabledStripIgnoresThePointerAndPresses) {
    Strip s;
    s.view.setTabs(items(3, 0));
    s.view.handleMouseMoved(s.centreOf(1));
    EXPECT_EQ(s.view.hoverHit(), L::Hit::tab(1));
    // This press happens while the strip is enabled and accounts for the single selection counted
    // below. The drag that follows is still in progress when the strip is disabled, which has to
    // clear both hover and marker and make the later release report no move.
    s.view.handleMouseDown(s.centreOf(1));
    s.view.handleMouseDragged({s.centreOf(1).x + 30, 5});
    s.view.setStripEnabled(false);
    EXPECT_EQ(s.view.hoverHit(), L::Hit::gap());
    EXPECT_FALSE(s.view.dropIndicatorX());
    s.view.handleMouseUp({s.centreOf(1).x + 30, 5});
    s.view.handleMouseDown(s.centreOf(2));
    EXPECT_TRUE(s.moves.empty());
    EXPECT_EQ(s.selected.size(), 1u);
    for (const auto& e : s.view.axElements()) s.view.axPress(e);
    EXPECT_EQ(s.selected.size(), 1u);
    EXPECT_TRUE(s.closed.empty());

    // Drawn at half opacity: an active tab's background blends with the strip's.
    s.view.setStripEnabled(true);
    const QImage on = s.view.grab().toImage();
    s.view.setStripEnabled(false);
    const QImage off = s.view.grab().toImage();
    const auto& f = s.view.geometry().tabSlots[0].frame;
    const QPoint inside(int(f.maxX()) - 6, 3);
    const QColor active = pelorin::ui::AppColors::tabActive().resolve(&s.view);
    const QColor strip = pelorin::ui::AppColors::tabInactive().resolve(&s.view);
    EXPECT_NEAR(on.pixelColor(inside).red(), active.red(), 2);
    // Half opacity gives the mean of the two backgrounds: reds of 200 and 100 would give 150. The
    // tolerance of 3 absorbs rounding.
    EXPECT_NEAR(off.pixelColor(inside).red(), (active.red() + strip.red()) / 2, 3);
}

TEST(TabStripViewTest, HeightsFollowTheView) {
    Strip s;
    s.view.setTabs(items(2, 0));
    s.view.show();
    s.view.resize(400, 20);
    settle();
    // The layout is one less than the view's height, so 20 gives 19.
    EXPECT_DOUBLE_EQ(s.view.geometry().height, 19);
    s.view.resize(400, 1);
    settle();
    // At a height of 1 that subtraction would leave nothing, so the layout is expected to use 26
    // instead.
    EXPECT_DOUBLE_EQ(s.view.geometry().height, 26);
    s.view.setTabs({});
    EXPECT_TRUE(s.view.geometry().tabSlots.empty());
    EXPECT_FALSE(s.view.geometry().chevron);
}

TEST(TabStripViewTest, AccessibilityTreeNamesAndPressesTabs) {
    Strip s(500);
    s.view.setTabs(items(10, 9, 0));
    s.view.show();
    settle();
    QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(&s.view);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->role(), QAccessible::PageTabList);
    EXPECT_EQ(strip->text(QAccessible::Name), "Open photos");
    ASSERT_EQ(strip->childCount(), 5); // four tabs, then the chevron
    QAccessibleInterface* first = strip->child(0);
    EXPECT_EQ(first->role(), QAccessible::RadioButton);
    // The accessible name is the bare file name, without the zoom from the label and without a
    // mark for this tab being unsaved.
    EXPECT_EQ(first->text(QAccessible::Name), "photo_0.jpg");
    EXPECT_EQ(first->text(QAccessible::Value), "0");
    EXPECT_EQ(first->parent(), strip);
    ASSERT_EQ(first->childCount(), 1);
    QAccessibleInterface* close = first->child(0);
    EXPECT_EQ(close->role(), QAccessible::Button);
    EXPECT_EQ(close->text(QAccessible::Name), "Close photo_0.jpg");
    EXPECT_EQ(close->parent(), first);
    // The active tab is last in the model, index 9, yet it holds the fourth and last slot:
    // overflow must not hide it.
    QAccessibleInterface* active = strip->child(3);
    EXPECT_EQ(active->text(QAccessible::Name), "photo_9.jpg");
    EXPECT_EQ(active->text(QAccessible::Value), "1");
    EXPECT_TRUE(active->state().checked);
    QAccessibleInterface* chevron = strip->child(4);
    EXPECT_EQ(chevron->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(chevron->text(QAccessible::Name), "Show all open photos");

    // Presses: a tab selects (the active one too), a close box closes.
    active->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    close->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(s.selected, (std::vector<std::string>{"ID9", "ID0"}));
    EXPECT_EQ(s.closed, std::vector<std::string>{"ID0"});
    chevron->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(s.view.openMenu());
    s.view.openMenu()->close();

    // Disabled: the elements say so and presses do nothing.
    s.view.setStripEnabled(false);
    EXPECT_TRUE(strip->state().disabled);
    EXPECT_TRUE(strip->child(0)->state().disabled);
    // The child is fetched again through the strip instead of reusing the earlier pointer. The
    // count stays at the two selections made before disabling.
    strip->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(s.selected.size(), 2u);

    // No tabs: no children.
    s.view.setStripEnabled(true);
    s.view.setTabs({});
    EXPECT_EQ(strip->childCount(), 0);
}

} // namespace
} // namespace pelorin::window::ui
