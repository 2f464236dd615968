/*
 * Checks a pill first as plain arithmetic, through the static geometryFor, and then as a live
 * widget: its text defaults, the placing of its children and the colours of its layer. The tests
 * that build a PillView call test::app() first, because a QWidget needs a QApplication; the
 * geometry test needs none.
 */
#include "ui/PillView.h"

#include "ui/AppColors.h"
#include "ui/ViewLayer.h"

#include "QtTestApp.h"

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

TEST(PillViewTest, Geometry) {
    struct Case {
        qreal labelWidth, drawnWidth;
        bool mark;
        QSize size;
        QRect label;
    };
    // The rows fit a label frame as wide as the larger of the label width rounded up and the drawn
    // width plus 6, with 9 at either side. So 40.2 gives 41 and a pill of 59, while 10 with 30
    // drawn gives 36 and 54. A mark adds 20: 16 for itself and 4 for the gap.
    const Case cases[] = {
        {40.2, 30, false, QSize(59, 22), QRect(9, 3, 41, 16)},
        {40.2, 30, true, QSize(79, 22), QRect(29, 3, 41, 16)},
        {10, 30, false, QSize(54, 22), QRect(9, 3, 36, 16)},
        {0, 0, false, QSize(24, 22), QRect(9, 3, 6, 16)},
    };
    for (const auto& c : cases) {
        const auto g = PillView::geometryFor(c.labelWidth, c.drawnWidth, c.mark);
        EXPECT_EQ(g.size, c.size) << c.labelWidth << "/" << c.drawnWidth << "/" << c.mark;
        EXPECT_EQ(g.labelFrame, c.label);
        EXPECT_EQ(g.markFrame, c.mark ? QRect(9, 3, 16, 16) : QRect());
    }
}

TEST(PillViewTest, TextDefaultsFillOnlyWhatIsMissing) {
    test::app();
    PillView pill;
    QFont bold = systemFont(13, QFont::Bold);
    // The first run brings its own font and colour and must keep both; the second brings neither
    // and must get both defaults.
    pill.setAttributedText(
        {TextRun{"Before", bold, AppColors::accent()}, TextRun{" · 4×", std::nullopt, std::nullopt}});
    const StyledText shown = pill.attributedText();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].font, bold);
    EXPECT_EQ(shown[0].color, AppColors::accent());
    EXPECT_EQ(shown[1].font, systemFont(11));
    EXPECT_EQ(shown[1].color, AppColors::pillText());
}

TEST(PillViewTest, MarkWidensThePillAndLayoutFollows) {
    test::app();
    PillView pill;
    pill.setAttributedText({TextRun{"After", std::nullopt, std::nullopt}});
    const QSize plain = pill.sizeHint();
    EXPECT_EQ(plain.height(), 22);
    pill.setShowsMark(true);
    EXPECT_EQ(pill.sizeHint().width(), plain.width() + 20);
    pill.resize(pill.sizeHint());
    pill.show();
    test::settle();
    // Direct children come in child order, so the mark is expected first and the label second.
    const auto children = pill.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_TRUE(children[0]->isVisible());
    EXPECT_EQ(children[0]->geometry(), QRect(9, 3, 16, 16));
    EXPECT_EQ(children[1]->geometry().x(), 29);
    // No settle() follows, so the pill has to hide the mark and move the label back within the
    // call itself.
    pill.setShowsMark(false);
    EXPECT_FALSE(children[0]->isVisible());
    EXPECT_EQ(children[1]->geometry().x(), 9);
}

TEST(PillViewTest, CapsuleLayerWithBoundPillColours) {
    test::app();
    PillView pill;
    ViewLayer* layer = ViewLayer::of(&pill);
    ASSERT_NE(layer, nullptr);
    // Half of the 22 height, which makes the ends full half circles.
    EXPECT_EQ(layer->cornerRadius(), 11);
    EXPECT_EQ(layer->borderWidth(), 1);
    EXPECT_EQ(layer->backgroundColor(), AppColors::pillCard().resolve(&pill));
    EXPECT_EQ(layer->borderColor(), AppColors::pillBorder().resolve(&pill));
    // Background and border are expected to share one binding.
    EXPECT_EQ(layerBindingCount(&pill), 1);
}

} // namespace
} // namespace pelorin::ui
