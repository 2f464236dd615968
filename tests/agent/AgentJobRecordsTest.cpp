// Item counts and the heartbeat timer.
#include "agent/AgentJobRecords.h"

#include "platform/Dispatch.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin::agent;
namespace fs = std::filesystem;

namespace {

// Only the state differs between items; the source is a filler shared by all of them.
std::vector<AgentItem> itemsIn(std::initializer_list<AgentItemState> states) {
    std::vector<AgentItem> items;
    for (auto s : states) {
        AgentItem item;
        item.source = "/s";
        item.state = s;
        items.push_back(item);
    }
    return items;
}

} // namespace

TEST(AgentJobRecords, Counts) {
    using S = AgentItemState;
    struct Case {
        std::vector<AgentItem> items;
        AgentCounts expected;
    };
    // Pending and running items are counted nowhere. The first number is the completed items and
    // the last the cancelled ones, which stays nullopt, not 0, when there are none.
    const Case cases[] = {
        {{}, {0, 0, 0, std::nullopt}},
        {itemsIn({S::pending, S::pending, S::running}), {0, 0, 0, std::nullopt}},
        {itemsIn({S::completed, S::completed, S::skipped, S::failed}), {2, 1, 1, std::nullopt}},
        {itemsIn({S::completed, S::cancelled, S::pending}), {1, 0, 0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(AgentJobRecords::counts(c.items), c.expected);
}

TEST(AgentJobRecords, MainQueueTimerFiresAfterEachIntervalUntilStopped) {
    // Clears work that is already queued, so the drains below run just what this test causes.
    pelorin::platform::drainMain();
    auto clock = std::make_shared<pelorin::platform::ManualClock>();
    int fired = 0;
    auto stop = AgentJobRecords::mainQueueTimer(
        1.0, [&] { ++fired; }, *clock);

    pelorin::platform::drainMain();
    EXPECT_EQ(fired, 0); // not at once
    clock->advance(pelorin::platform::Seconds(0.9));
    pelorin::platform::drainMain();
    EXPECT_EQ(fired, 0);
    clock->advance(pelorin::platform::Seconds(0.1));
    pelorin::platform::drainMain();
    EXPECT_EQ(fired, 1);
    // One jump over two intervals, from 1.0 to 3.0, must give two ticks: fired goes from 1 to 3,
    // so missed ticks are not merged.
    clock->advance(pelorin::platform::Seconds(2.0));
    pelorin::platform::drainMain();
    EXPECT_EQ(fired, 3);

    // A tick queued before the stop does not fire afterwards.
    clock->advance(pelorin::platform::Seconds(1.0));
    // The clock has reached 4.0, where a tick is due, but the queue is not drained until after the
    // stop. The later jump of 5 seconds checks that nothing was scheduled anew.
    stop();
    pelorin::platform::drainMain();
    clock->advance(pelorin::platform::Seconds(5.0));
    pelorin::platform::drainMain();
    EXPECT_EQ(fired, 3);
}
