/*
 * Checks how sheets are sized: the height rule alone first, then real dialogs laid out by pin and
 * pinScrolling. The dialog tests follow one path: make a sheet with sheetWindow, fill a stack of
 * labels, pin it with or without a footer, show the sheet, settle, and only then read geometry,
 * since sizes are not final before the layout has run. Heights depend on the parent's size, so the
 * tests vary that and the number of rows.
 */
#include "ui/SheetHelpers.h"

#include "QtTestApp.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

// The expected values follow one rule: take 96 from the available height, raise the result to at
// least 240, then cap it at the preferred height. So 600 in 500 gives 404; 600 in 300 gives 204,
// raised to 240; 200 in 200 gives 104, raised to 240 and capped at 200. The cap comes last, so a
// small sheet is not stretched to 240.
TEST(SheetHelpersTest, ScrollingHeight) {
    struct Case {
        double preferred, available, expected;
    };
    const Case cases[] = {
        {600, 500, 404},
        {600, 300, 240},
        {600, 1200, 600},
        // Without a parent the available height is the preferred one.
        {400, 400, 304},
        {336, 336, 240},
        {300, 300, 240},
        {240, 240, 240},
        {200, 200, 200},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(SheetLayout::contentHeight(c.preferred, c.available), c.expected)
            << c.preferred << " in " << c.available;
    EXPECT_DOUBLE_EQ(SheetLayout::dimensionFieldMinimumWidth, 72);
    EXPECT_DOUBLE_EQ(SheetLayout::verticalMargin, 96);
}

// Returns a stack without a parent; each caller hands it to pin or pinScrolling, which places it
// in the sheet.
QWidget* tallStack(int rows) {
    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    for (int i = 0; i < rows; ++i) layout->addWidget(new QLabel(QStringLiteral("Row %1").arg(i)));
    return stack;
}

TEST(SheetHelpersTest, SheetWindowHasATitleBarOnlyAndIsModalToItsParent) {
    test::app();
    QWidget parent;
    QDialog* sheet = sheetWindow(360, &parent);
    EXPECT_EQ(sheet->width(), 360);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(sheet->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(sheet->windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_TRUE(sheet->windowFlags() & Qt::WindowTitleHint);
    // The sheet survives being closed, so whoever made it may go on using it. The tests below hold
    // theirs in a unique_ptr, which would be left dangling by a sheet that deleted itself.
    EXPECT_FALSE(sheet->testAttribute(Qt::WA_DeleteOnClose));
}

TEST(SheetHelpersTest, PinnedContentDecidesTheHeightAndKeepsTheWidth) {
    test::app();
    std::unique_ptr<QDialog> sheet(sheetWindow(360));
    QWidget* stack = tallStack(3);
    pin(stack, sheet.get());
    sheet->show();
    test::settle();
    EXPECT_EQ(sheet->width(), 360);
    EXPECT_GE(sheet->height(), stack->sizeHint().height());
    // Without a footer the stack covers the sheet exactly, with no margin added around it.
    EXPECT_EQ(stack->geometry(), sheet->rect());
}

TEST(SheetHelpersTest, ScrollingSheetFollowsTheParentsHeight) {
    test::app();
    struct Case {
        int parentHeight;
        int expected;
    };
    // With 600 preferred, a parent of 500 leaves 404, one of 300 leaves 204 and gets the least
    // height of 240, and one of 1200 has room for the full 600.
    for (const Case c : {Case{500, 404}, Case{300, 240}, Case{1200, 600}}) {
        QWidget parent;
        parent.resize(800, c.parentHeight);
        // Declared after parent so that it is destroyed first; a parent going first would delete
        // its child sheet and leave this pointer to delete it again.
        std::unique_ptr<QDialog> sheet(sheetWindow(420, &parent));
        QWidget* stack = tallStack(60);
        QScrollArea* scroll = pinScrolling(stack, sheet.get(), &parent, 600, 420);
        sheet->show();
        test::settle();
        EXPECT_EQ(scroll->height(), c.expected) << c.parentHeight;
        EXPECT_EQ(scroll->width(), 420);
        EXPECT_EQ(stack->width(), 420);
        EXPECT_GT(stack->height(), scroll->height()); // taller content scrolls
        EXPECT_EQ(stack->pos(), QPoint(0, 0));
        EXPECT_EQ(sheet->height(), c.expected);
    }
}

TEST(SheetHelpersTest, ScrolledStackKeepsItsOwnHeightWhenShort) {
    test::app();
    std::unique_ptr<QDialog> sheet(sheetWindow(300));
    QWidget* stack = tallStack(2);
    // With no parent the preferred 500 also counts as the available height, hence 500 - 96 = 404
    // below.
    QScrollArea* scroll = pinScrolling(stack, sheet.get(), nullptr, 500, 300);
    sheet->show();
    test::settle();
    EXPECT_EQ(scroll->height(), 404);
    // The scroll area is 404 high, yet two rows are not stretched to fill it.
    EXPECT_LT(stack->height(), 200);
    // Content that grows later is measured again.
    for (int i = 0; i < 40; ++i) stack->layout()->addWidget(new QLabel(QStringLiteral("More")));
    // Adding to a layout only posts a request to lay out again, so the new height shows after
    // events have run.
    test::settle();
    EXPECT_GT(stack->height(), scroll->height());
}

// A sheet's buttons stay in view however tall its content: they sit under the scroll area, inside
// the sheet, and the sheet keeps the height its parent allows.
void expectFooterInView(QDialog& sheet, QWidget* footer, QScrollArea* scroll) {
    EXPECT_FALSE(scroll->isAncestorOf(footer));
    // The footer sits in a row widget of its own, so its geometry() is relative to that row.
    // Mapping its corner gives a rectangle that can be compared with the sheet's.
    const QRect inSheet(footer->mapTo(&sheet, QPoint(0, 0)), footer->size());
    EXPECT_TRUE(sheet.rect().contains(inSheet)) << inSheet.y() << "+" << inSheet.height() << " in " << sheet.height();
    EXPECT_TRUE(footer->isVisible());
}

TEST(SheetHelpersTest, ScrollingSheetKeepsItsFooterOutOfTheScroll) {
    test::app();
    struct Case {
        int parentHeight, rows;
        int expectedSheet;
    };
    // The last case has only two rows and still expects 600: the height comes from the preferred
    // and available heights, not from the content.
    for (const Case c : {Case{500, 60, 404}, Case{300, 60, 240}, Case{1200, 60, 600}, Case{1200, 2, 600}}) {
        QWidget parent;
        parent.resize(800, c.parentHeight);
        std::unique_ptr<QDialog> sheet(sheetWindow(420, &parent));
        QWidget* stack = tallStack(c.rows);
        stack->layout()->setContentsMargins(20, 20, 20, 20);
        auto* footer = new QPushButton(QStringLiteral("Save"));
        QScrollArea* scroll = pinScrolling(stack, sheet.get(), &parent, 600, 420, footer);
        sheet->show();
        test::settle();
        EXPECT_EQ(sheet->height(), c.expectedSheet) << c.parentHeight;
        // The scroll area and the footer's row together make up the whole height, so the footer's
        // room is taken from the scrolling part and not added to the sheet.
        EXPECT_EQ(scroll->height() + footer->parentWidget()->height(), c.expectedSheet);
        expectFooterInView(*sheet, footer, scroll);
        // The footer keeps the stack's side and bottom margins.
        EXPECT_EQ(footer->mapTo(sheet.get(), QPoint(0, 0)).x(), 20);
        EXPECT_EQ(sheet->height() - (footer->mapTo(sheet.get(), QPoint(0, 0)).y() + footer->height()), 20);
    }
}

TEST(SheetHelpersTest, PinnedSheetWithAFooterScrollsOnlyWhenItMust) {
    test::app();
    struct Case {
        int parentHeight, rows;
        bool scrolls;
    };
    // Three rows fit easily under a parent of 900; sixty cannot fit in the 400 - 96 = 304 that the
    // second parent allows.
    for (const Case c : {Case{900, 3, false}, Case{400, 60, true}}) {
        QWidget parent;
        parent.resize(800, c.parentHeight);
        std::unique_ptr<QDialog> sheet(sheetWindow(360, &parent));
        QWidget* stack = tallStack(c.rows);
        auto* footer = new QPushButton(QStringLiteral("Save"));
        pin(stack, sheet.get(), footer);
        sheet->show();
        test::settle();
        // Given a footer, pin puts the stack in a scroll area even when everything fits, so both
        // cases must find one.
        auto* scroll = sheet->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        expectFooterInView(*sheet, footer, scroll);
        EXPECT_EQ(sheet->width(), 360);
        if (c.scrolls) {
            EXPECT_LE(sheet->height(), c.parentHeight - 96);
            EXPECT_GT(stack->height(), scroll->height());
        } else {
            // Nothing is hidden and no room is left over: the area is exactly as high as its
            // content.
            EXPECT_EQ(scroll->height(), stack->height());
        }
        // Content that grows later (an error line) grows the sheet until it has to scroll.
        const int before = sheet->height();
        for (int i = 0; i < 3; ++i) stack->layout()->addWidget(new QLabel(QStringLiteral("More")));
        test::settle();
        if (c.scrolls) EXPECT_EQ(sheet->height(), before);
        else EXPECT_GT(sheet->height(), before);
        expectFooterInView(*sheet, footer, scroll);
    }
}

} // namespace
} // namespace pelorin::ui
