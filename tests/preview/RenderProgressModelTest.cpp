/*
 * Drives a render progress model by hand-fed times in seconds, so no clock or real rendering is
 * needed. A run goes from begin through updates to finish or cancel, and what the model reports at
 * a given time follows from those calls. The later cases check the static helpers that turn
 * fractions, seconds and sizes into text, and the easing of a shown value toward its target. Times
 * within a run must be passed in rising order, because rate, duration and fade are all differences
 * between them.
 */
#include "preview/RenderProgressModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelorin::preview {
namespace {

using Phase = RenderProgressModel::Phase;
using StripState = RenderProgressModel::StripState;

TEST(RenderProgressModelTest, UpdatesClampAndNeverFall) {
    RenderProgressModel m;
    m.update(1, 2, 0); // not rendering: nothing
    EXPECT_EQ(m.doneUnits, 0);
    m.begin(10, false);
    // The second argument of begin chooses the gate, the delay before the strip may show: false
    // gives 0.3 s here, true gives 0 in the next test.
    EXPECT_EQ(m.runID, 1);
    EXPECT_EQ(m.gate, 0.3);
    m.update(5, 4, 10.5); // done > total counts total, but a running render shows at most 99.9 %
    EXPECT_EQ(m.doneUnits, 4);
    EXPECT_DOUBLE_EQ(m.fraction, 0.999);
    // A negative count is out of range and may not pull progress back, so both the 4 units and the
    // 0.999 stay.
    m.update(-3, 4, 11);
    EXPECT_EQ(m.doneUnits, 4);
    EXPECT_DOUBLE_EQ(m.fraction, 0.999);
    m.update(1, 0, 11); // total 0 changes nothing
    EXPECT_EQ(m.totalUnits, 4);
    // The cap of 0.999 is lifted by finish alone, not by the last unit. The duration is 12 − 10 =
    // 2 s, from begin to finish.
    m.finish(12);
    EXPECT_EQ(m.phase, Phase::done);
    EXPECT_EQ(m.fraction, 1);
    EXPECT_DOUBLE_EQ(m.duration(), 2);
    m.cancel(13); // only while rendering
    EXPECT_EQ(m.phase, Phase::done);
    m.reset();
    EXPECT_EQ(m.phase, Phase::idle);
    // The number was 1 during the run and is 2 now although begin was called once, so it is not a
    // plain count of begun runs.
    EXPECT_EQ(m.runID, 2);
}

TEST(RenderProgressModelTest, RateIsSmoothedAndEtaWaitsForEvidence) {
    RenderProgressModel m;
    m.begin(0, true);
    EXPECT_EQ(m.gate, 0);
    m.update(1, 10, 1); // first sample: 1 unit per second
    ASSERT_TRUE(m.rate);
    EXPECT_DOUBLE_EQ(*m.rate, 1);
    EXPECT_FALSE(m.eta(1)); // under 1.5 s and under 2 units
    // The skipped update must leave the sample's starting point at 1 s as well. If it moved to 1.2
    // s, the next sample would be 2 units / 0.8 s = 2.5 instead of 2.
    m.update(1, 10, 1.2);   // no unit added: no sample
    EXPECT_DOUBLE_EQ(*m.rate, 1);
    m.update(3, 10, 2); // sample (3 − 1) units / (2 − 1) s = 2
    // A new sample weighs 0.3 and the old rate 0.7, which gives 1.3 units per second and damps
    // single fast or slow units.
    EXPECT_DOUBLE_EQ(*m.rate, 0.3 * 2 + 0.7 * 1);
    ASSERT_TRUE(m.eta(2));
    // The 7 units still to do, divided by the smoothed rate of 1.3, give about 5.4 s.
    EXPECT_DOUBLE_EQ(*m.eta(2), 7 / 1.3);
    m.update(3, 10, 2); // no time passed: no sample
    EXPECT_DOUBLE_EQ(*m.rate, 1.3);

    // One unit is enough once 1.5 s have passed, and the limit itself counts. The time given to
    // eta decides this, not the time of the last update, which was 0.5 s.
    RenderProgressModel slow;
    slow.begin(0, false);
    slow.update(1, 100, 0.5);
    EXPECT_FALSE(slow.eta(1.4));
    EXPECT_TRUE(slow.eta(1.5));
}

TEST(RenderProgressModelTest, StripStatesThroughARun) {
    RenderProgressModel m;
    EXPECT_EQ(m.stripState(0, false), StripState::hidden());
    m.begin(0, false);
    EXPECT_EQ(m.stripState(0.29, false), StripState::hidden());
    // The gate is inclusive: 0.29 s is still hidden, 0.3 s shows the strip.
    EXPECT_EQ(m.stripState(0.3, false), StripState::rendering());

    // A run that ends within its gate never showed the strip.
    RenderProgressModel quick = m;
    quick.finish(0.2);
    EXPECT_FALSE(quick.stripWasShown());
    EXPECT_EQ(quick.stripState(0.2, false), StripState::hidden());

    // The original is still running because only the copy was finished. From the finish at 1 s the
    // strip stays fully opaque for 2 s and then fades over 0.3 s, so 3.15 s is halfway, with alpha
    // 0.5, and 3.3 s is the end.
    m.finish(1);
    EXPECT_TRUE(m.stripWasShown());
    EXPECT_EQ(m.stripState(2.99, false), StripState::done(1));
    EXPECT_EQ(m.stripState(3.15, false).kind, StripState::Kind::done);
    EXPECT_NEAR(m.stripState(3.15, false).alpha, 0.5, 1e-9);
    EXPECT_EQ(m.stripState(3.3, false), StripState::hidden());
    EXPECT_EQ(m.stripState(3.0, true), StripState::hidden()); // reduce motion: gone at 2.0 s
    // Alpha takes part in the comparison, so the equality checks above also prove full opacity.
    EXPECT_NE(StripState::done(1), StripState::done(0.5));

    RenderProgressModel cancelled;
    cancelled.begin(0, false);
    cancelled.cancel(5);
    EXPECT_EQ(cancelled.stripState(6, false), StripState::cancelled());
    // The end time is recorded for a cancelled run too, not just for a finished one.
    EXPECT_EQ(cancelled.finishedAt, 5);
    RenderProgressModel hidden;
    hidden.phase = Phase::hidden;
    EXPECT_EQ(hidden.stripState(0, false), StripState::hidden());
}

TEST(RenderProgressModelTest, Texts) {
    struct Eta {
        double seconds;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // From 3 s the value is rounded to the nearest 5 s, and a result of 60 moves on to minutes:
    // 57.4 gives 55, 57.5 gives 60 and so 1 min. Hours start at 90 min, where 1.5 h rounds up to
    // 2. Negative and NaN input falls back to the shortest text, and a huge value is capped before
    // it becomes a whole number.
    const Eta etas[] = {{2.9, "a few seconds"},
                        {3, "about 5 s"},
                        {42, "about 40 s"},
                        {57.4, "about 55 s"},
                        {57.5, "about 1 min"},
                        {200, "about 3 min"},
                        {5340, "about 89 min"},
                        {5400, "about 2 h"},
                        {nan, "a few seconds"},
                        {-1, "a few seconds"},
                        {1e300, "about 9000000000000000 h"}};
    for (const auto& e : etas) EXPECT_EQ(RenderProgressModel::etaText(e.seconds), e.text) << e.seconds;

    struct Duration {
        double seconds;
        const char* text;
    };
    // One decimal is kept for short times, whole seconds for 59.6, and minutes drop a zero seconds
    // part. The 60 s row shows that rounding up does not switch the text to minutes.
    const Duration durations[] = {{3.24, "3.2 s"},    {9.96, "10.0 s"}, {59.6, "60 s"}, {120, "2 min"},
                                  {125, "2 min 5 s"}, {-4, "0.0 s"},    {nan, "0.0 s"}};
    for (const auto& d : durations) EXPECT_EQ(RenderProgressModel::durationText(d.seconds), d.text) << d.seconds;

    EXPECT_EQ(RenderProgressModel::progressLine(0.42, 42), "42 % · about 40 s left");
    // Percentages are cut off, not rounded, so the 0.999 cap of a running render reads 99 % and
    // not 100 %.
    EXPECT_EQ(RenderProgressModel::progressLine(0.999, std::nullopt), "99 % · Estimating…");
    EXPECT_EQ(RenderProgressModel::renderingTitle("Enhance (AI)", "4×", true), "Rendering Enhance (AI) preview · 4×");
    EXPECT_EQ(RenderProgressModel::renderingTitle("Exact", "2.5×", false), "Rendering Exact · 2.5×");
    EXPECT_EQ(RenderProgressModel::readyTitle("Clarity", "4×"), "Clarity ready · 4×");
    EXPECT_EQ(RenderProgressModel::sizeLine(4000, 3000, 16000, 12000), "4000 × 3000 → 16000 × 12000");
    EXPECT_EQ(RenderProgressModel::doneDetail(16000, 12000, 3.24), "16000 × 12000 · rendered in 3.2 s");
    EXPECT_EQ(RenderProgressModel::accessibilityLabel(0.425), "Rendering, 42 percent");
    EXPECT_EQ(RenderProgressModel::percent(1.5), 100);
    EXPECT_EQ(RenderProgressModel::percent(-0.2), 0);
    EXPECT_EQ(RenderProgressModel::percent(nan), 0);

    // The arguments are the shown value, the target, the time step and the speed. A zero step
    // moves nothing, and a target below the shown value is ignored, so a bar cannot run backwards.
    EXPECT_DOUBLE_EQ(RenderProgressModel::smoothed(0, 1, 0, 8), 0);
    EXPECT_DOUBLE_EQ(RenderProgressModel::smoothed(0.5, 0.2, 1, 8), 0.5);
    // The remaining distance shrinks by exp(−speed × step), so one frame of 1/60 s at speed 8
    // covers about 12.5 % of the way. After 100 s at speed 20 nothing measurable is left.
    EXPECT_NEAR(RenderProgressModel::smoothed(0, 1, 1.0 / 60, 8), 1 - std::exp(-8.0 / 60), 1e-12);
    EXPECT_DOUBLE_EQ(RenderProgressModel::smoothed(0.9, 1, 100, 20), 1);
}

} // namespace
} // namespace pelorin::preview
