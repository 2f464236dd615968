/*
 * Drives a three-segment control with real mouse and key events as well as with its setters, and
 * checks names, selection, enabling and width. Each test builds its own Row, which shows the
 * control in a window and appends every index that selectionChanged carries to a list. Comparing
 * that list with selectedSegment() separates a change of selection from an announcement of one.
 */
#include "ui/SegmentedControl.h"

#include "QtTestApp.h"

#include <QButtonGroup>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace pelorin::ui {
namespace {

struct Row {
    // Members are built in declaration order, so this one must stay above window: Qt aborts when a
    // QWidget is made without a QApplication.
    QApplication& application = test::app(); // before any widget
    QWidget window;
    // Owned by window once the layout takes it, so Row never deletes it.
    SegmentedControl* control;
    std::vector<int> chosen;

    explicit Row(SegmentedControl::Options options = {}) {
        auto* layout = new QVBoxLayout(&window);
        control = new SegmentedControl(QStringLiteral("method"),
                                       {QStringLiteral("Exact"), QStringLiteral("Clarity"),
                                        QStringLiteral("Enhance (AI)")},
                                       options);
        layout->addWidget(control);
        // Connected after the control is built, so chosen holds only what is emitted from here on.
        // The lambda keeps this, so a Row must stay where it was constructed.
        QObject::connect(control, &SegmentedControl::selectionChanged, [this](int index) { chosen.push_back(index); });
        // Far wider than the three titles need, so the width test can tell a control that fills
        // the row from one that hugs its segments.
        window.resize(600, 100);
        window.show();
        test::settle();
    }
};

TEST(SegmentedControlTest, NamesAndFirstSelection) {
    Row row({.selected = 1, .accessibleName = QStringLiteral("Method")});
    EXPECT_EQ(row.control->objectName(), "method");
    EXPECT_EQ(row.control->accessibleName(), "Method");
    ASSERT_EQ(row.control->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(row.control->segment(i)->objectName(), QStringLiteral("method%1").arg(i));
        EXPECT_EQ(row.window.findChild<QPushButton*>(QStringLiteral("method%1").arg(i)), row.control->segment(i));
        EXPECT_FALSE(row.control->segment(i)->autoDefault()) << i; // Return stays the sheet's
    }
    EXPECT_EQ(row.control->segment(2)->text(), "Enhance (AI)");
    EXPECT_EQ(row.control->selectedSegment(), 1);
    // Default options select nothing, which reads as -1.
    EXPECT_EQ(Row().control->selectedSegment(), -1);
    EXPECT_TRUE(row.chosen.empty());
}

// Clicks, Space and the arrow keys are the user's: each emits, a re-click of the selected segment
// too. Code selects without a word, and can select none (an exclusive group alone would refuse).
TEST(SegmentedControlTest, OnlyTheUserIsHeard) {
    Row row({.selected = 0});
    QTest::mouseClick(row.control->segment(2), Qt::LeftButton);
    QTest::mouseClick(row.control->segment(2), Qt::LeftButton);
    EXPECT_EQ(row.chosen, (std::vector<int>{2, 2}));
    EXPECT_EQ(row.control->selectedSegment(), 2);

    row.control->segment(2)->setFocus();
    QTest::keyClick(row.control->segment(2), Qt::Key_Left);
    EXPECT_EQ(row.control->selectedSegment(), 1);
    EXPECT_TRUE(row.control->segment(1)->hasFocus());
    QTest::keyClick(row.control->segment(1), Qt::Key_Space);
    // After the two clicks, Left moves from 2 to 1 and emits 1, then Space on the selected 1 emits
    // it again.
    EXPECT_EQ(row.chosen, (std::vector<int>{2, 2, 1, 1}));

    row.chosen.clear();
    row.control->setSelectedSegment(0);
    EXPECT_EQ(row.control->selectedSegment(), 0);
    row.control->setSelectedSegment(-1);
    EXPECT_EQ(row.control->selectedSegment(), -1);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(row.control->segment(i)->isChecked()) << i;
    // The last index is 2, so 7 names no segment: the selection stays at none.
    row.control->setSelectedSegment(7);
    EXPECT_EQ(row.control->selectedSegment(), -1);
    // QButtonGroup keeps one button checked while exclusive, so clearing has to lift that for a
    // moment. If it stayed lifted, the clicks below could leave two segments checked.
    EXPECT_TRUE(row.control->group()->exclusive());
    EXPECT_TRUE(row.chosen.empty());

    // After none, a click still selects exactly one.
    QTest::mouseClick(row.control->segment(0), Qt::LeftButton);
    QTest::mouseClick(row.control->segment(1), Qt::LeftButton);
    EXPECT_EQ(row.control->selectedSegment(), 1);
    EXPECT_FALSE(row.control->segment(0)->isChecked());
    EXPECT_EQ(row.chosen, (std::vector<int>{0, 1}));
}

TEST(SegmentedControlTest, DisabledSegmentsAreNotChosen) {
    Row row({.selected = 0});
    row.control->setSegmentEnabled(2, false);
    EXPECT_FALSE(row.control->isSegmentEnabled(2));
    EXPECT_TRUE(row.control->isSegmentEnabled(1));
    // An index past the end reads as not enabled.
    EXPECT_FALSE(row.control->isSegmentEnabled(5));
    QTest::mouseClick(row.control->segment(2), Qt::LeftButton);
    EXPECT_EQ(row.control->selectedSegment(), 0);
    EXPECT_TRUE(row.chosen.empty());
}

// Given a wide row, the control keeps its segments at their titles' width, at the left; told to
// fill, the segments share the whole width.
TEST(SegmentedControlTest, WidthOfItsSegmentsOrTheRow) {
    Row natural;
    int sum = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(natural.control->segment(i)->width(), natural.control->segment(i)->sizeHint().width()) << i;
        sum += natural.control->segment(i)->width();
    }
    // Equal to the plain sum, so there are no gaps or margins between or around the segments.
    EXPECT_EQ(natural.control->width(), sum);
    Row filling({.fill = true});
    EXPECT_GT(filling.control->width(), 500);
    int filled = 0;
    for (int i = 0; i < 3; ++i) filled += filling.control->segment(i)->width();
    EXPECT_EQ(filled, filling.control->width());
}

} // namespace
} // namespace pelorin::ui
