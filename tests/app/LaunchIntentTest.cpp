/*
 * Checks, with literal inputs and expected results, how a launch is sorted into a kind and what
 * follows from that kind. Three integers go through classify to an intent; behaviour then turns
 * the intent, together with whether the GUI was already open, into a set of flags. The grace rule
 * and the interactivity rule for agent sessions are static functions tested on their own. The
 * tests share no state, so their order does not matter.
 */
#include "app/LaunchIntent.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace pelorin::app {
namespace {

using B = LaunchIntent::Behaviour;

TEST(LaunchIntentTest, ClassifiesByPrecedencePhotosThenAgentThenFilesMenu) {
    struct Case {
        std::int64_t agent, filesMenu, photos;
        LaunchIntent expected;
    };
    // A value counts only when it is above zero: {-4, -1, -9} gives gui, and {-1, 2, 0} passes
    // over the negative agent value to filesMenu. In {2, 5, 0} agent wins although 5 is larger, so
    // rank decides and not size.
    const Case cases[] = {
        {0, 0, 0, LaunchIntent::gui},       {1, 1, 1, LaunchIntent::photos},     {2, 5, 0, LaunchIntent::agent},
        {0, 3, 0, LaunchIntent::filesMenu}, {0, 0, 1, LaunchIntent::photos},     {1, 0, 0, LaunchIntent::agent},
        {-4, -1, -9, LaunchIntent::gui},    {-1, 2, 0, LaunchIntent::filesMenu}, {0, -3, 7, LaunchIntent::photos},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchIntent::classify(c.agent, c.filesMenu, c.photos), c.expected)
            << c.agent << "," << c.filesMenu << "," << c.photos;
    }
}

TEST(LaunchIntentTest, ExtraGraceOnlyOnceForANonDefaultPlainLaunch) {
    // Either flag alone cancels the extra grace; the loop below shows that the other kinds get
    // none even with both flags false.
    EXPECT_TRUE(LaunchIntent::needsExtraGrace(LaunchIntent::gui, false, false));
    EXPECT_FALSE(LaunchIntent::needsExtraGrace(LaunchIntent::gui, true, false));
    EXPECT_FALSE(LaunchIntent::needsExtraGrace(LaunchIntent::gui, false, true));
    for (LaunchIntent intent : {LaunchIntent::filesMenu, LaunchIntent::photos, LaunchIntent::agent})
        EXPECT_FALSE(LaunchIntent::needsExtraGrace(intent, false, false)) << toString(intent);
}

TEST(LaunchIntentTest, BehaviourPerLaunchKind) {
    struct Case {
        LaunchIntent intent;
        bool guiWasOpen;
        B expected;
    };
    // The expected flags are given by position, so reordering Behaviour's fields would change what
    // these rows mean. The two gui rows are equal, while the agent rows differ in the third flag,
    // which turns true when no GUI was open.
    const Case cases[] = {
        {LaunchIntent::gui, false, {true, true, false, true, false}},
        {LaunchIntent::gui, true, {true, true, false, true, false}},
        {LaunchIntent::filesMenu, false, {true, false, true, true, true}},
        {LaunchIntent::photos, false, {true, false, true, true, false}},
        {LaunchIntent::agent, true, {false, false, false, false, false}},
        {LaunchIntent::agent, false, {false, false, true, false, false}},
    };
    for (const auto& c : cases) {
        const B b = c.intent.behaviour(c.guiWasOpen);
        EXPECT_EQ(b, c.expected) << toString(c.intent) << " guiWasOpen=" << c.guiWasOpen;
        EXPECT_EQ(b.quitWhenDone(), b.launchedForWork);
    }
}

TEST(LaunchIntentTest, DefaultWindowOnlyWhenNoWorkArrivedFirst) {
    EXPECT_TRUE(LaunchIntent(LaunchIntent::gui).behaviour(false).showsDefaultWindow(false));
    EXPECT_FALSE(LaunchIntent(LaunchIntent::gui).behaviour(false).showsDefaultWindow(true));
    for (LaunchIntent intent : {LaunchIntent::filesMenu, LaunchIntent::photos, LaunchIntent::agent})
        EXPECT_FALSE(intent.behaviour(false).showsDefaultWindow(false)) << toString(intent);
}

TEST(LaunchIntentTest, AgentSessionInteractivity) {
    struct Case {
        bool graceElapsed, resolvedAsGUI, launchedForWork, mainWindowVisible, expected;
    };
    // A visible main window is enough by itself, as in the first and last rows. Without one, the
    // third row alone is true; rows two, four and five each flip one of its first three values and
    // become false.
    const Case cases[] = {
        {false, false, false, true, true},  {true, true, true, false, false},   {true, true, false, false, true},
        {false, true, false, false, false}, {true, false, false, false, false}, {false, false, true, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchIntent::agentSessionIsInteractive(c.graceElapsed, c.resolvedAsGUI, c.launchedForWork,
                                                          c.mainWindowVisible),
                  c.expected)
            << c.graceElapsed << c.resolvedAsGUI << c.launchedForWork << c.mainWindowVisible;
    }
}

TEST(LaunchIntentTest, EqualityHashingAndConstants) {
    // gui is listed twice, so a size of 2 needs equal intents to hash alike and compare equal.
    std::unordered_set<LaunchIntent> set{LaunchIntent::gui, LaunchIntent::agent, LaunchIntent::gui};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(LaunchIntent(LaunchIntent::filesMenu), LaunchIntent(LaunchIntent::photos));
    EXPECT_DOUBLE_EQ(LaunchIntent::launchGrace, 0.35);
    EXPECT_DOUBLE_EQ(LaunchIntent::nonDefaultLaunchExtraGrace, 1.15);
}

} // namespace
} // namespace pelorin::app
