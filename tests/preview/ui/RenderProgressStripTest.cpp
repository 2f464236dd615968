// The progress strip offscreen: its button, its timer, the bar and the layout at width 600.
#include "preview/ui/PreviewUiTestSupport.h"

#include <QPushButton>
#include <QTest>

namespace pelorin::preview::ui {
namespace {

// Shared by the tests below; the titles and the size text they expect come from these values.
const RenderStripContext context{"Clarity", "4×", 1000, 750, 4000, 3000, true};

class RenderProgressStripTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application has to exist before the strip, since Qt cannot create a widget without
        // one.
        test::app();
        strip = std::make_unique<RenderProgressStrip>(
            RenderProgressStrip::Dependencies{clock, clock, [this] { return reduceMotion; }});
        strip->resize(600, 58);
        strip->onCancel = [this] { ++cancels; };
        strip->onRender = [this] { ++renders; };
    }
    // The manual clock's present time, not a fixed start: it moves on with each tick().
    double t0() const { return clock->monotonicSeconds(); }
    // Begins and updates at the same instant, so no time has passed to base an estimate on. A
    // fraction of 0.42 is reported as 42 of 100.
    RenderProgressModel rendering(double fraction) {
        RenderProgressModel m;
        m.begin(t0(), true);
        m.update(fraction * 100, 100, t0());
        return m;
    }
    // Moves the clock and then delivers the events this caused, so the strip is up to date when
    // tick() returns.
    void tick(double seconds) {
        clock->advance(platform::Seconds(seconds));
        test::settle();
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<RenderProgressStrip> strip;
    bool reduceMotion = false;
    int cancels = 0;
    int renders = 0;
};

TEST_F(RenderProgressStripTest, ButtonCancelsWhileRenderingAndRendersWhenCancelled) {
    EXPECT_FALSE(strip->isVisibleTo(nullptr));
    RenderProgressModel m = rendering(0.42);
    strip->apply(m, context);
    EXPECT_FALSE(strip->isHidden());
    EXPECT_EQ(strip->button()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(strip->button()->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(pelorin::ui::plainText(strip->titleLabel()->styledText()),
              QStringLiteral("Rendering Clarity preview · 4×"));
    EXPECT_EQ(pelorin::ui::plainText(strip->detailLabel()->styledText()), QStringLiteral("1000 × 750 → 4000 × 3000"));
    EXPECT_EQ(pelorin::ui::plainText(strip->progressLabel()->styledText()), QStringLiteral("42 % · Estimating…"));
    EXPECT_EQ(strip->accessibleName(), QStringLiteral("Rendering, 42 percent"));
    QTest::mouseClick(strip->button(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(renders, 0);

    m.cancel(t0());
    // The strip does not follow the model by itself; each change must be applied again.
    strip->apply(m, context);
    EXPECT_EQ(strip->button()->text(), QStringLiteral("Render"));
    EXPECT_TRUE(strip->button()->shortcut().isEmpty()); // Escape cancels only while rendering
    EXPECT_EQ(pelorin::ui::plainText(strip->titleLabel()->styledText()), QStringLiteral("Rendering cancelled"));
    EXPECT_TRUE(strip->progressLabel()->isHidden());
    QTest::mouseClick(strip->button(), Qt::LeftButton);
    EXPECT_EQ(renders, 1);
    // The second click reached only onRender, so the one button really changed its action and not
    // just its text.
    EXPECT_EQ(cancels, 1);
}

TEST_F(RenderProgressStripTest, TimerRunsOnlyWhileSomethingMoves) {
    strip->apply(rendering(0.2), context);
    EXPECT_TRUE(strip->timerRunning());
    EXPECT_TRUE(strip->spinner()->isSpinning());
    RenderProgressModel cancelled = rendering(0.2);
    cancelled.cancel(t0());
    strip->apply(cancelled, context);
    EXPECT_FALSE(strip->timerRunning());
    EXPECT_FALSE(strip->spinner()->isSpinning());

    RenderProgressModel done = rendering(0.5);
    done.finish(t0());
    strip->apply(done, context);
    EXPECT_TRUE(strip->timerRunning());
    EXPECT_FALSE(strip->checkIcon()->isHidden());
    EXPECT_TRUE(strip->button()->isHidden());
    EXPECT_EQ(pelorin::ui::plainText(strip->titleLabel()->styledText()), QStringLiteral("Clarity ready · 4×"));
    // The done mark lingers 2 s, fades over 0.3 s and then the strip hides and its timer stops.
    tick(2.15);
    // After 2.15 s the fade has run 0.15 of its 0.3 s, hence half opacity.
    EXPECT_NEAR(strip->opacity(), 0.5, 0.1);
    // The total is now 2.35 s, just past the end at 2.3 s.
    tick(0.2);
    EXPECT_TRUE(strip->isHidden());
    EXPECT_FALSE(strip->timerRunning());
    // Nothing may stay scheduled on the clock, or the hidden strip would go on waking up.
    EXPECT_EQ(clock->pendingCount(), 0u);

    // Hidden straight away: an idle model stops everything.
    strip->apply(rendering(0.3), context);
    // A default-made model is idle, so there is no done mark to linger and the strip hides without
    // any tick.
    strip->apply(RenderProgressModel{}, context);
    EXPECT_TRUE(strip->isHidden());
    EXPECT_FALSE(strip->timerRunning());
}

TEST_F(RenderProgressStripTest, TheBarEasesAndANewRunStartsAtZero) {
    RenderProgressModel m = rendering(0.8);
    strip->apply(m, context);
    EXPECT_EQ(strip->displayed(), 0);
    tick(1.0 / 60);
    // The bar closes the gap exponentially at a rate of 8 per second: 1 - exp(-8 / 60) is about
    // 0.125, so the first frame shows about 0.1 of the 0.8.
    EXPECT_NEAR(strip->displayed(), 0.8 * (1 - std::exp(-8.0 / 60)), 1e-6); // about 12.5 % of the way
    tick(1.0);
    // Another second leaves a gap of about 0.8 × exp(-8), or 0.0003.
    EXPECT_GT(strip->displayed(), 0.79);
    RenderProgressModel next = m;
    // The copy carries the old run's state and begins again, so the strip sees a new run already
    // at 90 %. It must jump to 0 and not ease on from 0.8.
    next.begin(t0(), true);
    next.update(90, 100, t0());
    strip->apply(next, context);
    EXPECT_EQ(strip->displayed(), 0);
    EXPECT_EQ(strip->fillFrame().width(), 0);
}

// A cancelled render shows no progress: its bar empties, and Render starts it again from zero.
TEST_F(RenderProgressStripTest, ACancelledRunsBarIsEmpty) {
    RenderProgressModel m = rendering(0.6);
    strip->apply(m, context);
    tick(1.0);
    // Makes sure the bar was well filled first, so that the empty bar below is a real change.
    ASSERT_GT(strip->fillFrame().width(), 0.5 * strip->trackFrame().width());
    m.cancel(t0());
    strip->apply(m, context);
    // Checked without a tick: the bar empties at once, not by easing back.
    EXPECT_EQ(strip->displayed(), 0);
    EXPECT_EQ(strip->fillFrame().width(), 0);
    EXPECT_FALSE(strip->trackFrame().isEmpty()); // the empty track stays in its place
}

TEST_F(RenderProgressStripTest, LayoutAtWidth600) {
    strip->apply(rendering(0.42), context);
    // 16 points of margin on both sides leave 600 - 32 = 568.
    EXPECT_EQ(strip->trackFrame(), QRectF(16, 40, 568, 6));
    // QRect::right() is the last pixel inside, left + width - 1, so 1 is added to get the true
    // edge at 584.
    EXPECT_EQ(strip->button()->geometry().right() + 1, 600 - 16);
    EXPECT_EQ(strip->button()->geometry().top(), 11);
    EXPECT_EQ(strip->spinner()->geometry(), QRect(16, 14, 16, 16));
    // The spinner ends at 16 + 16 = 32, and a gap of 8 puts the title at 40.
    EXPECT_EQ(strip->titleLabel()->geometry().left(), 40);
    EXPECT_EQ(strip->sizeHint().height(), 58);
    // A narrow strip hides the detail first.
    strip->resize(380, 58);
    EXPECT_TRUE(strip->detailLabel()->isHidden());
    EXPECT_FALSE(strip->titleLabel()->isHidden());
}

TEST_F(RenderProgressStripTest, AnnouncesOncePerTenPercent) {
    RenderProgressModel m;
    m.begin(t0(), true);
    for (int percent = 0; percent <= 99; ++percent) {
        // The times are passed in directly, 0.1 s apart, while the clock stands still.
        m.update(percent, 100, t0() + percent * 0.1);
        strip->apply(m, context);
    }
    // Each step of ten gets ten applies but one announcement, and the loop stops at 99, so 100 is
    // never announced.
    EXPECT_EQ(strip->announcements(), 10); // 0, 10, … 90
}

} // namespace
} // namespace pelorin::preview::ui
