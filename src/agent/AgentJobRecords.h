// Pure helpers of the job service: item counts and the main-queue heartbeat timer.
#pragma once
#include "agent/AgentItem.h"

#include "platform/Clock.h"

#include <functional>
#include <vector>

namespace pelorin::agent {

struct AgentJobRecords {
    AgentJobRecords() = delete;

    // Items by state; pending and running are not counted; `cancelled` absent when zero.
    static AgentCounts counts(const std::vector<AgentItem>& items);

    // Calls `fire` on the main queue every `interval` seconds, first after one interval. The
    // returned action stops it (call it on the main thread); after that `fire` never runs again.
    static std::function<void()> mainQueueTimer(double interval, std::function<void()> fire,
                                                platform::Scheduler& scheduler);
    static std::function<void()> mainQueueTimer(double interval, std::function<void()> fire);
};

} // namespace pelorin::agent
