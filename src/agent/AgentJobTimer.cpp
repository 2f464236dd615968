#include "agent/AgentJobRecords.h"

#include "platform/Dispatch.h"

#include <atomic>
#include <memory>

namespace pelorin::agent {

std::function<void()> AgentJobRecords::mainQueueTimer(double interval, std::function<void()> fire,
                                                      platform::Scheduler& scheduler) {
    // The scheduler ticks on its own thread; each tick hops to the main queue, where the flag
    // decides, so a tick already queued when the timer stops does not fire.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto handler = std::make_shared<std::function<void()>>(std::move(fire));
    auto handle = scheduler.every(platform::Seconds(interval), [stopped, handler] {
        if (stopped->load()) return;
        platform::asyncMain([stopped, handler] {
            if (!stopped->load()) (*handler)();
        });
    });
    return [stopped, handle] {
        stopped->store(true);
        handle->cancel();
    };
}

std::function<void()> AgentJobRecords::mainQueueTimer(double interval, std::function<void()> fire) {
    static auto scheduler = platform::Scheduler::system();
    return mainQueueTimer(interval, std::move(fire), *scheduler);
}

} // namespace pelorin::agent
