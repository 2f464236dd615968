/*
 * Polls memory readings on a scheduler timer and reports a rise in pressure to the main queue.
 * Each tick computes a level, compares it with the last one under the lock, and queues the handler
 * outside it. The stored timer doubles as the running flag: ticks do nothing before start() stores
 * it or after cancel() takes it away.
 */
#include "preview/MemoryPressure.h"

#include "platform/Dispatch.h"
#include "platform/ProcessInfo.h"

namespace pelorin::preview {

MemoryPressure::Readings MemoryPressure::Readings::live() {
    return {[] { return platform::process::availableMemory(); }, [] { return platform::process::physicalMemory(); }};
}

MemoryPressure::Level MemoryPressure::level(std::uint64_t available, std::uint64_t physical) {
    // An unknown reading must not look like exhausted memory.
    if (available == 0 || physical == 0) return Level::normal;
    // available / physical < 5 % (resp. 10 %), in integers.
    if (available < physical / 20) return Level::critical;
    // With 16000 bytes physical, below 800 is critical, 800 to 1599 is warning and 1600 is normal.
    // Dividing avoids the overflow that multiplying available could cause.
    if (available < physical / 10) return Level::warning;
    return Level::normal;
}

std::shared_ptr<MemoryPressure> MemoryPressure::start(Readings readings,
                                                      const std::shared_ptr<platform::Scheduler>& scheduler,
                                                      std::function<void(Level)> handler) {
    std::shared_ptr<MemoryPressure> self(new MemoryPressure());
    // Both are set before the timer exists, because poll() reads them without the lock.
    self->readings_ = std::move(readings);
    self->handler_ = std::move(handler);
    // A strong capture would let the scheduled callback keep the object alive, so its destructor
    // could not stop the timer.
    std::weak_ptr<MemoryPressure> weak = self;
    auto timer = scheduler->every(platform::Seconds(pollSeconds), [weak] {
        if (auto s = weak.lock()) s->poll();
    });
    // The scheduler's thread reads the timer (poll) under the lock, and may already be ticking.
    std::lock_guard guard(self->lock_);
    self->timer_ = std::move(timer);
    return self;
}

MemoryPressure::~MemoryPressure() { cancel(); }

void MemoryPressure::cancel() {
    std::shared_ptr<platform::Cancellable> timer;
    {
        std::lock_guard guard(lock_);
        // Moving the timer out makes a second cancel() a no-op, and cancelling after the lock is
        // released lets a tick waiting for it go on.
        timer = std::move(timer_);
    }
    if (timer) timer->cancel();
}

void MemoryPressure::poll() {
    const Level now = level(readings_.available ? readings_.available() : 0,
                            readings_.physical ? readings_.physical() : 0);
    bool rose = false;
    {
        std::lock_guard guard(lock_);
        if (!timer_) return;
        // Relies on the enum's order. last_ also follows falls, so critical, warning, critical
        // fires again at the second critical.
        rose = now > last_;
        last_ = now;
    }
    if (rose && handler_) {
        // The handler is copied, so the queued call does not depend on this object still existing.
        platform::asyncMain([handler = handler_, now] { handler(now); });
    }
}

} // namespace pelorin::preview
