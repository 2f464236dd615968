// The compare view offscreen with QTest: the divider under the pointer and the keys, panning at
// 200 % but not at Fit, Escape only while rendering, hover, and the pills.
#include "preview/ui/PreviewUiTestSupport.h"

#include "ui/StyledText.h"

#include <QScrollBar>
#include <QTest>

namespace pelorin::preview::ui {
namespace {

using engine::ResampleMethod;

// Gives each test a window with the compare view in a scroll area and a renderer whose work can be
// held back, so a test can stop in the middle of a run.
class CompareViewTest : public ::testing::Test {
protected:
    // Qt widgets need an application object before the first one is built, so this has to come
    // before any window.
    void SetUp() override { test::app(); }

    // A 250 × 175 photo at 4×: 1000 × 700 output pixels.
    void show(CompareZoom zoom) {
        // The window is built anew on each call, and the zoom is set before the photo arrives.
        w = std::make_unique<test::TestWindow>(held.renderer(), QSize(900, 600), false);
        w->show();
        w->view->setZoom(zoom);
        w->view->setEngine(preview::test::flatEngine(250, 175));
        w->finish();
    }
    // QTest takes whole-number positions while the divider may lie between two, so x is rounded
    // down. Comparisons based on this point need a tolerance for that.
    QPoint knob() const {
        const PointF p = w->view->model().dividerPoint();
        return QPoint(int(std::floor(p.x)), int(p.y));
    }

    // Members are destroyed in reverse order, so the window goes before the renderer it was given.
    // Keep this order.
    preview::test::HeldRenderer held;
    std::unique_ptr<test::TestWindow> w;
};

TEST_F(CompareViewTest, PressNearTheLineGrabsTheDividerFartherAwayPans) {
    show(CompareZoom::percent(200)); // 2000 × 1400 points in a 900 × 600 viewport: pannable
    CompareView* view = w->view;
    ASSERT_EQ(view->size(), QSize(2000, 1400));
    const QPoint at = knob();

    // 10 points from the line still grabs it, while 15 points further down already pans; the limit
    // lies between the two.
    QTest::mousePress(view, Qt::LeftButton, {}, at - QPoint(10, 0));
    EXPECT_TRUE(view->dragging());
    EXPECT_FALSE(view->panning());
    QTest::mouseMove(view, at + QPoint(100, 0));
    // The line goes to the pointer itself. Had it kept the 10 points between press and line, it
    // would end near 110, well outside the tolerance.
    EXPECT_NEAR(view->model().dividerPoint().x, at.x() + 100.5, 1.0);
    QTest::mouseRelease(view, Qt::LeftButton, {}, at + QPoint(100, 0));
    EXPECT_FALSE(view->dragging());

    // The drag has moved the line by about 100 points, so its position must be read again.
    const QPoint line = knob();
    const int h0 = w->scroll->horizontalScrollBar()->value(), v0 = w->scroll->verticalScrollBar()->value();
    QTest::mousePress(view, Qt::LeftButton, {}, line - QPoint(15, 0));
    EXPECT_TRUE(view->panning());
    EXPECT_FALSE(view->dragging());
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
    // The image follows the pointer: moving left and up by 40 and 30 scrolls right and down.
    QMouseEvent move(QEvent::MouseMove, QPointF(line - QPoint(15, 0)),
                     QPointF(view->mapToGlobal(line - QPoint(55, 30))), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The event is built by hand so that its two positions can disagree: the one in the view
    // equals the press, and just the global one moves by 40 and 30. Panning has to use the global
    // position, because the view itself slides under the pointer as it scrolls.
    QApplication::sendEvent(view, &move);
    EXPECT_EQ(w->scroll->horizontalScrollBar()->value(), h0 + 40);
    EXPECT_EQ(w->scroll->verticalScrollBar()->value(), v0 + 30);
    QTest::mouseRelease(view, Qt::LeftButton, {}, line - QPoint(15, 0));
    EXPECT_FALSE(view->panning());
    EXPECT_NE(view->cursor().shape(), Qt::ClosedHandCursor);
}

TEST_F(CompareViewTest, AtFitThereIsNoPanning) {
    show(CompareZoom::fit());
    const QPoint at = knob();
    // The same distance that pans at 200 % does nothing here, because the view is exactly as large
    // as the viewport and there is nothing to scroll.
    QTest::mousePress(w->view, Qt::LeftButton, {}, at - QPoint(15, 0));
    EXPECT_FALSE(w->view->panning());
    EXPECT_FALSE(w->view->dragging());
    QTest::mouseRelease(w->view, Qt::LeftButton, {}, at - QPoint(15, 0));
    EXPECT_EQ(w->view->size(), w->scroll->viewport()->size());
}

TEST_F(CompareViewTest, DraggingPastTheEdgesClamps) {
    show(CompareZoom::fit());
    const QPoint at = knob();
    QTest::mousePress(w->view, Qt::LeftButton, {}, at);
    // The pointer goes almost to each edge, but the divider stops at 2 % and 98 % of the width, so
    // the line stays within reach.
    QTest::mouseMove(w->view, QPoint(1, at.y()));
    EXPECT_DOUBLE_EQ(w->view->model().divider(), 0.02);
    QTest::mouseMove(w->view, QPoint(w->view->width() - 1, at.y()));
    EXPECT_DOUBLE_EQ(w->view->model().divider(), 0.98);
    QTest::mouseRelease(w->view, Qt::LeftButton, {}, QPoint(w->view->width() - 1, at.y()));
}

TEST_F(CompareViewTest, ArrowKeysMoveTheLineByEightPoints) {
    show(CompareZoom::fit());
    const double x = w->view->model().dividerPoint().x;
    QTest::keyClick(w->view, Qt::Key_Right);
    // One step right gives x + 8, and two steps left from there give x − 8.
    EXPECT_DOUBLE_EQ(w->view->model().dividerPoint().x, x + 8);
    QTest::keyClick(w->view, Qt::Key_Left);
    QTest::keyClick(w->view, Qt::Key_Left);
    EXPECT_DOUBLE_EQ(w->view->model().dividerPoint().x, x - 8);
    // The arrows work with compare off too; the position shows once compare is on.
    w->view->setCompare(false);
    // From x − 8 one step right leads back to the starting x, which proves that the key worked
    // while compare was off.
    QTest::keyClick(w->view, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(w->view->model().dividerPoint().x, x);
}

TEST_F(CompareViewTest, EscapeCancelsOnlyWhileRendering) {
    // Counts the Escape presses that reach the window. A key the view does not accept travels up
    // to its parents, so the count tells whether the view kept it. Returning false lets the event
    // go on as usual.
    struct Counter : QObject {
        int escapes = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) ++escapes;
            return false;
        }
    } parentSees;
    show(CompareZoom::percent(100));
    w->window->installEventFilter(&parentSees);
    QTest::keyClick(w->view, Qt::Key_Escape); // idle: passed on to the window
    EXPECT_EQ(parentSees.escapes, 1);

    // With the renderer held, a changed profile setting asks for new tiles that cannot complete.
    // The repaint paints at once, so the run is under way by the next line.
    held.hold(true);
    w->view->setKeepProfile(false);
    w->view->repaint();
    EXPECT_EQ(w->view->model().renderModel().phase, RenderProgressModel::Phase::rendering);
    QTest::keyClick(w->view, Qt::Key_Escape);
    EXPECT_EQ(w->view->model().renderModel().phase, RenderProgressModel::Phase::cancelled);
    EXPECT_EQ(parentSees.escapes, 1);         // taken by the view
    QTest::keyClick(w->view, Qt::Key_Escape); // cancelled: passed on again
    EXPECT_EQ(parentSees.escapes, 2);
    held.hold(false);
    w->finish();
}

TEST_F(CompareViewTest, TheDividerFollowsTheHoveringPointerOverTheImage) {
    show(CompareZoom::fit());
    const RectF F = w->view->imageFrame();
    const double before = w->view->model().divider();
    // No button is pressed here: hovering alone moves the line to a quarter of the image width.
    QTest::mouseMove(w->view, QPoint(int(F.minX() + F.width * 0.25), int(F.midY())));
    EXPECT_NEAR(w->view->model().divider(), 0.25, 0.01);
    QTest::mouseMove(w->view, QPoint(int(F.minX()) - 5, int(F.midY()))); // outside the image: stays
    EXPECT_NEAR(w->view->model().divider(), 0.25, 0.01);
    // With compare off the pointer no longer moves the line, unlike the arrow keys.
    w->view->setCompare(false);
    QTest::mouseMove(w->view, QPoint(int(F.minX() + F.width * 0.75), int(F.midY())));
    EXPECT_NEAR(w->view->model().divider(), 0.25, 0.01);
    (void)before;
}

TEST_F(CompareViewTest, PillsNameTheSides) {
    // The window is built here and not through show(), because the pills must be seen hidden
    // before a photo is set.
    w = std::make_unique<test::TestWindow>(held.renderer(), QSize(900, 600), false);
    w->show();
    EXPECT_FALSE(w->view->leftPill()->isVisible());
    EXPECT_FALSE(w->view->rightPill()->isVisible());
    w->view->setZoom(CompareZoom::percent(100));
    w->view->setEngine(preview::test::flatEngine(250, 175));
    w->finish();
    EXPECT_TRUE(w->view->leftPill()->isVisible());
    EXPECT_TRUE(w->view->rightPill()->isVisible());
    EXPECT_FALSE(w->view->veilNote()->isVisible());
    EXPECT_EQ(pelorin::ui::plainText(w->view->leftPill()->attributedText()), QStringLiteral("Original · scaled up"));
    EXPECT_EQ(pelorin::ui::plainText(w->view->rightPill()->attributedText()), QStringLiteral("Pelorin · 4× · Clarity"));
    EXPECT_EQ(static_cast<QWidget*>(w->view->leftPill())->geometry().topLeft(), QPoint(12, 12));
    // QRect::right() is one less than the true right edge, hence the + 1. Both pills keep 12
    // points from the viewport's edges.
    EXPECT_EQ(static_cast<QWidget*>(w->view->rightPill())->geometry().right() + 1, w->scroll->viewport()->width() - 12);

    w->view->setMethod(ResampleMethod::estimate);
    w->finish();
    // With the estimate method the left side compares against the Exact rendering instead of the
    // scaled-up original.
    EXPECT_EQ(pelorin::ui::plainText(w->view->leftPill()->attributedText()), QStringLiteral("Exact"));

    // A render past its gate: the left pill reads Original, the right one hides, the note shows.
    held.hold(true);
    w->view->setEstimateStrength(0.9);
    w->view->repaint();
    // 0.32 s is just past the 0.3 s gate, so the note and the strip may show.
    w->advance(0.32);
    EXPECT_EQ(pelorin::ui::plainText(w->view->leftPill()->attributedText()), QStringLiteral("Original"));
    EXPECT_FALSE(w->view->rightPill()->isVisible());
    EXPECT_TRUE(w->view->veilNote()->isVisible());
    EXPECT_TRUE(w->strip->isVisible());
    // Cancelling removes the note but does not bring back the right pill.
    w->view->cancelRendering();
    EXPECT_FALSE(w->view->veilNote()->isVisible());
    EXPECT_TRUE(w->view->leftPill()->isVisible());
    EXPECT_FALSE(w->view->rightPill()->isVisible());
    held.hold(false);
    w->finish();
}

TEST_F(CompareViewTest, CaptionsUnderTheImage) {
    EXPECT_EQ(CompareView::captionText(CompareZoom::percent(50)),
              QStringLiteral("Drag the divider to compare · 50% view — switch to 100% for exact pixels"));
}

} // namespace
} // namespace pelorin::preview::ui
